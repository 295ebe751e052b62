// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "debugging/views/debuggercardlook.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class Spinner;
class WrappingLabel;

// The pieces both debugging cards are made of.
namespace CardParts {

// Title over a secondary subtitle, then the control area the card fills: on the same line while
// both fit, below and at the right when they do not.
QWidget *header(const QString &prefix, const QString &title, const QString &subtitle,
                QHBoxLayout **controls);

// A small spinner beside an operation text, named prefix + "ProgressRow" / "ProgressText".
class ProgressRow final : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressRow(const QString &prefix, QWidget *parent = nullptr);
    void setText(const std::optional<QString> &text);
    QString text() const;

private:
    QLabel *m_text;
};

// An icon and a wrapping text: red with a warning sign for an error, green with a check mark
// for a success. Hidden without a message.
class MessageLine final : public QWidget
{
    Q_OBJECT

public:
    explicit MessageLine(const QString &objectName, QWidget *parent = nullptr);
    void setMessage(const std::optional<CardMessage> &message);
    QString text() const;
    bool isError() const { return m_isError; }
    bool hasMessage() const { return m_hasMessage; }

private:
    QLabel *m_icon;
    WrappingLabel *m_text;
    bool m_isError = false;
    bool m_hasMessage = false;
};

// A wrapping line of small text in the tone's colour; hidden without text.
void setLine(WrappingLabel *label, const std::optional<QString> &text, CardTone tone);

} // namespace CardParts
