// SPDX-License-Identifier: GPL-3.0-or-later
// The Databases section and the "services" window on the real database manager: rows, the one
// card per state, the version picker, credential copies, the reset confirmation, the Reverb
// project, the service cards and the Node.js tab.
#include "accessibletree.h"
#include "databasetestbed.h"
#include "fixtureserver.h"
#include "layoutaudit.h"
#include "testenvironment.h"

#include "core/navigation.h"
#include "databases/databasesecrets.h"
#include "databases/views/databasecard.h"
#include "databases/views/databasespaneview.h"
#include "databases/views/enginedetailview.h"
#include "databases/views/nodetab.h"
#include "databases/views/servicesview.h"
#include "ui/copybutton.h"
#include "ui/emptystateview.h"
#include "ui/plainbutton.h"
#include "waiting.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;
using Control = EngineRow::Control;
using Card = EngineDetailView::Card;

namespace {

// Looks a widget up by object name and returns the first one shown inside the parent, or null when
// there is none. Tests therefore use it both to fetch a widget and, negated, to prove that a card
// does not offer something. T narrows the search: child<QWidget> finds any widget of that name,
// child<QPushButton> a push button alone.
template<typename T>
T *child(const QWidget *parent, const QString &name)
{
    // A redraw hides the old content before it is deleted: only what is shown counts.
    const QList<T *> found = parent->findChildren<T *>(name);
    for (T *widget : found) {
        // isVisibleTo asks whether the widget would show if the parent were shown. Tests that
        // never put the pane on screen can thus still tell shown content from hidden content,
        // where isVisible would answer false for all of it.
        if (widget->isVisibleTo(parent) || widget == parent)
            return widget;
    }
    return nullptr;
}

// A missing label gives a marker text such as "<no statusPill>", so the comparison fails and names
// the label that was sought. The parent itself must not be null, because the search runs on it: a
// nested child<QWidget>() call passed in here has to find its widget.
QString labelText(const QWidget *parent, const QString &name)
{
    const QLabel *label = child<QLabel>(parent, name);
    return label ? label->text() : u"<no %1>"_s.arg(name);
}

// A button's title as the user reads it (a doubled ampersand shows as one).
QString title(const QAbstractButton *button)
{
    // Qt takes a single ampersand in a button text as a shortcut mark, so a literal one is stored
    // doubled: "Fix && Reinstall" comes back as "Fix & Reinstall". A null button gives a marker
    // text, which fails the comparison without a crash.
    return button ? button->text().replace(u"&&"_s, u"&"_s) : u"<no button>"_s;
}

// Lists the titles of the push buttons shown inside the parent, for checks that care about the
// wording and not about the object name. Buttons without text, such as those with an icon alone,
// are left out.
QStringList buttonTitles(const QWidget *parent)
{
    QStringList titles;
    for (const QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(parent) && !button->text().isEmpty())
            titles << title(button);
    }
    return titles;
}

} // namespace

// Each test runs on a test bed and a navigation state of its own, built by init() and taken down
// by cleanup(), so no server, setting or selection passes from one test to the next. The usual
// course is to place programs, discover, select a kind and then read the row or the detail card.
// Slots ending in _data supply the rows for the test of the same name.
class TstDatabaseViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rowsShowEachStateAndItsControl();
    void rowsWaitForDiscoveryAndSelect();
    void theDetailShowsOneCardPerState();
    void runningCardsOfferTheirActions();
    void aFailedStartOffersItsWaysOut();
    void resetAsksFirstAndReportsOnlySuccess();
    void installCardsFollowTheRoute();
    void thePickerChoosesWhatIsInstalled();
    void credentialsCopyTheirValuesAndHideKeys();
    void reverbCardFollowsTheProject();
    void theBrowserTabIsOfferedOnceItExists();
    void headerFitsTheLeastWidth_data();
    void headerFitsTheLeastWidth();
    void servicesWindowCardsShowOneActionEach();
    void engineCardsShareOneWidth_data();
    void engineCardsShareOneWidth();
    void servicesWindowFits_data();
    void servicesWindowFits();
    void nodeTabShowsWhatTheManagerHolds();

private:
    DatabaseManager &manager() { return m_bed->manager(); }
    DatabasesPaneView &pane();
    // These helpers check with QVERIFY, which returns from the helper and not from the test that
    // called it. After a failure here the test is marked failed but its next statements still run.
    void placeProgram(DatabaseKind kind);
    void discover();
    void startAndWait(DatabaseKind kind);
    void useAvailableRoute(const QString &name);

    std::unique_ptr<DatabaseTestbed> m_bed;
    std::unique_ptr<NavigationState> m_navigation;
    // Stays null until a test first calls pane(). The pane holds references into the bed and to
    // the navigation state, so it has to be destroyed before either of them.
    std::unique_ptr<DatabasesPaneView> m_pane;
};

// The bed is made anew with free ports, so a database already running on the developer's machine
// does not get in the way. For the same reason the tests ask manager().port() for the number they
// expect to see in a text.
void TstDatabaseViews::init()
{
    m_bed = std::make_unique<DatabaseTestbed>();
    QVERIFY(m_bed->isValid());
    m_bed->useFreePorts();
    m_navigation = std::make_unique<NavigationState>();
}

// The pane goes first because it refers to the manager and the navigation state. The variable is
// cleared here as well as in the tests: a failed check returns before the test's own qunsetenv,
// and the next test's servers would then inherit the wrong mode.
void TstDatabaseViews::cleanup()
{
    m_pane.reset();
    m_bed.reset();
    m_navigation.reset();
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
}

// Builds the pane on first use, so a test can place programs or change the configuration before
// any view exists. Later calls return the same pane. Its size is set at once, which gives the rows
// a layout even in tests that do not show it.
DatabasesPaneView &TstDatabaseViews::pane()
{
    if (!m_pane) {
        m_pane = std::make_unique<DatabasesPaneView>(DatabasesPaneView::Dependencies {
            manager(), *m_navigation, m_bed->config(), m_bed->desktop(), m_bed->presenter()});
        m_pane->resize(900, 900);
    }
    return *m_pane;
}

// Puts the fake server into the bed's program folder under the file name the manager looks for,
// for example typesense-server. A kind without such a file counts as not installed.
void TstDatabaseViews::placeProgram(DatabaseKind kind)
{
    QVERIFY(DatabaseTestbed::placeFakeServer(m_bed->bin() + u'/'
                                             + DatabaseKinds::serverProgram(kind)));
}

// Runs one discovery to its end and then redraws the pane by hand, so the checks that follow need
// not wait for the pane's own update.
void TstDatabaseViews::discover()
{
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    pane().refresh();
}

// Call this for a stopped server: toggle() works both ways and would stop a running one. The start
// is asynchronous, hence the wait for isRunning before the pane is redrawn.
void TstDatabaseViews::startAndWait(DatabaseKind kind)
{
    manager().toggle(kind);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(kind), 15000);
    pane().refresh();
}

// Gives the manager a package route whose program exists but exits with 1, so the views can offer
// an installation while nothing could really be installed. The name is what buttons show: "apt"
// becomes "Install via apt".
void TstDatabaseViews::useAvailableRoute(const QString &name)
{
    const QString program = m_bed->system(u"/usr/bin/package-manager"_s);
    QVERIFY(DatabaseTestbed::placeScript(program, "#!/bin/sh\nexit 1\n"));
    manager().setPackageRoute({name, {program}, {}, {}});
}

