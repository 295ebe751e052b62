// SPDX-License-Identifier: GPL-3.0-or-later
// The Tinker console on a real site registry, a real manager and the distribution's PHP.
#include "accessibletree.h"
#include "layoutaudit.h"
#include "sites/sitesfixture.h"
#include "testenvironment.h"
#include "tools/tinkermanager.h"
#include "tools/views/savesnippetsheet.h"
#include "tools/views/snippetlist.h"
#include "tools/views/tinkerconsoleview.h"
#include "tools/views/tinkerresultgrid.h"
#include "ui/appfont.h"
#include "ui/filterpill.h"
#include "ui/searchfield.h"
#include "ui/segmentedcontrol.h"
#include "ui/systemcolors.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A run starts PHP and the application's bootstrap: on a loaded machine that alone takes
// seconds, far past the test library's default wait.
constexpr int runDeadlineMs = 60000;

// Searches the whole tree below the parent and matches class as well as name, so a widget of
// another type gives null too. The warning then names what was looked for.
template<typename T>
T *child(const QWidget &parent, const QString &name)
{
    T *found = parent.findChild<T *>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

// The records differ on purpose. Their keys together make three columns, id, name and email; the
// second record has no email and the third no name, which gives empty cells. The ids 10, 9 and
// 'abc' tell a numeric sort from a textual one.
const QString threeRecords = u"return [['id' => 10, 'name' => 'b', 'email' => 'x'], "
                             "['id' => 9, 'name' => 'a'], ['id' => 'abc', 'email' => 'y']];"_s;

} // namespace

// Each test lays out site folders through startSites(), which also starts the registry and creates
// the manager, and then opens one or more consoles on them with open(). Consoles of one test share
// the manager, and so its run state, output, snippets and drafts. Runs go through the console's
// own run button or shortcut to a real PHP process, and the test polls the manager until it is
// done. init() and cleanup() give each test function and data row a fresh fixture.
class TstTinkerConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void freshConsoleWithoutSites();
    void editorKeepsTabAndCtrlTabLeavesIt();
    void siteSelection();
    void laravelSiteIsChosenFirst();
    void runShowsTheGridAndTime();
    void headerSortsAndToggles();
    void textRunsKeepTheTableChoice();
    void errorsInRed_data();
    void errorsInRed();
    void clearOutputReturnsToTheText();
    void runStateIsSharedBetweenWindowAndSection();
    void draftOutlivesTheConsole();
    void sidebarTextsShowInFull_data();
    void sidebarTextsShowInFull();
    void sidebarFiltersLoadsAndDeletes();
    void saveSheet();

private:
    void startSites(const QStringList &names);
    TinkerConsoleView &open();
    void runAndWait(TinkerConsoleView &view, const QString &code);

    // The manager refers to the fixture's store and binary, and the views refer to both, so
    // cleanup() releases them from the last to the first.
    std::unique_ptr<SitesFixture> m_sites;
    std::unique_ptr<TinkerManager> m_manager;
    std::vector<std::unique_ptr<TinkerConsoleView>> m_views;
};

void TstTinkerConsole::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, since startSites() makes PHP 8.2 the
    // default for all sites.
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    // With Xdebug active, var_dump() can print in another format, and several tests compare its
    // output to the letter. The variable takes precedence over the ini setting and reaches PHP
    // through the inherited environment.
    qputenv("XDEBUG_MODE", "off");
}

void TstTinkerConsole::init()
{
    // Prepared but not started, so a test can still put files into a site folder before
    // startSites() runs.
    m_sites = std::make_unique<SitesFixture>();
}

void TstTinkerConsole::cleanup()
{
    m_views.clear();
    m_manager.reset();
    m_sites.reset();
}

