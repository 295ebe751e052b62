// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookreplayprompt.h"

#include "ui/appfont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Asks for the URL of a replay and shows its progress, while the owner does the sending. Typing
// and the Send button come out as signals; the owner answers through setMessage, setShowsOutcome
// and setSendEnabled. Send does not close the dialog, and the Cancel button merely rejects it, so
// the owner can open the same object again after resetting its texts.
WebhookReplayPrompt::WebhookReplayPrompt(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("replayWebhookPrompt"));
    setWindowTitle(QStringLiteral("Replay Webhook"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Replay Webhook"), this);
    title->setFont(AppFont::semibold13());
    column->addWidget(title);
    m_message = new QLabel(explanation(), this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);
    m_message->setFont(AppFont::regular11());
    m_message->setMinimumWidth(300);
    column->addWidget(m_message);
    m_target = new QLineEdit(this);
    m_target->setObjectName(QStringLiteral("targetURLField"));
    m_target->setPlaceholderText(QStringLiteral("Target URL"));
    column->addWidget(m_target);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Cancel would then take
    // over the Enter key whenever it had the focus.
    m_cancel->setAutoDefault(false);
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    column->addLayout(buttons);

    // Reports typing only, so a text set through setTargetURL is not announced back to the owner
    // that set it.
    connect(m_target, &QLineEdit::textEdited, this, &WebhookReplayPrompt::targetURLEdited);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Stays open, so that the outcome shows where the replay was started.
    connect(m_send, &QPushButton::clicked, this, &WebhookReplayPrompt::sendRequested);
}

QString WebhookReplayPrompt::explanation()
{
    return QStringLiteral("Re-send the captured payload to a different local URL. The replayed "
                          "request and its response will appear as a new entry in the list.");
}

QString WebhookReplayPrompt::targetURL() const
{
    return m_target->text();
}

void WebhookReplayPrompt::setTargetURL(const QString &url)
{
    // The owner hands back each text the user types; writing it again would send the cursor to the
    // end after every key.
    if (m_target->text() != url)
        m_target->setText(url);
}

void WebhookReplayPrompt::setMessage(const QString &message)
{
    m_message->setText(message);
}

void WebhookReplayPrompt::setShowsOutcome(bool outcome)
{
    // Only the caption changes: a click rejects the dialog in both cases.
    m_cancel->setText(outcome ? QStringLiteral("Close") : QStringLiteral("Cancel"));
}

QString WebhookReplayPrompt::message() const
{
    return m_message->text();
}

void WebhookReplayPrompt::setSendEnabled(bool enabled)
{
    // Disabling Send, the default button, also keeps Enter from sending again.
    m_send->setEnabled(enabled);
}
