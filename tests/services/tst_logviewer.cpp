// SPDX-License-Identifier: GPL-3.0-or-later
// The live log console: filter, levels, follow-newest, counts, clearing, the log file and the
// service strip, over the one shared live log.
#include "servicestack.h"
#include "viewtesthelpers.h"

#include "core/filelogger.h"
#include "core/livelog.h"
#include "core/notificationmanager.h"
#include "services/views/loglinesmodel.h"
#include "services/views/logviewer.h"
#include "services/views/servicestyle.h"
#include "ui/searchfield.h"
#include "ui/statusdot.h"
#include "ui/systemcolors.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace Qt::StringLiterals;
using Level = ServiceStyle::LineLevel;

// Drives LogViewer windows over the live log that the whole process shares, using one service
// stack started for the entire run. Lines appended to LiveLog pass through a viewer's filter into
// its cache and model, and from there to the list, the counts and the detail box. init() empties
// the live log before each test row, but service states and per-service logs stay in the shared
// manager from one test to the next. Each test builds its own viewer, so filter, Auto-scroll and
// selection start afresh.
class TstLogViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the slots in the order declared here, with init() before each test row, and
    // pairs a slot ending in _data with the test of the same name.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void filter_data();
    void filter();
    void levelDot_data();
    void levelDot();
    void countsFollowTheCache();
    void followNewest();
    void opensAtTheNewest();
    void copySelectedLines();
    void selectedLinesShownWhole();
    void clearAfterConfirmation();
    void openLogFile();
    void instancesAreIndependent();
    void statusStrip();
    void grab();

private:
    std::unique_ptr<ServiceStack> m_stack;
    // Borrowed from the stack's start(); not to be used once m_stack is reset.
    ServiceManager *m_manager = nullptr;
};

void TstLogViewer::initTestCase()
{
    m_stack = std::make_unique<ServiceStack>();
    m_manager = &m_stack->start();
}

void TstLogViewer::init()
{
    // Lines the stack logged are mirrored asynchronously; let them land before starting afresh.
    FileLogger::shared().flush();
    // Delivers the lines that flush() has queued for the live log. Clearing before this would let
    // them arrive during the test and upset exact counts such as "(0)".
    QCoreApplication::processEvents();
    LiveLog::shared().clear();
}

void TstLogViewer::cleanupTestCase()
{
    m_stack.reset();
}

void TstLogViewer::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    // Must stay the same as the lines filter() appends, since the expected results are picked from
    // this list by position.
    const QStringList all = {u"[t] Nginx error: bind"_s, u"[t] ERROR in pool"_s,
                             u"[t] dnsmasq ready"_s, u"[t]  padded"_s, u"[t] Größe ok"_s};
    QTest::newRow("empty shows all") << QString() << all;
    QTest::newRow("any letter case") << u"error"_s << all.mid(0, 2);
    QTest::newRow("capitals match lower") << u"ERROR"_s << all.mid(0, 2);
    // Two blanks come before the word in that line alone, so a trimmed filter would still find it
    // but filterText() would no longer match what was typed.
    QTest::newRow("blanks are not trimmed") << u"  padded"_s << QStringList {all.at(3)};
    // Every line has a blank after "[t]", so a filter of one blank hides nothing.
    QTest::newRow("a blank is a filter") << u" "_s << all;
    // As a pattern this would match "error"; taken literally it matches no line.
    QTest::newRow("no patterns") << u"err.r"_s << QStringList();
    // Both words are in the first line, but not next to each other.
    QTest::newRow("words are not split") << u"nginx bind"_s << QStringList();
    // Cut to "GRÖ" because the capital form spells ß as SS, which a character-by-character
    // comparison does not match.
    QTest::newRow("beyond ASCII") << u"GRÖSSE"_s.left(3) << QStringList {all.at(4)};
}

