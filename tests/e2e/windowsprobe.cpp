// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application as the executable starts it, on whatever platform the environment
// names: it opens the main window, then Settings, then the Mailbox, each once the one before is
// drawn, and quits once the last is. It prints a line per drawn window and one for the tray, and
// exits with 0 only when it got that far. tst_waylandstart runs it under a compositor.
#include "app/calvoraapp.h"
#include "app/firstframe.h"
#include "app/windowregistry.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Quits once the compositor has taken every shown window's last frame: an update asked of a
// window is handed out only after its frame before is done with. Qt 6.4's Wayland client can
// destroy a frame's callback twice when a window is hidden (as quitting does) while the
// compositor answers that frame on Qt's event thread, and aborts; a user's quit never lands in
// that instant the way a quit at the very paint of a first frame does.
class QuitWhenPresented : public QObject
{
public:
    QuitWhenPresented()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible())
                continue;
            m_waiting.append(window);
            window->installEventFilter(this);
            window->requestUpdate();
        }
        quitIfDone();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            watched->removeEventFilter(this);
            m_waiting.removeAll(static_cast<QWindow *>(watched));
            quitIfDone();
        }
        return false;
    }

private:
    void quitIfDone()
    {
        m_waiting.removeAll(nullptr);
        if (m_waiting.isEmpty())
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    }

    QList<QPointer<QWindow>> m_waiting;
};

// Opens the first of `ids`, and the rest one by one as each is drawn; then quits.
void openInTurn(CalvoraApp &calvora, QStringList ids)
{
    if (ids.isEmpty()) {
        new QuitWhenPresented;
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
