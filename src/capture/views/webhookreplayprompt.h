// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// "Replay Webhook": a target URL field with Send and Cancel, and a message that is either the
// explanation, the progress or the outcome of the last replay. Send leaves it open to show the
// outcome; Cancel (Close once there is an outcome) closes it. The window decides what Send does
// and when it is enabled.
class WebhookReplayPrompt final : public QDialog
{
    Q_OBJECT

public:
    explicit WebhookReplayPrompt(QWidget *parent = nullptr);

    static QString explanation();

    QString targetURL() const;
    void setTargetURL(const QString &url);
    void setMessage(const QString &message);
    QString message() const;
    void setSendEnabled(bool enabled);
    // Once a replay has an outcome there is nothing left to cancel.
    void setShowsOutcome(bool outcome);

    QLineEdit *targetField() const { return m_target; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void targetURLEdited(const QString &text);
    void sendRequested();

private:
    QLabel *m_message = nullptr;
    QLineEdit *m_target = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
};
