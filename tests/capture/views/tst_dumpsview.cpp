// SPDX-License-Identifier: GPL-3.0-or-later
// The dumps console over a running dump server fed over loopback: category pills and counts,
// the listening status, search and selection, the sample dump, clearing in every console, a
// full list, and the way to a dump's source file with each of its toasts. Editors are fake
// desktop entries and commands in temporary folders that record how they were started.
#include "capture/dumpwebhookclient.h"
#include "capture/phpdumps.h"
#include "childprocess.h"
#include "drawntext.h"
#include "layoutaudit.h"
#include "sites/sitesfixture.h"

#include "capture/dumps/dumpserver.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/dumpdetail.h"
#include "capture/views/dumprows.h"
#include "capture/views/dumpsview.h"
#include "capture/views/sampledump.h"
#include "platform/linux/linuxdesktop.h"
#include "ui/emptystateview.h"
#include "ui/filterpill.h"
#include "ui/searchfield.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The real lookup of installed editors and the real launch of their commands, but links and the
// file manager only written down: the link handlers of this machine are not part of the test.
class EditorDesktop final : public Desktop
{
public:
    // Writes the link down and answers with openSucceeds, so a test can play a link handler that
    // fails without any program being started.
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return openSucceeds;
    }
    // Reports success for every path; tests judge the call by what ended up in revealed.
    bool revealInFileManager(const QString &path) override
    {
        revealed << path;
        return true;
    }
    // Goes to the real lookup, so its answer depends on the environment that initTestCase() sets
    // up before any desktop is made.
    std::optional<QString> findApplication(const QString &id) const override
    {
        return m_system.findApplication(id);
    }
    std::optional<QString> findExecutable(const QString &name) const override
    {
        return m_system.findExecutable(name);
    }
    // This one really starts a process, which runs on its own; a test that wants its effect has to
    // wait for the file the fake command writes.
    bool launchDetached(const QString &program, const QStringList &arguments) override
    {
        return m_system.launchDetached(program, arguments);
    }

    // Both lists start empty for each test and each data row, because init() makes a new desktop
    // every time.
    QList<QUrl> opened;
    QStringList revealed;
    // Must be set before the menu action is triggered; sourceActions() takes it from its linksOpen
    // column.
    bool openSucceeds = true;

private:
    LinuxDesktop m_system;
};

// Builds the payload as it goes over the wire: three header lines, then the content to the end.
// The line number travels inside the file, so dump("Logs", "/srv/b.php:4", "blog.test", "log
// line") gives "CATEGORY:Logs", "FILE:/srv/b.php:4", "SITE:blog.test" and "log line", each on its
// own line.
QByteArray dump(const QString &category, const QString &file, const QString &site,
                const QString &content)
{
    return (u"CATEGORY:"_s + category + u"\nFILE:"_s + file + u"\nSITE:"_s + site + u'\n' + content)
        .toUtf8();
}

} // namespace

// Every test and data row gets its own sites, server and desktop from init() and loses its views,
// server and sites in cleanup(); only the fake editors and the environment variables are shared by
// the whole run.
class TstDumpsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void emptyConsoleAndStatus();
    void dumpsOverTheWire();
    void aProjectsDumpShowsItsValueAndSource();
    void sampleDumpWhileStopped();
    void clearEmptiesEveryConsole();
    void newestShownAtTheCap();
    void preview_data();
    void preview();
    void previewEndsInAnEllipsis_data();
    void previewEndsInAnEllipsis();
    void rowKeepsTheFileName_data();
    void rowKeepsTheFileName();
    void sourceMenu();
    void sourceAndSiteAsSent_data();
    void sourceAndSiteAsSent();
    void sourceActions_data();
    void sourceActions();
    void fitsItsWindow_data();
    void fitsItsWindow();
    void fitsANarrowPane_data();
    void fitsANarrowPane();
    void grab();

private:
    DumpsView &open();
    void send(const QByteArray &payload);
    QStringList shownFiles(const DumpsView &view) const;
    // The file the fake command writes its arguments to, such as code.args for "code". It lies in
    // the shared folder, so cleanup() has to remove it between rows.
    QString record(const QString &name) const { return m_editors.filePath(name + u".args"_s); }

    // Declared first and so destroyed last: members go in reverse order, which also takes the
    // views down before the desktop, server and sites they refer to.
    QTemporaryDir m_editors; // bin/ and share/applications/, and what the editors wrote
    std::unique_ptr<SitesFixture> m_sites;
    std::unique_ptr<DumpServer> m_server;
    std::unique_ptr<EditorDesktop> m_desktop;
    // Held by pointer so that a view keeps its address when the vector grows; the references
    // returned by earlier calls of open() stay valid.
    std::vector<std::unique_ptr<DumpsView>> m_views;
    // Set anew by init() because each SitesFixture is a new one; data functions run before init()
    // and cannot use it.
    QString m_source; // the sample's controller inside the site "blog"
};

