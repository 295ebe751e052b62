// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application on its shared managers: a branch worktree made from the site's
// card answers through nginx, and a team file exported from one site is reviewed and applied
// to another in the Team Sync window.
#include "gitrepo.h"
#include "services/servicestack.h"

#include "app/automaticstart.h"
#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/windowregistry.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"
#include "team/gitworktreemanager.h"
#include "team/views/gitworktreesview.h"
#include "team/views/teamsyncview.h"
#include "waiting.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs the application object on its shared managers inside a temporary home folder and works its
// windows as a user would. One long test does it in steps that build on each other: settings are
// stored, the app and its services start, a worktree is made from the shop site's card, and a team
// file goes from shop to blog. Pages are asked for through nginx to prove that a change reached
// the web server. The services belong to shared managers, so they are stopped once at the end.
QString fetch(qint64 port, const QString &host)
{
    QProcess curl;
    // The site is named in the Host header, so no name lookup takes part. A failed request gives
    // an empty string, which a polling comparison simply tries again.
    curl.start(u"curl"_s,
               {u"-s"_s, u"--max-time"_s, u"5"_s, u"-H"_s, u"Host: "_s + host,
                u"http://127.0.0.1:%1/"_s.arg(port)});
    curl.waitForFinished(10000);
    return QString::fromUtf8(curl.readAllStandardOutput());
}

// Looks the site up afresh on each call. The empty result lets a polling check wait until the site
// list has been filled.
std::optional<Site> siteNamed(const QString &name)
{
    for (const Site &site : SiteManager::shared().sites())
        if (site.name == name)
            return site;
    return std::nullopt;
}

} // namespace

class TestTeamFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void worktreeAndTeamFile();
    void cleanupTestCase();

private:
    // A member, not a local, so the folder still exists while cleanupTestCase stops the services.
    QTemporaryDir m_home;
};

void TestTeamFlow::worktreeAndTeamFile()
{
    // HOME is changed before this test first touches a shared manager, so paths taken from it lie
    // in the temporary folder.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    const QString sites = m_home.filePath(u"Sites"_s);
    QVERIFY(GitRepo::createLaravel(sites + u"/shop"_s, u"APP_NAME=Shop\n"_s));
    TestFiles::write(sites + u"/blog/index.php"_s, "<?php echo 'blog';");

    ConfigStore &store = ConfigStore::shared();
    AppConfig config = store.config();
    config.webroot = sites;
    config.phpVersions = {PhpVersion(8, 2)};
    config.defaultPhpVersion = PhpVersion(8, 2);
    // Stored before the app is created, so it starts with this web root and PHP 8.2.
    store.setConfig(config);
    useFreePortsForSharedStack();
    UserDefaults::shared().setValue(AutomaticStart::onboardingKey, true);
    SiteManager::shared().setOnboardingCheck([] { return true; });

    CalvoraApp app;
    app.start({});
    ServiceManager::shared().startAll();
    QTRY_VERIFY_WITH_TIMEOUT(!ServiceManager::shared().isProvisioning(), 120000);
    QCOMPARE(ServiceManager::shared().globalState(), ServiceState::running);
    // The later siteNamed(...)->id calls rely on this wait, as they use the result without
    // checking it.
    QTRY_VERIFY_WITH_TIMEOUT(siteNamed(u"shop"_s) && siteNamed(u"blog"_s), 30000);

    // The worktree card of the shop site, in the main window's Sites section.
    auto *window = qobject_cast<QMainWindow *>(app.windows().window(u"main"_s));
    QVERIFY(window);
    auto *content = qobject_cast<MainUnifiedView *>(window->centralWidget());
    content->setSidebarSelection(AppSection::sites);
    auto *pane = qobject_cast<SitesPaneView *>(content->currentPane());
    QVERIFY(pane);
    pane->setSelectedSiteId(siteNamed(u"shop"_s)->id);
    QTRY_VERIFY(pane->detailPane() && pane->detailPane()->findChild<GitWorktreesView *>());
    auto *card = pane->detailPane()->findChild<GitWorktreesView *>();
    QTRY_VERIFY_WITH_TIMEOUT(!card->manager().isWorking(), 30000);
    QTemporaryDir parent;
    // Answers the question for a parent folder without a dialog. It captures by reference, so the
    // folder object is declared before it.
    card->chooseParentFolder = [&parent](QWidget *) -> std::optional<QString> {
        return parent.path();
    };
    QTest::keyClicks(card->findChild<QLineEdit *>(u"branchField"_s), u"feature/Payments"_s);
    card->findChild<QPushButton *>(u"createButton"_s)->click();
    auto *message = card->findChild<QLabel *>(u"messageLine"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!card->manager().isWorking(), 90000);
    // The branch feature/Payments becomes feature-payments: lower case, with the slash as a
    // hyphen. The suffix is compared too, so it has to be the same on each run.
    QVERIFY2(message->text().startsWith(u"Created feature-payments-e6acc129.shop.test."_s),
             qPrintable(message->text()));
    QTRY_COMPARE_WITH_TIMEOUT(
        fetch(NginxManager::shared().httpListenPort(), u"feature-payments-e6acc129.shop.test"_s),
        u"branch feature-payments-e6acc129.shop"_s, 30000);

    // Export from shop, review and apply to blog.
    QVERIFY(app.windows().open(u"team-sync"_s));
    // findChild searches below an object but not the object itself, so the window is tried as the
    // view afterwards.
    auto *team = app.windows().window(u"team-sync"_s)->findChild<TeamSyncView *>();
    if (!team)
        team = qobject_cast<TeamSyncView *>(app.windows().window(u"team-sync"_s));
    QVERIFY(team);
    // One spy serves both operations and its count adds up: 1 after the export, 2 after the
    // import.
    QSignalSpy finished(team, &TeamSyncView::operationFinished);
    team->setSelectedSiteId(siteNamed(u"shop"_s)->id);
    team->findChild<QPushButton *>(u"exportButton"_s)->click();
    QVERIFY(Waiting::caught(finished, 1, 30s));
    QVERIFY2(team->exportedPath(), qPrintable(team->errorMessage().value_or(QString())));
    const QString exported = *team->exportedPath();
    QCOMPARE(exported, sites + u"/shop/shop.calvora"_s);

    team->setSelectedSiteId(siteNamed(u"blog"_s)->id);
    team->chooseFile = [exported](QWidget *) -> std::optional<QString> {
        return exported;
    };
    team->findChild<QPushButton *>(u"importButton"_s)->click();
    QVERIFY(team->findChild<QGroupBox *>(u"reviewPanel"_s)->isVisible());
    team->findChild<QPushButton *>(u"applyButton"_s)->click();
    QVERIFY(Waiting::caught(finished, 2, 90s));
    QCOMPARE(team->statusMessage(), u"Team configuration applied to blog.test."_s);
    const QByteArray env = TestFiles::read(sites + u"/blog/.env"_s);
    // The blog had no .env before. The new one carries its own name, not the Shop of the exporting
    // site.
    QVERIFY2(env.contains("APP_NAME=blog") && env.contains("APP_ENV=local"), env.constData());
    QCOMPARE(fetch(NginxManager::shared().httpListenPort(), u"blog.test"_s), u"blog"_s);
}

void TestTeamFlow::cleanupTestCase()
{
    ServiceManager &services = ServiceManager::shared();
    QTRY_VERIFY_WITH_TIMEOUT(!services.isProvisioning(), 30000);
    services.stopAll();
}

QTEST_MAIN(TestTeamFlow)
#include "tst_teamflow.moc"
