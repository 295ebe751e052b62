// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application as the executable starts it, on whatever platform the environment
// names: it opens the main window, then Settings, then the Mailbox, each once the one before is
// drawn, and quits once the last is. It prints a line per drawn window and one for the tray, and
// exits with 0 only when it got that far. tst_waylandstart runs it under a compositor.
#include "app/calvoraapp.h"
#include "app/firstframe.h"
#include "app/windowregistry.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Opens the first of `ids`, and the rest one by one as each is drawn; then quits.
void openInTurn(CalvoraApp &calvora, QStringList ids)
{
    if (ids.isEmpty()) {
        QCoreApplication::quit();
        return;
    }
    const QString id = ids.takeFirst();
    if (!calvora.windows().open(id)) {
        say(QStringLiteral("no window ") + id);
        QCoreApplication::exit(2);
        return;
    }
    FirstFrame::whenDrawn(calvora.windows().window(id), [&calvora, id, ids] {
        say(QStringLiteral("drawn ") + id);
        openInTurn(calvora, ids);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    CalvoraApp calvora;
    QObject::connect(&calvora, &CalvoraApp::startFinished, &calvora, [&calvora] {
        say(QStringLiteral("platform ") + QGuiApplication::platformName());
        // Without a tray the main window is the way in, and closing it ends the application.
        say(QStringLiteral("tray ")
            + (calvora.trayIcon() ? QStringLiteral("shown") : QStringLiteral("none"))
            + (QApplication::quitOnLastWindowClosed() ? QStringLiteral(", quits with the window")
                                                      : QString()));
        openInTurn(calvora, {QStringLiteral("settings"), QStringLiteral("mailbox")});
    });
    calvora.start({});
    FirstFrame::whenDrawn(calvora.windows().window(QStringLiteral("main")),
                          [] { say(QStringLiteral("drawn main")); });
    return app.exec();
}