void TstTinkerConsole::startSites(const QStringList &names)
{
    // laravelSiteIsChosenFirst() has already made one of these folders with a file in it, so
    // making a folder again has to leave its contents alone.
    for (const QString &name : names)
        m_sites->makeFolder(m_sites->sitePath(name));
    // The default version is set before the registry starts, so the sites are found with the PHP
    // that initTestCase() asked for.
    AppConfig config = m_sites->config();
    config.defaultPhpVersion = PhpVersion(8, 2);
    m_sites->setConfig(config);
    m_sites->start();
    // Created last, on the fixture's store and binary. open() dereferences this pointer, so every
    // test calls startSites() first, even with an empty list.
    m_manager = std::make_unique<TinkerManager>(m_sites->app.store(), m_sites->binary);
}

TinkerConsoleView &TstTinkerConsole::open()
{
    // Earlier consoles stay open, which lets a test compare two of them. The vector holds
    // pointers, so their references stay valid.
    m_views.push_back(
        std::make_unique<TinkerConsoleView>(*m_manager, *m_sites->manager, m_sites->app.store()));
    TinkerConsoleView &view = *m_views.back();
    // A fixed size keeps layout checks and screenshots independent of the size a platform would
    // choose.
    view.resize(980, 640);
    view.show();
    return view;
}

// Expects a selected site, because the run button is disabled without one and the click would
// start nothing.
void TstTinkerConsole::runAndWait(TinkerConsoleView &view, const QString &code)
{
    view.setCodeInput(code);
    QTest::mouseClick(child<QPushButton>(view, u"runButton"_s), Qt::LeftButton);
    // This works because the manager counts as executing before the click returns; a start put off
    // to the event loop would let the wait end at once, on the output of the previous run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isExecuting(), runDeadlineMs);
}

void TstTinkerConsole::freshConsoleWithoutSites()
{
    startSites({});
    TinkerConsoleView &view = open();
    auto *picker = child<QComboBox>(view, u"sitePicker"_s);
    // The single entry is the prompt. Sites follow it, so the first site is at index 1 in the
    // tests below.
    QCOMPARE(picker->count(), 1);
    QCOMPARE(picker->itemText(0), u"Select site"_s);
    QVERIFY(!view.selectedSite());
    QVERIFY(!child<QPushButton>(view, u"runButton"_s)->isEnabled());
    QCOMPARE(child<QPushButton>(view, u"runButton"_s)->text(), u"Run (Ctrl+R)"_s);
    QCOMPARE(view.codeInput(), u"return \\App\\Models\\User::latest()->take(5)->get();"_s);
    auto *raw = child<QPlainTextEdit>(view, u"rawOutput"_s);
    QCOMPARE(raw->toPlainText(), u"// Output will be displayed here after execution (Ctrl+R)"_s);
    // The placeholder has the ordinary text colour; red is kept for failed runs, as errorsInRed()
    // checks.
    QCOMPARE(raw->palette().color(QPalette::Text), view.palette().color(QPalette::Text));
    QVERIFY(!child<QWidget>(view, u"resultModePicker"_s)->isVisible());
    QVERIFY(!child<QLabel>(view, u"timeBadge"_s)->isVisible());
    QVERIFY(!child<QWidget>(view, u"executingStatus"_s)->isVisible());
}

// Tab indents the code; Ctrl+Tab, which the hint under the editor names, moves on, and Shift
// with it back.
void TstTinkerConsole::editorKeepsTabAndCtrlTabLeavesIt()
{
    startSites({});
    TinkerConsoleView &view = open();
    // Keyboard focus is given to widgets of the active window only, so the key presses have to
    // wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto *editor = child<QPlainTextEdit>(view, u"codeEditor"_s);
    QVERIFY(child<QLabel>(view, u"tabHint"_s)->isVisible());
    QVERIFY(child<QLabel>(view, u"tabHint"_s)->text().contains(u"Ctrl+Tab"_s));
    editor->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(editor->hasFocus());
    // Emptied so that the code afterwards is exactly the one tab typed.
    view.setCodeInput(QString());
    QTest::keyClick(editor, Qt::Key_Tab);
    QVERIFY(editor->hasFocus());
    QCOMPARE(view.codeInput(), u"\t"_s);

    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QWidget *next = QApplication::focusWidget();
    // Focus has to land on some widget: null would mean that it left the window altogether.
    QVERIFY(next && next != editor);
    // Unchanged: Ctrl+Tab moved the focus and put no second tab into the code.
    QCOMPARE(view.codeInput(), u"\t"_s);
    editor->setFocus(Qt::TabFocusReason);
    // Qt reports Shift+Tab as Key_Backtab, so this is what the real key press sends. Ending on
    // neither the editor nor the widget that Ctrl+Tab reached shows that the focus went the other
    // way.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() != editor && QApplication::focusWidget() != next);
}