// Runs once, before the first init(). The variables set here apply to the whole process and to the
// children it starts.
void TstDumpsView::initTestCase()
{
    // VS Code: a command on the path that records its arguments. PhpStorm and Cursor: desktop
    // entries only (opened by link). Sublime Text: nowhere.
    const QString bin = m_editors.filePath(u"bin"_s);
    // Has to be the applications folder below the one XDG_DATA_HOME is set to further down, or the
    // entries written here would not be found.
    const QString apps = m_editors.filePath(u"share/applications"_s);
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(apps));
    const QString script = bin + u"/code"_s;
    // The script writes one argument per line to a .tmp file and then renames it. The rename
    // happens in one step, so a test that sees the .args file exist can read it at once and never
    // finds it half written.
    QVERIFY(TestFiles::write(script,
                             (u"#!/bin/sh\nprintf '%s\\n' \"$@\" > '"_s + record(u"code"_s)
                              + u".tmp' && mv '"_s + record(u"code"_s) + u".tmp' '"_s
                              + record(u"code"_s) + u"'\n"_s)
                                 .toUtf8()));
    // Without the execute permission the script would not count as a command on the path.
    QVERIFY(QFile::setPermissions(script, TestFiles::mode0755));
    for (const QString &entry :
         {u"code.desktop"_s, u"jetbrains-phpstorm.desktop"_s, u"cursor.desktop"_s})
        QVERIFY(TestFiles::write(apps + u'/' + entry, "[Desktop Entry]\nType=Application\n"));
    // The fake folder comes first, so its "code" wins over one installed on this machine; the
    // system folders stay because the script needs mv.
    qputenv("PATH", (bin + u":/usr/bin:/bin"_s).toUtf8());
    qputenv("XDG_DATA_HOME", m_editors.filePath(u"share"_s).toUtf8());
    // This folder is never created, which keeps the desktop entries of this machine's usual data
    // folders out of the lookup.
    qputenv("XDG_DATA_DIRS", m_editors.filePath(u"none"_s).toUtf8());
}

// The order matters: the site and its file come first, then the ports, and the server is started
// last so that it comes up on the port chosen here.
void TstDumpsView::init()
{
    m_sites = std::make_unique<SitesFixture>();
    m_source = m_sites->sitePath(u"blog"_s) + u"/app/Http/Controllers/UserController.php"_s;
    QVERIFY(TestFiles::write(m_source, "<?php\n"));
    m_sites->start();
    // A missing site would make every later path lookup fail for the wrong reason, so it is
    // checked here.
    QVERIFY(m_sites->site(u"blog"_s));
    AppConfig config = m_sites->config();
    // The dump server listens one above the mail port, so the mail port is set one below a free
    // one. If 40001 is free, mail gets 40000 and dumps come in on 40001.
    config.mailSmtpPort = LoopbackClient::freePort() - 1;
    m_sites->setConfig(config);
    m_server = std::make_unique<DumpServer>(m_sites->app.store());
    // Far below the 10 seconds send() waits, so a receive that runs into this limit still ends
    // within that wait.
    m_server->setReceiveTimeout(300ms);
    m_server->start();
    m_desktop = std::make_unique<EditorDesktop>();
}

// Takes things down against the order of their making: views refer to the server, sites and
// desktop, and the server to the store inside the sites. The desktop is left for init() to
// replace, when no view uses it any more.
void TstDumpsView::cleanup()
{
    m_views.clear();
    m_server.reset();
    m_sites.reset();
    // A record left behind would satisfy the next row's wait for the file before its own command
    // had run.
    QFile::remove(record(u"code"_s));
}

// Opens one more console on the shared server and returns it; m_views owns it until cleanup(). A
// second call gives a second console on the same entries, which clearEmptiesEveryConsole() relies
// on.
DumpsView &TstDumpsView::open()
{
    m_views.push_back(std::make_unique<DumpsView>(DumpsView::Dependencies {
        *m_server, *m_sites->manager, m_sites->app.store(), m_sites->presenter, *m_desktop}));
    DumpsView &view = *m_views.back();
    // A fixed, roomy size, so that what a row draws does not depend on the platform's default;
    // tests of narrow layouts resize from here.
    view.resize(1100, 600);
    view.show();
    return view;
}

// Sends one payload over loopback and returns once the server has reported a change, so callers
// can check the view straight away. A failed check in here only leaves this helper: the test is
// marked as failed, but its caller runs on.
void TstDumpsView::send(const QByteArray &payload)
{
    // Made before the exchange, since a signal emitted during it would otherwise be missed and the
    // wait would run out.
    QSignalSpy changed(m_server.get(), &DumpServer::entriesChanged);
    LoopbackClient::exchange(quint16(m_server->port()), payload);
    QVERIFY(Waiting::caught(changed, 1, 10s));
}

// The files in the order the view lists them, newest first, and without line numbers:
// "/srv/a.php:3" comes back as "/srv/a.php".
QStringList TstDumpsView::shownFiles(const DumpsView &view) const
{
    QStringList files;
    for (const DumpEntry &entry : view.filteredEntriesCache())
        files.append(entry.file);
    return files;
}