// Walks single rows through their states in one go, so the order matters: each part starts from
// the state the previous one left. CALVORA_FAKE_SERVER_MODE picks how a server behaves. A child
// process takes its environment at launch, so the variable is set before toggle() and removed once
// the launch has had its effect.
void TstDatabaseViews::rowsShowEachStateAndItsControl()
{
    placeProgram(DatabaseKind::typesense);
    placeProgram(DatabaseKind::meilisearch);
    placeProgram(DatabaseKind::minio);
    discover();
    // Nothing to install with: the servers that need a package manager say so.
    QCOMPARE(pane().row(DatabaseKind::mysql)->control(), Control::needsRoute);
    QCOMPARE(pane().row(DatabaseKind::mysql)->statusText(), u"Not installed"_s);
    // Without a package route Redis can still be installed while MySQL, checked above, cannot. The
    // control thus depends on the kind as well as on the route.
    QCOMPARE(pane().row(DatabaseKind::redis)->control(), Control::install);
    QCOMPARE(title(pane().row(DatabaseKind::redis)->installButton()), u"Install"_s);
    QCOMPARE(pane().row(DatabaseKind::reverb)->control(), Control::chooseProject);
    QCOMPARE(pane().row(DatabaseKind::typesense)->control(), Control::toggle);
    QCOMPARE(pane().row(DatabaseKind::typesense)->statusText(), u"Stopped"_s);

    startAndWait(DatabaseKind::typesense);
    EngineRow *typesense = pane().row(DatabaseKind::typesense);
    QCOMPARE(typesense->statusText(),
             u"Running • Port "_s + QString::number(manager().port(DatabaseKind::typesense)));
    QVERIFY(typesense->toggleSwitch()->isOn());
    // The switch asks; it moves when the manager says so.
    QTest::mouseClick(typesense->toggleSwitch(), Qt::LeftButton);
    pane().refresh();
    // The switch already reads off while the process may still be shutting down.
    QVERIFY(!typesense->toggleSwitch()->isOn());
    // Waits for the process itself to be gone and not just for isRunning to turn false, so that
    // the next press is a start from a fully stopped server.
    QTRY_VERIFY_WITH_TIMEOUT(!manager().process(DatabaseKind::typesense), 15000);

    // A screen reader's or voice control's toggle, which sends no click, asks as well. The
    // switch reads out as a checkable switch named after its server.
    QCOMPARE(typesense->toggleSwitch()->accessibleName(), u"Typesense"_s);
    QVERIFY(AccessibleTree::activate(typesense->toggleSwitch()));
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::typesense), 15000);
    pane().refresh();
    QVERIFY(typesense->toggleSwitch()->isOn());
    QVERIFY(AccessibleTree::activate(typesense->toggleSwitch()));
    QTRY_VERIFY_WITH_TIMEOUT(!manager().process(DatabaseKind::typesense), 15000);
    pane().refresh();
    QVERIFY(!typesense->toggleSwitch()->isOn());

    // Started, but not answering yet: it is not stopped.
    qputenv("CALVORA_FAKE_SERVER_MODE", "unready");
    manager().toggle(DatabaseKind::typesense);
    // In this mode isRunning stays false, so the wait has to be for the process. Having a process
    // without running is what the row calls "Starting…".
    QTRY_VERIFY_WITH_TIMEOUT(manager().process(DatabaseKind::typesense), 10000);
    pane().refresh();
    QCOMPARE(pane().row(DatabaseKind::typesense)->statusText(), u"Starting…"_s);
    QVERIFY(!manager().isRunning(DatabaseKind::typesense));
    // A toggle during the start cancels it. The row must read "Stopped" after a plain refresh,
    // without waiting for the process to end.
    manager().toggle(DatabaseKind::typesense);
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
    pane().refresh();
    QCOMPARE(pane().row(DatabaseKind::typesense)->statusText(), u"Stopped"_s);

    qputenv("CALVORA_FAKE_SERVER_MODE", "fail");
    manager().toggle(DatabaseKind::minio);
    // A failed start is known by its stored error. Only when that is there may the variable go,
    // since by then the server has read it.
    QTRY_VERIFY_WITH_TIMEOUT(manager().errorMessage(DatabaseKind::minio).has_value(), 10000);
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
    pane().refresh();
    QCOMPARE(pane().row(DatabaseKind::minio)->statusText(), u"Start failed • Tap for info"_s);

    // Starts a Meilisearch directly and not through the manager, with its data in another folder.
    // The next discovery finds it on the manager's port and has to class it as external, although
    // a Meilisearch program is installed in the bed too.
    QVERIFY(m_bed->startOwnMeilisearch(m_bed->base() + u"/elsewhere"_s));
    discover();
    QCOMPARE(pane().row(DatabaseKind::meilisearch)->control(), Control::external);
    QCOMPARE(pane().row(DatabaseKind::meilisearch)->statusText(),
             u"External • Port "_s + QString::number(manager().port(DatabaseKind::meilisearch)));

    // With a package manager every missing service offers its installation through it.
    useAvailableRoute(u"apt"_s);
    pane().refresh();
    // The route alone moves MySQL from needsRoute to install, with no new discovery. Redis keeps
    // its control but its title gains the route's name.
    QCOMPARE(pane().row(DatabaseKind::mysql)->control(), Control::install);
    QCOMPARE(title(pane().row(DatabaseKind::mysql)->installButton()), u"Install via apt"_s);
    QCOMPARE(title(pane().row(DatabaseKind::redis)->installButton()), u"Install via apt"_s);
}

// Covers how the rows follow the manager during a discovery, and how the selection travels between
// the rows, the pane and the navigation state in both directions.
void TstDatabaseViews::rowsWaitForDiscoveryAndSelect()
{
    // Showing the pane runs a discovery, which fills the rows.
    QSignalSpy discovering(&manager(), &DatabaseManager::isDiscoveringChanged);
    pane().show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane()));
    QTRY_VERIFY(!manager().isDiscovering());
    // One discovery signals twice, once when it begins and once when it ends. The count may be
    // higher if another run followed, so this is a lower bound.
    QVERIFY(discovering.count() >= 2);
    QTRY_COMPARE(pane().row(DatabaseKind::redis)->control(), Control::install);
    // Meanwhile every row shows a spinner.
    QList<Control> whileDiscovering;
    // Samples two rows at the moment a discovery begins. The signal also comes at the end of the
    // run, where the early return skips it, so one discovery adds exactly two entries.
    connect(&manager(), &DatabaseManager::isDiscoveringChanged, this, [&] {
        if (!manager().isDiscovering())
            return;
        pane().refresh();
        whileDiscovering << pane().row(DatabaseKind::redis)->control()
                         << pane().row(DatabaseKind::typesense)->control();
    });
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    // Two entries also prove that a single discovery ran; a second one would have made four.
    QCOMPARE(whileDiscovering, (QList<Control> {Control::spinner, Control::spinner}));
    // Nothing refreshes the pane by hand after this discovery, so the row has to leave its spinner
    // through the pane's own update, which may come a little later.
    QTRY_COMPARE(pane().row(DatabaseKind::redis)->control(), Control::install);

    // Neither this button nor the project button below starts anything. Both just select their
    // row, so that the detail card can explain what is missing.
    QTest::mouseClick(pane().row(DatabaseKind::mysql)->needsRouteButton(), Qt::LeftButton);
    QCOMPARE(m_navigation->selectedDatabaseKind(), DatabaseKind::mysql);
    QTest::mouseClick(pane().row(DatabaseKind::reverb)->chooseProjectButton(), Qt::LeftButton);
    QCOMPARE(pane().selectedKind(), DatabaseKind::reverb);
    QCOMPARE(m_navigation->selectedDatabaseKind(), DatabaseKind::reverb);
    QCOMPARE(pane().detail()->card(), Card::reverbProject);
    // A click anywhere on a row selects it; a change elsewhere moves the pane too.
    QTest::mouseClick(pane().row(DatabaseKind::redis), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(pane().selectedKind(), DatabaseKind::redis);
    // This change comes from outside the pane, which follows it on its own, hence the wait. The
    // selected row is marked by a border of 2 px, the others have 1 px.
    m_navigation->setSelectedDatabaseKind(DatabaseKind::minio);
    QTRY_COMPARE(pane().detail()->kind(), DatabaseKind::minio);
    QCOMPARE(pane().row(DatabaseKind::minio)->borderWidth(), 2);
    QCOMPARE(pane().row(DatabaseKind::redis)->borderWidth(), 1);
}

