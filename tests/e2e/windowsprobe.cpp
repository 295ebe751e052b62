// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application as the executable starts it, on whatever platform the environment
// names: it opens the main window, then Settings, then the Mailbox, each once the one before is
// drawn, and quits once the last is. It prints a line per drawn window and one for the tray, and
// exits with 0 only when it got that far. tst_waylandstart runs it under a compositor.
// With --onboarding it shows the first-run sheet instead, takes it to its last step, has the
// start succeed with three toasts over the sheet and prints the sheet's height as it showed
// and after.
#include "app/calvoraapp.h"
#include "app/firstframe.h"
#include "app/onboarding/onboardingview.h"
#include "app/windowregistry.h"
#include "core/errorpresenter.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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
        // A compositor answers a frame only of a surface it shows on an output: one it never
        // answers (placed where no output repaints) would keep the probe from quitting at all.
        // Long after any frame would have come, it quits anyway.
        QTimer::singleShot(std::chrono::seconds(20), this, [this] {
            for (const QPointer<QWindow> &window : std::as_const(m_waiting)) {
                if (window)
                    std::fprintf(stderr, "no frame of \"%s\" came; quitting anyway\n",
                                 qPrintable(window->title()));
            }
            m_waiting.clear();
            quitIfDone();
        });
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

void reportOnceSettled(QPointer<QWidget> sheet, int lastHeight, int quietTicks);

// Once the main window's first-run sheet shows: its height then, and once the last step has
// more to show than that; then quits.
void followSheet(CalvoraApp &calvora)
{
    auto *main = calvora.windows().window(QStringLiteral("main"));
    auto *sheet = main ? main->findChild<QDialog *>(QStringLiteral("onboardingSheet")) : nullptr;
    auto *view = sheet ? sheet->findChild<OnboardingView *>() : nullptr;
    if (!view || !sheet->isVisible() || !sheet->windowHandle()
        || !sheet->windowHandle()->isExposed()) {
        QTimer::singleShot(50, qApp, [&calvora] { followSheet(calvora); });
        return;
    }
    // Once the compositor has placed it at the size it shows at.
    QTimer::singleShot(0, sheet, [sheet, view] {
        say(QStringLiteral("sheet shown ") + QString::number(sheet->height()));
        for (int step = 0; step < OnboardingModel::stepCount - 1; ++step)
            view->model().advanceStep();
        view->model().startup().syncStartupFeedback({ServiceState::running, false, std::nullopt});
        for (int i = 0; i < 3; ++i)
            ErrorPresenter::shared().showError(
                QStringLiteral("Services Failed to Start"),
                QStringLiteral("nginx could not listen on port 443: another program on this "
                               "computer holds it."));
        reportOnceSettled(sheet, -1, 0);
    });
}

// The toasts come in and the sheet is laid out again through posted requests: settled is the
// room the toasts lie in shown and the sheet's height the same for a quarter of a second.
void reportOnceSettled(QPointer<QWidget> sheet, int lastHeight, int quietTicks)
{
    if (!sheet)
        return;
    const QWidget *room = sheet->findChild<QWidget *>(QStringLiteral("toastRoom"));
    const bool roomShown = room && room->isVisible() && room->height() > 0;
    quietTicks = roomShown && sheet->height() == lastHeight ? quietTicks + 1 : 0;
    if (quietTicks < 5) {
        QTimer::singleShot(50, sheet, [sheet, height = sheet->height(), quietTicks] {
            reportOnceSettled(sheet, height, quietTicks);
        });
        return;
    }
    say(QStringLiteral("sheet after ") + QString::number(sheet->height()));
    // The heights are all this run reports, and the toasts still animate: a quit now hides
    // windows whose frames the compositor may be answering, where Qt 6.4's Wayland client can
    // abort (see QuitWhenPresented). How the application quits is the other run's question.
    std::_Exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--onboarding"))) {
        UserDefaults::shared().setValue(QStringLiteral("hasCompletedOnboarding"), false);
        CalvoraApp calvora;
        calvora.start({});
        followSheet(calvora);
        return app.exec();
    }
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
