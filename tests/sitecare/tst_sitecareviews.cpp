// SPDX-License-Identifier: GPL-3.0-or-later
// The site doctor card, the restore-points panel and the import sheet, offscreen, on a real
// registry and real managers.
#include "core/notificationmanager.h"
#include "platform/notifier.h"
#include "projects/laraveltoolsmanager.h"
#include "sitecare/sitemigrationmanager.h"
#include "sitecare/sitesnapshotmanager.h"
#include "sitecare/views/sitedoctorview.h"
#include "sitecare/views/sitemigrationview.h"
#include "sitecare/views/sitesnapshotsview.h"
#include "sites/recordingdesktop.h"
#include "sites/sitesfixture.h"
#include "waiting.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

// Drives the site care widgets as a user would, by finding children through their object names,
// clicking them and reading labels back. init() puts two sites in the registry, "app" (Laravel
// without a .env) and "plain" (static), and builds the doctor that the card tests share with their
// cards. The snapshot and import tests make their own managers and replace dialogs with callbacks.
// Work that suspends is awaited by polling the widget's or manager's busy state, since the widgets
// change only as the event loop runs.
Q_DECLARE_METATYPE(SystemColor)

namespace {

// Swallows desktop notifications; what the card reports is read from the presenter's toasts.
class SilentNotifier final : public Notifier
{
public:
    void post(const QString &, const QString &) override { }
};

// Collects the texts of the labels with one object name, in child order, so a comparison also pins
// how many there are. Hidden labels are included, and no match gives an empty list.
QStringList texts(const QWidget *root, const QString &name)
{
    QStringList result;
    for (const QLabel *label : root->findChildren<QLabel *>(name))
        result.append(label->text());
    return result;
}

} // namespace

class TstSiteCareViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void scoreColours_data();
    void scoreColours();
    void doctorCardAuditsAndRepairs();
    void doctorCardReauditsOnAnHttpsOrPhpChange();
    void doctorCardReauditsAfterACommandOrASave();
    void failedRepairWithoutItsOwnReportGetsTheFixedSentence();
    void snapshotsPanel();
    void importSheet();

private:
    // Refers to the registry's own record, so the name must be one of the folders made in init().
    // Tests that alter a site copy it first.
    const Site &site(const QString &name) const { return *m_fixture->site(name); }

    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<SilentNotifier> m_notifier;
    std::unique_ptr<NotificationManager> m_notifications;
    std::unique_ptr<LaravelToolsManager> m_tools;
    std::unique_ptr<SiteDoctor> m_doctor;
};

