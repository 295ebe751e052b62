// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "cli/calvoracli.h"
#include "core/appappearance.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "ui/appearance.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // Started as `calvora` or `calvora-cli`: one command, no windows, and the
    // process ends inside this call.
    CalvoraCLI::runIfInvokedAsCLI(argc, argv);

    // A closed pipe to a child must give EPIPE, not end the application.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Calvora"));
    QApplication::setOrganizationName(QStringLiteral("Calvora"));
    QApplication::setApplicationVersion(QStringLiteral(CALVORA_VERSION));

    ConfigStore::shared();
    FileLogger::shared().log(
        QStringLiteral("Calvora %1 starting").arg(QStringLiteral(CALVORA_VERSION)));
    Appearance::apply(AppAppearances::stored());

    MainWindow window(ErrorPresenter::shared());
    window.show();
    return app.exec();
}
