// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/navigation.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

// Puts a tool under a bar whose back button returns to the Tools grid, or to the section it was
// opened from.
class EmbeddedToolWrapper final : public QWidget
{
    Q_OBJECT

public:
    using ContentFactory = std::function<QWidget *()>;

    EmbeddedToolWrapper(NavigationState &navigationState, const QString &title, const QString &icon,
                        const ContentFactory &content, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    QWidget *content() const { return m_content; }
    QAbstractButton *backButton() const { return m_backButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *iconLabel() const { return m_iconLabel; }

    void backToTools();
    // The section the back bar returns to and names, when the tool was opened from a main
    // section's pane rather than from the grid.
    void returnTo(AppSection section);
    AppSection returnSection() const { return m_returnSection; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    NavigationState &m_navigationState;
    QString m_title;
    QString m_icon;
    AppSection m_returnSection;
    QWidget *m_bar = nullptr;
    QAbstractButton *m_backButton = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_content = nullptr;
};