void TstSiteCareViews::init()
{
    // The folders are made before start(), so both sites are in the registry when a test begins.
    // "app" has artisan and vendor/ but no .env, and "plain" has only an index.html; neither is
    // secured.
    m_fixture = std::make_unique<SitesFixture>();
    const QString app = m_fixture->makeFolder(m_fixture->sitePath(u"app"_s));
    TestFiles::write(app + u"/artisan"_s, "");
    QDir().mkpath(app + u"/vendor"_s);
    const QString plain = m_fixture->makeFolder(m_fixture->sitePath(u"plain"_s));
    TestFiles::write(plain + u"/index.html"_s, "<p>");
    m_fixture->start();
    m_notifier = std::make_unique<SilentNotifier>();
    m_notifications = std::make_unique<NotificationManager>(*m_notifier, [](const QString &) {});
    // The lookup reports no Composer. Neither site has a composer.json, so no Composer repair is
    // offered here.
    m_tools = std::make_unique<LaravelToolsManager>(
        m_fixture->binary, *m_notifications,
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    m_doctor = std::make_unique<SiteDoctor>(*m_fixture->manager, *m_tools, m_fixture->presenter);
}

// Takes down the doctor first and the fixture last, the reverse of init(). The notifier waits for
// the next init() to replace it.
void TstSiteCareViews::cleanup()
{
    m_doctor.reset();
    m_tools.reset();
    m_notifications.reset();
    m_fixture.reset();
}

void TstSiteCareViews::scoreColours_data()
{
    QTest::addColumn<int>("score");
    QTest::addColumn<SystemColor>("colour");
    // The rows sit on both sides of each border: green starts at 81, orange runs from 51 to 80,
    // and red begins at 50.
    QTest::newRow("81") << 81 << SystemColor::green;
    QTest::newRow("80") << 80 << SystemColor::orange;
    QTest::newRow("51") << 51 << SystemColor::orange;
    QTest::newRow("50") << 50 << SystemColor::red;
}

void TstSiteCareViews::scoreColours()
{
    QFETCH(int, score);
    QFETCH(SystemColor, colour);
    QCOMPARE(SiteDoctorView::scoreColor(score), colour);
}

void TstSiteCareViews::doctorCardAuditsAndRepairs()
{
    SiteDoctorView card(*m_doctor, *m_fixture->manager, m_fixture->presenter, site(u"app"_s));
    // Not shown yet: nothing audited, the waiting line.
    QVERIFY(card.findChild<QWidget *>(u"waiting"_s));
    // Showing the card is what starts the audit, and the audit is over when show() returns, so the
    // checks below need no waiting.
    card.show();
    QCOMPARE(m_doctor->diagnosedSiteId(), std::optional<QUuid>(site(u"app"_s).id));
    QCOMPARE(card.findChildren<QWidget *>(u"issue"_s).size(), 2); // .env and HTTPS
    // The missing .env costs 35 and plain HTTP 5: 100 - 35 - 5 = 60. The badges below follow the
    // same order, the critical issue first.
    QCOMPARE(card.findChild<QLabel *>(u"score"_s)->text(), u"60% Health"_s);
    QCOMPARE(card.findChild<QLabel *>(u"projectType"_s)->text(), u"Laravel"_s);
    QCOMPARE(texts(&card, u"badge"_s), (QStringList {u"CRITICAL"_s, u"INFO"_s}));

    // One repair at a time: every repair button is off while one runs; after it the card audits
    // again and shows what the new .env brings.
    QList<QPushButton *> fixes = card.findChildren<QPushButton *>(u"fix"_s);
    QCOMPARE(fixes.first()->text(), u"Create Empty .env"_s);
    fixes.first()->click();
    // Creating the .env never suspends, so repair and new audit are both over when click()
    // returns.
    QVERIFY(!card.fixingIssueId());
    QVERIFY(QFileInfo::exists(site(u"app"_s).path + u"/.env"_s));
    QStringList titles;
    for (const DoctorIssue &issue : m_doctor->issues())
        titles.append(issue.title);
    // The new .env has neither key nor connection. The first gives the key issue; the second makes
    // the audit assume sqlite and miss its default file. Both checks were silent while there was
    // no .env to read.
    QCOMPARE(titles, (QStringList {u"Application Encryption Key Missing (APP_KEY)"_s,
                                   u"Configured SQLite Database Missing"_s,
                                   u"Site Running Over Insecure HTTP"_s}));

    // While a repair runs (the Artisan run suspends), the buttons are disabled.
    const QList<QPushButton *> during = card.findChildren<QPushButton *>(u"fix"_s);
    during.first()->click();
    QVERIFY(card.fixingIssueId());
    for (QPushButton *button : card.findChildren<QPushButton *>(u"fix"_s))
        QVERIFY(!button->isEnabled());
    // Only the repair buttons are held back; a new audit can still be asked for while a repair
    // runs.
    QVERIFY(card.findChild<QPushButton *>(u"runAudit"_s)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!card.fixingIssueId(), 30000);

    // A plain secured site (a record the registry does not hold, so the card takes it as
    // given): the empty state.
    Site plain = site(u"plain"_s);
    // The new id is what cuts the record loose from the registry; under the old id the registry
    // holds an unsecured site.
    plain.id = QUuid::createUuid();
    plain.isSecured = true;
    card.setSite(plain);
    QCOMPARE(texts(&card, u"emptyText"_s),
             QStringList {u"No applicable issues detected for this Static project."_s});
}

void TstSiteCareViews::doctorCardReauditsOnAnHttpsOrPhpChange()
{
    // A record the registry does not hold: the card follows what the pane passes in.
    Site changed = site(u"plain"_s);
    changed.id = QUuid::createUuid();
    SiteDoctorView card(*m_doctor, *m_fixture->manager, m_fixture->presenter, changed);
    card.show();
    int audits = 0;
    // Connected after show(), so the card's first audit is not counted. The signal fires at the
    // start and at the end of an audit, and only the start is counted.
    connect(m_doctor.get(), &SiteDoctor::isDiagnosingChanged, this, [&]() {
        if (m_doctor->isDiagnosing())
            ++audits;
    });
    card.setSite(changed); // nothing that matters changed
    QCOMPARE(audits, 0);
    // The PHP version below is changed on top of this one, so the two steps show that either field
    // alone is enough to start an audit.
    changed.isSecured = true;
    card.setSite(changed);
    QCOMPARE(audits, 1);
    changed.phpVersion = PhpVersion(8, 4);
    card.setSite(changed);
    QCOMPARE(audits, 2);
    // Files inside the folder do not start an audit, nor does the registry's scan that finds
    // the folder unchanged.
    TestFiles::write(changed.path + u"/index.php"_s, "");
    // The scan goes on in the background, so the count is read only after it has ended.
    m_fixture->manager->refreshSites();
    QTRY_VERIFY(!m_fixture->manager->hasBackgroundWork());
    QCOMPARE(audits, 2);
}

void TstSiteCareViews::doctorCardReauditsAfterACommandOrASave()
{
    const Site plain = site(u"plain"_s);
    SiteDoctorView card(*m_doctor, *m_fixture->manager, m_fixture->presenter, plain);
    card.show();
    QTRY_VERIFY(!m_doctor->isDiagnosing());
    // Counting starts once the first audit is over, so the numbers below stand for later audits
    // only.
    int audits = 0;
    connect(m_doctor.get(), &SiteDoctor::isDiagnosingChanged, this, [&]() {
        if (m_doctor->isDiagnosing())
            ++audits;
    });
    // A Composer or Artisan run, from any card, may have changed what the audit reads.
    auto run = m_tools->runArtisan({u"about"_s}, plain.path, PhpVersion(8, 2));
    QVERIFY(Waiting::succeeds(std::move(run)));
    QCOMPARE(audits, 1);
    // A hidden card catches up when shown again, once.
    card.hide();
    // While hidden the card does not audit but remembers the request, so the count stays at 1
    // until the next show() makes it 2. Showing an already visible card adds nothing.
    card.auditAgain();
    QCOMPARE(audits, 1);
    card.show();
    QCOMPARE(audits, 2);
    card.show();
    QCOMPARE(audits, 2);
}

void TstSiteCareViews::failedRepairWithoutItsOwnReportGetsTheFixedSentence()
{
    // An earlier Artisan run left output behind; the HTTPS repair of a site that has gone
    // must not show it.
    auto earlier = m_tools->runArtisan({u"about"_s}, site(u"plain"_s).path, PhpVersion(8, 2));
    QVERIFY(Waiting::succeeds(std::move(earlier)));
    // Makes sure there is old output that could be shown by mistake; without it the last check
    // would prove little.
    QVERIFY(!m_tools->lastOutput().isEmpty());

    Site gone = site(u"plain"_s);
    // Same folder, but an id the registry does not know, so the HTTPS repair finds no site to
    // secure.
    gone.id = QUuid::createUuid();
    SiteDoctorView card(*m_doctor, *m_fixture->manager, m_fixture->presenter, gone);
    card.show();
    // HTTPS comes last among the issues, so its button is the last one.
    QPushButton *https = card.findChildren<QPushButton *>(u"fix"_s).last();
    QCOMPARE(https->text(), u"Enable HTTPS (SSL)"_s);
    https->click();
    QTRY_VERIFY(!card.fixingIssueId());
    // The repair itself reports nothing in this case, so the one toast is the card's own, with the
    // fixed sentence as its message.
    QCOMPARE(m_fixture->presenter.activeToasts().size(), 1);
    QCOMPARE(m_fixture->presenter.activeToasts().first().title, u"Site Repair Failed"_s);
    QCOMPARE(m_fixture->presenter.activeToasts().first().message,
             SiteDoctorView::repairFailedSentence);
}

void TstSiteCareViews::snapshotsPanel()
{
    const QString app = site(u"app"_s).path;
    // With sqlite configured and the database file in place, the snapshot covers both, which is
    // what the "Files + SQLite" label checked below depends on.
    TestFiles::write(app + u"/.env"_s, "DB_CONNECTION=sqlite\n");
    QDir().mkpath(app + u"/database"_s);
    TestFiles::write(app + u"/database/database.sqlite"_s, "");
    // Declared ahead of the panels that use it, as is the desktop, so both outlive them at the end
    // of the test.
    SiteSnapshotManager manager(m_fixture->app.store(), *m_fixture->manager, m_fixture->sessions,
                                m_fixture->fpm, m_fixture->nginx);
    // Restoring has a refresh of the site attached; here it does nothing and ends at once.
    manager.setSiteRefresher([](Site) -> QCoro::Task<void> { co_return; });
    RecordingDesktop desktop;
    SiteSnapshotsView panel(manager, desktop, site(u"app"_s));
    QList<QStringList> asked;
    bool answer = false;
    // Stands in for the confirmation dialog: it records what would be asked and gives the current
    // value of answer. That is captured by reference, so the test switches between cancel and
    // confirm by setting the variable.
    panel.setConfirm([&](const QString &title, const QString &message, const QString &button) {
        asked.append({title, message, button});
        return answer;
    });
    panel.show();
    QCOMPARE(panel.findChild<QLabel *>(u"groupTitle"_s)->text(), u"Site Restore Points"_s);
    QVERIFY(panel.findChild<QLabel *>(u"noSnapshots"_s));

    panel.findChild<QPushButton *>(u"createSnapshot"_s)->click();
    // The button goes off and the progress bar appears within the click, before the event loop
    // runs, so a second click cannot start another snapshot.
    QVERIFY(!panel.findChild<QPushButton *>(u"createSnapshot"_s)->isEnabled());
    QVERIFY(panel.findChild<QProgressBar *>(u"progress"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    QCOMPARE(panel.findChild<QLabel *>(u"status"_s)->text(), u"Snapshot created"_s);
    QCOMPARE(texts(&panel, u"kind"_s), QStringList {u"Files + SQLite"_s});
    // A copy, so its archive path can be compared after the manager's list has changed.
    const SiteSnapshot snapshot = manager.snapshots().first();
    QVERIFY(texts(&panel, u"detail"_s).first().endsWith(
        u" \u2022 "_s + QFileInfo(snapshot.archivePath).fileName()));

    QWidget *row = panel.findChild<QWidget *>(u"snapshot"_s);
    row->findChild<QToolButton *>(u"reveal"_s)->click();
    QCOMPARE(desktop.revealed, QStringList {snapshot.archivePath});

    // Cancelled dialogs change nothing; a confirmed restore leaves a safety copy row.
    row->findChild<QToolButton *>(u"delete"_s)->click();
    QCOMPARE(asked.last(), (QStringList {u"Delete Snapshot?"_s,
                                         u"This compressed backup will be permanently removed."_s,
                                         u"Delete"_s}));
    // The answer was still false, so the prompt was raised but the snapshot stays.
    QCOMPARE(manager.snapshots().size(), 1);
    answer = true;
    // The row is looked up again rather than reused, because the panel may have rebuilt its rows
    // by then.
    panel.findChild<QWidget *>(u"snapshot"_s)->findChild<QToolButton *>(u"restore"_s)->click();
    QCOMPARE(asked.last().first(), u"Restore Snapshot?"_s);
    QVERIFY(asked.last().at(1).startsWith(u"The current app folder will be moved"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    QCOMPARE(manager.statusMessage(), u"Snapshot restored"_s);
    QVERIFY(panel.findChild<QLabel *>(u"safetyHeading"_s));
    QWidget *copyRow = panel.findChild<QWidget *>(u"safetyCopy"_s);
    QVERIFY(copyRow);

    // From here both prompts are refused: recover and delete are checked only for the words they
    // ask with, and the safety copy stays.
    answer = false;
    copyRow->findChild<QToolButton *>(u"recover"_s)->click();
    QCOMPARE(asked.last().first(), u"Recover Safety Copy?"_s);
    // The folder name is read from the manager because the delete prompt has to name the exact
    // folder that would go.
    const QString copyName = QFileInfo(manager.safetyCopies().first().folderPath).fileName();
    panel.findChild<QWidget *>(u"safetyCopy"_s)->findChild<QToolButton *>(u"delete"_s)->click();
    QCOMPARE(asked.last(), (QStringList {u"Delete Safety Copy?"_s,
                                         u"This permanently deletes "_s + copyName + u'.',
                                         u"Delete"_s}));

    // A failure shows in the red error line.
    SiteSnapshot gone = manager.snapshots().first();
    // Deleted behind the manager's back: the snapshot is still listed with its restore button, and
    // the failure comes only when the restore runs.
    QFile::remove(gone.archivePath);
    answer = true;
    panel.findChild<QWidget *>(u"snapshot"_s)->findChild<QToolButton *>(u"restore"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    QCOMPARE(panel.findChild<QLabel *>(u"error"_s)->text(),
             u"Snapshot restore failed: The archive no longer exists."_s);
    QVERIFY(panel.findChild<QLabel *>(u"error"_s)->isVisible());

    // The manager is shared: another site's card shows neither that result nor that error.
    SiteSnapshotsView other(manager, desktop, site(u"plain"_s));
    other.show();
    QVERIFY(!other.findChild<QLabel *>(u"error"_s)->isVisible());
    QVERIFY(!other.findChild<QLabel *>(u"status"_s)->isVisible());
    // The text must be empty too, so the foreign error is not merely hidden and waiting to be
    // shown.
    QVERIFY(other.findChild<QLabel *>(u"error"_s)->text().isEmpty());
}

void TstSiteCareViews::importSheet()
{
    const QString tree = m_fixture->app.path(u"valet"_s);
    // Two folders with usable names and one whose underscore is not allowed in a host name, so the
    // list has an entry that cannot be chosen.
    for (const QString &name : {u"one"_s, u"two"_s, u"bad_name"_s}) {
        QDir().mkpath(tree + u'/' + name);
        TestFiles::write(tree + u'/' + name + u"/index.php"_s, "");
    }
    auto manager = std::make_unique<SiteMigrationManager>(
        m_fixture->app.store(), *m_fixture->manager, m_fixture->sessions, m_fixture->binary);
    // A fixed answer in place of a look at the machine's real ports, so the ports heading appears
    // wherever the test runs.
    manager->setPortCheck([]() { return QStringList {u"Port 80 (Web serving) is taken"_s}; });
    // The sheet takes over the manager and the local pointer is empty from here on; the test then
    // works through the sheet alone.
    SiteMigrationView sheet(m_fixture->app.store(), std::move(manager));
    bool undoAnswer = true;
    sheet.setConfirmUndo([&](QWidget *) { return undoAnswer; });
    sheet.show();
    QCOMPARE(sheet.size(), QSize(680, 590));
    QPushButton *import = sheet.findChild<QPushButton *>(u"import"_s);
    QCOMPARE(import->text(), u"Import 0 Selected Projects"_s);
    QVERIFY(!import->isEnabled());
    QVERIFY(!sheet.findChild<QPushButton *>(u"undoImport"_s)->isVisible());

    // An empty path is how the folder dialog reports that it was cancelled.
    sheet.setChooseFolder([](QWidget *) { return QString(); });
    sheet.chooseFolder(); // cancelled: nothing happens
    QVERIFY(sheet.findChildren<QCheckBox *>().isEmpty());
    sheet.setChooseFolder([tree](QWidget *) { return tree; });
    sheet.chooseFolder();
    // The scan ends some time after chooseFolder() returns, so the count is polled. The entries
    // come sorted by name: bad_name, one, two.
    QTRY_COMPARE(sheet.findChildren<QCheckBox *>().size(), 3);
    QVERIFY(sheet.findChild<QLabel *>(u"portsHeading"_s));

    QList<QCheckBox *> toggles = sheet.findChildren<QCheckBox *>();
    QCOMPARE(toggles.at(0)->text(), u"bad_name.test · PHP 8.3"_s);
    QVERIFY(!toggles.at(0)->isEnabled());
    // The entry that cannot be ticked comes with a label giving the reason. The taken port, by
    // contrast, is only a warning, as the import below goes ahead.
    QVERIFY(sheet.findChild<QLabel *>(u"blockingReason"_s));
    toggles.at(1)->click();
    toggles.at(2)->click();
    QCOMPARE(import->text(), u"Import 2 Selected Projects"_s);

    // Changing the local domain changes the labels.
    AppConfig config = m_fixture->config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    m_fixture->setConfig(config);
    QCOMPARE(sheet.findChildren<QCheckBox *>().at(1)->text(), u"one.lan · PHP 8.3"_s);
    // Back to the default domain before the import, so the sites are not created under the trial
    // one.
    config.tld = LocalDomain();
    m_fixture->setConfig(config);

    import->click();
    // The import has started but cannot have ended yet, as no event loop has run since the click;
    // the refusals below are checked in that window.
    QVERIFY(sheet.isApplying());
    QVERIFY(!sheet.findChild<QPushButton *>(u"done"_s)->isEnabled());
    sheet.reject(); // refused while applying
    QVERIFY(sheet.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isApplying(), 30000);
    // A finished import empties both selection and list, so the same projects cannot be imported
    // again by a second click.
    QVERIFY(sheet.selected().isEmpty());
    QVERIFY(sheet.findChildren<QCheckBox *>().isEmpty());
    QVERIFY(sheet.findChild<QLabel *>(u"message"_s)->text().startsWith(u"Imported 2 project(s)."_s));
    QVERIFY(sheet.findChild<QPushButton *>(u"undoImport"_s)->isVisible());

    // The confirmation callback still answers true, so the undo starts straight from the click and
    // is waited for like the import.
    sheet.findChild<QPushButton *>(u"undoImport"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isApplying(), 30000);
    QCOMPARE(sheet.findChild<QLabel *>(u"message"_s)->text(),
             u"Calvora import undone. Project files and the previous environment are unchanged."_s);
    // There is nothing left to undo, so the button goes away again.
    QVERIFY(!sheet.findChild<QPushButton *>(u"undoImport"_s)->isVisible());
    sheet.findChild<QPushButton *>(u"done"_s)->click();
    QVERIFY(!sheet.isVisible());
}

// Unlike the audit test this one needs a full QApplication, because it creates widgets.
QTEST_MAIN(TstSiteCareViews)
#include "tst_sitecareviews.moc"