void TstTinkerConsole::siteSelection()
{
    // The first site of the registry is one no block answers for: it is neither offered nor
    // chosen.
    startSites({u"aa blog"_s, u"alpha"_s, u"beta"_s});
    // Makes sure that the site to be left out really comes first; otherwise choosing alpha would
    // prove nothing.
    QCOMPARE(m_sites->manager->sites().constFirst().name, u"aa blog"_s);
    TinkerConsoleView &view = open();
    auto *picker = child<QComboBox>(view, u"sitePicker"_s);
    auto *run = child<QPushButton>(view, u"runButton"_s);
    // The prompt, alpha and beta: "aa blog" is in the registry but not in the picker.
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(1), u"alpha.test"_s);
    // Shown: the first site is chosen.
    QVERIFY(view.selectedSite());
    QCOMPARE(view.selectedSite()->name, u"alpha"_s);
    QCOMPARE(picker->currentIndex(), 1);
    QVERIFY(run->isEnabled());

    // Choosing the prompt clears the selection, and with it the right to run.
    picker->setCurrentIndex(0);
    QVERIFY(!view.selectedSite());
    QVERIFY(!run->isEnabled());
    // Shown again: an explicit "Select site" is a choice of its own until the next show only.
    picker->setCurrentIndex(2);
    QCOMPARE(view.selectedSite()->name, u"beta"_s);
    QVERIFY(run->isEnabled());

    // A selected site that leaves the registry is no longer selected.
    QVERIFY(QDir(m_sites->sitePath(u"beta"_s)).removeRecursively());
    m_sites->scan();
    QTRY_VERIFY(!view.selectedSite());
    // The prompt and alpha remain. Nothing is selected in beta's place, so code written for one
    // site cannot run in another unnoticed.
    QCOMPARE(picker->count(), 2);
    QVERIFY(!run->isEnabled());
}

void TstTinkerConsole::laravelSiteIsChosenFirst()
{
    // Only the second site of the list is a Laravel application.
    m_sites->makeFolder(m_sites->sitePath(u"beta"_s));
    // An empty file is enough: its presence marks the site, and its contents are not needed.
    QFile artisan(m_sites->sitePath(u"beta"_s) + u"/artisan"_s);
    QVERIFY(artisan.open(QIODevice::WriteOnly));
    artisan.close();
    // alpha comes first in the list, as in siteSelection(), so choosing beta can only come from
    // its artisan file.
    startSites({u"alpha"_s, u"beta"_s});
    TinkerConsoleView &view = open();
    QVERIFY(view.selectedSite());
    QCOMPARE(view.selectedSite()->name, u"beta"_s);
}

