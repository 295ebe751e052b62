// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces around the windows: the automatic start's conditions, windows by id, and the one
// running instance that takes the links of a second launch.
#include "testenvironment.h"
#include "waiting.h"

#include "app/automaticstart.h"
#include "app/desktopintegration.h"
#include "app/firstframe.h"
#include "app/singleinstance.h"
#include "app/windowregistry.h"
#include "core/configstore.h"
#include "platform/userdefaults.h"

#include <QBackingStore>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Turns the event loop until a timer of `delay` milliseconds started now has fired: by then every
// timer of that delay started earlier has fired too.
bool earlierTimersFired(int delay)
{
    const auto fired = std::make_shared<bool>(false);
    QTimer::singleShot(delay, QCoreApplication::instance(), [fired] { *fired = true; });
    return Waiting::until([fired] { return *fired; });
}

} // namespace

class TestShellParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void automaticStartConditions_data();
    void automaticStartConditions();
    void automaticStartRunsOnceOnTheMainThread();
    void whatWaitsForTheFirstFrameRunsInTheOrderAsked();
    void firstFrameDrawsIntoMemoryMadeBeforeIt();
    void windowOpensOnceAndIsRaised();
    void closedWindowIsBuiltAfresh();
    void windowKeepsItsPlaceBetweenRuns_data();
    void windowKeepsItsPlaceBetweenRuns();
    void windowStaysWithinTheScreen_data();
    void windowStaysWithinTheScreen();
    void windowGrowsWithItsContentWithinTheScreen();
    void escapeClosesAToolWindow();
    void secondLaunchHandsOverItsLinks();
    void staleSocketIsReplaced();
    void socketIsClosedToOtherUsers_data();
    void socketIsClosedToOtherUsers();
    void closedInstanceLetsTheNextOneRun();
    void oversizedMessageIsDropped();
    void desktopEntryDeclaresTheScheme();
};

void TestShellParts::automaticStartConditions_data()
{
    QTest::addColumn<bool>("harnessVariable");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<bool>("scheduled");

    QTest::newRow("all three hold") << false << true << true << true;
    QTest::newRow("first launch") << false << true << false << false;
    QTest::newRow("automatic start off") << false << false << true << false;
    QTest::newRow("under the test harness") << true << true << true << false;
}

void TestShellParts::automaticStartConditions()
{
    QFETCH(bool, harnessVariable);
    QFETCH(bool, autoStart);
    QFETCH(bool, onboarded);
    QFETCH(bool, scheduled);

    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.conf"_s));
    if (onboarded)
        defaults.setValue(AutomaticStart::onboardingKey, true);
    AppConfig config = app.store().config();
    config.autoStart = autoStart;
    app.store().setConfig(config);

    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, u"/nonexistent"_s);
    if (harnessVariable)
        environment.insert(AutomaticStart::harnessVariable, QString()); // empty still counts

    int started = 0;
    QCOMPARE(AutomaticStart::scheduleIfDue(
                 environment, defaults, app.store(), [&] { ++started; }, 10),
             scheduled);
    QVERIFY(earlierTimersFired(10));
    QCOMPARE(started, scheduled ? 1 : 0);
}

void TestShellParts::automaticStartRunsOnceOnTheMainThread()
{
    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.conf"_s));
    defaults.setValue(AutomaticStart::onboardingKey, true);
    QProcessEnvironment environment;

    int started = 0;
    QThread *thread = nullptr;
    QVERIFY(AutomaticStart::scheduleIfDue(environment, defaults, app.store(), [&] {
        ++started;
        thread = QThread::currentThread();
    }));
    // Scheduling returns before the start: nothing has run yet.
    QCOMPARE(started, 0);
    QVERIFY(earlierTimersFired(AutomaticStart::delayMs));
    QCOMPARE(started, 1);
    QCOMPARE(thread, QThread::currentThread());
}

