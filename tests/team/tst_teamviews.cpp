// SPDX-License-Identifier: GPL-3.0-or-later
// The Team Sync window and the git worktrees card, driven as a user would.
#include "gitrepo.h"
#include "core/filelogger.h"
#include "sites/recordingdesktop.h"
#include "team/gitworktreemanager.h"
#include "team/views/gitworktreesview.h"
#include "team/views/teamsyncview.h"
#include "teamfixture.h"
#include "waiting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Collects the non-empty texts of the labels at any depth below the widget. Visibility isn't
// looked at, so a match proves that a text exists in the panel, not that it can be seen; tests
// that care check isVisible() on the widget itself.
QStringList labelTexts(QWidget *within)
{
    QStringList texts;
    for (QLabel *label : within->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

// Finds a descendant by type and object name, or returns nullptr when there is none. Several tests
// use that null as the assertion that a button or row is absent, while others dereference the
// result at once, so renaming a widget in the views breaks these tests.
template<typename T>
T *child(QWidget *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

} // namespace

// Each test builds its own fixture, puts a view over the fixture's store and site manager, and
// drives it through named widgets or the view's public calls. Dialogs are replaced through the
// view's callbacks (chooseFile, confirmLink, chooseParentFolder), and the recording desktop notes
// what would have been revealed. Work that runs in the background is awaited by signal count or by
// polling isWorking() before its results are read.
class TstTeamViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noSitesNoActions();
    void defaultSelectionAndExport();
    void aClosedWindowLetsTheExportFinish_data();
    void aClosedWindowLetsTheExportFinish();
    void reviewPanel();
    void aRefusedFileClearsTheReview();
    void aRefusedDomainKeepsApplyDisabled_data();
    void aRefusedDomainKeepsApplyDisabled();
    void applyClosesTheReview();
    void worktreeRows();
    void branchField();
    void notARepositoryHidesTheGitActions();
    void linkAndCreate();

private:
    // Builds the view with a manager made from the same store and site manager, so a scan or
    // config change made through the fixture reaches both. The view comes back as a raw pointer
    // that the caller must own. Tests declare fixture and desktop before the view, because locals
    // are destroyed in reverse order and the view uses both by reference.
    TeamSyncView *teamView(TeamFixture &fixture, RecordingDesktop &desktop)
    {
        auto *manager = new TeamSyncManager(fixture.stack.app.store(), *fixture.stack.sites,
                                            *fixture.stack.manager, fixture.stack.binary,
                                            fixture.stack.notifications, fixture.node.runtime());
        return new TeamSyncView(*fixture.stack.sites, fixture.stack.app.store(), desktop, manager);
    }
};

// Starts with an empty site list, so the picker holds its placeholder alone, and follows what two
// later scans add to it.
void TstTeamViews::noSitesNoActions()
{
    TeamFixture fixture(false, false);
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    QVERIFY(!view->selectedSiteId());
    QCOMPARE(child<QComboBox>(view.get(), u"sitePicker"_s)->count(), 1);
    QCOMPARE(child<QComboBox>(view.get(), u"sitePicker"_s)->itemText(0), u"Choose a site…"_s);
    QVERIFY(!child<QPushButton>(view.get(), u"exportButton"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(view.get(), u"importButton"_s)->isEnabled());

    // A site no block answers for is not offered.
    QVERIFY(QDir().mkpath(fixture.stack.sitesDir() + u"/my_app"_s));
    QVERIFY(Waiting::succeeds(fixture.stack.sites->scanSites()));
    // The scan does count my_app as a site. With one site known and the picker still at one entry,
    // it is the picker that leaves it out, not the scan.
    QCOMPARE(fixture.stack.sites->sites().size(), 1);
    QCOMPARE(child<QComboBox>(view.get(), u"sitePicker"_s)->count(), 1);

    // A site that arrives later is listed, not selected.
    TestFiles::write(fixture.shopPath() + u"/index.php"_s, "<?php");
    QVERIFY(Waiting::succeeds(fixture.stack.sites->scanSites()));
    // Two entries are the placeholder and shop. The view preselects a site that exists when it is
    // built, as the next test shows, but a later scan must not choose a target on the user's
    // behalf.
    QCOMPARE(child<QComboBox>(view.get(), u"sitePicker"_s)->count(), 2);
    QVERIFY(!view->selectedSiteId());
}

// The fixture's shop is there before the view is built, so it is preselected and the export can
// start without touching the picker.
void TstTeamViews::defaultSelectionAndExport()
{
    TeamFixture fixture;
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    QCOMPARE(view->selectedSiteId(), fixture.shop().id);
    QCOMPARE(child<QComboBox>(view.get(), u"sitePicker"_s)->currentText(), u"shop.test"_s);
    QVERIFY(child<QPushButton>(view.get(), u"exportButton"_s)->isEnabled());
    QVERIFY(!child<QGroupBox>(view.get(), u"lastExport"_s)->isVisible());

    // Connected before the click so that no signal is missed. It is never cleared: the first
    // export is awaited as count 1 and the second as count 2.
    QSignalSpy finished(view.get(), &TeamSyncView::operationFinished);
    child<QPushButton>(view.get(), u"exportButton"_s)->click();
    // Checked with no event loop turn after the click, so the view has to enter its working state
    // inside the click handler. Otherwise a second operation could be started in the gap.
    QVERIFY(view->isWorking());
    QVERIFY(!child<QPushButton>(view.get(), u"importButton"_s)->isEnabled());
    QVERIFY(Waiting::caught(finished, 1, 30s));
    QCOMPARE(view->statusMessage(),
             u"Exported shop.calvora without project source or credentials."_s);
    QCOMPARE(child<QLabel>(view.get(), u"exportPath"_s)->text(),
             fixture.shopPath() + u"/shop.calvora"_s);
    child<QPushButton>(view.get(), u"revealExport"_s)->click();
    QCOMPARE(desktop.revealed, QStringList {fixture.shopPath() + u"/shop.calvora"_s});

    // A failed export keeps the earlier success beside the new error.
    fixture.stack.installBrokenPhp(PhpVersion(8, 2));
    child<QPushButton>(view.get(), u"exportButton"_s)->click();
    // The broken PHP 8.2 is the version the shop runs on, so the export stops at its inspection
    // step. That run still emits operationFinished, which is how a failure is awaited like a
    // success.
    QVERIFY(Waiting::caught(finished, 2, 30s));
    QCOMPARE(view->errorMessage(), u"Could not inspect PHP 8.2 before export."_s);
    QVERIFY(child<QLabel>(view.get(), u"statusLine"_s)->isVisible());
    QVERIFY(child<QLabel>(view.get(), u"errorLine"_s)->isVisible());
}

void TstTeamViews::aClosedWindowLetsTheExportFinish_data()
{
    // The flag is both the set-up and the expectation: false must leave an exported file and no
    // log entry, true the reverse.
    QTest::addColumn<bool>("brokenPhp");
    QTest::newRow("succeeds") << false;
    // Nobody is left to show the failure: the debug log says it.
    QTest::newRow("fails") << true;
}

// Destroys the view in the middle of an export and checks that the work still reaches its end. The
// signal's sender is gone by then, so the outcome is read from the disk and the log instead of a
// spy.
void TstTeamViews::aClosedWindowLetsTheExportFinish()
{
    QFETCH(bool, brokenPhp);
    TeamFixture fixture;
    // Done before the export starts, so that its PHP inspection meets the broken binary.
    if (brokenPhp)
        fixture.stack.installBrokenPhp(PhpVersion(8, 2));
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    view->exportConfig();
    // Proves that the export is still under way when the view is destroyed on the next line. Had
    // it finished already, the test would say nothing about closing the window early.
    QVERIFY(view->isWorking());
    view.reset();
    const QString exported = fixture.shopPath() + u"/shop.calvora"_s;
    const QString failure
        = u"Team export of shop failed after its window closed: Could not inspect PHP 8.2 before "
          "export."_s;
    // Flushes before reading, since a message still held by the logger would not yet be in the
    // file.
    const auto logged = [&failure] {
        FileLogger::shared().flush();
        return QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()))
            .contains(failure);
    };
    // Waits for either outcome rather than the expected one. A wrong outcome then fails at once in
    // the comparisons below, instead of using up the 30 seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(exported) || logged(),
                              "the export neither wrote its file nor logged a failure", 30000);
    // Both sides are compared, so an export that wrote its file and also logged a failure would
    // not pass.
    QCOMPARE(QFile::exists(exported), !brokenPhp);
    QCOMPARE(logged(), brokenPhp);
}

