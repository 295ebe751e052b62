// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <optional>

class ErrorPresenter;
class QLabel;
class QPushButton;

// The "Command-Line Tool" group of the PHP tab: whether ~/bin/calvora is a link that leads to this
// executable, and the button that makes (or makes again) that link and verifies it, as the
// onboarding's third step does.
class CommandLinkSection final : public QWidget
{
    Q_OBJECT

public:
    explicit CommandLinkSection(ErrorPresenter &presenter, QWidget *parent = nullptr);

    // Looks at the link anew.
    void check();
    void install();

private:
    void showState();

    ErrorPresenter &m_presenter;
    bool m_isInstalled = false;
    // The last install's outcome: the verified text, or the reason it failed.
    std::optional<QString> m_feedback;
    bool m_failed = false;
    QLabel *m_status = nullptr;
    QPushButton *m_install = nullptr;
    QLabel *m_feedbackLine = nullptr;
};