void TstDumpsView::emptyConsoleAndStatus()
{
    DumpsView &view = open();
    auto *empty = view.findChild<EmptyStateView *>(u"dumpsEmptyState"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"No dumps captured"_s);
    QCOMPARE(empty->subtitle(), u"Use dump() or dd() in your PHP code"_s);
    for (DumpCategory category : DumpCategories::allCases()) {
        // An empty category must show the number 0; a pill without a count would hold an empty
        // optional and fail this comparison.
        QCOMPARE(view.categoryPill(category)->count(), std::optional(0));
        QVERIFY(view.categoryPill(category)->isSelected());
    }
    QVERIFY(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
    auto *status = view.findChild<QLabel *>(u"statusLabel"_s);
    // The configured mail port plus one.
    QCOMPARE(status->text(), u"Port %1"_s.arg(m_sites->config().mailSmtpPort + 1));
    // The view is already open, so this also checks that the label follows the server while it is
    // shown.
    m_server->stop();
    QCOMPARE(status->text(), u"Stopped"_s);
    // A server stopped on purpose is no error, so the error label stays hidden.
    QVERIFY(!view.findChild<QLabel *>(u"serverErrorLabel"_s)->isVisible());
}

void TstDumpsView::dumpsOverTheWire()
{
    DumpsView &view = open();
    // Watches the model through every insertion and filter change below and fails the test as soon
    // as the model breaks the rules of Qt's item models.
    QAbstractItemModelTester tester(view.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    send(dump(u"Queries"_s, u"/srv/a.php:3"_s, u"blog.test"_s, u"select 1"_s));
    // The first dump is chosen; later ones go above it and leave the choice alone.
    QCOMPARE(view.selectedId(), m_server->entries().first().id());
    // Kept by value, because entries().first() is another dump as soon as the next one arrives on
    // top.
    const QUuid first = view.selectedId();
    send(dump(u"Logs"_s, u"/srv/b.php:4"_s, u"blog.test"_s, u"log line"_s));
    send(dump(u"Queries"_s, u"/srv/c.php:5"_s, u"shop.test"_s, u"select 2"_s));
    QCOMPARE(shownFiles(view), (QStringList {u"/srv/c.php"_s, u"/srv/b.php"_s, u"/srv/a.php"_s}));
    QCOMPARE(view.selectedId(), first);
    // Counts go by category across all sites: the two queries come from blog.test and shop.test.
    QCOMPARE(view.categoryPill(DumpCategory::query)->count(), std::optional(2));
    QCOMPARE(view.categoryPill(DumpCategory::log)->count(), std::optional(1));
    QCOMPARE(view.detail()->entry()->file, u"/srv/a.php"_s);

    // A click chooses a row; search matches content, file and site, in any case.
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                      view.list()->rowRect(1).center());
    // Row 1 is the middle one of c.php, b.php and a.php.
    QCOMPARE(view.detail()->entry()->file, u"/srv/b.php"_s);
    QTest::keyClicks(view.findChild<SearchField *>(u"searchField"_s)->lineEdit(), u"SHOP"_s);
    // Only c.php was sent by shop.test, and neither the files nor the contents hold "shop", so
    // this match comes from the site.
    QCOMPARE(shownFiles(view), QStringList {u"/srv/c.php"_s});
    // The choice stays while the search hides it; the pane shows its placeholder meanwhile.
    QVERIFY(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
    view.setSearchText(QString());
    QCOMPARE(view.detail()->entry()->file, u"/srv/b.php"_s);
}

// The whole way from a real dump() call in a PHP process to the pane. It needs PHP and VarDumper
// on the machine and is skipped without them.
void TstDumpsView::aProjectsDumpShowsItsValueAndSource()
{
    if (!requireProgram(PhpDumps::php) || !requireProgram(PhpDumps::varDumper))
        QSKIP("PHP 8.2 or Symfony's VarDumper is not installed");
    DumpsView &view = open();
    const QString script = m_sites->sitePath(u"blog"_s) + u"/app/report.php"_s;
    QVERIFY(TestFiles::write(
        script,
        PhpDumps::script("dump(['order' => ['id' => 12, 'lines' => ['tea', 'cake']]]);\n")));
    // The child is given the server's current port, since init() picks another one for each test.
    const ChildRun run
        = runChild(PhpDumps::php, {script}, {}, PhpDumps::settings(quint16(m_server->port())));
    QVERIFY2(run.succeeded(), run.stdErr.constData());

    // The child's end does not prove that the server has read the dump, so the list is polled for
    // up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(view.filteredEntriesCache().size(), 1, 10000);
    // The row names the file, the pane shows the value and the line.
    const QModelIndex row = view.list()->model()->index(0, 0);
    QVERIFY2(row.data(Qt::AccessibleTextRole).toString().contains(u"report.php"_s),
             qPrintable(row.data(Qt::AccessibleTextRole).toString()));
    // PHP reports the script's resolved path, which differs from the one written above when the
    // temporary folder lies behind a symbolic link.
    QCOMPARE(shownFiles(view), QStringList {QFileInfo(script).canonicalFilePath()});
    QVERIFY(view.detail()->entry());
    // The dump() call stands on the third line of the generated script; a change to the lines
    // PhpDumps::script() puts before it changes this number.
    QCOMPARE(view.detail()->sourceButton()->text(),
             QFileInfo(script).canonicalFilePath() + u":3"_s);
    QVERIFY(view.detail()->sourceButton()->isVisible());
    const QString shown
        = view.detail()->findChild<QPlainTextEdit *>(u"contentText"_s)->toPlainText();
    QCOMPARE(shown,
             u"array:1 [\n  \"order\" => array:2 [\n    \"id\" => 12\n    \"lines\" => "
             u"array:2 [\n      0 => \"tea\"\n      1 => \"cake\"\n    ]\n  ]\n]"_s);
}

void TstDumpsView::sampleDumpWhileStopped()
{
    // Stopped before the view opens, so the sample cannot have come over the network.
    m_server->stop();
    DumpsView &view = open();
    view.findChild<QPushButton *>(u"testDumpButton"_s)->click();
    // No waiting here: the click has to add the sample before it returns.
    QCOMPARE(view.filteredEntriesCache().size(), 1);
    // A copy on purpose, since the view's cache is emptied and filled again by the filters below.
    const DumpEntry sample = view.filteredEntriesCache().first();
    QCOMPARE(view.selectedId(), sample.id());
    QCOMPARE(sample.category, DumpCategory::dump);
    QCOMPARE(sample.file, u"app/Http/Controllers/UserController.php"_s);
    QCOMPARE(sample.line, 42);
    const QStringList lines = sample.content.split(u'\n');
    // The two brackets and ten lines between them; request_id is at index 1 and timestamp at index
    // 10, the last before the closing bracket.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.first(), u"["_s);
    QCOMPARE(lines.last(), u"]"_s);
    const QRegularExpressionMatch id
        = QRegularExpression(u"^    \"request_id\" => \"req_(\\d{4})\",$"_s).match(lines.at(1));
    QVERIFY(id.hasMatch());
    // The pattern alone would accept 0000 to 0999 as well; the number must not start with a zero.
    QVERIFY(id.captured(1).toInt() >= 1000 && id.captured(1).toInt() <= 9999);
    QVERIFY(QRegularExpression(
                u"^    \"timestamp\" => \"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\"$"_s)
                .match(lines.at(10))
                .hasMatch());

    // Lower case against the file's "UserController", upper case, and the site's name: each search
    // has to keep the one sample.
    for (const QString &query : {u"usercontroller"_s, u"ADMINISTRATOR"_s, SampleDump::siteName()}) {
        view.setSearchText(query);
        QCOMPARE(view.filteredEntriesCache().size(), 1);
    }
    view.setSearchText(QString());

    // Hidden with its category, chosen again when the category comes back.
    FilterPill *dumps = view.categoryPill(DumpCategory::dump);
    dumps->click();
    QVERIFY(view.filteredEntriesCache().isEmpty());
    QVERIFY(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
    // The pill counts what the server holds, not what is listed, so it stays at 1 while the list
    // is empty.
    QCOMPARE(dumps->count(), std::optional(1));
    QVERIFY(!dumps->isSelected());
    dumps->click();
    QCOMPARE(view.detail()->entry()->id(), sample.id());
    QVERIFY(view.detail()->isVisible());

    // No category at all: nothing listed although the server holds the dump.
    for (DumpCategory category : DumpCategories::allCases())
        view.toggleCategory(category);
    // Each category was on before the loop, the dump pill having been clicked twice, so one toggle
    // each leaves none. The choice is read from the server, not from the view.
    QVERIFY(m_server->selectedCategories().isEmpty());
    QVERIFY(view.findChild<EmptyStateView *>(u"dumpsEmptyState"_s)->isVisible());
    QCOMPARE(m_server->entries().size(), 1);
}

// Clearing acts on the shared server, so a click in one console has to empty the other too, while
// each keeps the id it had chosen.
void TstDumpsView::clearEmptiesEveryConsole()
{
    DumpsView &one = open();
    DumpsView &two = open();
    send(dump(u"Jobs"_s, u"/srv/job.php:1"_s, u"blog.test"_s, u"job"_s));
    QCOMPARE(one.selectedId(), m_server->entries().first().id());
    QCOMPARE(two.selectedId(), one.selectedId());
    one.findChild<QPushButton *>(u"clearButton"_s)->click();
    for (DumpsView *view : {&one, &two}) {
        QVERIFY(view->filteredEntriesCache().isEmpty());
        QVERIFY(view->findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
    }
    // The old choice keeps the next dump from being chosen.
    send(dump(u"Jobs"_s, u"/srv/next.php:1"_s, u"blog.test"_s, u"job"_s));
    QCOMPARE(shownFiles(one), QStringList {u"/srv/next.php"_s});
    // The id still names the cleared dump, which no longer exists, so nothing matches it and the
    // pane keeps its placeholder.
    QVERIFY(one.selectedId() != m_server->entries().first().id());
    QVERIFY(one.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
}

void TstDumpsView::newestShownAtTheCap()
{
    const int cap = 500; // the newest 500 dumps are kept
    // Added directly rather than over the wire, and before the view opens, so the view also has to
    // pick up entries that were there first.
    for (int i = 0; i < cap; ++i)
        m_server->append(DumpEntry(QUuid::createUuid(), QDateTime::currentDateTime(),
                                   DumpCategory::log, u"/srv/old%1.php"_s.arg(i), 1, u"x"_s,
                                   u"blog.test"_s));
    DumpsView &view = open();
    QCOMPARE(view.filteredEntriesCache().size(), cap);
    // At the cap a new dump replaces the oldest: the length stays, the list still changes.
    send(dump(u"Logs"_s, u"/srv/newest.php:1"_s, u"blog.test"_s, u"newest"_s));
    // 500 held, one added, the oldest dropped: still 500. A view that only looked at the length
    // would miss the change.
    QCOMPARE(m_server->entries().size(), cap);
    QCOMPARE(view.filteredEntriesCache().first().file, u"/srv/newest.php"_s);
    QCOMPARE(view.categoryPill(DumpCategory::log)->count(), std::optional(cap));
}

void TstDumpsView::preview_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("preview");

    // Each line break turns into one space and the indent stays, so the break and two spaces
    // before "a" become three spaces.
    QTest::newRow("lines joined") << u"[\n  \"a\" => 1\n]"_s << u"[   \"a\" => 1 ]"_s;
    QTest::newRow("cut at 80, no ellipsis") << QString(200, u'x') << QString(80, u'x');
    // A letter with its combining accent counts once.
    QTest::newRow("characters as read") << QString(100, u'e').replace(u"e"_s, u"e\u0301"_s)
                                        << QString(80, u'e').replace(u"e"_s, u"e\u0301"_s);
}

// The accent row expects 80 letters made of 160 QChars; a cut that counted QChars would stop after
// 40 letters.
void TstDumpsView::preview()
{
    QFETCH(QString, content);
    QTEST(DumpStyle::preview(content), "preview");
}

void TstDumpsView::rowKeepsTheFileName_data()
{
    QTest::addColumn<QString>("file"); // as sent, with its line
    QTest::addColumn<QString>("end"); // what the row's file line must end with

    // Both rows end in the same file name without ":42": the row's file line leaves the number
    // out, while the source button keeps it.
    QTest::newRow("deep path")
        << u"/home/dev/sites/shop/app/Http/Controllers/Admin/Orders/OrderController.php:42"_s
        << u"/OrderController.php"_s;
    // Cut evenly at both ends, the name itself would lose its first letters here.
    QTest::newRow("long folder names")
        << u"/srv/www/shop/vendor/laravel/framework/src/Illuminate/Routing/"
           "OrderController.php:42"_s
        << u"/OrderController.php"_s;
}

void TstDumpsView::previewEndsInAnEllipsis_data()
{
    // Supplies the rows with the "larger" column that the test fetches.
    LayoutAudit::addFontRows();
}

// A preview longer than its row is shortened with an ellipsis, not cut mid-letter, at either
// font; nothing else of the row is cut either.
void TstDumpsView::previewEndsInAnEllipsis()
{
    QFETCH(int, larger);
    // Made before the view opens, so the view is built and laid out in this font from the start.
    LayoutAudit::LargerFont font(larger);
    DumpsView &view = open();
    // 51 characters three times make 153. The preview is cut at 80 without an ellipsis, so the
    // ellipsis looked for below can only come from fitting the text to the row.
    const QString content = u"Illuminate\\Database\\Eloquent\\Collection with items "_s.repeated(3);
    send(dump(u"Dumps"_s, u"/srv/a.php:3"_s, u"blog.test"_s, content));
    QTRY_COMPARE(view.list()->model()->rowCount(), 1);
    const QModelIndex row = view.list()->model()->index(0, 0);
    const QStringList drawn = DrawnText::ofRow(view.list(), row);
    // One drawn text must be the beginning of the content plus the ellipsis; chopped(1) takes the
    // ellipsis off before the comparison.
    QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(),
                         [&](const QString &text) {
                             return text.endsWith(u'…') && content.startsWith(text.chopped(1));
                         }),
             qPrintable(drawn.join(u" | "_s)));
    QVERIFY2(DrawnText::cutOfRow(view.list(), row).isEmpty(),
             qPrintable(DrawnText::cutOfRow(view.list(), row).join(u" | "_s)));
}

void TstDumpsView::rowKeepsTheFileName()
{
    QFETCH(QString, file);
    QFETCH(QString, end);
    DumpsView &view = open();
    send(dump(u"Dumps"_s, file, u"shop.test"_s, u"1"_s));
    QTRY_COMPARE(view.list()->model()->rowCount(), 1);
    const QModelIndex row = view.list()->model()->index(0, 0);
    // A path longer than the row loses the middle of its folders, never the file's name.
    const QStringList drawn = DrawnText::ofRow(view.list(), row);
    const auto line = std::find_if(drawn.cbegin(), drawn.cend(),
                                   [&](const QString &text) { return text.endsWith(end); });
    QVERIFY2(line != drawn.cend(), qPrintable(drawn.join(u" | "_s)));
    // The first four letters, "/hom" or "/srv", show that the start of the path survives; the
    // ellipsis proves that the path really was too long for the row.
    QVERIFY2(line->startsWith(file.left(4)) && line->contains(u'…'), qPrintable(*line));

    // The source in the detail's header, cut likewise in a narrow window.
    view.resize(view.minimumWidth(), view.height());
    auto *source = view.findChild<QPushButton *>(u"sourceMenuButton"_s);
    QVERIFY(source);
    QTRY_VERIFY(source->isVisible());
    // The button's text stays complete; shortening happens only when it is painted, so the drawn
    // text is read separately below.
    const QString label = source->text();
    QVERIFY(label.endsWith(u"/OrderController.php:42"_s));
    const int full = source->sizeHint().width();
    // First the width the whole label needs, then that width less its first 30 letters, which
    // forces a cut that must still leave the name and the line.
    for (const int room : {full, full - source->fontMetrics().horizontalAdvance(label.left(30))}) {
        source->resize(room, source->height());
        const QStringList shown = DrawnText::ofWidget(source);
        QVERIFY2(shown.size() == 1 && shown.constFirst().endsWith(u"/OrderController.php:42"_s),
                 qPrintable(shown.join(u" | "_s)));
        // Compares two truths: at full width the label is drawn unchanged, and at the smaller
        // width it must differ.
        QCOMPARE(shown.constFirst() == label, room == full);
    }
}

void TstDumpsView::sourceMenu()
{
    DumpsView &view = open();
    // The menu belongs to the chosen dump; the sample is the first one here and so gets chosen.
    view.sendTestDump();
    QMenu *menu = view.detail()->sourceMenu();
    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? u"-"_s : action->text());
    // PhpStorm, VS Code and Cursor are the three set up in initTestCase(). An editor that is not
    // found stays listed with a note instead of being left out.
    QCOMPARE(items,
             (QStringList {u"Open in PhpStorm"_s, u"Open in VS Code"_s, u"Open in Cursor"_s,
                           u"Open in Sublime Text (Not Installed)"_s, u"-"_s,
                           u"Reveal File in File Manager"_s}));
    QCOMPARE(view.detail()->sourceButton()->text(),
             u"app/Http/Controllers/UserController.php:42"_s);
}

void TstDumpsView::sourceAndSiteAsSent_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("title"); // the row's line for the source
    QTest::addColumn<bool>("linked"); // the detail offers the source menu
    QTest::addColumn<QString>("siteShown"); // empty: none shown

    QTest::newRow("a file") << u"app/User.php"_s << u"blog.test"_s << u"app/User.php"_s << true
                            << u"blog.test"_s;
    // The site "shop" is expected exactly as sent, with no ".test" added.
    QTest::newRow("no file") << u"unknown"_s << u"shop"_s << u"No source file"_s << false
                             << u"shop"_s;
    // Blanks around "unknown" must not make it pass for a file name, and the same word as a site
    // means that no site is shown.
    QTest::newRow("unknown among blanks, no site")
        << u" unknown\n"_s << u"unknown"_s << u"No source file"_s << false << QString();
    QTest::newRow("nothing") << QString() << QString() << u"No source file"_s << false << QString();
}

