// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/networkingresetsection.h"

#include "core/configstore.h"
#include "core/domainerror.h"
#include "settings/views/settingspage.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"
#include "webstack/privilegedhelpermanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Shows what a networking reset would delete and carries the reset out, with the outcome reported
// beside the button. The three texts are composed from the current config and the helper's paths;
// two of them are refilled by refreshTexts on a config change, the third is composed when the
// question is asked. A click goes through askToReset to resetNetworking, which marks the section
// as working and starts the coroutine resetTask. That one awaits the helper's uninstall, then
// writes the status, ends the working state and emits resetFinished, unless the section has been
// destroyed meanwhile.
NetworkingResetSection::NetworkingResetSection(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"networkingReset"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);

    m_explanation = SettingsPage::textWithCode(QString(), AppFont::regular11(), true);
    m_explanation->setObjectName(u"networkingExplanation"_s);
    m_explanation->setWordWrap(true);
    column->addWidget(m_explanation);

    auto *list = new QVBoxLayout;
    list->setSpacing(3);
    list->setContentsMargins(0, 2, 0, 2);
    list->addWidget(SettingsPage::text(u"Files removed during reset:"_s, AppFont::semibold10(),
                                       true));
    // Long paths break inside themselves rather than widen the page.
    m_files = new WrappingLabel;
    m_files->setFont(AppFont::monoRegular10());
    m_files->setObjectName(u"networkingFiles"_s);
    SettingsPage::setColor(m_files, SystemColors::withOpacity(SettingsPage::secondary(), 0.8));
    list->addWidget(m_files);
    column->addLayout(list);

    auto *row = new QHBoxLayout;
    m_remove = new QPushButton;
    m_remove->setObjectName(u"removeNetworking"_s);
    // Its title is a label inside it, which a screen reader does not read as the button's.
    m_remove->setAccessibleName(u"Remove Calvora Networking"_s);
    auto *buttonRow = new QHBoxLayout(m_remove);
    buttonRow->setContentsMargins(8, 0, 8, 0);
    buttonRow->setSpacing(4);
    m_spinner = new Spinner(12);
    // Hidden explicitly, or it would appear together with the page; setWorking alone shows it.
    m_spinner->hide();
    buttonRow->addWidget(m_spinner);
    const QColor red = SystemColors::color(SystemColor::red, palette());
    buttonRow->addWidget(SettingsPage::symbolLabel(u"arrow.uturn.backward.circle"_s, red));
    QLabel *buttonText = SettingsPage::text(u"Remove Calvora Networking"_s, AppFont::regular12());
    SettingsPage::setColor(buttonText, red);
    buttonText->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(buttonText);
    // A push button takes its size hint from its own text and icon, both empty here, so without
    // this minimum it would be too small for the labels laid out inside it.
    m_remove->setMinimumSize(buttonRow->sizeHint());
    connect(m_remove, &QPushButton::clicked, this, &NetworkingResetSection::askToReset);
    row->addWidget(m_remove);
    m_status = SettingsPage::text(QString(), AppFont::regular11());
    m_status->setObjectName(u"networkingStatus"_s);
    m_status->setWordWrap(true);
    m_status->hide();
    row->addWidget(m_status, 1);
    column->addLayout(row);

    connect(&m_deps.config, &ConfigStore::configChanged, this,
            &NetworkingResetSection::refreshTexts);
    // The labels were created empty, and configChanged reports only later changes, so the first
    // fill is made here.
    refreshTexts();
}

QString NetworkingResetSection::explanationText() const
{
    // The backquotes mark the part that setTextWithCode shows as code: with the domain "test" the
    // text holds `.test`.
    return u"Calvora configures local routing to make your `."_s + m_deps.config.config().tld
        + u"` domain resolve and redirect ports 80/443 without needing sudo per request. You can "
          "completely remove all Calvora system routing files here."_s;
}

QString NetworkingResetSection::fileListText() const
{
    const PrivilegedHelperManager &helper = m_deps.privilegedHelper;
    // Three bullets name four paths, since the nftables rules and their apply script share the
    // second line.
    return u"• "_s + helper.resolverFilePath(m_deps.config.config().tld) + u"\n• "_s
        + helper.nftRulesPath() + u" & "_s + helper.applyScriptPath() + u"\n• "_s
        + helper.serviceUnitPath();
}

QString NetworkingResetSection::confirmationMessage() const
{
    return u"This will prompt for administrator privileges to safely remove "_s
        + m_deps.privilegedHelper.resolverFilePath(m_deps.config.config().tld)
        + u", Calvora nftables rules, and the systemd unit."_s;
}

// Runs on every config change, so an edited domain reaches both labels without rebuilding the
// section.
void NetworkingResetSection::refreshTexts()
{
    // The domain is shown in code style; everything else as plain text, whatever it holds.
    SettingsPage::setTextWithCode(m_explanation, explanationText());
    m_files->setText(fileListText());
}

void NetworkingResetSection::askToReset()
{
    if (!m_deps.confirmFor(this, u"Remove Calvora networking setup?"_s, confirmationMessage(),
                           u"Remove All"_s, true))
        return;
    resetNetworking();
}

// Asks nothing itself: a caller other than askToReset must have the user's consent already. The
// working state is set before the task starts because a QCoro task runs at once up to its first
// suspension and might otherwise finish first, leaving the button disabled.
void NetworkingResetSection::resetNetworking()
{
    setWorking(true);
    setStatusMessage(std::nullopt);
    resetTask(this, &m_deps.privilegedHelper);
}

QCoro::Task<void> NetworkingResetSection::resetTask(QPointer<NetworkingResetSection> section,
                                                    PrivilegedHelperManager *helper)
{
    QString outcome;
    // The caller drops the returned task, so an exception that left it would go unnoticed and the
    // lines that enable the button again would be skipped. Failures become status text instead.
    try {
        auto task = helper->uninstall();
        co_await std::move(task);
        outcome = u"All networking configurations removed. Restart Calvora to reinstall if "
                  "needed."_s;
    } catch (const DomainError &error) {
        outcome = u"Error: "_s + error.message();
    } catch (const std::exception &error) {
        outcome = u"Error: "_s + QString::fromUtf8(error.what());
    }
    // The section may be destroyed while the helper works; the QPointer is null then, and the
    // outcome is dropped.
    if (!section)
        co_return;
    section->setStatusMessage(outcome);
    section->setWorking(false);
    // Emitted last, so a receiver already finds the final status message and isWorking() false.
    Q_EMIT section->resetFinished();
}

void NetworkingResetSection::setWorking(bool working)
{
    m_isWorking = working;
    m_remove->setEnabled(!working);
    m_spinner->setVisible(working);
}

// No message hides the label and leaves its old text in place, unseen until the next message
// overwrites it.
void NetworkingResetSection::setStatusMessage(const std::optional<QString> &message)
{
    m_statusMessage = message;
    m_status->setVisible(message.has_value());
    if (!message)
        return;
    m_status->setText(*message);
    // The colour is read off the wording: resetTask starts each failure with "Error: ", while its
    // success text does not contain "error". A success text reworded to contain it would turn red.
    const bool failed = message->toLower().contains(u"error"_s);
    SettingsPage::setColor(m_status, SystemColors::color(failed ? SystemColor::red
                                                                : SystemColor::green,
                                                         palette()));
}