// Checks which card wins when several facts hold for a kind at once: not installed goes before a
// stored error, and running goes before a missing Reverb project.
void TstDatabaseViews::theDetailShowsOneCardPerState()
{
    placeProgram(DatabaseKind::typesense);
    discover();
    // Selects a kind and fetches the detail view again. The tests read pane().detail() afresh
    // after a change and do not rely on an earlier pointer.
    const auto detailOf = [this](DatabaseKind kind) {
        pane().selectKind(kind);
        return pane().detail();
    };
    EngineDetailView *detail = detailOf(DatabaseKind::redis);
    QCOMPARE(detail->card(), Card::install);
    QCOMPARE(labelText(detail, u"statusPill"_s), u"NOT INSTALLED"_s);
    QCOMPARE(labelText(detail, u"engineTitle"_s), u"Redis Engine"_s);
    QCOMPARE(labelText(detail, u"portLine"_s),
             u"Port %1 • Default Host 127.0.0.1"_s.arg(manager().port(DatabaseKind::redis)));
    // A client can connect to a running server only, so the card of a missing one must not offer
    // it.
    QVERIFY(!child<QPushButton>(detail, u"clientButton"_s));

    detail = detailOf(DatabaseKind::typesense);
    QCOMPARE(detail->card(), Card::stopped);
    QCOMPARE(labelText(detail, u"statusPill"_s), u"STOPPED"_s);
    QVERIFY(child<QPushButton>(detail, u"startServiceButton"_s));

    QTest::mouseClick(child<QPushButton>(detail, u"startServiceButton"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::typesense), 15000);
    // The whole expression is evaluated again on each try, so a detail view replaced in the
    // meantime is picked up.
    QTRY_COMPARE(pane().detail()->card(), Card::running);
    QCOMPARE(labelText(pane().detail(), u"statusPill"_s), u"RUNNING"_s);
    QCOMPARE(title(child<QPushButton>(pane().detail(), u"clientButton"_s)),
             u"Open Typesense Endpoint"_s);

    // A stored error of a kind that is not installed leaves the install card.
    manager().toggle(DatabaseKind::minio);
    detail = detailOf(DatabaseKind::minio);
    QVERIFY(manager().errorMessage(DatabaseKind::minio));
    QCOMPARE(detail->card(), Card::install);
    QCOMPARE(labelText(detail, u"statusPill"_s), u"NOT INSTALLED"_s);

    QCOMPARE(detailOf(DatabaseKind::reverb)->card(), Card::reverbProject);
    // Marks Reverb as running without any process. That is enough for the views, which read the
    // manager's state, and it spares the test a real project.
    manager().setRunning(DatabaseKind::reverb, true);
    pane().refresh();
    QCOMPARE(pane().detail()->card(), Card::running);
}

// Compares a server the manager runs, which can be stopped and opened, with one it merely
// detected, which cannot be stopped from here.
void TstDatabaseViews::runningCardsOfferTheirActions()
{
    AppConfig config = m_bed->config().config();
    config.tld = LocalDomain::parse(u"lab"_s).value();
    config.nginxPort = 8088;
    m_bed->config().setConfig(config);
    manager().setRunning(DatabaseKind::postgresql, true);
    pane().selectKind(DatabaseKind::postgresql);
    EngineDetailView *detail = pane().detail();
    QCOMPARE(detail->card(), Card::running);
    QPushButton *adminer = child<QPushButton>(detail, u"adminerButton"_s);
    QVERIFY(adminer);
    QCOMPARE(adminer->text(), u"Launch Web Adminer (db.lab)"_s);
    QTest::mouseClick(adminer, Qt::LeftButton);
    // The bed's desktop records addresses in place of opening them, so the last entry is what the
    // click asked for.
    QCOMPARE(m_bed->desktop().opened.constLast(), QUrl(u"http://db.lab:8088"_s));
    QCOMPARE(child<CopyButton>(detail, u"copySnippet"_s)->content(),
             manager().envSnippet(DatabaseKind::postgresql));
    QVERIFY(child<QPushButton>(detail, u"stopServiceButton"_s));
    // No client program is found in the bed, so the click must end in a message to the user and
    // not in silence.
    QTest::mouseClick(child<QPushButton>(detail, u"clientButton"_s), Qt::LeftButton);
    QCOMPARE(m_bed->presenter().activeToasts().constLast().title, u"Postico Not Found"_s);

    // Outside the application: no stop, the detection text and the advice.
    QVERIFY(m_bed->startOwnMeilisearch(m_bed->base() + u"/elsewhere"_s));
    discover();
    pane().selectKind(DatabaseKind::meilisearch);
    detail = pane().detail();
    QCOMPARE(detail->card(), Card::externalInstance);
    QCOMPARE(labelText(detail, u"statusPill"_s), u"RUNNING EXTERNALLY"_s);
    // The manager did not start this process, so the card must not offer to stop it.
    QVERIFY(!child<QPushButton>(detail, u"stopServiceButton"_s));
    QVERIFY(!child<QPushButton>(detail, u"adminerButton"_s));
    QVERIFY(labelText(detail, u"detectionText"_s)
                .startsWith(u"Calvora detected an active Meilisearch service running on port %1 "_s
                                .arg(manager().port(DatabaseKind::meilisearch))));
    QVERIFY(child<QWidget>(detail, u"adviceBox"_s));
}