// Walks one view through loading, the identity switch, a second file, losing and regaining the
// target, and cancelling. The steps build on each other, so their order matters.
void TstTeamViews::reviewPanel()
{
    TeamFixture fixture;
    RecordingDesktop desktop;
    // APP_NAME is set and APP_URL left out on purpose: the rows checked further down show one as
    // "Mine" and the other as "(missing)".
    TestFiles::write(fixture.shopPath() + u"/.env"_s, "APP_NAME=Mine\n");
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    QString chosen = fixture.teamFilePath();
    // Stands in for the file dialog, which would otherwise wait for a person when the import
    // button is clicked.
    view->chooseFile = [&chosen](QWidget *) -> std::optional<QString> {
        return chosen;
    };
    view->show();
    // The empty source URL shows up twice: as "source URL unavailable" in the recipe line and as
    // "(empty)" in the APP_URL row.
    TestFiles::write(fixture.teamFilePath(), teamJson(R"("sourceAppURL":"")"));
    child<QPushButton>(view.get(), u"importButton"_s)->click();
    auto *review = child<QGroupBox>(view.get(), u"reviewPanel"_s);
    QVERIFY(review->isVisible());
    QCOMPARE(child<QLabel>(view.get(), u"recipeLine"_s)->text(),
             u"Recipe from Shop Source (source URL unavailable)"_s);
    QVERIFY(labelTexts(review).contains(u"Runtime settings already match"_s));
    QVERIFY(labelTexts(review).contains(
        u"Existing .env values, including APP_NAME and APP_URL, will not be changed."_s));

    // On means that the target keeps its own name and URL. Switching it off turns the notice into
    // concrete changes: APP_NAME goes from Mine to Shop Source, and APP_URL from missing to empty.
    auto *toggle = child<QCheckBox>(view.get(), u"preserveToggle"_s);
    QVERIFY(toggle->isChecked());
    toggle->click();
    QCOMPARE(view->preserveTargetIdentity(), false);
    QStringList rows = labelTexts(child<QWidget>(view.get(), u"environmentSection"_s));
    QCOMPARE(rows,
             (QStringList {u"APP_NAME: Mine → Shop Source"_s, u"APP_URL: (missing) → (empty)"_s}));

    // Another file puts the switch back on; runtime lines are listed in order.
    TestFiles::write(fixture.teamFilePath(), teamJson(R"("phpVersion":"8.3","isSecured":true)"));
    child<QPushButton>(view.get(), u"importButton"_s)->click();
    // The switch was left off above, so being checked here proves that loading a file resets it. A
    // choice made for one file must not carry over to the next.
    QVERIFY(toggle->isChecked());
    QVERIFY(labelTexts(review).contains(u"• PHP 8.2 → 8.3"_s));
    QVERIFY(labelTexts(review).contains(u"• HTTPS off → on"_s));

    // No target: the review hides, and comes back for a target.
    auto *picker = child<QComboBox>(view.get(), u"sitePicker"_s);
    // Index 0 is the placeholder and index 1 the shop. Taking the target away hides the review but
    // keeps the pending config, so choosing a site again restores the panel without reading the
    // file a second time. Cancel, below, drops the config as well.
    picker->setCurrentIndex(0);
    QVERIFY(!review->isVisible());
    QVERIFY(view->pendingConfig());
    picker->setCurrentIndex(1);
    QVERIFY(review->isVisible());
    child<QPushButton>(view.get(), u"cancelButton"_s)->click();
    QVERIFY(!review->isVisible());
    QVERIFY(!view->pendingConfig());
}

