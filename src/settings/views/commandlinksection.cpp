// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/commandlinksection.h"

#include "cli/calvoracli.h"
#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "settings/views/actionstatusgroup.h"
#include "settings/views/settingspage.h"
#include "ui/systemcolors.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Shows whether the command-line link is in place and makes it on demand. The constructor takes
// its widgets from ActionStatusGroup and ends with `check`. Both `check` and `install` set the
// state fields and then call `showState`, which writes them to the widgets. What `verifySymlink`
// finds decides the installed state.
QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    return QString::fromUtf8(error.what());
}

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace

CommandLinkSection::CommandLinkSection(ErrorPresenter &presenter, QWidget *parent)
    : QWidget(parent)
    , m_presenter(presenter)
{
    const ActionStatusGroup group = ActionStatusGroup::build(
        this,
        u"Symlink the `calvora` command-line companion into ~/bin/calvora so you can open sites, "
        "tail logs, and inspect services directly from your terminal."_s,
        ActionStatusGroup::Status::wraps);
    group.explanation->setObjectName(u"commandLinkExplanation"_s);
    m_status = group.status;
    m_status->setObjectName(u"commandLinkStatus"_s);
    m_install = group.button;
    m_install->setObjectName(u"installCommandLink"_s);
    connect(m_install, &QPushButton::clicked, this, &CommandLinkSection::install);
    m_feedbackLine = group.feedback;
    m_feedbackLine->setObjectName(u"commandLinkFeedback"_s);
    // Comes last because it ends in `showState`, which writes to the three widgets set above.
    check();
}

// Leaves the feedback of the last install alone, so that its outcome stays on show.
void CommandLinkSection::check()
{
    m_isInstalled = CalvoraCLI::verifySymlink(CalvoraCLI::symlinkURL(), executablePath());
    showState();
}

void CommandLinkSection::install()
{
    const QString link = CalvoraCLI::symlinkURL();
    try {
        (void)CalvoraCLI::installSymlink(link, executablePath());
        // An install that raised nothing is still verified. Throwing here sends a failed check
        // through the same handling as a failed install.
        if (!CalvoraCLI::verifySymlink(link, executablePath()))
            throw CalvoraCLIInstallError(CalvoraCLIInstallError::Kind::verificationFailed, link);
        m_isInstalled = true;
        m_failed = false;
        m_feedback = u"Verified executable symlink at "_s + link + u'.';
        m_presenter.showSuccess(u"Calvora CLI Installed"_s, link);
    } catch (const std::exception &error) {
        // Looked up again and not set to false: a link from before may still be good. The status
        // can then be green while the feedback is red.
        m_isInstalled = CalvoraCLI::verifySymlink(link, executablePath());
        m_failed = true;
        m_feedback = describe(error);
        m_presenter.showError(u"CLI Installation Failed"_s, *m_feedback);
    }
    showState();
}

void CommandLinkSection::showState()
{
    const QPalette &pal = palette();
    m_status->setText(m_isInstalled ? u"CLI Installed (~/bin/calvora)"_s
                                    : u"CLI Not Installed"_s);
    SettingsPage::setColor(m_status, m_isInstalled ? SystemColors::color(SystemColor::green, pal)
                                                   : SettingsPage::secondary());
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    m_install->setText(m_isInstalled ? u"Reinstall && Verify"_s
                                     : u"Install calvora CLI Symlink"_s);
    m_feedbackLine->setText(m_feedback.value_or(QString()));
    SettingsPage::setColor(m_feedbackLine,
                           SystemColors::color(m_failed ? SystemColor::red : SystemColor::green,
                                               pal));
    // There is no feedback before the first install, so the line stays hidden until then.
    m_feedbackLine->setVisible(m_feedback.has_value());
}