// The start-up report is asked for as the window opens, the work the frame goes before only
// after: the report must not wait for that work, and each runs once.
void TestShellParts::whatWaitsForTheFirstFrameRunsInTheOrderAsked()
{
    QWidget window;
    window.resize(200, 100);
    QStringList ran;
    for (const QString &name : {u"report"_s, u"deferred work"_s, u"tray"_s})
        FirstFrame::whenDrawn(&window, [&ran, name] { ran << name; });
    QVERIFY(ran.isEmpty());
    window.show();
    QTRY_COMPARE(ran, QStringList({u"report"_s, u"deferred work"_s, u"tray"_s}));

    // Asked after the first frame, it waits for the next one.
    FirstFrame::whenDrawn(&window, [&ran] { ran << u"later"_s; });
    window.repaint();
    QTRY_COMPARE(ran.size(), 4);
    QCOMPARE(ran.last(), u"later"_s);
    window.repaint();
    QVERIFY(earlierTimersFired(0));
    QCOMPARE(ran.size(), 4);
}

// The memory of a window's first frame is made before that frame: its pages are present before
// anything is drawn, and the frame is drawn into that memory rather than into a store made anew.
void TestShellParts::firstFrameDrawsIntoMemoryMadeBeforeIt()
{
    QWidget window;
    window.resize(1200, 800);
    bool drawn = false;
    FirstFrame::whenDrawn(&window, [&drawn] { drawn = true; });
    window.show();
    FirstFrame::prepareMemory(&window);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    QVERIFY(!drawn);

    QBackingStore *const store = window.backingStore();
    QCOMPARE(store->size(), window.size());
    QCOMPARE(store->paintDevice()->devType(), int(QInternal::Image));
    const auto *const image = static_cast<const QImage *>(store->paintDevice());
    const uchar *const bits = image->constBits();
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(bits) & ~(pageSize - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(bits) + image->sizeInBytes();
    std::vector<unsigned char> present((to - from + pageSize - 1) / pageSize);
    QCOMPARE(::mincore(reinterpret_cast<void *>(from), to - from, present.data()), 0);
    QVERIFY(std::all_of(present.cbegin(), present.cend(), [](unsigned char page) { return page & 1; }));

    QTRY_VERIFY(drawn);
    QCOMPARE(static_cast<const QImage *>(store->paintDevice())->constBits(), bits);
}

void TestShellParts::windowOpensOnceAndIsRaised()
{
    WindowRegistry registry;
    int built = 0;
    registry.registerWindow({u"logs"_s, u"Logs"_s, QSize(700, 400), [&] {
                                 ++built;
                                 return new QLabel(u"log lines"_s);
                             }});
    QVERIFY(!registry.open(u"mailbox"_s));
    QVERIFY(registry.open(u"logs"_s));
    QWidget *first = registry.window(u"logs"_s);
    QVERIFY(first);
    QCOMPARE(first->windowTitle(), u"Logs"_s);
    QCOMPARE(first->size(), QSize(700, 400));
    QVERIFY(first->isVisible());

    first->showMinimized();
    QVERIFY(registry.open(u"logs"_s));
    QCOMPARE(built, 1);
    QCOMPARE(registry.window(u"logs"_s), first);
    QVERIFY(!first->isMinimized());
    QVERIFY(first->isVisible());
}

void TestShellParts::closedWindowIsBuiltAfresh()
{
    WindowRegistry registry;
    int built = 0;
    registry.registerWindow({u"sites"_s, u"Sites"_s, QSize(), [&] {
                                 ++built;
                                 return new QLabel(u"sites"_s);
                             }});
    QVERIFY(registry.open(u"sites"_s));
    QPointer<QWidget> first = registry.window(u"sites"_s);
    first->close();
    QTRY_VERIFY(first.isNull()); // closing discards the window and its view state
    QVERIFY(!registry.window(u"sites"_s));
    QVERIFY(registry.open(u"sites"_s));
    QCOMPARE(built, 2);
}

void TestShellParts::windowKeepsItsPlaceBetweenRuns_data()
{
    QTest::addColumn<QPoint>("movedTo");
    QTest::addColumn<QSize>("resized");
    QTest::addColumn<bool>("kept"); // else it must come back wholly on the screen

    QTest::newRow("on the screen") << QPoint(60, 50) << QSize(420, 260) << true;
    // As after the screen it was on was unplugged, or a larger one was swapped for this one.
    QTest::newRow("off every screen") << QPoint(-5000, 4000) << QSize(420, 260) << false;
    QTest::newRow("partly off the screen") << QPoint(-300, 500) << QSize(420, 260) << false;
    QTest::newRow("larger than the screen") << QPoint(10, 10) << QSize(3000, 2000) << false;
}

void TestShellParts::windowKeepsItsPlaceBetweenRuns()
{
    QFETCH(QPoint, movedTo);
    QFETCH(QSize, resized);
    QFETCH(bool, kept);

    QTemporaryDir home;
    const QString file = home.filePath(u"Calvora.conf"_s);
    const WindowRegistry::WindowSpec spec {u"logs"_s, u"Logs"_s, QSize(500, 300), [] {
                                               return new QLabel(u"log lines"_s);
                                           }};
    // One run of the application: its own registry, reading the same stored defaults.
    const auto openIn = [&spec](WindowRegistry &registry, UserDefaults &defaults) {
        registry.keepPlacesIn(&defaults);
        registry.registerWindow(spec);
        return registry.open(spec.id) ? registry.window(spec.id) : nullptr;
    };
    {
        UserDefaults defaults(file);
        WindowRegistry run;
        QWidget *window = openIn(run, defaults);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->resize(resized);
        window->move(movedTo);
        window->close();
    }

    UserDefaults defaults(file);
    WindowRegistry next;
    QWidget *window = openIn(next, defaults);
    QVERIFY(window);
    const QRect screen = window->screen()->availableGeometry();
    if (kept) {
        QCOMPARE(window->size(), resized);
        QCOMPARE(window->pos(), movedTo);
    } else {
        QVERIFY2(screen.contains(window->frameGeometry()),
                 qPrintable(u"placed at %1,%2"_s.arg(window->x()).arg(window->y())));
    }
}

namespace {

// A window whose content needs at least `least`, as a page at a large font does.
QWidget *contentNeeding(const QSize &least, QWidget **inner = nullptr)
{
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    auto *content = new QLabel(u"content"_s);
    content->setMinimumSize(least);
    layout->addWidget(content);
    if (inner)
        *inner = content;
    return window;
}

} // namespace

void TestShellParts::windowStaysWithinTheScreen_data()
{
    QTest::addColumn<QSize>("defaultSize"); // empty: the content's own size
    QTest::addColumn<QSize>("needed"); // by the content, as a share of the screen in per mille
    QTest::addColumn<QSize>("designed"); // the window's own minimum, likewise; empty: none

    QTest::newRow("default size taller than the screen")
        << QSize(400, 5000) << QSize(100, 100) << QSize();
    QTest::newRow("content wider than the screen") << QSize() << QSize(1300, 500) << QSize();
    QTest::newRow("content larger than a default size")
        << QSize(300, 200) << QSize(1100, 1100) << QSize();
    QTest::newRow("own minimum larger than the screen")
        << QSize(300, 200) << QSize(100, 100) << QSize(1200, 1050);
}

void TestShellParts::windowStaysWithinTheScreen()
{
    QFETCH(QSize, defaultSize);
    QFETCH(QSize, needed);
    QFETCH(QSize, designed);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto share = [&area](QSize perMille) {
        return QSize(area.width() * perMille.width() / 1000,
                     area.height() * perMille.height() / 1000);
    };
    WindowRegistry registry;
    registry.registerWindow({u"logs"_s, u"Logs"_s, defaultSize, [&] {
                                 QWidget *window = contentNeeding(share(needed));
                                 if (designed.isValid())
                                     window->setMinimumSize(share(designed));
                                 return window;
                             }});
    QVERIFY(registry.open(u"logs"_s));
    QWidget *window = registry.window(u"logs"_s);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSize margins = window->frameGeometry().size() - window->size();
    QTRY_VERIFY2(area.contains(window->frameGeometry()),
                 qPrintable(u"%1×%2 at %3,%4"_s.arg(window->width())
                                .arg(window->height())
                                .arg(window->x())
                                .arg(window->y())));
    const QSize least = window->minimumSize() + margins;
    QVERIFY(least.width() <= area.width() && least.height() <= area.height());
    // What fits is still asked for.
    const QSize fits = share(needed).boundedTo(area.size() - margins);
    QVERIFY(window->minimumWidth() >= fits.width());
    window->close();
}

void TestShellParts::windowGrowsWithItsContentWithinTheScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    WindowRegistry registry;
    QWidget *content = nullptr;
    registry.registerWindow({u"settings"_s, u"Settings"_s, QSize(), [&] {
                                 return contentNeeding(area.size() / 3, &content);
                             }});
    QVERIFY(registry.open(u"settings"_s));
    QWidget *window = registry.window(u"settings"_s);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSize opened = window->size();

    // Another tab that needs more room than the screen has: the window grows to the screen.
    content->setMinimumSize(area.width() * 2, area.height() / 3);
    QTRY_VERIFY(window->width() > opened.width());
    QTRY_VERIFY(area.contains(window->frameGeometry()));
    QVERIFY(window->minimumWidth() <= area.width());
    window->close();
}

