// SPDX-License-Identifier: GPL-3.0-or-later
// What the profiler and debugger cards show for every combination of the managers' state, and
// that the card widgets show it and act through the managers.
#include "debugging/spxmanager.h"
#include "debugging/views/cardparts.h"
#include "debugging/views/debuggercardlook.h"
#include "debugging/views/spxcardview.h"
#include "debugging/views/xdebugcardview.h"
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "platform/userdefaults.h"
#include "testenvironment.h"
#include "ui/wrappinglabel.h"
#include "webstack/phpfpmmanager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::StringLiterals;
using Kind = ExtensionRuntimeState::Kind;

// Tests the cards at two levels. The table tests build a DebuggerCardInputs by hand, pass it to
// xdebugCardLook() or spxCardLook() and compare the returned look, with no widget or manager
// involved. The last two tests put real card views on the managers held by Managers, let the
// runtime checks finish in the event loop, and then read the child widgets or the managers'
// states. The PHP version of the site has no binary unless a test creates one, which is how the
// tests steer a check towards "failed" or "missing".
Q_DECLARE_METATYPE(ExtensionRuntimeState)

namespace {

// Gives each kind a fixed content, so that a row only has to name the kind. The text of the failed
// state is the one messagesPreferTheSitesOwn() expects to see again.
ExtensionRuntimeState state(Kind kind)
{
    // Without a default label the compiler can warn when a new kind is not handled here. The
    // return below is reached only by a value outside the listed kinds.
    switch (kind) {
    case Kind::installed:
        return ExtensionRuntimeState::installed(u"/x.so"_s);
    case Kind::active:
        return ExtensionRuntimeState::active(u"/x.so"_s);
    case Kind::failed:
        return ExtensionRuntimeState::failed(u"Runtime broke."_s);
    case Kind::unchecked:
        return ExtensionRuntimeState::unchecked();
    case Kind::checking:
        return ExtensionRuntimeState::checking();
    case Kind::missing:
        return ExtensionRuntimeState::missing();
    }
    return {};
}

// The arguments are not checked against each other, so a row can describe mixed states such as a
// missing runtime on a site that is still enabled. The version 8.3 and the domain blog.test set
// here come back in the expected button texts and tool tips.
DebuggerCardInputs inputs(Kind kind, bool enabled, bool active, bool busy,
                          std::optional<QString> operation = std::nullopt)
{
    DebuggerCardInputs in;
    in.runtime = state(kind);
    in.enabled = enabled;
    in.active = active;
    in.busy = busy;
    in.operationText = operation;
    in.phpVersion = u"8.3"_s;
    in.domain = u"blog.test"_s;
    return in;
}

// Both debugging managers on a private folder, and a site "blog" on PHP 8.9, which is not there.
struct Managers
{
    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // store and the paths of the later members come from it, and the two debugging managers follow
    // the defaults and fpm they are given.
    TempAppSupport app;
    BinaryManager binary {app.store()};
    UserDefaults defaults {app.path(u"defaults.ini"_s)};
    PhpFpmManager fpm {app.store(), binary};
    ErrorPresenter presenter;
    XdebugManager xdebug {defaults, fpm};
    SpxManager spx {defaults, fpm};
    Site site;

    Managers()
    {
        // The managers refer to each other, so they can be linked only after both have been built.
        xdebug.setSpxManager(&spx);
        xdebug.setPresenter(&presenter);
        spx.setXdebugManager(&xdebug);
        spx.setPresenter(&presenter);
        site.name = u"blog"_s;
        site.path = app.path(u"blog"_s);
        site.phpVersion = PhpVersion(8, 9);
    }
};

} // namespace

class TstDebuggerCards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void xdebugCardStates_data();
    void xdebugCardStates();
    void spxCardStates_data();
    void spxCardStates();
    void messagesPreferTheSitesOwn();
    void cardsShowAndActThroughTheManagers();
    void aFailureIsCheckedAgainOnceThePoolsRun();
};