// Runs through two failures. The first is a plain server error that a retry cures, the second a
// library that cannot be loaded, where the help offered depends on whether there is a package
// route.
void TstDatabaseViews::aFailedStartOffersItsWaysOut()
{
    placeProgram(DatabaseKind::typesense);
    qputenv("CALVORA_FAKE_SERVER_MODE", "fail");
    manager().toggle(DatabaseKind::typesense);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errorMessage(DatabaseKind::typesense).has_value(), 10000);
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
    pane().selectKind(DatabaseKind::typesense);
    EngineDetailView *detail = pane().detail();
    QCOMPARE(detail->card(), Card::startFailure);
    QCOMPARE(labelText(detail, u"statusPill"_s), u"ERROR"_s);
    QCOMPARE(labelText(detail, u"errorText"_s),
             u"fatal: typesense-server cannot open its data directory"_s);
    // The copy button must hold the same full message the card shows, so that it can be pasted
    // into a search or a report.
    QCOMPARE(child<CopyButton>(detail, u"copyErrorButton"_s)->content(),
             u"fatal: typesense-server cannot open its data directory"_s);
    QCOMPARE(title(child<QPushButton>(detail, u"reinstallButton"_s)), u"Reinstall Typesense"_s);
    // This message says nothing about a shared library, so the card for library trouble has to
    // stay away.
    QVERIFY(!child<QWidget>(detail, u"libraryIssueCard"_s));

    // Retry starts it again; with the server fixed it runs.
    QTest::mouseClick(child<QPushButton>(detail, u"retryStartButton"_s), Qt::LeftButton);
    // The mode variable is gone by now, so the process started by this click behaves normally and
    // the stored error no longer decides the card.
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::typesense), 15000);
    QTRY_COMPARE(pane().detail()->card(), Card::running);
    manager().toggle(DatabaseKind::typesense);

    // A library that cannot be loaded, and no package manager: the library card says why.
    manager().setRunning(DatabaseKind::mysql, false);
    // Asked for --help or --version the script exits with 0, so it passes as a working program.
    // With any other arguments it prints the dynamic loader's message and exits with 127, so the
    // failure shows up at the start and not during detection.
    QVERIFY(DatabaseTestbed::placeScript(
        m_bed->bin() + u"/mysqld"_s,
        "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\n[ \"$1\" = --version ] && exit 0\necho "
        "'mysqld: error while loading shared libraries: libssl.so.3: cannot open shared object "
        "file' >&2\nexit 127\n"));
    QVERIFY(DatabaseTestbed::placeScript(m_bed->system(u"/usr/sbin/mysqld"_s), "#!/bin/sh\n"));
    discover();
    manager().toggle(DatabaseKind::mysql);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errorMessage(DatabaseKind::mysql).has_value(), 15000);
    discover();
    pane().selectKind(DatabaseKind::mysql);
    detail = pane().detail();
    QCOMPARE(detail->card(), Card::startFailure);
    QVERIFY(child<QWidget>(detail, u"libraryIssueCard"_s));
    QTest::mouseClick(child<QPushButton>(detail, u"copyHomebrewCommand"_s), Qt::LeftButton);
    QCOMPARE(m_bed->desktop().clipboard, DatabaseManager::homebrewInstallCommand());
    // Pins the length of the command without repeating its text. Whoever changes the command has
    // to change this number knowingly.
    QCOMPARE(DatabaseManager::homebrewInstallCommand().size(), 95);
    QCOMPARE(m_bed->presenter().activeToasts().constLast().message,
             u"Paste and run in a terminal to install Homebrew."_s);
    QTest::mouseClick(child<QPushButton>(detail, u"openTerminalButton"_s), Qt::LeftButton);
    QCOMPARE(m_bed->desktop().launched, QStringList {u"x-terminal-emulator"_s});
    // Without Debian's alternative the user's $TERMINAL opens, else a desktop's own terminal.
    m_bed->desktop().launched.clear();
    // The desktop treats these names as not installed. The first click below finds no
    // x-terminal-emulator and takes $TERMINAL; the second, with the variable removed, also passes
    // over gnome-terminal and reaches konsole.
    m_bed->desktop().missingPrograms = {u"x-terminal-emulator"_s, u"gnome-terminal"_s};
    {
        // The developer's own value is put back at the end of the block. A null QByteArray means
        // the variable was not set, which differs from set but empty. No check stands in between,
        // so no early return can skip the restoring.
        const QByteArray saved = qgetenv("TERMINAL");
        qputenv("TERMINAL", "my-terminal");
        QTest::mouseClick(child<QPushButton>(detail, u"openTerminalButton"_s), Qt::LeftButton);
        qunsetenv("TERMINAL");
        QTest::mouseClick(child<QPushButton>(detail, u"openTerminalButton"_s), Qt::LeftButton);
        // With none at all the user is told so.
        m_bed->desktop().missingPrograms += {
            u"konsole"_s, u"xfce4-terminal"_s, u"mate-terminal"_s, u"lxterminal"_s, u"qterminal"_s,
            u"tilix"_s,   u"kitty"_s,          u"alacritty"_s,     u"xterm"_s};
        QTest::mouseClick(child<QPushButton>(detail, u"openTerminalButton"_s), Qt::LeftButton);
        if (!saved.isNull())
            qputenv("TERMINAL", saved);
    }
    // Three clicks gave two launches: my-terminal from the variable, konsole from the list, and
    // nothing for the third, which ended in the toast checked next.
    QCOMPARE(m_bed->desktop().launched, (QStringList {u"my-terminal"_s, u"konsole"_s}));
    QCOMPARE(m_bed->presenter().activeToasts().constLast().title, u"No Terminal Found"_s);
    m_bed->desktop().missingPrograms.clear();
    // With a package manager the reinstall fixes it, and no library card is shown.
    useAvailableRoute(u"apt"_s);
    pane().refresh();
    detail = pane().detail();
    QVERIFY(!child<QWidget>(detail, u"libraryIssueCard"_s));
    QCOMPARE(title(child<QPushButton>(detail, u"reinstallButton"_s)),
             u"Fix & Reinstall via apt"_s);
}

// Replaces the modal question by a function that records its texts and returns a prepared answer,
// so the test does not block on a dialog. The same reset is then asked for twice, first declined
// and then accepted.
void TstDatabaseViews::resetAsksFirstAndReportsOnlySuccess()
{
    QStringList asked;
    // The function holds this by reference, so setting it to true later changes the answer without
    // installing a new function.
    bool answer = false;
    pane().setResetConfirmation([&](QWidget *, const QString &title, const QString &message) {
        asked << title << message;
        return answer;
    });
    // Without a kind the texts must still read as whole sentences, with general words where the
    // server's name would stand.
    QCOMPARE(DatabasesPaneView::resetTitle(std::nullopt), u"Reset Database Data Directory?"_s);
    QVERIFY(DatabasesPaneView::resetMessage(std::nullopt).contains(u"this database engine"_s));

    const QString folder = m_bed->dataDirectory(DatabaseKind::redis);
    // This file is the marker for the whole test: it must survive the declined reset and be gone
    // after the accepted one.
    QVERIFY(TestFiles::write(folder + u"/dump.rdb"_s, "REDIS"));
    pane().requestDataReset(DatabaseKind::redis);
    QCOMPARE(pane().resetTargetKind(), DatabaseKind::redis);
    // Exactly two strings, a title and a message, mean that the user was asked once.
    QCOMPARE(asked, (QStringList {u"Reset Redis Data Directory?"_s,
                                  u"This will remove existing local databases in Redis and create "
                                  "a fresh data directory. Use this if your database files or "
                                  "logs are corrupted."_s}));
    // Declined: nothing starts, nothing is deleted.
    QVERIFY(QFileInfo::exists(folder + u"/dump.rdb"_s));

    answer = true;
    pane().requestDataReset(DatabaseKind::redis);
    QTRY_VERIFY(!QFileInfo::exists(folder + u"/dump.rdb"_s));
    // The folder goes before the toast: wait for the toast itself (reading the last of an empty
    // list would crash).
    const auto lastToast = [&] {
        const auto toasts = m_bed->presenter().activeToasts();
        return toasts.isEmpty() ? QString() : toasts.constLast().message;
    };
    QTRY_COMPARE(lastToast(), u"Redis data directory has been reset."_s);
    // Reading the last toast directly is fine here, since the wait above has already seen one in
    // the list.
    QCOMPARE(m_bed->presenter().activeToasts().constLast().title, u"Data Directory Reset"_s);
}