// A dump shows where it came from as it was sent: its file, or that it named none, and the site
// that sent it, in its row and in the detail.
void TstDumpsView::sourceAndSiteAsSent()
{
    QFETCH(QString, file);
    QFETCH(QString, site);
    QFETCH(QString, title);
    QFETCH(bool, linked);
    QFETCH(QString, siteShown);
    DumpsView &view = open();
    // Added directly, so the blanks and the empty strings reach the view without passing through
    // the wire format.
    m_server->append(DumpEntry(QUuid::createUuid(), QDateTime::currentDateTime(),
                               DumpCategory::dump, file, 0, u"x"_s, site));
    QTRY_VERIFY(view.detail()->isVisibleTo(&view));
    QCOMPARE(view.detail()->sourceButton()->isVisibleTo(&view), linked);
    QCOMPARE(view.detail()->siteLabel()->isVisibleTo(&view), !siteShown.isEmpty());
    if (!siteShown.isEmpty())
        QCOMPARE(view.detail()->siteLabel()->text(), siteShown);

    const QModelIndex row = view.list()->model()->index(0, 0);
    const QStringList drawn = DrawnText::ofRow(view.list(), row);
    QVERIFY2(drawn.contains(title), qPrintable(drawn.join(u" | "_s)));
    // Looks for a drawn text that is exactly "unknown", the word a missing file or site is sent
    // as; it must not reach the user.
    QVERIFY2(!drawn.contains(u"unknown"_s), qPrintable(drawn.join(u" | "_s)));
    // With no site expected this looks for an empty text, so the row must not draw an empty string
    // in the site's place.
    QCOMPARE(drawn.contains(siteShown), !siteShown.isEmpty());
    const QString spoken = row.data(Qt::AccessibleTextRole).toString();
    // Every string contains the empty one, so in rows without a site only the title is really
    // checked here.
    QVERIFY2(spoken.contains(title) && spoken.contains(siteShown), qPrintable(spoken));
}