void TestShellParts::escapeClosesAToolWindow()
{
    WindowRegistry registry;
    QPointer<QLineEdit> field;
    for (const QString &id : {u"main"_s, u"logs"_s}) {
        registry.registerWindow({id, id, QSize(300, 200), [&field] {
                                     auto *window = new QWidget;
                                     auto *layout = new QVBoxLayout(window);
                                     field = new QLineEdit;
                                     layout->addWidget(field);
                                     return window;
                                 }});
    }
    registry.keepOpenOnEscape(u"main"_s);

    QVERIFY(registry.open(u"main"_s));
    QPointer<QWidget> main = registry.window(u"main"_s);
    QVERIFY(QTest::qWaitForWindowActive(main));
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(main->isVisible());

    QVERIFY(registry.open(u"logs"_s));
    QPointer<QWidget> logs = registry.window(u"logs"_s);
    QVERIFY(QTest::qWaitForWindowActive(logs));
    // A key with a modifier is a shortcut of its own.
    QTest::keyClick(field, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(logs->isVisible());
    QTest::keyClick(field, Qt::Key_Escape);
    QTRY_VERIFY(logs.isNull());
    QVERIFY(main);
    main->close();
}

void TestShellParts::secondLaunchHandsOverItsLinks()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"calvora.sock"_s);
    SingleInstance running(path);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    // The second launch blocks while it writes, as a second process would; the first answers
    // from its event loop, so the sender runs on a thread of its own here.
    bool handedOver = false;
    QThread *sender = QThread::create([&] {
        SingleInstance second(path);
        handedOver = second.sendToRunningInstance(
            {u"calvora://open?site=blog"_s, u"calvora://section?name=Logs"_s});
    });
    sender->start();
    QTRY_COMPARE(received.size(), 2);
    QVERIFY(sender->wait(5000));
    delete sender;
    QVERIFY(handedOver);
    QCOMPARE(received.at(0).at(0).toString(), u"calvora://open?site=blog"_s);
    QCOMPARE(received.at(1).at(0).toString(), u"calvora://section?name=Logs"_s);

    // A launch without links asks the running one to show itself.
    QThread *plain = QThread::create([&] { SingleInstance(path).sendToRunningInstance({}); });
    plain->start();
    QTRY_COMPARE(received.size(), 3);
    QVERIFY(plain->wait(5000));
    delete plain;
    QCOMPARE(received.at(2).at(0).toString(), SingleInstance::showMessage);
}