// Shows the install card first without a package route and then with one. What it offers depends
// on both the route and the kind.
void TstDatabaseViews::installCardsFollowTheRoute()
{
    discover();
    pane().selectKind(DatabaseKind::mysql);
    EngineDetailView *detail = pane().detail();
    QVERIFY(child<QWidget>(detail, u"homebrewRequiredCard"_s));
    // With nothing to install MySQL with, an install button could not do its work, so the card
    // offers the command that brings a package manager instead.
    QVERIFY(!child<QPushButton>(detail, u"installButton"_s));
    QVERIFY(buttonTitles(detail).contains(u"Copy Brew Install Command"_s));

    pane().selectKind(DatabaseKind::typesense);
    detail = pane().detail();
    QCOMPARE(title(child<QPushButton>(detail, u"installButton"_s)),
             u"Install & Configure Typesense"_s);
    pane().selectKind(DatabaseKind::redis);
    // Redis has a choice of versions even without a route. MySQL gets its choice further down,
    // once there is one.
    QVERIFY(child<QWidget>(pane().detail(), u"versionGroup"_s));

    useAvailableRoute(u"apt"_s);
    // Selecting another kind draws the card anew with the route just set, so no refresh() is
    // needed in this part.
    pane().selectKind(DatabaseKind::mariadb);
    QCOMPARE(title(child<QPushButton>(pane().detail(), u"installButton"_s)),
             u"Install via apt"_s);
    pane().selectKind(DatabaseKind::mysql);
    QVERIFY(child<QWidget>(pane().detail(), u"versionGroup"_s));
    // Typesense has no package: its installation is a download whatever the route.
    pane().selectKind(DatabaseKind::typesense);
    QCOMPARE(title(child<QPushButton>(pane().detail(), u"installButton"_s)),
             u"Install & Configure Typesense"_s);
}

// Follows a choice in the version picker through to the arguments the package manager is called
// with, and checks that the choice outlives a redraw.
void TstDatabaseViews::thePickerChoosesWhatIsInstalled()
{
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    const QString calls = m_bed->base() + u"/brew-calls.txt"_s;
    // This brew appends its arguments to a file, one line for each call, and exits with 1. The
    // test can thus read what was asked for while the installation itself fails.
    QVERIFY(DatabaseTestbed::placeScript(
        brew, "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\nexit 1\n"));
    manager().setPackageRoute({u"Homebrew"_s, {brew, u"install"_s}, {}, {}});
    pane().show();
    QTRY_VERIFY(!manager().isDiscovering());
    pane().selectKind(DatabaseKind::mysql);
    EngineDetailView *detail = pane().detail();
    QComboBox *picker = child<QComboBox>(detail, u"versionPicker"_s);
    QVERIFY(picker);
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->currentText(), u"MySQL 8.4 (Default)"_s);
    picker->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user.
    // The signal is therefore sent by hand, or the pane would not hear of the change.
    Q_EMIT picker->activated(2);
    QCOMPARE(pane().selectedFormula(DatabaseKind::mysql), u"mariadb"_s);
    // The card is drawn again from the pane's stored choice. Without that store the picker would
    // fall back to its default entry.
    pane().refresh();
    detail = pane().detail();
    QCOMPARE(child<QComboBox>(detail, u"versionPicker"_s)->currentText(), u"MariaDB 11.4"_s);
    QTest::mouseClick(child<QPushButton>(detail, u"installButton"_s), Qt::LeftButton);
    // isInstalling is also false before the installation gets going, so the stored error is needed
    // as proof that it ran and ended. The error is filed under MySQL, the selected kind, although
    // the formula chosen was mariadb.
    QTRY_VERIFY_WITH_TIMEOUT(!manager().isInstalling(DatabaseKind::mysql)
                                 && manager().errors().contains(u"MySQL"_s),
                             10000);
    // The first word comes from the route and the second from the picker. A single line shows that
    // brew was called once.
    QCOMPARE(TestFiles::read(calls), QByteArray("install mariadb\n"));
    // Another kind keeps its own choice.
    QCOMPARE(pane().selectedFormula(DatabaseKind::postgresql), u"postgresql@16"_s);
}

// Covers the copy buttons beside the credentials, the toast they raise, and the difference between
// what is shown and what is copied when the value is a key.
void TstDatabaseViews::credentialsCopyTheirValuesAndHideKeys()
{
    // A script that does nothing will do, because this server is not started here: the file's
    // presence alone makes the kind installed and its card the stopped one.
    QVERIFY(DatabaseTestbed::placeScript(m_bed->bin() + u"/postgres"_s, "#!/bin/sh\n"));
    placeProgram(DatabaseKind::typesense);
    // PostgreSQL's usual port is 5432. Using another one proves that the card shows the manager's
    // setting and not a fixed text.
    manager().setPort(DatabaseKind::postgresql, 5433);
    discover();
    pane().selectKind(DatabaseKind::postgresql);
    EngineDetailView *detail = pane().detail();
    QCOMPARE(detail->card(), Card::stopped);
    QWidget *host = child<QWidget>(detail, u"credential:Host"_s);
    QCOMPARE(labelText(host, u"credentialValue"_s), u"127.0.0.1:5433"_s);
    // Set directly, so it does not count as a write. It makes sure the value found after the click
    // was put there by the click.
    m_bed->desktop().clipboard = u"earlier"_s;
    QTest::mouseClick(child<PlainButton>(host, u"copyCredential"_s), Qt::LeftButton);
    QCOMPARE(m_bed->desktop().clipboard, u"127.0.0.1:5433"_s);
    QCOMPARE(m_bed->presenter().activeToasts().constLast().title, u"Copied"_s);
    QCOMPARE(m_bed->presenter().activeToasts().constLast().message,
             u"Host copied to clipboard."_s);
    QTest::mouseClick(child<PlainButton>(host, u"copyCredential"_s), Qt::LeftButton);
    // Copying the same value again must write again. The clipboard's content alone could not tell
    // one click from two.
    QCOMPARE(m_bed->desktop().clipboardWrites, 2);
    // The password row is there but has no copy button for this server.
    QVERIFY(!child<PlainButton>(child<QWidget>(detail, u"credential:Password"_s),
                                u"copyCredential"_s));
    QCOMPARE(child<CopyButton>(detail, u"copySnippet"_s)->content(),
             manager().envSnippet(DatabaseKind::postgresql));

    // A key is shown masked and copied whole; the snippet box masks it too.
    pane().selectKind(DatabaseKind::typesense);
    detail = pane().detail();
    // The key is read from the manager's store and not written down here. The checks below need
    // the real value both to find it in the clipboard and to prove it absent from the labels.
    const QString key = manager().secrets().typesenseApiKey();
    QWidget *apiKey = child<QWidget>(detail, u"credential:API Key"_s);
    QVERIFY(!labelText(apiKey, u"credentialValue"_s).contains(key));
    QTest::mouseClick(child<PlainButton>(apiKey, u"copyCredential"_s), Qt::LeftButton);
    QCOMPARE(m_bed->desktop().clipboard, key);
    QVERIFY(!labelText(detail, u"snippetBox"_s).contains(key));
    QVERIFY(child<CopyButton>(detail, u"copySnippet"_s)->content().contains(key));
}