void TstDebuggerCards::xdebugCardStates_data()
{
    // There is no column for whether the switch is on or the test button is enabled;
    // xdebugCardStates() works both out from the inputs.
    QTest::addColumn<DebuggerCardInputs>("in");
    QTest::addColumn<bool>("switchShown");
    QTest::addColumn<bool>("switchEnabled");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("install"); // empty: no install button
    QTest::addColumn<bool>("installEnabled");
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("offText");
    QTest::addColumn<QString>("progress");

    const QString enableTip = u"Enable or disable Xdebug for blog.test"_s;
    const QString installTip = u"Install Xdebug for PHP 8.3 first"_s;
    const QString install = u"Install / Repair Xdebug for PHP 8.3"_s;
    // Until a check has given a result no install button is offered, and a site that is off cannot
    // be switched on.
    QTest::newRow("unchecked, off")
        << inputs(Kind::unchecked, false, false, false) << true << false << installTip << QString()
        << false << false << false << QString();
    // The site is already enabled, so its switch stays usable while the check is still running.
    QTest::newRow("checking, on") << inputs(Kind::checking, true, false, false) << true << true
                                  << enableTip << QString() << false << false << false << QString();
    QTest::newRow("missing, off") << inputs(Kind::missing, false, false, false) << true << false
                                  << installTip << install << true << false << false << QString();
    // Differs from the row above only in enabled, which is enough to make the switch usable and to
    // change its tool tip; the install button stays.
    QTest::newRow("missing, on: can be turned off")
        << inputs(Kind::missing, true, false, false) << true << true << enableTip << install << true
        << false << false << QString();
    QTest::newRow("failed") << inputs(Kind::failed, false, false, false) << true << false
                            << installTip << install << true << false << false << QString();
    // Of all the rows, this one alone expects the off text. The next row has the site off as well,
    // but there the version is already active and no such text is shown.
    QTest::newRow("installed, off")
        << inputs(Kind::installed, false, false, false) << true << true << enableTip << QString()
        << false << false << true << QString();
    QTest::newRow("active version, site off")
        << inputs(Kind::active, false, false, false) << true << true << enableTip << QString()
        << false << false << false << QString();
    QTest::newRow("active site") << inputs(Kind::active, true, true, false) << true << true
                                 << enableTip << QString() << false << true << false << QString();
    // Busy without an operation text of the site's own: the install button stays visible but is
    // disabled, unlike in "missing, off".
    QTest::newRow("version installing elsewhere")
        << inputs(Kind::missing, false, false, true) << true << false << installTip << install
        << false << false << false << QString();
    // Busy disables the switch but leaves its tool tip alone. The test button stays visible too,
    // and is expected to be disabled because of the busy check in xdebugCardStates().
    QTest::newRow("busy active site")
        << inputs(Kind::active, true, true, true) << true << false << enableTip << QString()
        << false << true << false << QString();
    // An operation text hides the switch and empties its tool tip, while the test button stays in
    // view.
    QTest::newRow("operation") << inputs(Kind::active, true, true, true, u"Testing site runtime…"_s)
                               << false << false << QString() << QString() << false << true << false
                               << u"Testing site runtime…"_s;
}

void TstDebuggerCards::xdebugCardStates()
{
    QFETCH(DebuggerCardInputs, in);
    QFETCH(bool, switchShown);
    QFETCH(bool, switchEnabled);
    QFETCH(QString, toolTip);
    QFETCH(QString, install);
    QFETCH(bool, installEnabled);
    QFETCH(bool, test);
    QFETCH(bool, offText);
    QFETCH(QString, progress);
    const XdebugCardLook look = xdebugCardLook(in);
    QCOMPARE(look.showSwitch, switchShown);
    // A hidden switch must also read as off: in the "operation" row enabled is true, yet switchOn
    // is expected to be false.
    QCOMPARE(look.switchOn, switchShown && in.enabled);
    QCOMPARE(look.switchEnabled, switchEnabled);
    QCOMPARE(look.switchToolTip, toolTip);
    // An absent text and an empty one compare equal here, which lets an empty column mean that
    // there is no button.
    QCOMPARE(look.installText.value_or(QString()), install);
    QCOMPARE(look.installEnabled, installEnabled);
    QCOMPARE(look.showTest, test);
    QCOMPARE(look.testEnabled, test && !in.busy);
    // Only the presence of the off text is compared, not its wording.
    QCOMPARE(look.offText.has_value(), offText);
    QCOMPARE(look.progressText.value_or(QString()), progress);
}