void TstDumpsView::sourceActions_data()
{
    QTest::addColumn<QString>("file"); // "<source>": the sample's controller, absolute
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("action"); // an editor's name, or "reveal"
    QTest::addColumn<bool>("linksOpen");
    QTest::addColumn<QString>("toast"); // type|title|message|action title; empty: none
    QTest::addColumn<bool>("revealed");

    // A placeholder, because the real path is known only after init() has run for the row; the
    // test puts m_source in its place.
    const QString source = u"<source>"_s;
    const QString instead = u"The source file was revealed in File Manager instead."_s;
    QTest::newRow("command on the path")
        << source << 42LL << u"blog.test"_s << u"VS Code"_s << true
        << u"success|Opened in VS Code|UserController.php:42|"_s << false;
    QTest::newRow("relative to its site")
        << u"app/Http/Controllers/UserController.php"_s << 7LL << u"blog.test"_s << u"VS Code"_s
        << true << u"success|Opened in VS Code|UserController.php:7|"_s << false;
    // Lines count from 1, so a dump without a line opens at the top and the toast says
    // UserController.php:1.
    QTest::newRow("line 0 reported as 1")
        << source << 0LL << u"blog.test"_s << u"PhpStorm"_s << true
        << u"success|Opened in PhpStorm|UserController.php:1|"_s << false;
    QTest::newRow("not installed")
        << source << 42LL << u"blog.test"_s << u"Sublime Text"_s << true
        << u"warning|Sublime Text Is Not Installed|"_s + instead + u'|' << true;
    // Cursor has only a desktop entry and is opened by link, so a refused link is what fails here,
    // and the file is revealed instead.
    QTest::newRow("opening fails") << source << 42LL << u"blog.test"_s << u"Cursor"_s << false
                                   << u"warning|Could Not Open Cursor|"_s + instead + u'|' << true;
    QTest::newRow("unknown file")
        << u"unknown"_s << 1LL << u"blog.test"_s << u"VS Code"_s << true
        << u"error|Dump Source Not Found|Could not resolve unknown against "
           "blog.test or any linked site.|View Logs"_s
        << false;
    // Following the ".." would lead out of the site's folder; this has to end as not found, with
    // nothing opened or revealed.
    QTest::newRow("outside every site")
        << u"../../etc/passwd"_s << 1LL << u"blog.test"_s << u"VS Code"_s << true
        << u"error|Dump Source Not Found|Could not resolve "
           "../../etc/passwd against blog.test or any linked site."
           "|View Logs"_s
        << false;
    // A successful reveal is silent: no toast, only the recorded path.
    QTest::newRow("reveal") << source << 1LL << u"blog.test"_s << u"reveal"_s << true << QString()
                            << true;
    // The site sent with the dump is not named in this message, unlike in the one for opening in
    // an editor.
    QTest::newRow("reveal, not found")
        << u"/srv/missing.php"_s << 1LL << u"blog.test"_s << u"reveal"_s << true
        << u"error|Dump Source Not Found|Could not resolve "
           "/srv/missing.php against a known site root.|View Logs"_s
        << false;
}