// Takes a project from chosen to refused to cleared. The chosen folder is no Laravel project, so
// each card on the way has to explain what stands in the way of a start.
void TstDatabaseViews::reverbCardFollowsTheProject()
{
    // A project reached through a link: the stored choice is the resolved folder.
    QTemporaryDir projects;
    // Only the chat folder is created. The blog project exists merely as an entry in the list of
    // sites, which is enough to fill the picker.
    QVERIFY(QDir().mkpath(projects.filePath(u"real/chat"_s)));
    QVERIFY(QFile::link(projects.filePath(u"real"_s), projects.filePath(u"linked"_s)));
    const Site chat {QUuid::createUuid(),
                     u"chat"_s,
                     projects.filePath(u"linked/chat"_s),
                     PhpVersion(8, 2),
                     80,
                     false,
                     {},
                     {}};
    const Site blog {QUuid::createUuid(), u"blog"_s, projects.filePath(u"real/blog"_s), PhpVersion(8, 2),
                     80, false, {}, {}};
    // The first hook supplies the list of sites; the others stay empty because nothing in this
    // test needs them. Blog comes first, so after the placeholder at index 0, blog is entry 1 and
    // chat is entry 2.
    manager().setProjectHooks({[chat, blog] { return QList<Site> {blog, chat}; }, {}, {}, {}});
    pane().selectKind(DatabaseKind::reverb);
    EngineDetailView *detail = pane().detail();
    QComboBox *picker = child<QComboBox>(detail, u"reverbProjectPicker"_s);
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(0), u"Choose a project…"_s);
    QCOMPARE(picker->itemText(1), u"blog.test"_s);
    QVERIFY(labelText(child<QWidget>(detail, u"reverbIssue"_s), u"symbolTextLabel"_s)
                .startsWith(u"Choose a Laravel project for Reverb."_s));
    QVERIFY(!child<QPushButton>(detail, u"startReverbButton"_s));

    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    // The site's path runs through "linked", but the stored one must run through "real". This way
    // the same folder is recognised whichever path led to it.
    QCOMPARE(manager().reverbSitePath(), QFileInfo(chat.path).canonicalFilePath());
    pane().refresh();
    detail = pane().detail();
    // The picker has to find chat again although the stored path is spelled differently from the
    // site's own, so the comparison cannot be one of plain strings.
    QCOMPARE(child<QComboBox>(detail, u"reverbProjectPicker"_s)->currentText(), u"chat.test"_s);
    QCOMPARE(labelText(child<QWidget>(detail, u"reverbIssue"_s), u"symbolTextLabel"_s),
             u"chat is not a Laravel project (artisan was not found)."_s);
    // Not a Laravel project, and no Reverb either: the install button is offered.
    QVERIFY(child<QPushButton>(detail, u"installReverbButton"_s));
    // The project provides no keys, so the port is all the snippet can hold.
    QCOMPARE(labelText(detail, u"snippetBox"_s),
             u"REVERB_SERVER_PORT="_s + QString::number(manager().port(DatabaseKind::reverb)));

    // Pressing it stores the same text as an error, which is not shown twice.
    QTest::mouseClick(child<QPushButton>(detail, u"installReverbButton"_s), Qt::LeftButton);
    QCOMPARE(manager().errors().value(u"Reverb"_s),
             u"chat is not a Laravel project (artisan was not found)."_s);
    pane().refresh();
    // The card already gives this text as the reason Reverb cannot start. Showing the stored error
    // as well would repeat the same sentence.
    QVERIFY(!child<QWidget>(pane().detail(), u"reverbError"_s));

    picker = child<QComboBox>(pane().detail(), u"reverbProjectPicker"_s);
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    // The placeholder entry means no project. Choosing it must also remove the stored setting, so
    // that the old project does not come back at the next start.
    QCOMPARE(manager().reverbSitePath(), std::nullopt);
    QVERIFY(!m_bed->defaults().contains(u"calvora.reverbSitePath"_s));
}

// The browser tab depends on a function given to the pane's constructor. Without it the tab is not
// offered and cannot be reached from code; with it the content is built on first use and kept.
void TstDatabaseViews::theBrowserTabIsOfferedOnceItExists()
{
    QVERIFY(!pane().offersBrowser());
    // Asking for a tab that is not offered is ignored, and the pane stays on the services.
    pane().setInnerTab(DatabasesPaneView::InnerTab::browser);
    QCOMPARE(pane().innerTab(), DatabasesPaneView::InnerTab::services);

    // Counts how often the content is built. It must be 0 while the tab is merely offered, and 1
    // after several changes back and forth.
    int built = 0;
    DatabasesPaneView withBrowser({manager(), *m_navigation, m_bed->config(), m_bed->desktop(),
                                   m_bed->presenter()},
                                  [&built]() -> QWidget * {
                                      ++built;
                                      auto *browser = new QLabel(u"browser"_s);
                                      browser->setObjectName(u"sqliteBrowser"_s);
                                      return browser;
                                  });
    QVERIFY(withBrowser.offersBrowser());
    QCOMPARE(built, 0);
    QTest::mouseClick(child<QPushButton>(&withBrowser, u"browserTab"_s), Qt::LeftButton);
    QCOMPARE(withBrowser.innerTab(), DatabasesPaneView::InnerTab::browser);
    QCOMPARE(withBrowser.browserTab()->objectName(), u"sqliteBrowser"_s);
    QTest::mouseClick(child<QPushButton>(&withBrowser, u"servicesTab"_s), Qt::LeftButton);
    QCOMPARE(withBrowser.innerTab(), DatabasesPaneView::InnerTab::services);
    // The tabs read out as tabs, and an assistive tool's press, which sends no click, chooses.
    auto *browserTab = child<QPushButton>(&withBrowser, u"browserTab"_s);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(browserTab);
    QCOMPARE(face->role(), QAccessible::PageTab);
    QCOMPARE(face->text(QAccessible::Name), u"Database Browser"_s);
    QVERIFY(AccessibleTree::activate(browserTab));
    // An assistive tool's press may take effect a moment later than the call, hence the wait.
    QTRY_COMPARE(withBrowser.innerTab(), DatabasesPaneView::InnerTab::browser);
    QVERIFY(face->state().selected);
    withBrowser.setInnerTab(DatabasesPaneView::InnerTab::browser);
    // The tab was chosen by mouse, by an assistive press and from code, with a visit to the
    // services in between. All of them must have shown the one widget built at first.
    QCOMPARE(built, 1);
    QCOMPARE(DatabasesPaneView::tabTitle(DatabasesPaneView::InnerTab::browser),
             u"Database Browser"_s);
}

void TstDatabaseViews::headerFitsTheLeastWidth_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    for (const int larger : {0, 2, 4})
        QTest::addRow("+%dpt", larger) << larger;
}