void TstDebuggerCards::spxCardStates_data()
{
    QTest::addColumn<DebuggerCardInputs>("in");
    // The words follow the order in which spxCardStates() collects them: progress, pending,
    // install, open, switch. An active site therefore reads "open switch".
    QTest::addColumn<QString>("controls"); // what the control area holds
    QTest::addColumn<QString>("status"); // first words of the status line, empty: none
    QTest::addColumn<int>("tone");

    QTest::newRow("unchecked") << inputs(Kind::unchecked, false, false, false) << u"pending"_s
                               << QString() << int(CardTone::secondary);
    QTest::newRow("checking") << inputs(Kind::checking, true, false, false) << u"pending"_s
                              << QString() << int(CardTone::secondary);
    QTest::newRow("missing") << inputs(Kind::missing, false, false, false)
                             << u"Install / Repair SPX for PHP 8.3"_s
                             << u"SPX is not installed for PHP 8.3."_s << int(CardTone::orange);
    // No status line is expected for a failed runtime; its message is covered by
    // messagesPreferTheSitesOwn().
    QTest::newRow("failed") << inputs(Kind::failed, false, false, false)
                            << u"Install / Repair SPX for PHP 8.3"_s << QString()
                            << int(CardTone::secondary);
    QTest::newRow("installed, off")
        << inputs(Kind::installed, false, false, false) << u"switch"_s
        << u"SPX is installed but OFF for this site."_s << int(CardTone::secondary);
    QTest::newRow("active version, site off")
        << inputs(Kind::active, false, false, false) << u"switch"_s << QString()
        << int(CardTone::secondary);
    QTest::newRow("active site") << inputs(Kind::active, true, true, false) << u"open switch"_s
                                 << u"SPX is active."_s << int(CardTone::green);
    // The progress text takes the place of both "open" and "switch", while the status line and its
    // tone stay as for an active site. Busy is false here, so the operation text alone causes the
    // change.
    QTest::newRow("operation") << inputs(Kind::active, true, true, false, u"Enabling SPX…"_s)
                               << u"Enabling SPX…"_s << u"SPX is active."_s << int(CardTone::green);
}

void TstDebuggerCards::spxCardStates()
{
    QFETCH(DebuggerCardInputs, in);
    QFETCH(QString, controls);
    QFETCH(QString, status);
    QFETCH(int, tone);
    const SpxCardLook look = spxCardLook(in);
    // Joining every visible control into one string also proves what is absent: a stray "pending"
    // beside the switch would give "pending switch" and fail the row.
    QStringList shown;
    if (look.progressText)
        shown << *look.progressText;
    if (look.showPending)
        shown << u"pending"_s;
    if (look.installText)
        shown << *look.installText;
    if (look.showOpenProfiler)
        shown << u"open"_s;
    if (look.showSwitch)
        shown << u"switch"_s;
    QCOMPARE(shown.join(u' '), controls);
    QCOMPARE(look.switchOn, look.showSwitch && in.enabled);
    // Every string starts with an empty one, so for rows without a status this check passes
    // whatever the line says. The has_value() comparison below is what proves that there is no
    // line.
    QVERIFY2(look.statusLine.value_or(QString()).startsWith(status),
             qPrintable(look.statusLine.value_or(u"(none)"_s)));
    QCOMPARE(look.statusLine.has_value(), !status.isEmpty());
    QCOMPARE(int(look.statusTone), tone);
}

