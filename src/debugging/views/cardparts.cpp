// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/views/cardparts.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace CardParts {

// Builds the shared pieces of the debugging cards: a header with room for controls, a progress
// row, a message line and a coloured text line. The header hands the caller the layout for its
// controls through an output pointer. The other pieces take an optional value, where no value
// hides the widget and a value fills and shows it. The two widget classes start hidden, so a new
// card shows neither until it is given something.
QWidget *header(const QString &prefix, const QString &title, const QString &subtitle,
                QHBoxLayout **controls)
{
    const Ui::CardRow row = Ui::cardRow(title, subtitle);
    row.title->setObjectName(prefix + QStringLiteral("Title"));
    row.caption->setObjectName(prefix + QStringLiteral("Subtitle"));
    *controls = row.controls;
    return row.widget;
}

// The labels and the spinner are created without a parent; adding them to the layout of this
// widget makes it their owner.
ProgressRow::ProgressRow(const QString &prefix, QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel)
{
    setObjectName(prefix + QStringLiteral("ProgressRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new Spinner(12));
    m_text->setObjectName(prefix + QStringLiteral("ProgressText"));
    m_text->setFont(AppFont::regular10());
    SystemColors::setTextColor(m_text, SystemColors::secondary(palette()));
    layout->addWidget(m_text);
    setVisible(false);
}

// Only a missing value hides the row; an empty string still shows it with the spinner. Hiding also
// clears the label, so text() then returns an empty string.
void ProgressRow::setText(const std::optional<QString> &text)
{
    m_text->setText(text.value_or(QString()));
    setVisible(text.has_value());
}

QString ProgressRow::text() const
{
    return m_text->text();
}

MessageLine::MessageLine(const QString &objectName, QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel)
    , m_text(new WrappingLabel)
{
    setObjectName(objectName);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    m_text->setFont(AppFont::regular10());
    // A long message wraps onto further lines instead of being cut.
    m_text->setMaximumLineCount(0);
    layout->addWidget(m_text, 1);
    setVisible(false);
}

// Without a message only the visibility and m_hasMessage change. The icon, the label text and
// m_isError keep their last values, so isError() means something only while hasMessage() is true.
void MessageLine::setMessage(const std::optional<CardMessage> &message)
{
    setVisible(message.has_value());
    m_hasMessage = message.has_value();
    if (!message)
        return;
    m_isError = message->isError;
    const QColor color
        = SystemColors::color(m_isError ? SystemColor::red : SystemColor::green, palette());
    m_icon->setPixmap(Icons::pixmap(m_isError ? QStringLiteral("exclamationmark.triangle.fill")
                                              : QStringLiteral("checkmark.circle.fill"),
                                    color, 12));
    m_text->setText(message->text);
    SystemColors::setTextColor(m_text, color);
}

// The label still holds the previous text after a message is withdrawn, hence the test of
// m_hasMessage instead of reading the label directly.
QString MessageLine::text() const
{
    return m_hasMessage ? m_text->text() : QString();
}

// A label without text is hidden but keeps its old text and colour. The secondary colour is the
// starting value, replaced only for orange and green, and it comes from the label's own palette.
void setLine(WrappingLabel *label, const std::optional<QString> &text, CardTone tone)
{
    label->setVisible(text.has_value());
    if (!text)
        return;
    label->setText(*text);
    QColor color = SystemColors::secondary(label->palette());
    if (tone == CardTone::orange)
        color = SystemColors::color(SystemColor::orange, label->palette());
    else if (tone == CardTone::green)
        color = SystemColors::color(SystemColor::green, label->palette());
    SystemColors::setTextColor(label, color);
}

} // namespace CardParts