// In the least room the main window leaves it (980 px less the widest sidebar), the header shows
// its titles and both tabs whole, within the pane, at a larger font too.
void TstDatabaseViews::headerFitsTheLeastWidth()
{
    QFETCH(int, larger);
    // Declared before the pane, so the pane is built and laid out in the larger font and is
    // destroyed before the font object.
    LayoutAudit::LargerFont font(larger);
    // This pane is local and takes a function for the browser, because pane() builds one without
    // it. Its header would then lack the second tab and the test would miss the wider case.
    DatabasesPaneView pane(
        {manager(), *m_navigation, m_bed->config(), m_bed->desktop(), m_bed->presenter()},
        [] { return new QLabel(u"browser"_s); });
    // This comes to 739 px.
    pane.resize(980 - 240 - 1, 640);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    auto *header = pane.findChild<QWidget *>(u"databasesHeader"_s);
    QVERIFY(header);
    // The layout may need a few rounds of events to settle, so the audit is repeated until it has
    // nothing to report. The text of the last report becomes the failure message.
    QTRY_VERIFY2(LayoutAudit::report(header).isEmpty(), qPrintable(LayoutAudit::report(header)));
    const QWidget *browser = child<QPushButton>(&pane, u"browserTab"_s);
    // The tab's position is relative to its own parent, so it is translated into the pane's
    // coordinates before the two rectangles can be compared.
    const QRect placed(browser->mapTo(&pane, QPoint(0, 0)), browser->size());
    QVERIFY2(pane.rect().contains(placed),
             qPrintable(u"%1 px wide, the tab ends at %2"_s.arg(pane.width()).arg(placed.right())));
}

// Three font sizes at two widths give six rows, with names such as "+2dpt at 1400 px".
void TstDatabaseViews::engineCardsShareOneWidth_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    QTest::addColumn<int>("width"); // the pane's
    for (const int larger : {0, 2, 4}) {
        for (const int width : {900, 1400})
            QTest::addRow("+%dpt at %d px", larger, width) << larger << width;
    }
}

// The engines' cards are one width, whatever their names and controls: the one that needs the
// most at the font in use widens them all.
void TstDatabaseViews::engineCardsShareOneWidth()
{
    QFETCH(int, larger);
    QFETCH(int, width);
    LayoutAudit::LargerFont font(larger);
    placeProgram(DatabaseKind::typesense);
    discover();
    pane().resize(width, 900);
    pane().show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane()));
    pane().refresh();
    // Groups the kinds by the width of their row. Equal widths leave a single key, while a row
    // that differs adds a key of its own and so is named in the failure message.
    QMap<int, QStringList> widths;
    const auto measure = [&] {
        // The wait calls this again and again. Without the clearing, widths from before the layout
        // settled would stay in the map and the check could not succeed any more.
        widths.clear();
        for (DatabaseKind kind : DatabaseKinds::all())
            widths[pane().row(kind)->width()] << DatabaseKinds::displayName(kind);
        return widths.size() == 1;
    };
    QTRY_VERIFY2(measure(), qPrintable([&] {
                     QStringList lines;
                     // The map is sorted by width, so the message begins with the narrowest rows,
                     // for example "600 px: Redis; 640 px: MySQL, MariaDB".
                     for (auto it = widths.cbegin(); it != widths.cend(); ++it)
                         lines << QString::number(it.key()) + u" px: "_s + it->join(u", "_s);
                     return lines.join(u"; "_s);
                 }()));
}

void TstDatabaseViews::servicesWindowFits_data()
{
    LayoutAudit::addFontRows();
}

void TstDatabaseViews::servicesWindowFits()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    placeProgram(DatabaseKind::typesense);
    // The view keeps referring to this manager, so it is declared first and thereby outlives the
    // view.
    NodeManager node(m_bed->config(), m_bed->defaults(), m_bed->presenter());
    ServicesView view({manager(), node, *m_navigation, {}});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(!manager().isDiscovering());
    view.refresh();
    // Every name, status and action in full, at the panel's first and smallest size.
    QCOMPARE(view.size(), view.minimumSize());
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
}

// Takes the cards of the small window through their states: what each button is called, where it
// leads, and when an error block or an installation takes its place.
void TstDatabaseViews::servicesWindowCardsShowOneActionEach()
{
    placeProgram(DatabaseKind::typesense);
    placeProgram(DatabaseKind::meilisearch);
    int mainOpened = 0;
    NodeManager node(m_bed->config(), m_bed->defaults(), m_bed->presenter());
    // The last entry is called when a card wants the main window. Counting the calls shows that a
    // button opened it and did not just change the selection.
    ServicesView view({manager(), node, *m_navigation, [&mainOpened] { ++mainOpened; }});
    QCOMPARE(view.size(), QSize(520, 440));
    QCOMPARE(view.selectedTab(), ServicesView::Tab::databases);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(!manager().isDiscovering());
    view.refresh();

    using Action = DatabaseCard::Action;
    QCOMPARE(view.card(DatabaseKind::mysql)->action(), Action::needsRoute);
    QCOMPARE(title(view.card(DatabaseKind::mysql)->actionButton()), u"Needs Brew"_s);
    QCOMPARE(title(view.card(DatabaseKind::redis)->actionButton()), u"Install & Configure"_s);
    QCOMPARE(view.card(DatabaseKind::reverb)->action(), Action::chooseProject);
    QCOMPARE(title(view.card(DatabaseKind::typesense)->actionButton()), u"Start"_s);
    QCOMPARE(view.card(DatabaseKind::typesense)->statusText(), u"Stopped"_s);

    // "Needs Brew" and "Choose Project" lead to the main window's Databases section.
    QTest::mouseClick(view.card(DatabaseKind::mysql)->actionButton(), Qt::LeftButton);
    QCOMPARE(m_navigation->selectedSection(), AppSection::databases);
    QCOMPARE(m_navigation->selectedDatabaseKind(), DatabaseKind::mysql);
    QTest::mouseClick(view.card(DatabaseKind::reverb)->actionButton(), Qt::LeftButton);
    QCOMPARE(m_navigation->selectedDatabaseKind(), DatabaseKind::reverb);
    // Once for each of the two buttons pressed; nothing else so far may have opened the main
    // window.
    QCOMPARE(mainOpened, 2);

    QTest::mouseClick(view.card(DatabaseKind::typesense)->actionButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::typesense), 15000);
    // The view is not refreshed by hand from here on in this part: it has to follow the manager's
    // changes by itself.
    QTRY_COMPARE(title(view.card(DatabaseKind::typesense)->actionButton()), u"Stop"_s);
    QCOMPARE(view.card(DatabaseKind::typesense)->statusText(), u"Running"_s);

    qputenv("CALVORA_FAKE_SERVER_MODE", "fail");
    manager().toggle(DatabaseKind::meilisearch);
    QTRY_VERIFY_WITH_TIMEOUT(manager().errorMessage(DatabaseKind::meilisearch).has_value(), 10000);
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
    QTRY_VERIFY(view.card(DatabaseKind::meilisearch)->showsErrorBlock());
    QCOMPARE(view.card(DatabaseKind::meilisearch)->statusText(), u"Error"_s);
    QCOMPARE(title(view.card(DatabaseKind::meilisearch)->fixButton()), u"Reinstall"_s);
    // The variable has been removed, so this start succeeds. The error block must then disappear
    // without further action.
    QTest::mouseClick(view.card(DatabaseKind::meilisearch)->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::meilisearch), 15000);
    QTRY_VERIFY(!view.card(DatabaseKind::meilisearch)->showsErrorBlock());

    // An installation in progress replaces every button by its status.
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    const QString release = m_bed->base() + u"/release"_s;
    // This brew checks every 50 ms for a file and ends when it appears. The installation thus
    // lasts exactly as long as the test needs to see the progress state, with no guess at a
    // duration.
    QVERIFY(DatabaseTestbed::placeScript(brew, "#!/bin/sh\nwhile [ ! -e '" + release.toUtf8()
                                                   + "' ]; do sleep 0.05; done\nexit 1\n"));
    manager().setPackageRoute({u"Homebrew"_s, {brew, u"install"_s}, {}, {}});
    view.refresh();
    QCOMPARE(title(view.card(DatabaseKind::mysql)->actionButton()), u"Install via Homebrew"_s);
    QTest::mouseClick(view.card(DatabaseKind::mysql)->actionButton(), Qt::LeftButton);
    QTRY_COMPARE(view.card(DatabaseKind::mysql)->action(), Action::progress);
    // Creating the file lets the waiting script end. It exits with 1, so the installation fails.
    QVERIFY(TestFiles::write(release, ""));
    QTRY_VERIFY_WITH_TIMEOUT(!manager().isInstalling(DatabaseKind::mysql), 10000);
    // After the failure MySQL is still not installed, so the card offers the installation again.
    QTRY_COMPARE(view.card(DatabaseKind::mysql)->action(), Action::install);
}