void TstTinkerConsole::runShowsTheGridAndTime()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    runAndWait(view, threeRecords);
    QVERIFY(view.showsGrid());
    QCOMPARE(view.resultViewMode(), TinkerConsoleView::ResultViewMode::table);
    QVERIFY(child<QWidget>(view, u"resultModePicker"_s)->isVisible());
    QCOMPARE(child<QToolButton>(view, u"rawMode"_s)->text(), u"Raw Output"_s);
    // The number in brackets counts the records, not the columns; here both happen to be three.
    QCOMPARE(child<QToolButton>(view, u"tableMode"_s)->text(), u"Table Grid (3)"_s);
    auto *badge = child<QLabel>(view, u"timeBadge"_s);
    QVERIFY(badge->isVisible());
    // The time differs from run to run, so only its form is checked: digits, a point, one decimal
    // and the unit, as in "12.3 ms".
    QVERIFY(QRegularExpression(u"^\\d+\\.\\d ms$"_s).match(badge->text()).hasMatch());

    auto *grid = child<TinkerResultGrid>(view, u"resultGrid"_s);
    QVERIFY(grid->isVisible());
    // Checks the model now and on each later change until the test ends, and reports a breach as a
    // test failure.
    QAbstractItemModelTester tester(grid->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // One column for each key found in any record, in the order of first appearance: the first
    // record alone brings id, name and email.
    QCOMPARE(grid->model()->columnCount(), 3);
    QCOMPARE(grid->model()->headerData(2, Qt::Horizontal).toString(), u"email"_s);
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
             u"Sort by id"_s);
    // The second record has no email, and a missing value shows as a dash.
    QCOMPARE(grid->model()->index(1, 2).data().toString(), u"-"_s);
    // 140 points of text and a margin of 8 on either side.
    QCOMPARE(grid->columnWidth(0), 156);
    // Cells are text to take away.
    grid->selectionModel()->select(
        QItemSelection(grid->model()->index(0, 0), grid->model()->index(1, 1)),
        QItemSelectionModel::Select);
    // Cells are joined by tabs and rows by line breaks, the form spreadsheets accept on paste. The
    // selection covers two rows and two columns, so email is left out.
    QCOMPARE(grid->selectedText(), u"10\tb\n9\ta"_s);
    // Written to the working directory, replacing the picture of an earlier run; the log names the
    // path.
    const QString shot = QDir::currentPath() + u"/tinker-console.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("console: %s", qPrintable(shot));

    // The text view shows the JSON.
    QTest::mouseClick(child<QToolButton>(view, u"rawMode"_s), Qt::LeftButton);
    QVERIFY(!view.showsGrid());
    // The line break straight after the bracket shows that the JSON is indented and not on one
    // line.
    QVERIFY(child<QPlainTextEdit>(view, u"rawOutput"_s)->toPlainText().startsWith(u"[\n"_s));

    // The modes read out as tabs, and an assistive tool's press, which sends no click, chooses.
    auto *table = child<QToolButton>(view, u"tableMode"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(table)->role(), QAccessible::PageTab);
    QVERIFY(AccessibleTree::activate(table));
    // Polled, because an accessible action may take effect after the call returns, unlike a
    // simulated click.
    QTRY_VERIFY(view.showsGrid());
}

void TstTinkerConsole::headerSortsAndToggles()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    runAndWait(view, threeRecords);
    auto *grid = child<TinkerResultGrid>(view, u"resultGrid"_s);
    QAbstractItemModelTester tester(grid->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Reads the cells through the model in row order, so the joined text shows the order the user
    // sees.
    const auto column = [grid](int section) {
        QStringList cells;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            cells << grid->model()->index(row, section).data().toString();
        return cells.join(u',');
    };
    // The model returns the symbol's name in the decoration role, and nothing for a column that is
    // not sorted, which reads as an empty string.
    const auto chevron = [grid](int section) {
        return grid->model()->headerData(section, Qt::Horizontal, Qt::DecorationRole).toString();
    };
    const auto clickHeader = [grid](int section) {
        QHeaderView *header = grid->horizontalHeader();
        // Section positions are relative to the header's viewport, so the click goes there. 20 px
        // in from the left edge keeps clear of the border, where the header would take the press
        // as a resize.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + 20, header->height() / 2));
    };
    // Before any click the rows stand in the order PHP returned them.
    QCOMPARE(column(0), u"10,9,abc"_s);
    clickHeader(0);
    // As text, "10" would come before "9". Numbers are compared by value here, and the text "abc"
    // follows them.
    QCOMPARE(column(0), u"9,10,abc"_s);
    QCOMPARE(chevron(0), u"chevron.up"_s);
    clickHeader(0);
    // A second click on the same column reverses the order: abc, 10, 9.
    QCOMPARE(column(0), u"abc,10,9"_s);
    QCOMPARE(chevron(0), u"chevron.down"_s);
    clickHeader(1);
    // Another column starts ascending again, whatever the last direction was. The record without a
    // name sorts before "a".
    QCOMPARE(column(1), u"-,a,b"_s);
    QCOMPARE(chevron(1), u"chevron.up"_s);
    QCOMPARE(chevron(0), QString());
    QCOMPARE(view.sortColumn(), std::optional<QString>(u"name"_s));

    // A new run shows its own order, with no chevron; the next click sorts ascending.
    QTest::mouseClick(child<QPushButton>(view, u"runButton"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isExecuting(), runDeadlineMs);
    QCOMPARE(column(0), u"10,9,abc"_s);
    QCOMPARE(chevron(1), QString());
    QVERIFY(!view.sortColumn());
    QVERIFY(view.sortAscending());
    // The name column was ascending before the run. Had the old sort been kept, this click would
    // turn it to descending; an upward chevron shows that the run really reset it.
    clickHeader(1);
    QCOMPARE(chevron(1), u"chevron.up"_s);
}

void TstTinkerConsole::textRunsKeepTheTableChoice()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    runAndWait(view, threeRecords);
    QVERIFY(view.showsGrid());
    // The output is in var_dump() form, where 9 is the length of "just text".
    runAndWait(view, u"'just text'"_s);
    // The mode stays on table although there are no records to show. The grid is hidden for this
    // result only, and the next run with records brings it back without a click.
    QCOMPARE(view.resultViewMode(), TinkerConsoleView::ResultViewMode::table);
    QVERIFY(!view.showsGrid());
    QVERIFY(!child<QWidget>(view, u"resultModePicker"_s)->isVisible());
    QCOMPARE(child<QPlainTextEdit>(view, u"rawOutput"_s)->toPlainText(),
             u"string(9) \"just text\""_s);
    runAndWait(view, threeRecords);
    QVERIFY(view.showsGrid());
}

