// SPDX-License-Identifier: GPL-3.0-or-later
// The windowed start: everything main() did after finding that the process is no command.
#include "app/calvoraapp.h"
#include "app/desktopentry.h"
#include "app/singleinstance.h"
#include "app/startupreport.h"
#include "app/startwarmups.h"
#include "app/windowregistry.h"
#include "capture/mail/mailstore.h"
#include "core/appappearance.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/defaultphpversion.h"
#include "core/filelogger.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "services/servicemanager.h"
#include "ui/appearance.h"
#include "ui/icons.h"
#include "updates/updatemanager.h"
#include "webstack/phpfpmmanager.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <csignal>
#include <string_view>

namespace {

// The launch's links (the desktop hands a clicked calvora:// link over as an argument).
QStringList linksFrom(const QStringList &arguments)
{
    QStringList links;
    for (const QString &argument : arguments.mid(1)) {
        const QUrl url(argument);
        if (url.isValid() && !url.scheme().isEmpty())
            links << argument;
    }
    return links;
}

// Later launches hand their links to this one; where it cannot listen for them, the log says
// why a second launch starts another copy.
void listenForLaunches(SingleInstance &instance)
{
    if (!instance.listen())
        FileLogger::shared().log(
            QStringLiteral("⚠️ Calvora cannot listen for other launches at ")
            + SingleInstance::defaultSocketPath()
            + QStringLiteral(": a second launch will start another copy instead of showing "
                             "this one."));
}

int runDesktop(int argc, char **argv)
{
    // A closed pipe to a child must give EPIPE, not end the application.
    std::signal(SIGPIPE, SIG_IGN);

    // Loaded while the application connects to the display, not when the window first needs a
    // font or a symbol.
    std::jthread fontconfig = StartWarmUps::loadFontconfig();
    Icons::parseInBackground();
    // No graphics context is shared from the start for the mail's web engine: making it loads
    // the graphics driver before the first window can be drawn. The engine's loader makes it
    // when the first HTML mail is shown.
    QApplication app(argc, argv);
    fontconfig.join();
    QApplication::setApplicationName(QStringLiteral("Calvora"));
    QApplication::setOrganizationName(QStringLiteral("Calvora"));
    QApplication::setApplicationVersion(QStringLiteral(CALVORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("calvora"));
    Desktop::setSessionUrlOpener(&QDesktopServices::openUrl);
    Desktop::setSessionClipboardWriter([](const QString &text) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->clear();
        clipboard->setText(text);
        return true;
    });

    // One application per user: a second launch hands its links to the first and ends.
    const QStringList links = linksFrom(QApplication::arguments());
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.sendToRunningInstance(links))
        return 0;
    // Not before: a launch that only hands its links over never needs the bus.
    const std::jthread sessionBus = StartWarmUps::connectSessionBus();
    listenForLaunches(instance);

    // A default PHP version that is not installed (Debian 12 ships 8.2 alone; a version may have
    // been removed since) would send every site to a pool that never starts.
    if (const std::optional<QString> adopted
        = DefaultPhpVersion::adoptInstalled(ConfigStore::shared(), BinaryManager::shared()))
        FileLogger::shared().log(QStringLiteral("⚠️ ") + *adopted);
    FileLogger::shared().log(
        QStringLiteral("Calvora %1 starting").arg(QStringLiteral(CALVORA_VERSION)));
    Appearance::apply(AppAppearances::stored());

    // Under the test harness the sites a scan finds get their server blocks but no pool: a pool
    // runs once the stack is asked for (the start-up benchmark does).
    if (PlatformPaths::isTestMode())
        PhpFpmManager::shared().setStartsOnDemand(false);

    CalvoraApp calvora;
    QObject::connect(&instance, &SingleInstance::messageReceived, &calvora,
                     &CalvoraApp::handleMessage);
    if (StartupReport::requested()) {
        QObject::connect(&calvora.windows(), &WindowRegistry::windowOpened, &calvora,
                         [](const QString &id, QWidget *window) {
                             if (id != u"main")
                                 return;
                             StartupReport::watchFirstPaint(window, [] {
                                 if (PlatformPaths::isTestMode())
                                     ServiceManager::shared().startAll();
                             });
                         });
        StartupReport::watchServices(ServiceManager::shared());
        StartupReport::watchMail(MailStore::shared());
    }
    // The updater (made, it first clears what an interrupted update left) is no part of the first
    // frame: it is told how to relaunch once the start has finished, long before an update or a
    // rollback chosen in the settings could be installed.
    QObject::connect(&calvora, &CalvoraApp::startFinished, &calvora, [&instance] {
        UpdateManager::shared().setRelaunch([&instance](const QString &executable) {
            // The new program must find no running instance, or it would hand its start to this
            // one and end while this one quits.
            instance.close();
            if (QProcess::startDetached(executable, {}))
                QCoreApplication::quit();
            else
                listenForLaunches(instance);
        });
    });
    calvora.start(links);
    const int status = app.exec();
    // Under the test harness this process's folder goes when it exits: what the run started from
    // it (a site's pool, the stack a benchmark asked for) ends with it rather than running on
    // where nothing finds it again.
    if (PlatformPaths::isTestMode())
        ServiceManager::shared().stopAll();
    return status;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int calvora_desktop_main(int argc, char **argv)
{
    return runDesktop(argc, argv);
}

// The executable finds the function by the name and type it shares with this library.
static_assert(std::string_view(DesktopEntry::functionName) == "calvora_desktop_main");
[[maybe_unused]] constexpr DesktopEntry::Function checkedEntry = &calvora_desktop_main;