// Triggers one entry of the source menu and checks all it may leave behind: the toast, the
// revealed path, the editor's arguments and the opened link.
void TstDumpsView::sourceActions()
{
    QFETCH(QString, file);
    QFETCH(qint64, line);
    QFETCH(QString, site);
    QFETCH(QString, action);
    QFETCH(bool, linksOpen);
    QFETCH(QString, toast);
    QFETCH(bool, revealed);
    if (file == u"<source>")
        file = m_source;
    m_desktop->openSucceeds = linksOpen;
    DumpsView &view = open();
    m_server->append(DumpEntry(QUuid::createUuid(), QDateTime::currentDateTime(),
                               DumpCategory::dump, file, line, u"x"_s, site));
    QMenu *menu = view.detail()->sourceMenu();
    QAction *item = nullptr;
    // Compares beginnings only, so "Sublime Text" also finds "Open in Sublime Text (Not
    // Installed)".
    for (QAction *candidate : menu->actions()) {
        if (action == u"reveal" ? candidate->text().startsWith(u"Reveal"_s)
                                : candidate->text().startsWith(u"Open in "_s + action))
            item = candidate;
    }
    QVERIFY(item);
    item->trigger();

    const QList<AppToast> &toasts = m_sites->presenter.activeToasts();
    if (toast.isEmpty()) {
        QVERIFY(toasts.isEmpty());
    } else {
        // Exactly one toast per action; a fallback to the file manager must not add a second. The
        // presenter is new for each row, so none is left from before.
        QCOMPARE(toasts.size(), 1);
        const AppToast &shown = toasts.first();
        // A toast without an action reads as an empty last part, which is why most of the expected
        // strings end in "|".
        QCOMPARE(toastTypeName(shown.type) + u'|' + shown.title + u'|' + shown.message + u'|'
                     + shown.actionTitle.value_or(QString()),
                 toast);
    }
    QCOMPARE(m_desktop->revealed, revealed ? QStringList {m_source} : QStringList {});
    if (toast.startsWith(u"success|Opened in VS Code"_s)) {
        // The editor's own command, started detached, was given the file at the line.
        QTRY_VERIFY(QFile::exists(record(u"code"_s)));
        // The script put each argument on its own line: "--goto", then the resolved path and the
        // line, such as ":7" for the relative row.
        QCOMPARE(QString::fromUtf8(TestFiles::read(record(u"code"_s))),
                 u"--goto\n%1:%2\n"_s.arg(m_source).arg(line));
    }
    // PhpStorm has a desktop entry but no command, so it must be reached through exactly one link
    // with its own scheme.
    if (toast.startsWith(u"success|Opened in PhpStorm"_s)) {
        QCOMPARE(m_desktop->opened.size(), 1);
        QCOMPARE(m_desktop->opened.first().scheme(), u"phpstorm"_s);
    }
}