void TstTinkerConsole::errorsInRed_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("red");
    QTest::newRow("thrown error") << u"throw new Exception('x');"_s << true;
    // Nothing is thrown here: a non-zero exit status alone makes the output red.
    QTest::newRow("exit status") << u"exit(2);"_s << true;
    // PHP turns \n into a line break, so the output has "Error:" at the start of its second line.
    // The script ends normally, and that text alone must not colour the output.
    QTest::newRow("error on a later line") << u"echo \"fine\\nError: later\";"_s << false;
}

void TstTinkerConsole::errorsInRed()
{
    QFETCH(QString, code);
    QFETCH(bool, red);
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    runAndWait(view, code);
    auto *raw = child<QPlainTextEdit>(view, u"rawOutput"_s);
    // The scheme's red, as readable text on the window.
    const QColor expected = red
        ? SystemColors::readableOn(SystemColors::color(SystemColor::red, view.palette()),
                                   view.palette().color(QPalette::Window), 6.0)
        : view.palette().color(QPalette::Text);
    QCOMPARE(raw->palette().color(QPalette::Text), expected);
    // The console shows the manager's output unchanged, in red or not.
    QCOMPARE(raw->toPlainText(), m_manager->output());
}

void TstTinkerConsole::clearOutputReturnsToTheText()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    runAndWait(view, threeRecords);
    // Sorted first, so that the check for no sort column below has something to clear.
    view.sortBy(u"id"_s);
    QTest::mouseClick(child<QPushButton>(view, u"clearOutput"_s), Qt::LeftButton);
    // Clearing also gives up the table choice, unlike a run that returns text, which keeps it.
    QCOMPARE(view.resultViewMode(), TinkerConsoleView::ResultViewMode::raw);
    QVERIFY(!view.sortColumn());
    QVERIFY(!child<QWidget>(view, u"resultModePicker"_s)->isVisible());
    QCOMPARE(child<QPlainTextEdit>(view, u"rawOutput"_s)->toPlainText(),
             TinkerConsoleView::placeholderOutput);
    QVERIFY(!child<QLabel>(view, u"timeBadge"_s)->isVisible());
}