void TestShellParts::socketIsClosedToOtherUsers_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::newRow("private runtime folder") << 0700;
    QTest::newRow("folder others may enter") << 0755;
    QTest::newRow("folder anyone may write") << 0777;
}

// Connecting takes write permission on the socket and search permission on its folder: one of
// them must leave group and others out, whatever folder the socket lies in.
void TestShellParts::socketIsClosedToOtherUsers()
{
    QFETCH(int, folderMode);
    QTemporaryDir base;
    const QByteArray folder = QFile::encodeName(base.filePath(u"run"_s));
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
    const QString path = QFile::decodeName(folder) + u"/calvora.sock"_s;
    SingleInstance running(path);
    QVERIFY(running.listen());

    struct stat socketInfo {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &socketInfo), 0);
    QVERIFY(S_ISSOCK(socketInfo.st_mode));
    const bool folderClosed = (folderMode & 077) == 0;
    const bool socketClosed = (socketInfo.st_mode & 077) == 0;
    QVERIFY2(folderClosed || socketClosed,
             qPrintable(u"socket mode %1"_s.arg(socketInfo.st_mode & 0777, 0, 8)));
    // The user's own launches still reach it.
    QLocalSocket own;
    own.connectToServer(path);
    QVERIFY(own.waitForConnected(2000));
}

