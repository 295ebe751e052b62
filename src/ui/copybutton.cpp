// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copybutton.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/uikit.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

// A press puts the content on the clipboard and sets a copied flag, which a timer later clears.
// Content, label and flag all feed refresh(), which derives the text, icon, enabled state and
// accessible name from them. The setters ignore an unchanged value and emit their signal only
// after that refresh, so a listener sees the button already up to date.
CopyButton::CopyButton(const QString &content, std::optional<QString> label, QWidget *parent)
    : QPushButton(parent)
    , m_content(content)
    , m_label(std::move(label))
{
    setObjectName(u"copyButton"_s);
    Ui::useButtonFont(this);
    setIconSize(QSize(12, 12));
    setToolTip(u"Copy to clipboard"_s);
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &CopyButton::copy);
    refresh();
}

void CopyButton::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    refresh();
    Q_EMIT contentChanged();
}

void CopyButton::setLabel(const std::optional<QString> &label)
{
    if (label == m_label)
        return;
    m_label = label;
    refresh();
    Q_EMIT labelChanged();
}

QString CopyButton::symbol() const
{
    return m_copied ? u"checkmark"_s : u"doc.on.doc"_s;
}

void CopyButton::copy()
{
    if (m_content.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_content);
    setCopied(true);
    // Every press schedules its own reset and none is cancelled, so an earlier
    // press's reset also ends the feedback of a later one.
    QTimer::singleShot(feedbackMs, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied)
{
    // A second press while the confirmation shows stops here, so copiedChanged marks real
    // transitions only.
    if (copied == m_copied)
        return;
    m_copied = copied;
    refresh();
    Q_EMIT copiedChanged(copied);
}

void CopyButton::refresh()
{
    setEnabled(!m_content.isEmpty());
    if (m_label)
        setText(m_copied ? u"Copied"_s : *m_label);
    else
        setText(QString());
    // An icon-only button has no text to read out, so its tooltip serves as the name, or "Copied"
    // during the confirmation.
    setAccessibleName(m_label ? text() : (m_copied ? u"Copied"_s : toolTip()));
    setIcon(Icons::icon(symbol(), palette().color(QPalette::ButtonText)));
}

void CopyButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // The icon is made in one given colour, so a new palette needs a new icon.
    if (event->type() == QEvent::PaletteChange)
        setIcon(Icons::icon(symbol(), palette().color(QPalette::ButtonText)));
}