void TstLogViewer::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    LiveLog::shared().append(QStringList {u"[t] Nginx error: bind"_s, u"[t] ERROR in pool"_s,
                                          u"[t] dnsmasq ready"_s, u"[t]  padded"_s,
                                          u"[t] Größe ok"_s});
    LogViewer viewer(*m_manager);
    // Checks the model's signals and indexes on every change and reports a breach as a test
    // failure.
    QAbstractItemModelTester tester(viewer.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *field = childNamed<SearchField>(&viewer, u"filterField"_s);
    // Typed key by key, so the path from the search field to the filter is tested as well.
    QTest::keyClicks(field->lineEdit(), filter);
    QCOMPARE(viewer.filterText(), filter);
    QCOMPARE(viewer.filteredLogsCache(), shown);
    QCOMPARE(viewer.model()->lines(), shown);
}

void TstLogViewer::levelDot_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Level>("level");
    QTest::newRow("error") << u"[t] Nginx error: bind"_s << Level::error;
    QTest::newRow("Error") << u"[t] Error starting"_s << Level::error;
    // Letter case matters for levels, unlike in the filter: "error" and "Error" count, "ERROR"
    // does not.
    QTest::newRow("capitals only") << u"[t] ERROR in pool"_s << Level::none;
    // The line holds a word for each of two levels, and the error has to win.
    QTest::newRow("error wins over Starting") << u"Starting x error"_s << Level::error;
    QTest::newRow("Starting") << u"[t] Starting nginx"_s << Level::progress;
    QTest::newRow("ready") << u"[t] nginx ready"_s << Level::progress;
    QTest::newRow("Ready is not ready") << u"[t] Ready to go"_s << Level::none;
    QTest::newRow("Stopping") << u"[t] Stopping dnsmasq"_s << Level::stopping;
    QTest::newRow("plain") << u"[t] something"_s << Level::none;
    // A desktop without a notification service: a notice, whatever its title and reason say.
    const QString unshown = NotificationManager::undeliveredLine(
        u"Calvora Error"_s,
        u"org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was "
        "not provided by any .service files"_s);
    // The title and the reason both contain "Error", yet the line is no error. The stamp in front
    // shows that it is recognised away from the start of the line too.
    QTest::newRow("notification not shown")
        << u"[2024-05-01 10:00:00.000] "_s + unshown << Level::none;
    QTest::newRow("notification not shown, no stamp") << unshown << Level::none;
    // The counterpart: mentioning a notification does not hide a real error.
    QTest::newRow("an error about notifications")
        << u"[t] Error: Notification \"x\" could not be built"_s << Level::error;
}

void TstLogViewer::levelDot()
{
    QFETCH(QString, line);
    QFETCH(Level, level);
    // Checks the classifier by itself first, then the same level as the model hands it to the
    // list.
    QCOMPARE(ServiceStyle::lineLevel(line), level);
    LiveLog::shared().append(line);
    LogViewer viewer(*m_manager);
    QCOMPARE(viewer.model()->index(0).data(LogLinesModel::LevelRole).toInt(), int(level));
}

