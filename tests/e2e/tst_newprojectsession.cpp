// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/navigation.h"
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "projects/sessiontexts.h"
#include "projects/views/projecttemplatesview.h"
#include "provisioning/nodemanager.h"
#include "services/servicestack.h"
#include "sites/recordingdesktop.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

// From the New Project window to a served site whose session runs a worker.
class TstNewProjectSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aNewProjectIsServedAndRunsAWorker();
};

// The steps build on each other: the stack must run before the window creates a site, the site
// must answer before a worker is added to its folder, and the session ends while the stack is
// still up.
void TstNewProjectSession::aNewProjectIsServedAndRunsAWorker()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s) || !requireProgram(u"/usr/bin/curl"_s))
        QSKIP("PHP 8.2 or curl is not installed");
    ServiceStack stack;
    stack.onboardingComplete = true;
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());

    NavigationState navigation;
    RecordingDesktop desktop;
    ProjectTemplatesView view({stack.app.store(), stack.binary, *stack.sites, navigation,
                               stack.presenter, desktop,
                               [](const QString &) { return std::optional<QString>(); },
                               []() -> QCoro::Task<std::optional<QString>> {
                                   co_return std::nullopt;
                               }});
    view.show();
    view.findChild<QToolButton *>(u"template:REST API"_s)->click();
    view.findChild<QLineEdit *>()->setText(u"api"_s);
    // Buttons are found by their exact caption. If none matches, nothing is clicked and the test
    // fails further down, at createdSite().
    for (QPushButton *button : view.findChildren<QPushButton *>())
        if (button->text() == u"Create Project"_s)
            button->click();
    // Creation goes on after the click, so the wait spins the event loop. Ending is not
    // succeeding, which is why createdSite() is asked next.
    QTRY_VERIFY_WITH_TIMEOUT(!view.isCreating(), 30000);
    QVERIFY2(view.createdSite(), qPrintable(view.creationMessage()));

    std::optional<Site> site;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Site &candidate : stack.sites->sites())
                if (candidate.name == u"api"_s)
                    site = candidate;
            return site.has_value();
        }(),
        20000);
    // The Host header picks the site, so no name lookup is involved. A failed curl yields empty
    // output, which a retrying comparison takes as "not yet".
    const auto fetch = [&](const QString &path) {
        return runChild(u"/usr/bin/curl"_s,
                        {u"-s"_s, u"--max-time"_s, u"10"_s, u"-H"_s, u"Host: api.test"_s,
                         u"http://127.0.0.1:%1%2"_s.arg(stack.config().nginxPort).arg(path)})
            .stdOut;
    };
    QTRY_COMPARE_WITH_TIMEOUT(fetch(u"/health"_s), QByteArray("{\"status\":\"ok\"}"), 15000);
    QCOMPARE(fetch(u"/"_s), QByteArray("{\"message\":\"API Ready\"}"));

    // The project grows a queue worker of its own.
    QVERIFY(TestFiles::write(site->path + u"/artisan"_s,
                             "<?php\necho \"queue up\\n\";\nwhile (true) { sleep(1); }\n"));
    QVERIFY(TestFiles::write(site->path + u"/vendor/autoload.php"_s, "<?php\n"));
    ProjectWorkerManager workers;
    NodeManager nodes(stack.app.store(), stack.defaults, stack.presenter);
    // Lets queued events run before isScanning() is first asked; a scan that begins from the event
    // loop would otherwise look finished before it started.
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(!nodes.isScanning(), 30000);
    ProjectSessionManager sessions(workers,
                                   ProjectSessionServices::from(stack.binary, stack.fpm,
                                                                stack.nginx, stack.databases,
                                                                stack.app.store(), nodes));
    // The callbacks hold manager by reference. It belongs to the stack, which is declared earlier
    // and so outlives sessions.
    sessions.setSharedServices([&manager] { manager.startAll(); },
                               [&manager] { return manager.isProvisioning(); },
                               [&manager] { return manager.provisioningError(); },
                               [](const QString &) { return QStringList(); });
    sessions.start(*site, {false, true, false, false});
    // Leaving the starting list only means the attempt is over; the status text tells whether it
    // worked.
    QTRY_VERIFY_WITH_TIMEOUT(!sessions.startingProjects().contains(site->id), 60000);
    QCOMPARE(sessions.statusText(site->id), SessionTexts::started);
    // The whole log can be compared because the script prints one line and then sleeps forever.
    QTRY_COMPARE(workers.workers(site->id).first().logs, QStringList {u"queue up"_s});
    sessions.stop(site->id);
    QCOMPARE(sessions.statusText(site->id), SessionTexts::stopped);
    // The status changes at once, but the process ends later, so its exit code is waited for.
    QTRY_VERIFY(workers.workers(site->id).first().exitCode.has_value());
    // Ending the session must leave the shared services running.
    QCOMPARE(fetch(u"/health"_s), QByteArray("{\"status\":\"ok\"}"));
}

// The view is a widget, so this test needs a GUI application object, not the guiless main.
QTEST_MAIN(TstNewProjectSession)
#include "tst_newprojectsession.moc"