// Closing the console (Escape, the close button) and opening it again shows what was typed for
// the site, each site its own, until the code is cleared; a run keeps it too.
void TstTinkerConsole::draftOutlivesTheConsole()
{
    startSites({u"alpha"_s, u"beta"_s});
    // Destroys every open console, so pointers and references into the old one, its picker
    // included, are dead afterwards. Callers take the new view from the return value and look its
    // widgets up again.
    const auto reopen = [this]() -> TinkerConsoleView & {
        m_views.clear();
        TinkerConsoleView &view = open();
        return view;
    };
    // Types with real key events, as a user would, instead of calling setCodeInput(). With an
    // empty code the Delete key alone acts, which is how the end of this test clears the draft.
    const auto typeInto = [](TinkerConsoleView &view, const QString &code) {
        auto *editor = child<QPlainTextEdit>(view, u"codeEditor"_s);
        editor->setFocus();
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, code);
    };

    // A pointer and not a reference, because it has to move on to the new console after each
    // reopen.
    TinkerConsoleView *view = &open();
    QCOMPARE(view->selectedSite()->name, u"alpha"_s);
    typeInto(*view, u"return 40 + 2;"_s);
    view = &reopen();
    QCOMPARE(view->selectedSite()->name, u"alpha"_s);
    QCOMPARE(view->codeInput(), u"return 40 + 2;"_s);

    // Each site keeps its own.
    auto *picker = child<QComboBox>(*view, u"sitePicker"_s);
    // Found by its text, so the check does not depend on the order of the entries. Switching
    // through the picker has to store one site's draft and load the other's.
    picker->setCurrentIndex(picker->findText(u"beta.test"_s));
    QCOMPARE(view->selectedSite()->name, u"beta"_s);
    typeInto(*view, u"return 'beta';"_s);
    picker->setCurrentIndex(picker->findText(u"alpha.test"_s));
    QCOMPARE(view->codeInput(), u"return 40 + 2;"_s);
    picker->setCurrentIndex(picker->findText(u"beta.test"_s));
    QCOMPARE(view->codeInput(), u"return 'beta';"_s);

    // A run keeps it.
    picker->setCurrentIndex(picker->findText(u"alpha.test"_s));
    QTest::mouseClick(child<QPushButton>(*view, u"runButton"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isExecuting(), runDeadlineMs);
    // 40 + 2 in var_dump() form, which shows that the draft itself ran and not the default code.
    QCOMPARE(m_manager->output(), u"int(42)"_s);
    view = &reopen();
    QCOMPARE(view->codeInput(), u"return 40 + 2;"_s);

    // Cleared, the console starts from its example again.
    typeInto(*view, QString());
    view = &reopen();
    // An emptied draft counts as none: the example returns, not an empty editor.
    QCOMPARE(view->codeInput(), TinkerConsoleView::defaultCode);
}

void TstTinkerConsole::sidebarTextsShowInFull_data()
{
    LayoutAudit::addFontRows();
}

// The search prompt and the library's titles beside their badges show whole at the font in use;
// an ellipsis drawn in a row is not seen by the layout audit.
void TstTinkerConsole::sidebarTextsShowInFull()
{
    QFETCH(int, larger);
    // Made before the console, so that every widget is created and laid out with the row's font.
    const LayoutAudit::LargerFont font(larger);
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto *search = child<SearchField>(view, u"snippetSearch"_s);
    QLineEdit *edit = search->lineEdit();
    // The line edit keeps a margin of 2 px on either side of its text.
    const int prompt = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    // For example, an edit 150 px wide has 146 px for its prompt. The message gives both widths,
    // so a failure shows how much is lacking.
    QVERIFY2(edit->width() - 4 >= prompt,
             qPrintable(u"%1 px for a prompt of %2 px"_s.arg(edit->width() - 4).arg(prompt)));

    auto *list = child<QListView>(view, u"snippetList"_s);
    // Guards the loop below, which would pass without checking anything if the list were empty.
    QVERIFY(list->model()->rowCount() >= 6);
    QStringList cut;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        // Asks the delegate for the room it leaves a title. That depends on the category, whose
        // badge takes its share of the row.
        const QRect room = SnippetRowDelegate::titleRect(
            list->visualRect(index), index.data(SnippetListModel::CategoryRole).toString());
        // This has to be the font the delegate draws titles in, or the measured width says nothing
        // about what is shown.
        const int needed
            = QFontMetrics(AppFont::semibold11()).horizontalAdvance(index.data().toString());
        // Cut titles are collected instead of failing at the first, so one run names them all with
        // both widths.
        if (room.width() < needed)
            cut << u"%1 (%2 of %3 px)"_s.arg(index.data().toString()).arg(room.width()).arg(needed);
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u", "_s)));
}