void TstDebuggerCards::messagesPreferTheSitesOwn()
{
    DebuggerCardInputs in = inputs(Kind::failed, false, false, false);
    // SPX shows the failed runtime's message in the card; Xdebug leaves it to the line below.
    QCOMPARE(spxCardLook(in).message, (CardMessage {u"Runtime broke."_s, true}));
    QCOMPARE(xdebugCardLook(in).message, std::nullopt);
    QCOMPARE(xdebugCardLook(in).failureLine, u"Runtime broke."_s);

    // The runtime is still failed here; for SPX the site's last success takes precedence over that
    // failure.
    in.lastSuccess = u"Done."_s;
    QCOMPARE(spxCardLook(in).message, (CardMessage {u"Done."_s, false}));
    // Xdebug's successes say it serves the site: not beside a runtime that cannot (a site whose
    // PHP went missing after it was enabled), only while it does.
    QCOMPARE(xdebugCardLook(in).message, std::nullopt);
    QCOMPARE(xdebugCardLook(in).failureLine, u"Runtime broke."_s);
    DebuggerCardInputs serving = inputs(Kind::active, true, true, false);
    serving.lastSuccess = u"Done."_s;
    QCOMPARE(xdebugCardLook(serving).message, (CardMessage {u"Done."_s, false}));

    // lastSuccess is still set, so this shows that an error wins over a success on both cards. It
    // also removes Xdebug's failure line, so that the card does not show two errors at once.
    in.lastError = u"Site broke."_s;
    QCOMPARE(spxCardLook(in).message, (CardMessage {u"Site broke."_s, true}));
    QCOMPARE(xdebugCardLook(in).message, (CardMessage {u"Site broke."_s, true}));
    QCOMPARE(xdebugCardLook(in).failureLine, std::nullopt);
}

void TstDebuggerCards::cardsShowAndActThroughTheManagers()
{
    Managers managers;
    // The names bind by position, so they must match the number and the order of the members of
    // Managers.
    auto &[app, binary, defaults, fpm, presenter, xdebug, spx, site] = managers;

    // Adding the cards to the layout makes the pane their parent and owner. The pane is declared
    // after the managers and so is destroyed before them, while the references held by its cards
    // are still valid.
    QWidget pane;
    auto *layout = new QVBoxLayout(&pane);
    auto *spxCard = new SpxCardView(spx, site);
    auto *xdebugCard = new XdebugCardView(xdebug, site);
    layout->addWidget(spxCard);
    layout->addWidget(xdebugCard);
    pane.resize(520, 360);
    pane.show();

    // Shown, each card checks its version: without PHP both read failed.
    QTRY_VERIFY(spx.runtimeState(site.phpVersion).kind() == Kind::failed);
    // The checks finish later, so the QTRY macros keep the event loop running until the state
    // arrives or the wait times out.
    QTRY_VERIFY(xdebug.runtimeState(site.phpVersion).kind() == Kind::failed);
    auto *spxInstall = spxCard->findChild<QPushButton *>(u"spxInstall"_s);
    // isVisible() is true only when the parents are shown too, which is why the pane had to be
    // shown first.
    QTRY_VERIFY(spxInstall->isVisible());
    QCOMPARE(spxInstall->text(), u"Install / Repair SPX for PHP 8.9"_s);
    QCOMPARE(spxCard->findChild<CardParts::MessageLine *>(u"spxMessageLine"_s)->text(),
             u"PHP 8.9 is not installed."_s);
    auto *failure = xdebugCard->findChild<WrappingLabel *>(u"xdebugFailureLine"_s);
    QVERIFY(failure->isVisible());
    QCOMPARE(failure->text(), u"PHP 8.9 is not installed, so Xdebug cannot be configured."_s);
    auto *xdebugSwitch = xdebugCard->findChild<QCheckBox *>(u"xdebugSwitch"_s);
    // The site was never enabled and its runtime failed, the same case as the "failed" row of
    // xdebugCardStates_data().
    QVERIFY(!xdebugSwitch->isEnabled());
    QCOMPARE(xdebugSwitch->toolTip(), u"Install Xdebug for PHP 8.9 first"_s);

    // The install button asks the manager, whose failure becomes the site's own message, which
    // replaces the line under the card.
    QTest::mouseClick(xdebugCard->findChild<QPushButton *>(u"xdebugInstall"_s), Qt::LeftButton);
    // The failure line already shows these same words, so the test asks the manager for the site's
    // error instead of reading a label.
    QTRY_COMPARE(xdebug.lastErrorText(site),
                 u"PHP 8.9 is not installed, so Xdebug cannot be configured."_s);
    QTRY_VERIFY(!failure->isVisible());
    QVERIFY(xdebugCard->findChild<CardParts::MessageLine *>(u"xdebugMessageLine"_s)->isVisible());
    // The newest toast is the last in the list.
    QCOMPARE(presenter.activeToasts().constLast().title, u"Xdebug Error"_s);

    QVERIFY(pane.grab().save(app.path(u"debugger-cards.png"_s)));
}