// A good file is loaded first, so that there is a review and an enabled Apply button for the
// refused file to clear.
void TstTeamViews::aRefusedFileClearsTheReview()
{
    TeamFixture fixture;
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    TestFiles::write(fixture.teamFilePath(), teamJson());
    // Loads by path, without the dialog. The review is checked on the following lines with no
    // wait, so loading has to finish within the call.
    view->loadImportFile(fixture.teamFilePath());
    auto *review = child<QGroupBox>(view.get(), u"reviewPanel"_s);
    auto *apply = child<QPushButton>(view.get(), u"applyButton"_s);
    QVERIFY(review->isVisible());
    QVERIFY(apply->isEnabled());
    // A cancelled dialog changes nothing.
    view->chooseFile = [](QWidget *) -> std::optional<QString> {
        // No value means that the dialog was cancelled, which is different from choosing a file
        // that can't be read: the review in progress stays.
        return std::nullopt;
    };
    view->chooseImportFile();
    QVERIFY(view->pendingConfig());
    QVERIFY(review->isVisible());

    // The refusal is not shown under the earlier file's review, nor may that file be applied.
    const QString bad = fixture.stack.root.filePath(u"bad.calvora"_s);
    // The schema version causes the refusal. The "lab" TLD is there to leave a trace: if any of
    // this file were applied, the config comparison below would see it.
    TestFiles::write(bad, teamJson(R"("schemaVersion":3,"tld":"lab")"));
    view->loadImportFile(bad);
    QCOMPARE(child<QLabel>(view.get(), u"errorLine"_s)->text(),
             u"Invalid team configuration: Unsupported Team Sync schema version 3."_s);
    QVERIFY(!review->isVisible());
    QVERIFY(!apply->isEnabled());
    QVERIFY(!view->pendingConfig());
    QVERIFY(!view->importPreview());
    // Called directly because a disabled button stops clicks but not calls, so the method has to
    // refuse by itself when nothing is pending.
    view->applyReviewedConfig();
    // No work was started, so the config and the missing .env can be checked at once, without
    // waiting.
    QVERIFY(!view->isWorking());
    QCOMPARE(fixture.stack.config().tld, AppConfig().tld);
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/.env"_s));

    // A good file is reviewed afresh.
    view->loadImportFile(fixture.teamFilePath());
    QVERIFY(review->isVisible());
    QVERIFY(apply->isEnabled());
    // Loading a good file also clears the error of the refused one.
    QVERIFY(!view->errorMessage());
}