void TstTinkerConsole::runStateIsSharedBetweenWindowAndSection()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &window = open();
    TinkerConsoleView &section = open();
    auto *windowRun = child<QPushButton>(window, u"runButton"_s);
    auto *sectionRun = child<QPushButton>(section, u"runButton"_s);
    // usleep() counts in microseconds, so the run lasts at least 0.3 s. The checks before the wait
    // need that time to see it in progress.
    window.setCodeInput(u"usleep(300000); return 1;"_s);
    window.activateWindow();
    window.findChild<QPlainTextEdit *>(u"codeEditor"_s)->setFocus();
    // The shortcut is sent as a key press, so the window has to be active and its editor focused.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.findChild<QPlainTextEdit *>(u"codeEditor"_s), Qt::Key_R,
                    Qt::ControlModifier);
    // Checked without waiting: the manager counts as executing as soon as the shortcut is handled.
    QVERIFY(m_manager->isExecuting());
    QVERIFY(!windowRun->isEnabled());
    QVERIFY(!sectionRun->isEnabled());
    QVERIFY(child<QWidget>(section, u"executingStatus"_s)->isVisible());
    // The second console started nothing. It learns of the run from the manager they share, and
    // its own run button is off, so the two cannot start runs side by side.
    QCOMPARE(child<QPlainTextEdit>(section, u"rawOutput"_s)->toPlainText(),
             u"Running PHP snippet..."_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isExecuting(), runDeadlineMs);
    QVERIFY(windowRun->isEnabled());
    QVERIFY(sectionRun->isEnabled());
    QCOMPARE(child<QPlainTextEdit>(section, u"rawOutput"_s)->toPlainText(), u"int(1)"_s);
}

void TstTinkerConsole::sidebarFiltersLoadsAndDeletes()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    // Asks the view each time it is called, so it follows the chip and the search text as they
    // change.
    const auto titles = [&view] {
        QStringList list;
        for (const SnippetItem &item : view.filteredSnippets())
            list << item.title;
        return list;
    };
    // A new store starts with six snippets; the counts below build on that.
    QCOMPARE(titles().size(), 6);
    QTest::mouseClick(child<FilterPill>(view, u"chipDatabase"_s), Qt::LeftButton);
    QCOMPARE(titles(), (QStringList {u"Count Pending Jobs"_s, u"Database PDO Connection Test"_s}));
    QVERIFY(child<FilterPill>(view, u"chipDatabase"_s)->isSelected());
    QVERIFY(!child<FilterPill>(view, u"chipAll"_s)->isSelected());
    QLineEdit *search = child<SearchField>(view, u"snippetSearch"_s)->lineEdit();
    QTest::keyClicks(search, u"PDO"_s);
    // The search narrows what the chip already chose; it does not replace it.
    QCOMPARE(titles(), QStringList {u"Database PDO Connection Test"_s});
    search->clear();
    QTest::mouseClick(child<FilterPill>(view, u"chipCache"_s), Qt::LeftButton);
    QTest::keyClicks(search, u"user"_s);
    // Both conditions have to hold: "user" matches List Recent Users, but that one is not in the
    // Cache category.
    QCOMPARE(titles(), QStringList());
    search->setText(u"CACHE"_s);
    // Found in capitals, so the search ignores case.
    QCOMPARE(titles(), QStringList {u"Flush Application Cache"_s});
    QTest::mouseClick(child<FilterPill>(view, u"chipAll"_s), Qt::LeftButton);
    // A single blank: only snippets whose title or code holds one.
    search->setText(u" "_s);
    QCOMPARE(titles().size(), 6);
    // None of these titles holds "::", so the four matches come from the code of the snippets.
    search->setText(u"::"_s);
    QCOMPARE(titles(),
             (QStringList {u"List Recent Users"_s, u"Count Pending Jobs"_s,
                           u"Database PDO Connection Test"_s, u"Flush Application Cache"_s}));

    // A click loads the code and runs nothing.
    auto *list = child<QListView>(view, u"snippetList"_s);
    // The list is still filtered by "::", so row 1 is Count Pending Jobs, whose code is expected
    // below. visualRect() is in viewport coordinates, hence the click on the viewport.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(view.codeInput(), u"return \\DB::table('jobs')->count();"_s);
    QVERIFY(!m_manager->isExecuting());
    // No run has happened in this test, so any output would mean that the click started one.
    QCOMPARE(m_manager->output(), QString());

    // Deleted by id, because a position in the filtered list is not one in the library. The
    // visible rows drop from four to three and the library from six to five.
    view.deleteSnippet(view.filteredSnippets().at(1).id);
    QCOMPARE(list->model()->rowCount(), 3);
    QCOMPARE(m_manager->snippets().size(), 5);
}