// Drives the Node.js tab from its empty state through detection, activation of a version and a
// refresh. The runtimes are scripts in a home of the test's own, so the result does not hang on
// what the developer has installed.
void TstDatabaseViews::nodeTabShowsWhatTheManagerHolds()
{
    // A home of the test's own: a runtime first on the search path, a Volta one and one of
    // Calvora's own installs.
    const QString home = m_bed->base() + u"/home"_s;
    // The script answers any call with its version and a leading v, as node --version does.
    const auto placeNode = [](const QString &path, const QByteArray &version) {
        return DatabaseTestbed::placeScript(path, "#!/bin/sh\necho v" + version + "\n");
    };
    QVERIFY(placeNode(home + u"/bin/node"_s, "23.0.0"));
    QVERIFY(placeNode(home + u"/.volta/bin/node"_s, "21.0.0"));
    QVERIFY(placeNode(m_bed->config().binaryDir() + u"/node/22.11.0/bin/node"_s, "22.11.0"));
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Runs however the test ends, also when a check returns early. Otherwise later tests would go
    // on with a home folder that no longer exists.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        qputenv("PATH", oldPath);
        qputenv("XDG_DATA_HOME", oldData);
    });
    // Activating a version writes to .bashrc in the home folder. Pointing HOME at the bed keeps
    // the developer's own file out of it.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + u"/.local/share"_s).toUtf8());
    // The test's bin folder comes first, so version 23.0.0 is the one a shell would find and
    // therefore counts as active. The system folders stay on the path for the tools that scripts
    // and detection may call.
    qputenv("PATH", (home + u"/bin:/usr/bin:/bin"_s).toUtf8());

    NodeManager node(m_bed->config(), m_bed->defaults(), m_bed->presenter());
    NodeTab tab(node);
    // Detection runs asynchronously and no events have been handled since the tab was made, so the
    // empty state can be checked without a race.
    QCOMPARE(tab.content(), NodeTab::Content::empty);
    QCOMPARE(tab.emptyState()->title(), u"No Node.js versions found"_s);
    QCOMPARE(tab.emptyState()->ctaTitle(), u"Refresh Detection"_s);
    QTRY_COMPARE_WITH_TIMEOUT(tab.content(), NodeTab::Content::list, 20000);
    QTRY_VERIFY(!node.isScanning());

    // Watches the model from here to the end of the test and reports a broken rule, such as rows
    // changed without notice, as a test failure. The later refreshes are what it is there for.
    QAbstractItemModelTester tester(tab.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QAbstractItemModel *model = tab.list()->model();
    // The system folders are on the path too, so a runtime of the machine's own may add a row to
    // the three placed here.
    QVERIFY(model->rowCount() >= 3);
    // The badge holds the first two parts of the version, so 23.0.0 becomes v23.0.
    QCOMPARE(model->index(0, 0).data(NodeVersionsModel::BadgeRole).toString(), u"v23.0"_s);
    QCOMPARE(model->index(0, 0).data().toString(), u"Node.js v23.0.0"_s);
    QCOMPARE(model->index(0, 0).data(NodeVersionsModel::SourceRole).toString(),
             u"Active • Other"_s);
    QCOMPARE(model->index(1, 0).data().toString(), u"Node.js v22.11.0"_s);
    QCOMPARE(model->index(1, 0).data(NodeVersionsModel::SourceRole).toString(), u"Calvora"_s);
    QCOMPARE(model->index(2, 0).data(NodeVersionsModel::SourceRole).toString(), u"Volta"_s);
    QCOMPARE(NodeVersionsModel::badgeText(u"20.9.0"_s), u"v20.9"_s);

    tab.resize(520, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // The active runtime has no button.
    auto *delegate = qobject_cast<NodeRowDelegate *>(tab.list()->itemDelegate());
    QSignalSpy used(delegate, &NodeRowDelegate::useRequested);
    const QRect activeRow = tab.list()->visualRect(model->index(0, 0));
    // Clicks where the button would be if this row had one. Item views receive the mouse on their
    // viewport, and useButtonRect turns a row's rectangle into that of its button. The delegate
    // must stay silent here.
    QTest::mouseClick(tab.list()->viewport(), Qt::LeftButton, {},
                      NodeRowDelegate::useButtonRect(activeRow).center());
    QCOMPARE(used.count(), 0);

    // "Use" on Calvora's install writes the shell block and, after the refresh, tops the list.
    const QRect managedRow = tab.list()->visualRect(model->index(1, 0));
    QTest::mouseClick(tab.list()->viewport(), Qt::LeftButton, {},
                      NodeRowDelegate::useButtonRect(managedRow).center());
    QCOMPARE(used.count(), 1);
    QCOMPARE(node.state().message(), u"Node.js v22.11.0 is active for new terminal sessions."_s);
    const QByteArray folder = m_bed->config().binaryDir().toUtf8() + "/node/22.11.0/bin";
    // The folder of the chosen version has to be in the shell's start-up file, since that is what
    // makes new terminals find it.
    QVERIFY(TestFiles::read(home + u"/.bashrc"_s).contains(folder));
    // The row moves from second to first place once the list has been detected again. The index is
    // built anew on each try, because one taken before the change could point to the wrong row.
    QTRY_COMPARE_WITH_TIMEOUT(model->index(0, 0).data(NodeVersionsModel::SourceRole).toString(),
                              u"Active • Calvora"_s, 20000);

    // "Refresh Detection" detects again, then loads the release index.
    FixtureServer server;
    QVERIFY(server.start());
    // The index lists a single release, so the expected count is 1 and the test needs no network
    // beyond this machine.
    server.serve(u"/dist/index.json"_s,
                 R"([{"version":"v22.12.0","date":"2024-12-03","files":["linux-x64","linux-arm64"]}])");
    // Has to be set before the refresh, which is what loads the index.
    node.setDistributionServer(server.url(u"/"_s).toString());
    tab.refreshDetection();
    QTRY_COMPARE_WITH_TIMEOUT(node.availableReleases().size(), 1, 20000);
    QCOMPARE(node.availableReleases().constFirst().version, u"v22.12.0"_s);

    // The version is given without the leading v, and the message adds it. It matches none of the
    // runtimes placed above, so the request has to end in a failure text.
    node.activate(u"9.9.9"_s);
    QCOMPARE(node.failure(), u"Node.js v9.9.9 is not installed."_s);
}

QTEST_MAIN(TstDatabaseViews)
#include "tst_databaseviews.moc"