void TstDebuggerCards::aFailureIsCheckedAgainOnceThePoolsRun()
{
    Managers managers;
    auto &[app, binary, defaults, fpm, presenter, xdebug, spx, site] = managers;
    // A PHP of the application's own that is there but cannot be run: its check ends as
    // "missing", never as "failed".
    const QString php = app.store().binaryDir() + u"/php8.9/bin/php"_s;
    QVERIFY(QDir().mkpath(QFileInfo(php).absolutePath()));
    QFile file(php);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Makes sure that the manager picks up the file just created. If it did not, the checks below
    // would end as "failed" because no PHP was found.
    QCOMPARE(binary.phpBinaryPath(site.phpVersion), php);

    // These two stand in for the pools. The first function given to followPools() answers whether
    // a pool runs, and the second keeps the card's callback so that the test can announce a change
    // itself. Both variables are declared before the card and outlive it.
    bool running = false;
    std::function<void()> poolsChanged;
    XdebugCardView card(xdebug, site);
    card.followPools({[&running](PhpVersion) { return running; },
                      [&poolsChanged](QObject *, std::function<void()> changed) {
                          poolsChanged = std::move(changed);
                      }});
    // The card has to subscribe within followPools() itself, because calling an empty
    // std::function later would throw.
    QVERIFY(poolsChanged);
    card.show();
    QTRY_COMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::missing);

    const QString down = u"The debugger pool could not be started."_s;
    // The recorded fallback must show at once, hence a plain comparison without waiting.
    xdebug.recordRuntimeFallback(down, site);
    QCOMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::failed);
    // Still down: nothing to check.
    poolsChanged();
    QCOMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::failed);
    // Back: the failure goes at once.
    running = true;
    // The same callback as before, but now the pool counts as running, so the card checks again
    // and the real result, "missing", replaces the recorded failure.
    poolsChanged();
    QTRY_COMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::missing);

    // A failure that the check confirms is checked once, not at every change of the pools.
    QVERIFY(QFile::remove(php));
    xdebug.recordRuntimeFallback(down, site);
    poolsChanged();
    QTRY_COMPARE(xdebug.runtimeState(site.phpVersion).message(),
                 u"PHP 8.9 is not installed, so Xdebug cannot be configured."_s);
    // Created only after the confirmed message has arrived, so the signals of that check are not
    // counted. Two more changes of the pools must then add none.
    QSignalSpy checks(&xdebug, &XdebugManager::runtimeStatesChanged);
    poolsChanged();
    poolsChanged();
    QCOMPARE(checks.size(), 0);

    // The next failure after a working runtime is checked again.
    QFile again(php);
    QVERIFY(again.open(QIODevice::WriteOnly));
    again.close();
    // Checks directly, without a change of the pools. Its "missing" result ends the confirmed
    // failure, so the fallback recorded next counts as a new one.
    card.refreshRuntime();
    QTRY_COMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::missing);
    xdebug.recordRuntimeFallback(down, site);
    poolsChanged();
    QTRY_COMPARE(xdebug.runtimeState(site.phpVersion).kind(), Kind::missing);
}

// The cards are widgets and need the QApplication that this macro creates.
QTEST_MAIN(TstDebuggerCards)
#include "tst_debuggercards.moc"