void TstTinkerConsole::saveSheet()
{
    startSites({u"alpha"_s});
    TinkerConsoleView &view = open();
    view.setCodeInput(QString());
    QTest::mouseClick(child<QPushButton>(view, u"saveSnippetButton"_s), Qt::LeftButton);
    // The same sheet serves each opening, so this pointer and those to its fields stay in use to
    // the end of the test. That is also why a draft title can outlive Cancel.
    SaveSnippetSheet *sheet = view.saveSheet();
    QTRY_VERIFY(sheet->isVisible());
    // Framed and titled wherever it shows (a sheet-type window has no frame on Wayland), and it
    // blocks the console's window alone.
    QCOMPARE(sheet->windowType(), Qt::Dialog);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    auto *title = child<QLineEdit>(*sheet, u"snippetTitle"_s);
    auto *save = child<QPushButton>(*sheet, u"confirmSave"_s);
    QCOMPARE(title->placeholderText(), u"e.g. List Active Subscribers"_s);
    QCOMPARE(child<SegmentedControl>(*sheet, u"snippetCategory"_s)->titles(),
             (QStringList {u"Eloquent"_s, u"Database"_s, u"Cache"_s, u"Config"_s, u"Custom"_s}));
    QCOMPARE(child<SegmentedControl>(*sheet, u"snippetCategory"_s)->currentTitle(), u"Custom"_s);
    QTest::keyClicks(title, u" \t "_s);
    // A title of blanks and tabs counts as empty and cannot be saved.
    QVERIFY(!save->isEnabled());

    // Cancel keeps the typed title.
    title->setText(u"  Draft"_s);
    QTest::mouseClick(child<QPushButton>(*sheet, u"cancelSave"_s), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    view.showSaveSheet();
    QCOMPARE(title->text(), u"  Draft"_s);

    title->setText(u"  Mine  "_s);
    // Index 1 is Database in the list of titles above, which the saved category has to match.
    child<SegmentedControl>(*sheet, u"snippetCategory"_s)->setCurrentIndex(1);
    QVERIFY(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    // A new snippet goes to the front of the library, before those it started with.
    const SnippetItem saved = m_manager->snippets().constFirst();
    // Stored as typed: the outer blanks are ignored when deciding whether a title is empty, but
    // not cut off. An empty code is accepted too.
    QCOMPARE(saved.title, u"  Mine  "_s);
    QCOMPARE(saved.code, QString());
    QCOMPARE(saved.category, SnippetCategory::database);
    QCOMPARE(view.filteredSnippets().constFirst().id, saved.id);

    view.showSaveSheet();
    // After a save the title starts empty, while the chosen category stays for the next snippet;
    // Cancel keeps the title as well.
    QCOMPARE(title->text(), QString());
    QCOMPARE(child<SegmentedControl>(*sheet, u"snippetCategory"_s)->currentTitle(), u"Database"_s);
}

// Creates the QApplication that the widgets need and runs the tests. The moc include has to follow
// in this source file because the Q_OBJECT class is declared here and not in a header.
QTEST_MAIN(TstTinkerConsole)
#include "tst_tinkerconsole.moc"