void TstDumpsView::fitsItsWindow_data()
{
    LayoutAudit::addFontRows();
}

void TstDumpsView::fitsItsWindow()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    DumpsView &view = open();
    view.sendTestDump();
    // The server's error too: its port taken by another program.
    m_server->stop();
    // Has to stay in scope to the end of the test, since it keeps the port taken while start()
    // runs.
    QTcpServer holder;
    // The stopped server still tells the port it will ask for again, and that is the one to
    // occupy.
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(m_server->port())));
    try {
        m_server->start();
    } catch (const std::exception &) {
        // Published as the server's error, which is what shows.
    }
    // Checked apart from the exception, because the label shows the published error and not what
    // start() throws.
    QVERIFY(m_server->lastError());
    QVERIFY(view.findChild<QLabel *>(u"serverErrorLabel"_s)->isVisible());
    // The smallest the window gets.
    view.resize(view.minimumSize());
    // Resizing and font changes settle in the event loop, so the audit is repeated until it finds
    // nothing or the time is up.
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
    QVERIFY(view.findChild<SearchField *>(u"searchField"_s)->width() >= 200);
}

void TstDumpsView::fitsANarrowPane_data()
{
    LayoutAudit::addFontRows();
}

void TstDumpsView::fitsANarrowPane()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    // Shown in a pane of the main window, narrower than the window of its own may get: the view
    // takes the pane's width, not the window's minimum, and its actions stay inside it.
    QWidget pane;
    // The layout hands the view over to the pane, so this view is not in m_views. The pane lives
    // on the stack and takes the view with it at the end of the test, before cleanup() drops the
    // server.
    auto *column = new QVBoxLayout(&pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new DumpsView(DumpsView::Dependencies {
        *m_server, *m_sites->manager, m_sites->app.store(), m_sites->presenter, *m_desktop});
    column->addWidget(view);
    pane.resize(440, 520);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTRY_COMPARE(view->width(), pane.width());
    QTRY_VERIFY2(LayoutAudit::report(&pane).isEmpty(), qPrintable(LayoutAudit::report(&pane)));
    const auto *test = view->findChild<QPushButton *>(u"testDumpButton"_s);
    QVERIFY(test);
    // The button's right edge in the view's coordinates; past the view's width it would be cut
    // off.
    QVERIFY(test->mapTo(view, QPoint(test->width(), 0)).x() <= view->width());
}

void TstDumpsView::grab()
{
    DumpsView &view = open();
    send(dump(u"Queries"_s, u"/srv/app/Models/User.php:88"_s, u"blog.test"_s,
              u"select * from users where id = 1"_s));
    // Added second, so the list shows two dumps while the query, chosen as the first, fills the
    // pane.
    view.sendTestDump();
    // Written to the folder the test is run from, replacing a picture of that name left by an
    // earlier run.
    const QString shot = QDir::currentPath() + u"/dumps.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("dumps console: %s", qPrintable(shot));
}

// Supplies main() with the application object that widgets need. The moc file has to be included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstDumpsView)
#include "tst_dumpsview.moc"