// Each row gives a TLD, the line the review shows for it, and how the refusal begins. The refusal
// is matched as a prefix, so rows such as "com" and "localhost" stop after the part that tells
// them apart.
void TstTeamViews::aRefusedDomainKeepsApplyDisabled_data()
{
    QTest::addColumn<QByteArray>("tld");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("refusal"); // empty: the import may be applied

    // The opening shared by the refusals. A name that isn't a well-formed domain, such as
    // "bad..tld", is expected to start with just this; the others go on with a reason.
    const QString invalid = u"The imported TLD is invalid."_s;
    QTest::newRow("on the public suffix list")
        << QByteArray("de") << u"• Global TLD .test → .de (refused)"_s
        << invalid
            + u" The local domain suffix \".de\" is a public top-level domain: every .de site "
              "on the internet would open on this computer instead. Choose a name that is not, "
              "such as \"test\"."_s;
    QTest::newRow("reserved com") << QByteArray("com") << u"• Global TLD .test → .com (refused)"_s
                                  << invalid + u" The local domain suffix \".com\" is a public"_s;
    QTest::newRow("localhost") << QByteArray("localhost")
                               << u"• Global TLD .test → .localhost (refused)"_s
                               << invalid
            + u" The local domain suffix \".localhost\" is reserved"_s;
    QTest::newRow("two labels") << QByteArray("bad..tld")
                                << u"• Global TLD .test → .bad..tld (refused)"_s << invalid;
    // The spaces and the capital are deliberate: " Lab " must be listed as .lab, the trimmed,
    // lower-case form that would be stored, not the text in the file.
    QTest::newRow("another local domain, as the import will set it")
        << QByteArray(" Lab ") << u"• Global TLD .test → .lab"_s << QString();
}

