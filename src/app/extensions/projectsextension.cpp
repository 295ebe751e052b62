// SPDX-License-Identifier: GPL-3.0-or-later
// The project session and Laravel command cards of the site detail pane; the project windows
// and sections.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "platform/desktop.h"
#include "projects/laraveltoolsmanager.h"
#include "projects/projectsessionmanager.h"
#include "projects/views/laravelactionscard.h"
#include "projects/views/projectdashboardview.h"
#include "projects/views/projectsessionview.h"
#include "projects/views/projecttemplatesview.h"
#include "provisioning/binarydownloadmanager.h"
#include "services/servicemanager.h"
#include "sites/calvorayamlconfig.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/sitemanager.h"
#include "ui/pickerfolder.h"

#include <QFileDialog>

namespace {

// Connects the project features to the shell. It gives the session manager callbacks for the web
// stack and the settings file, puts a session card and a Laravel card on the site detail pane, and
// registers the dashboard and new project views, both as a window and as a section. The window and
// the section share one builder function but get a widget of their own from each call. Finding
// Composer and choosing a folder are passed to the new project view as functions, for it to call
// when needed.
QCoro::Task<std::optional<QString>> findOrInstallComposer()
{
    if (std::optional<QString> found = BinaryManager::shared().composerPath())
        co_return found;
    QCoro::Task<void> install = BinaryDownloadManager::shared().downloadAndInstallComposer();
    // The second lookup must wait for the install to end. Its result is returned as it is, so the
    // caller still gets an empty optional when Composer is not found afterwards; an exception from
    // the install goes on to the awaiting caller.
    co_await std::move(install);
    co_return BinaryManager::shared().composerPath();
}

std::optional<QString> chooseParentFolder(const QString &start)
{
    QFileDialog dialog(nullptr, QString(), pickerStartFolder(start));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose Parent"));
    dialog.setWindowTitle(QStringLiteral(
        "Choose the parent folder. Calvora creates one new site folder directly inside it."));
    // A cancelled dialog and an empty selection both give no folder, which also keeps first() from
    // being called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QWidget *newProjectView()
{
    return new ProjectTemplatesView({ConfigStore::shared(), BinaryManager::shared(),
                                     SiteManager::shared(), NavigationState::shared(),
                                     ErrorPresenter::shared(), Desktop::shared(),
                                     chooseParentFolder, findOrInstallComposer});
}

} // namespace

void Extensions::addProjects(ShellExtensions &shell)
{
    // The web stack's start-up and the settings file reader live above the session manager.
    ProjectSessionManager::shared().setSharedServices(
        [] { ServiceManager::shared().startAll(); },
        [] { return ServiceManager::shared().isProvisioning(); },
        [] { return ServiceManager::shared().provisioningError(); },
        [](const QString &folder) {
            const std::optional<CalvoraYamlConfig> config = CalvoraYamlConfig::load(folder);
            // No loaded configuration and one without a services entry both give an empty list, so
            // the caller cannot tell the two apart.
            return config && config->services ? *config->services : QStringList();
        });

    shell.addSiteCards([](SiteDetailPaneView &pane) {
        auto *card = new ProjectSessionView(ProjectSessionManager::shared(), pane.site());
        pane.insertCard(SiteDetailPaneView::CardSlot::projectSession, card);
        // The same card stays for the next site and is given it through setSite. With the card as
        // receiver, the connection ends when the card goes.
        QObject::connect(&pane, &SiteDetailPaneView::siteChanged, card,
                         &ProjectSessionView::setSite);
        LaravelActionsCard::addTo(pane, LaravelToolsManager::shared());
    });

    const auto dashboard = []() -> QWidget * {
        return new ProjectDashboardView(&SiteManager::shared(), ConfigStore::shared().logDir());
    };
    shell.addWindow({QStringLiteral("dashboard"), QStringLiteral("Project Health"), QSize(600, 500),
                     dashboard});
    // Captured by value: the local lambda is gone once addProjects returns, while the registered
    // factory may be called later.
    shell.addPane(AppSection::projectHealth,
                  [dashboard](MainUnifiedView &) -> QWidget * { return dashboard(); });

    shell.addWindow({QStringLiteral("templates"), QStringLiteral("New Project"), QSize(),
                     newProjectView});
    shell.addPane(AppSection::templates,
                  [](MainUnifiedView &) -> QWidget * { return newProjectView(); });
}