void TstLogViewer::countsFollowTheCache()
{
    LogViewer viewer(*m_manager);
    QAbstractItemModelTester tester(viewer.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(labelText(&viewer, u"titleCountLabel"_s), u"(0)"_s);
    QCOMPARE(labelText(&viewer, u"entriesLabel"_s), u"0 entries"_s);

    // Equal lines are separate rows; the count shows what the filter lets through.
    LiveLog::shared().append(QStringList {u"same"_s, u"same"_s, u"other"_s});
    QCOMPARE(viewer.model()->rowCount(), 3);
    // Matches two of the three rows whatever the letter case, so both labels must show the
    // filtered number, not the total.
    viewer.setFilterText(u"SAME"_s);
    QCOMPARE(labelText(&viewer, u"titleCountLabel"_s), u"(2)"_s);
    QCOMPARE(labelText(&viewer, u"entriesLabel"_s), u"2 entries"_s);
    viewer.setFilterText(QString());

    // The append that reaches 501 lines drops the oldest 100.
    QStringList many;
    // Adds 497 lines, 3 to 499, to the three already there. That makes exactly 500, which must not
    // yet drop anything.
    for (int i = 3; i < 500; ++i)
        many.append(u"line %1"_s.arg(i));
    LiveLog::shared().append(many);
    QCOMPARE(labelText(&viewer, u"entriesLabel"_s), u"500 entries"_s);
    LiveLog::shared().append(u"line 500"_s);
    QCOMPARE(labelText(&viewer, u"titleCountLabel"_s), u"(401)"_s);
    QCOMPARE(viewer.model()->lines().first(), u"line 100"_s);
    QCOMPARE(viewer.model()->lines().last(), u"line 500"_s);
}

void TstLogViewer::followNewest()
{
    LogViewer viewer(*m_manager);
    viewer.resize(700, 400);
    viewer.show();
    // The list is laid out, and its scroll range known, only once the window is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto *list = childNamed<QListView>(&viewer, u"logList"_s);
    QScrollBar *bar = list->verticalScrollBar();
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(u"line %1"_s.arg(i));
    LiveLog::shared().append(lines);
    // Waits for a real range first; while the maximum is 0, the comparison below would hold
    // without any scrolling.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Typing in the filter never scrolls.
    bar->setValue(10);
    // Leaves 111 of the 200 rows (1, 10 to 19 and 100 to 199), enough for position 10 to stay
    // within the range.
    viewer.setFilterText(u"line 1"_s);
    QCOMPARE(bar->value(), 10);
    // A new line scrolls to the end even when the filter hides it.
    LiveLog::shared().append(u"hidden"_s);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // With the switch off the position stays.
    QTest::mouseClick(childNamed<QCheckBox>(&viewer, u"autoScrollToggle"_s), Qt::LeftButton);
    QVERIFY(!viewer.autoScroll());
    bar->setValue(5);
    // This line passes the filter, so the list does grow while the position has to stay.
    LiveLog::shared().append(u"line 1 more"_s);
    // Gives a scroll that was queued the chance to happen before the position is checked.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 5);
}

// With Auto-scroll ticked, as it opens, the window opens at the newest lines, not the oldest.
void TstLogViewer::opensAtTheNewest()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(u"line %1"_s.arg(i));
    // Appended before the viewer exists, so no new line arrives later to trigger the scrolling.
    LiveLog::shared().append(lines);
    LogViewer viewer(*m_manager);
    QTRY_COMPARE(viewer.model()->lines().size(), 200);
    QVERIFY(viewer.autoScroll());
    viewer.resize(700, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto *list = childNamed<QListView>(&viewer, u"logList"_s);
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
    // The scroll bar at its end is not enough: the last row must really lie within the visible
    // area.
    QVERIFY(list->viewport()->rect().contains(list->visualRect(last).center()));
}

void TstLogViewer::copySelectedLines()
{
    LiveLog::shared().append(QStringList {u"first"_s, u"second"_s, u"third"_s});
    LogViewer viewer(*m_manager);
    viewer.show();
    auto *list = childNamed<QListView>(&viewer, u"logList"_s);
    list->selectionModel()->select(viewer.model()->index(2), QItemSelectionModel::Select);
    // Picked from the bottom up, with a gap at row 1, so the copied text shows both the ordering
    // and that unselected lines are left out.
    list->selectionModel()->select(viewer.model()->index(0), QItemSelectionModel::Select);
    QTest::keySequence(list, QKeySequence::Copy);
    // In the list's order, whatever order they were picked in.
    QCOMPARE(QGuiApplication::clipboard()->text(), u"first\nthird"_s);
}

void TstLogViewer::selectedLinesShownWhole()
{
    // Far wider than the window: the row cuts it, the detail below the list must not.
    QString longLine = u"[t] Nginx error: "_s;
    for (int i = 0; longLine.size() < 900; ++i)
        longLine += u"/srv/sites/shop/storage/logs/part%1.log "_s.arg(i);
    longLine += u"END"_s;
    LiveLog::shared().append(QStringList {u"short"_s, longLine, u"last"_s});
    LogViewer viewer(*m_manager);
    viewer.resize(700, 420);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto *list = childNamed<QListView>(&viewer, u"logList"_s);
    auto *detail = childNamed<QPlainTextEdit>(&viewer, u"lineDetail"_s);
    // With nothing selected the detail takes no room.
    QVERIFY(!detail->isVisible());

    // A click on the row shows its whole text, wrapped to the window's width.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(viewer.model()->index(1)).center());
    QTRY_VERIFY(detail->isVisible());
    QCOMPARE(detail->toPlainText(), longLine);
    // The detail must fit inside the window, not run past its lower edge.
    QVERIFY(detail->geometry().bottom() < viewer.height());
    // A range of zero means there is nothing to scroll to sideways.
    QCOMPARE(detail->horizontalScrollBar()->maximum(), 0);
    // One block means the log line is still a single paragraph; several layout lines within it
    // mean that it was wrapped, not split.
    QVERIFY2(detail->document()->blockCount() == 1
                 && detail->document()->firstBlock().layout()->lineCount() > 1,
             "the line is not wrapped");
    // Its end is there to be read: at the bottom of the detail's scroll range.
    detail->verticalScrollBar()->setValue(detail->verticalScrollBar()->maximum());
    // cursorRect() answers in viewport coordinates for the current scroll position, so the detail
    // has to be scrolled to its end before this.
    const QRect end = detail->cursorRect([&] {
        QTextCursor cursor(detail->document());
        cursor.movePosition(QTextCursor::End);
        return cursor;
    }());
    QVERIFY(detail->viewport()->rect().contains(end.center()));

    // New lines keep what is shown; several selected lines show in the list's order.
    LiveLog::shared().append(u"newer"_s);
    QCOMPARE(detail->toPlainText(), longLine);
    // Adds row 2 to the row already selected; "newer" came in as row 3 and stays out.
    list->selectionModel()->select(viewer.model()->index(2), QItemSelectionModel::Select);
    QCOMPARE(detail->toPlainText(), longLine + u"\nlast"_s);

    // Nothing selected, nothing shown: after a filter and after clearing the choice.
    viewer.setFilterText(u"last"_s);
    QTRY_VERIFY(!detail->isVisible());
    viewer.setFilterText(QString());
    list->selectionModel()->select(viewer.model()->index(0), QItemSelectionModel::ClearAndSelect);
    QTRY_VERIFY(detail->isVisible());
    QCOMPARE(detail->toPlainText(), u"short"_s);
    list->clearSelection();
    QTRY_VERIFY(!detail->isVisible());
}

void TstLogViewer::clearAfterConfirmation()
{
    LogViewer viewer(*m_manager);
    int asked = 0;
    bool answer = false;
    // Stands in for the question to the user. It captures by reference, so changing answer later
    // changes the reply, and asked counts how often the question came up.
    viewer.setClearConfirmation([&](QWidget *) {
        ++asked;
        return answer;
    });
    auto *clear = childNamed<QPushButton>(&viewer, u"clearButton"_s);
    // Enabled with nothing to clear; asking then changes nothing.
    QVERIFY(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(asked, 1);

    LiveLog::shared().append(QStringList {u"keep me"_s, u"another"_s});
    // Goes to the service's own log as well, which clearing the live log must leave alone.
    m_manager->log(u"recovery line"_s, ServiceManager::nginxName);
    viewer.setFilterText(u"keep"_s);
    QTest::mouseClick(clear, Qt::LeftButton); // cancelled
    QCOMPARE(asked, 2);
    // Lets the mirrored recovery line land now; arriving after the clear below, it would make the
    // live log non-empty again.
    FileLogger::shared().flush();
    QCoreApplication::processEvents();
    QVERIFY(LiveLog::shared().messages().contains(u"keep me"_s));

    answer = true;
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(LiveLog::shared().messages().isEmpty());
    QCOMPARE(viewer.model()->rowCount(), 0);
    // Clearing removes the lines but keeps the filter, which then applies to whatever arrives
    // next.
    QCOMPARE(viewer.filterText(), u"keep"_s);
    QCOMPARE(m_manager->serviceLog(ServiceManager::nginxName).last(), u"recovery line"_s);
    // Later matching lines show again.
    LiveLog::shared().append(u"keep this too"_s);
    QCOMPARE(viewer.filteredLogsCache(), QStringList {u"keep this too"_s});
}

void TstLogViewer::openLogFile()
{
    LogViewer viewer(*m_manager);
    int opened = 0;
    // Replaces the real opening of the file, so the test only counts the clicks that get through.
    viewer.setLogFileOpener([&] { ++opened; });
    QTest::mouseClick(childNamed<QPushButton>(&viewer, u"openLogFileButton"_s), Qt::LeftButton);
    QCOMPARE(opened, 1);
}

void TstLogViewer::instancesAreIndependent()
{
    LiveLog::shared().append(QStringList {u"alpha"_s, u"beta"_s});
    LogViewer first(*m_manager);
    LogViewer second(*m_manager);
    first.setFilterText(u"alpha"_s);
    // Filter and Auto-scroll belong to one window; the other must keep all its lines and its own
    // switch.
    first.setAutoScroll(false);
    QCOMPARE(first.filteredLogsCache().size(), 1);
    QCOMPARE(second.filteredLogsCache().size(), 2);
    QVERIFY(second.autoScroll());
    second.setClearConfirmation([](QWidget *) { return true; });
    QTest::mouseClick(childNamed<QPushButton>(&second, u"clearButton"_s), Qt::LeftButton);
    // The lines are shared, so clearing in the second window empties the first one too, while its
    // filter text stays.
    QVERIFY(first.filteredLogsCache().isEmpty());
    QCOMPARE(first.filterText(), u"alpha"_s);
}

void TstLogViewer::statusStrip()
{
    LogViewer viewer(*m_manager);
    QStringList names;
    for (const ServiceInfo &info : m_manager->services()) {
        // The items are found by the service's key, while the label inside carries the readable
        // name compared below.
        auto *item = childNamed<QWidget>(&viewer, u"strip_"_s + info.name);
        QVERIFY(item);
        names.append(item->findChild<QLabel *>()->text());
    }
    // Named as a reader knows them, not by their keys.
    QCOMPARE(names,
             (QStringList {u"Nginx"_s, u"Dnsmasq"_s, u"PHP-FPM"_s, u"Mail Catcher"_s,
                           u"Dump Server"_s, u"Webhook Receiver"_s}));
    auto *dot = childNamed<QWidget>(&viewer, u"strip_Dnsmasq"_s)->findChild<StatusDot *>();
    QVERIFY(!dot->isPulsing());
    const QList<std::pair<ServiceState, SystemColor>> states = {
        {ServiceState::running, SystemColor::green},
        {ServiceState::error, SystemColor::red},
        {ServiceState::unknown, SystemColor::orange},
    };
    for (const auto &[state, color] : states) {
        // Sets the state directly in the manager, without a service running, and expects the dot
        // to follow at once.
        m_manager->updateService(ServiceManager::dnsmasqName, state);
        QCOMPARE(dot->color(), SystemColors::color(color, viewer.palette()));
    }
    // Also puts the shared manager back to stopped, so the last state tried does not carry over
    // into later tests.
    m_manager->updateService(ServiceManager::dnsmasqName, ServiceState::stopped);
    QCOMPARE(dot->property("state").toString(), ServiceStates::rawValue(ServiceState::stopped));
}

// Renders the window with sample content to a picture. It checks only that the grab succeeds, not
// how the result looks.
void TstLogViewer::grab()
{
    // The lines cover progress, error, stopping and none, so every kind of dot from the levelDot()
    // table is in the picture.
    LiveLog::shared().append(QStringList {
        u"[2026-01-01 10:00:00.000] Starting Calvora services"_s,
        u"[2026-01-01 10:00:00.200] nginx ready on 127.0.0.1:8080"_s,
        u"[2026-01-01 10:00:00.300] PHP-FPM 8.2 error: socket busy"_s,
        u"[2026-01-01 10:00:00.400] Stopping dnsmasq"_s,
        u"[2026-01-01 10:00:00.500] a plain line"_s,
    });
    m_manager->updateService(ServiceManager::nginxName, ServiceState::running);
    m_manager->updateService(ServiceManager::phpFpmName, ServiceState::error, u"x"_s);
    LogViewer viewer(*m_manager);
    viewer.resize(760, 420);
    QVERIFY(grabToBuildFolder(viewer, u"logviewer.png"_s));
}

// Widgets and the clipboard need a full GUI application, which this macro sets up.
QTEST_MAIN(TstLogViewer)
#include "tst_logviewer.moc"