// A refused domain is not a refused file. The file parses, the review opens without an error and
// lists the change, and it is applying that is blocked.
void TstTeamViews::aRefusedDomainKeepsApplyDisabled()
{
    QFETCH(QByteArray, tld);
    QFETCH(QString, line);
    QFETCH(QString, refusal);
    TeamFixture fixture;
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    // The TLD is put in the JSON exactly as the row gives it, spaces included, so that tidying it
    // is left to the import.
    TestFiles::write(fixture.teamFilePath(), teamJson("\"tld\":\"" + tld + '"'));
    view->loadImportFile(fixture.teamFilePath());
    auto *review = child<QGroupBox>(view.get(), u"reviewPanel"_s);
    QVERIFY(review->isVisible());
    QVERIFY(!view->errorMessage());
    QVERIFY2(labelTexts(review).contains(line), qPrintable(labelTexts(review).join(u'\n')));
    auto *apply = child<QPushButton>(view.get(), u"applyButton"_s);
    // The row exists only while there is a refusal. It is null for an acceptable domain, hence the
    // null check before isVisible() below.
    auto *refusalRow = child<QWidget>(view.get(), u"refusalRow"_s);
    if (refusal.isEmpty()) {
        QVERIFY(apply->isEnabled());
        QVERIFY(!refusalRow);
        return;
    }
    QVERIFY(refusalRow && refusalRow->isVisible());
    const QString shown = child<QLabel>(refusalRow, u"symbolText"_s)->text();
    QVERIFY2(shown.startsWith(refusal), qPrintable(shown));
    QVERIFY(!apply->isEnabled());

    // Neither a click nor a call gets past the refusal, and the review stays for a better file.
    apply->click();
    view->applyReviewedConfig();
    QVERIFY(!view->isWorking());
    QVERIFY(review->isVisible());
    QCOMPARE(fixture.stack.config().tld, AppConfig().tld);
    // Rewrites the same path with acceptable content. The refusal row must be gone rather than
    // hidden, so it is looked up afresh instead of through the earlier pointer.
    TestFiles::write(fixture.teamFilePath(), teamJson());
    view->loadImportFile(fixture.teamFilePath());
    QVERIFY(!child<QWidget>(view.get(), u"refusalRow"_s));
    QVERIFY(apply->isEnabled());
}