void TestShellParts::staleSocketIsReplaced()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"calvora.sock"_s);
    QVERIFY(!SingleInstance(path).sendToRunningInstance({}, 200)); // nobody runs yet
    {
        SingleInstance crashed(path);
        QVERIFY(crashed.listen());
    }
    // A file left where the socket was (as after a crash) does not keep the next one out.
    QFile leftover(path);
    if (!leftover.exists()) {
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    SingleInstance next(path);
    QVERIFY(next.listen());
}

void TestShellParts::closedInstanceLetsTheNextOneRun()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"calvora.sock"_s);
    SingleInstance running(path);
    QVERIFY(running.listen());
    // A relaunch after an update: the new program must not hand its start back to this one.
    running.close();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!SingleInstance(path).sendToRunningInstance({}, 200));
    SingleInstance next(path);
    QVERIFY(next.listen());
}

void TestShellParts::oversizedMessageIsDropped()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"calvora.sock"_s);
    SingleInstance running(path);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    QLocalSocket flood;
    flood.connectToServer(path);
    QVERIFY(flood.waitForConnected(2000));
    flood.write(QByteArray(SingleInstance::maximumMessageLength + 10, 'x'));
    QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.size(), 0);
}

void TestShellParts::desktopEntryDeclaresTheScheme()
{
    const QString entry = DesktopIntegration::desktopEntry(u"/opt/My Apps/Calvora"_s);
    QVERIFY(entry.contains(u"Exec=\"/opt/My Apps/Calvora\" %u\n"_s));
    QVERIFY(DesktopIntegration::desktopEntry(u"/usr/bin/Calvora"_s)
                .contains(u"\nExec=/usr/bin/Calvora %u\n"_s));
    QVERIFY(entry.contains(u"MimeType=x-scheme-handler/calvora;\n"_s));

    QTemporaryDir data;
    QVERIFY(DesktopIntegration::install(u"/usr/bin/Calvora"_s, data.path()));
    QCOMPARE(QString::fromUtf8(TestFiles::read(data.filePath(u"applications/calvora.desktop"_s))),
             DesktopIntegration::desktopEntry(u"/usr/bin/Calvora"_s));
}

QTEST_MAIN(TestShellParts)
#include "tst_shellparts.moc"
