// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QToolButton>

// A small rounded chip of a row of exclusive choices: blue and semibold while chosen.
class ChoiceChip final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ChoiceChip(const QString &title, QWidget *parent = nullptr);

    bool isChosen() const { return m_chosen; }
    void setChosen(bool chosen);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont chipFont() const;

    bool m_chosen = false;
};

// A menu button whose label is a faint capsule with a symbol and the current choice.
class CapsuleMenuButton final : public QToolButton
{
    Q_OBJECT

public:
    CapsuleMenuButton(const QString &symbol, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};