// Applies twice through one view, first with success and then with a failure, and expects the
// review to close both times.
void TstTeamViews::applyClosesTheReview()
{
    TeamFixture fixture;
    RecordingDesktop desktop;
    std::unique_ptr<TeamSyncView> view(teamView(fixture, desktop));
    view->show();
    TestFiles::write(fixture.teamFilePath(), teamJson());
    view->loadImportFile(fixture.teamFilePath());
    QSignalSpy finished(view.get(), &TeamSyncView::operationFinished);
    child<QPushButton>(view.get(), u"applyButton"_s)->click();
    // The spy keeps counting across both applies: 1 for this one and 2 for the failing one below.
    QVERIFY(Waiting::caught(finished, 1, 60s));
    QCOMPARE(view->statusMessage(), u"Team configuration applied to shop.test."_s);
    QVERIFY(!child<QGroupBox>(view.get(), u"reviewPanel"_s)->isVisible());
    // The fixture's project has no .env to begin with, so its presence shows that the apply
    // reached the disk.
    QVERIFY(QFile::exists(fixture.shopPath() + u"/.env"_s));

    // A failed apply shows its error and closes the review too.
    TestFiles::write(fixture.teamFilePath(), teamJson(R"("nodeVersion":"18.0.0")"));
    view->loadImportFile(fixture.teamFilePath());
    child<QPushButton>(view.get(), u"applyButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    QCOMPARE(view->errorMessage(), u"Node 18.0.0 is required but is not installed."_s);
    // The failed apply leaves no earlier success message behind, unlike a failed export, which
    // shows both lines.
    QVERIFY(!view->statusMessage());
    QVERIFY(!child<QGroupBox>(view.get(), u"reviewPanel"_s)->isVisible());
}

// Sets up the three kinds of row side by side: the main worktree, one that can be linked, and one
// whose folder is missing.
void TstTeamViews::worktreeRows()
{
    TeamFixture fixture(false, false);
    const QString shop = fixture.shopPath();
    QVERIFY(GitRepo::create(shop, {u"index.php=<?php"_s}));
    QTemporaryDir outside;
    QString error;
    // The branches are checked out in a separate temporary folder, so the site scan below doesn't
    // pick them up as sites and their rows stay unlinked.
    GitRepo::git(
        shop,
        {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, outside.filePath(u"feature"_s)},
        &error);
    GitRepo::git(
        shop, {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"gone"_s, outside.filePath(u"gone"_s)},
        &error);
    // Deleting the folder directly, not through "git worktree remove", leaves git's record of it
    // in place. The worktree is still listed, but has nowhere to point.
    QVERIFY(QDir(outside.filePath(u"gone"_s)).removeRecursively());
    QVERIFY(Waiting::succeeds(fixture.stack.sites->scanSites()));

    // The site reached through a symbolic link is still its own main worktree.
    Site site = fixture.shop();
    const QString link = outside.filePath(u"shop-link"_s);
    QVERIFY(QFile::link(shop, link));
    // Changes this copy of the site alone. Its path now differs as text from the one git reports,
    // so the main worktree is recognised only if links are resolved.
    site.path = link;
    RecordingDesktop desktop;
    GitWorktreesView view(site, fixture.stack.app.store(), desktop,
                          new GitWorktreeManager(fixture.stack.app.store(), *fixture.stack.sites));
    view.show();
    // The view starts listing by itself. Rows read before it has finished could be missing.
    QTRY_VERIFY(!view.manager().isWorking());
    const QList<QWidget *> rows = view.findChildren<QWidget *>(u"worktreeRow"_s);
    // Git lists the main worktree first, so row 0 is the shop, row 1 feature and row 2 gone.
    QCOMPARE(rows.size(), 3);
    // Absent and disabled mean different things here: the main worktree is already the site, so it
    // has no link button at all, while the missing folder keeps its buttons but can't use them.
    QVERIFY(!child<QPushButton>(rows.at(0), u"linkButton"_s));
    QVERIFY(child<QPushButton>(rows.at(1), u"linkButton"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(rows.at(2), u"linkButton"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(rows.at(2), u"revealButton"_s)->isEnabled());
    QCOMPARE(child<QLabel>(rows.at(1), u"branchLabel"_s)->text(), u"feature"_s);
    child<QPushButton>(rows.at(1), u"revealButton"_s)->click();
    QCOMPARE(desktop.revealed, QStringList {outside.filePath(u"feature"_s)});
}

// Follows the domain preview and the Create button as the branch field goes from empty to blank to
// a usable name.
void TstTeamViews::branchField()
{
    TeamFixture fixture(false, false);
    QVERIFY(GitRepo::create(fixture.shopPath(), {u"index.php=<?php"_s}));
    QVERIFY(Waiting::succeeds(fixture.stack.sites->scanSites()));
    RecordingDesktop desktop;
    GitWorktreesView view(fixture.shop(), fixture.stack.app.store(), desktop,
                          new GitWorktreeManager(fixture.stack.app.store(), *fixture.stack.sites));
    view.show();
    QTRY_VERIFY(!view.manager().isWorking());
    auto *field = child<QLineEdit>(&view, u"branchField"_s);
    auto *preview = child<QLabel>(&view, u"domainPreview"_s);
    auto *create = child<QPushButton>(&view, u"createButton"_s);
    QVERIFY(!preview->isVisible());
    QVERIFY(!create->isEnabled());
    // Spaces are text to the field, so the preview appears with a "branch-" fallback name, but a
    // blank branch must not enable Create.
    QTest::keyClicks(field, u"  "_s);
    QVERIFY(preview->isVisible());
    QVERIFY(preview->text().startsWith(u"branch-"_s));
    QVERIFY(!create->isEnabled());
    // Without this the next keys would be added after the two spaces.
    field->clear();
    QTest::keyClicks(field, u"feature/Payments"_s);
    // The branch is lower-cased, its slash becomes a hyphen, and a suffix is added; then come the
    // site name and the TLD. The suffix is written out as a literal, so it must come out the same
    // on each run.
    QCOMPARE(preview->text(), u"feature-payments-e6acc129.shop.test"_s);
    QVERIFY(create->isEnabled());
    AppConfig config = fixture.stack.config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    // Nothing is typed after this, so the preview has to follow the config change itself, and at
    // once, since the comparison doesn't wait.
    fixture.stack.setConfig(config);
    QCOMPARE(preview->text(), u"feature-payments-e6acc129.shop.lan"_s);
}

// Uses the fixture's plain project folder, which is turned into a repository halfway through.
void TstTeamViews::notARepositoryHidesTheGitActions()
{
    TeamFixture fixture;
    RecordingDesktop desktop;
    GitWorktreesView view(fixture.shop(), fixture.stack.app.store(), desktop,
                          new GitWorktreeManager(fixture.stack.app.store(), *fixture.stack.sites));
    view.show();
    QTRY_VERIFY(!view.manager().isWorking());
    // Said plainly, without git's own wording, and with nothing offered that needs git.
    auto *message = child<QLabel>(&view, u"messageLine"_s);
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), u"This site is not a git repository."_s);
    // The widgets are hidden, not removed: child() must find each of them here, and again once
    // they are shown.
    for (const QString &name :
         {u"branchField"_s, u"cloneToggle"_s, u"refreshButton"_s, u"createButton"_s})
        QVERIFY2(!child<QWidget>(&view, name)->isVisible(), qPrintable(name));

    // Once the folder is a repository, a refresh brings them back.
    QVERIFY(GitRepo::create(fixture.shopPath(), {u"index.php=<?php"_s}));
    view.refreshWorktrees();
    // Waits for the message to go as well, because idle alone was already true before the refresh.
    QTRY_VERIFY(!view.manager().isWorking() && !view.manager().message());
    QVERIFY(!message->isVisible());
    for (const QString &name :
         {u"branchField"_s, u"cloneToggle"_s, u"refreshButton"_s, u"createButton"_s})
        QVERIFY2(child<QWidget>(&view, name)->isVisible(), qPrintable(name));
}

// Covers linking an existing worktree and then creating one, each first with the user backing out
// and then going ahead.
void TstTeamViews::linkAndCreate()
{
    TeamFixture fixture(false, false);
    const QString shop = fixture.shopPath();
    QVERIFY(GitRepo::create(shop, {u"index.php=<?php"_s}));
    QTemporaryDir outside;
    QString error;
    GitRepo::git(
        shop,
        {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, outside.filePath(u"feature"_s)},
        &error);
    QVERIFY(Waiting::succeeds(fixture.stack.sites->scanSites()));
    RecordingDesktop desktop;
    GitWorktreesView view(fixture.shop(), fixture.stack.app.store(), desktop,
                          new GitWorktreeManager(fixture.stack.app.store(), *fixture.stack.sites));
    view.show();
    QTRY_VERIFY(!view.manager().isWorking());

    int asked = 0;
    bool answer = false;
    // Captures by reference, so setting answer to true further down changes the next reply without
    // replacing the callback, and asked counts how often the user was asked.
    view.confirmLink = [&](QWidget *) {
        ++asked;
        return answer;
    };
    auto *row = view.findChildren<QWidget *>(u"worktreeRow"_s).at(1);
    child<QPushButton>(row, u"linkButton"_s)->click();
    QCOMPARE(asked, 1);
    // Declining must start nothing; had the link begun anyway, the manager would be working here.
    QVERIFY(!view.manager().isWorking());
    answer = true;
    child<QPushButton>(row, u"linkButton"_s)->click();
    QVERIFY(view.manager().isWorking());
    QVERIFY(child<QWidget>(&view, u"progress"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!view.manager().isWorking(), 30000);
    // Once linked, the rows may be rebuilt, so the check that follows searches for row 1 again on
    // each try and doesn't reuse the pointer taken earlier.
    QCOMPARE(child<QLabel>(&view, u"messageLine"_s)->text(),
             u"Linked existing worktree. Its database, environment, and worker ports were "
             "preserved. Review them before starting."_s);
    // A site now: nothing left to link.
    QTRY_VERIFY(
        !child<QPushButton>(view.findChildren<QWidget *>(u"worktreeRow"_s).at(1), u"linkButton"_s));

    int chosen = 0;
    // Cancelling the folder choice stops the creation before the manager is asked to do anything.
    view.chooseParentFolder = [&](QWidget *) -> std::optional<QString> {
        ++chosen;
        return std::nullopt;
    };
    QTest::keyClicks(child<QLineEdit>(&view, u"branchField"_s), u"next"_s);
    child<QPushButton>(&view, u"createButton"_s)->click();
    QCOMPARE(chosen, 1);
    QVERIFY(!view.manager().isWorking());
    view.chooseParentFolder = [&](QWidget *) -> std::optional<QString> {
        return outside.path();
    };
    // The branch isn't typed again, so the cancelled attempt must have left "next" in the field
    // and the button enabled.
    child<QPushButton>(&view, u"createButton"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view.manager().isWorking(), 30000);
    // This repository holds an index.php but no Laravel project, so the request is refused. The
    // refusal shows that branch and folder reached the manager and that its answer is shown in the
    // view.
    QVERIFY(child<QLabel>(&view, u"messageLine"_s)
                ->text()
                .startsWith(u"Automatic environment isolation supports Laravel projects."_s));
}

// Provides the application object that widgets need. The include after it brings in the
// meta-object code, required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstTeamViews)
#include "tst_teamviews.moc"
