// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window and pane, the General and Status tabs and the networking reset, driven
// against the real orchestrator stack.
#include "accessibletree.h"
#include "layoutaudit.h"
#include "pickerprobe.h"
#include "taborder.h"
#include "services/servicestack.h"
#include "services/viewtesthelpers.h"
#include "waiting.h"

#include "core/filelogger.h"
#include "platform/processinfo.h"
#include "settings/views/generaltab.h"
#include "settings/views/networkingresetsection.h"
#include "settings/views/settingsview.h"
#include "settings/views/statustab.h"
#include "ui/appearance.h"
#include "ui/segmentedcontrol.h"
#include "ui/systemcolors.h"
#include "updates/updatemanager.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString fetch(qint64 port, const QString &host)
{
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"--max-time"_s, u"10"_s, u"-H"_s, u"Host: "_s + host,
                           u"http://127.0.0.1:%1/"_s.arg(port)});
    return curl.waitForFinished(30000) && curl.exitCode() == 0
        ? QString::fromUtf8(curl.readAllStandardOutput())
        : QString();
}

// Puts the question straight to the server on the given loopback port, past the system's own
// resolver. The answer ends in a line break, hence the trimming, so that a single address can be
// compared as it stands. No exit code is looked at: a failed lookup shows as text other than the
// expected address.
QString dig(quint16 port, const QString &name)
{
    QProcess process;
    process.start(u"dig"_s, {u"@127.0.0.1"_s, u"-p"_s, QString::number(port), name, u"+short"_s,
                             u"+time=2"_s, u"+tries=2"_s});
    return process.waitForFinished(30000) ? QString::fromUtf8(process.readAllStandardOutput())
                                                .trimmed()
                                          : QString();
}

// A free loopback port, with the one after it, that the mail stepper can reach.
qint64 freeStepperPort()
{
    // Both servers have to listen at the same moment, since the stack will need the pair together:
    // the dump server takes the port after the mail port. They are closed when the round ends,
    // also on return, so the port is free again for the stack. Zero means that no pair was found,
    // and the caller checks for it.
    for (qint64 port = 6100; port < 9990; port += 7) {
        QTcpServer first;
        QTcpServer second;
        if (first.listen(QHostAddress::LocalHost, quint16(port))
            && second.listen(QHostAddress::LocalHost, quint16(port + 1)))
            return port;
    }
    return 0;
}

// Title and message are joined with " - ", so an expected toast has to be written in that joined
// form to be found in the list.
QStringList toastTitles(const ErrorPresenter &presenter)
{
    QStringList titles;
    for (const AppToast &toast : presenter.activeToasts())
        titles << toast.title + u" - "_s + toast.message;
    return titles;
}

} // namespace

class TstSettingsViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostsListTheFiveTabs();
    void leavingATabDropsItsEdits();
    void theSitesFolderPickerOpensAtTheSitesFolder();
    void appearanceTakesEffectAtOnce_data();
    void appearanceTakesEffectAtOnce();
    void focusShowsARing_data();
    void focusShowsARing();
    void pagesAreNoTabStopsOfTheirOwn();
    void screenReadersNameEveryControl();
    void badInputIsRefusedAndChangesNothing();
    void typedPortsTheBoxCannotTakeAreRefused_data();
    void typedPortsTheBoxCannotTakeAreRefused();
    void aDomainAndMailPortReachTheStack();
    void aRefusedPromptKeepsTheEdits();
    void workerCountStepsAndApplies();
    void aFailedWorkerApplyRestoresTheStepper();
    void healthRowsAndTheLiveLog();
    void updateControlsFollowTheUpdater();
    void networkingReset();
    void networkingResetRefused();

private:
    // The result holds callbacks that point back to this object, so views built from it must not
    // outlive it.
    SettingsDependencies deps(ServiceStack &stack);
    // Null when the stack does not come up; callers check this before they use it.
    std::unique_ptr<ServiceStack> runningStack();

    // Shared by the views of all tests, unlike the services, which come fresh with each stack.
    UpdateManager m_updates;
    // What the confirmation seam answers, and what it was asked.
    bool m_confirm = true;
    // Only ever appended to. The networking reset test expects exactly one entry after its first
    // click, so a test that runs earlier and raises a confirmation would upset that count.
    QStringList m_asked;
    // What the folder chooser answers; empty is Cancel.
    QString m_chosenFolder;
};

// Gives a view the real services of this stack, with the two modal dialogs replaced by callbacks
// that answer at once; a real dialog would wait for a user. In the tests the stack is declared
// before the view, so the view is destroyed first.
SettingsDependencies TstSettingsViews::deps(ServiceStack &stack)
{
    // The values are matched by position, so their order has to follow SettingsDependencies.
    SettingsDependencies deps {stack.app.store(), *stack.manager,   stack.loginItem,
                               stack.databases,   stack.webhooks,   m_updates,
                               stack.helper,      stack.presenter,  FileLogger::shared(),
                               stack.defaults};
    // Read at the time of the click, so a test can change the answer between two clicks on the
    // same view.
    deps.chooseFolder = [this](QWidget *) { return m_chosenFolder; };
    // Keeps the question as "title | message" and returns whatever m_confirm holds at that moment.
    // The remaining arguments are not recorded.
    deps.confirm = [this](QWidget *, const QString &title, const QString &message,
                          const QString &, bool) {
        m_asked << title + u" | "_s + message;
        return m_confirm;
    };
    return deps;
}

// For tests that need live processes. It brings up a stack with one site, blog, whose page prints
// just its name, so that fetching it shows whether the web server, PHP and the domain work
// together.
std::unique_ptr<ServiceStack> TstSettingsViews::runningStack()
{
    auto stack = std::make_unique<ServiceStack>();
    // Written before the start, so the site's folder is already there when the stack comes up.
    TestFiles::write(stack->sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';");
    stack->start();
    // A start that reports success is not enough: the overall state must be running too, or the
    // tests would begin on a stack that is only partly up.
    if (!stack->startStack() || stack->manager->globalState() != ServiceState::running)
        return nullptr;
    return stack;
}

// The window and the pane show the same five tabs under different titles: "General" in the sidebar
// is "Preferences" in the pane's picker, and "PHP" is "PHP Versions". The order is the same in
// both, so index 4 is Status in either.
void TstSettingsViews::hostsListTheFiveTabs()
{
    ServiceStack stack;
    stack.start();
    SettingsView window(deps(stack));
    // Resizable, and never smaller than the shown tab needs.
    QVERIFY(window.maximumWidth() > window.minimumSizeHint().width());
    QVERIFY(window.sizeHint().width() >= window.minimumSizeHint().width());
    QVERIFY(window.sizeHint().height() >= window.minimumSizeHint().height());
    QCOMPARE(window.selection(), SettingsTab::general);
    QVERIFY(qobject_cast<GeneralTab *>(window.currentTab()));
    const auto *sidebar = childNamed<QListWidget>(&window, u"settingsSidebar"_s);
    QStringList titles;
    for (int row = 0; row < sidebar->count(); ++row)
        titles << sidebar->item(row)->text();
    QCOMPARE(titles, (QStringList {u"General"_s, u"PHP"_s, u"Node"_s, u"Xdebug"_s, u"Status"_s}));
    QCOMPARE(sidebar->currentRow(), 0);

    GeneralSettingsPaneView pane(deps(stack));
    QCOMPARE(pane.picker()->titles(), (QStringList {u"Preferences"_s, u"PHP Versions"_s,
                                                   u"Node.js"_s, u"Xdebug"_s, u"Status"_s}));
    QCOMPARE(pane.picker()->currentIndex(), 0);
    QVERIFY(qobject_cast<GeneralTab *>(pane.currentTab()));
    pane.picker()->setCurrentIndex(4);
    QVERIFY(qobject_cast<StatusTab *>(pane.currentTab()));

    // Titles are looked up per host, and an unknown one gives no tab instead of a default.
    // "General" fails as a segment title because the picker calls that tab "Preferences".
    QCOMPARE(SettingsTabs::fromSectionTitle(u"Settings"_s), std::nullopt);
    QCOMPARE(SettingsTabs::fromSegmentTitle(u"General"_s), std::nullopt);
    QCOMPARE(SettingsTabs::fromSegmentTitle(u"Node.js"_s), SettingsTab::node);
}

void TstSettingsViews::leavingATabDropsItsEdits()
{
    ServiceStack stack;
    stack.start();
    SettingsView window(deps(stack));
    window.show();
    // Typed but not applied, so the stored settings still hold the old folder.
    childNamed<QLineEdit>(window.currentTab(), u"webroot"_s)->setText(u"/somewhere/else"_s);
    childNamed<QListWidget>(&window, u"settingsSidebar"_s)->setCurrentRow(1);
    QCOMPARE(window.selection(), SettingsTab::php);
    childNamed<QListWidget>(&window, u"settingsSidebar"_s)->setCurrentRow(0);
    // The field is looked up again through currentTab() instead of being kept in a pointer, so the
    // check does not rely on the same widget surviving the switch.
    QCOMPARE(childNamed<QLineEdit>(window.currentTab(), u"webroot"_s)->text(), stack.sitesDir());
}

void TstSettingsViews::theSitesFolderPickerOpensAtTheSitesFolder()
{
    ServiceStack stack;
    stack.start();
    SettingsDependencies withPicker = deps(stack);
    withPicker.chooseFolder = {};
    GeneralTab tab(withPicker);
    tab.show();
    const auto browse = [&tab] {
        QTest::mouseClick(childNamed<QPushButton>(&tab, u"browse"_s), Qt::LeftButton);
    };
    // Not wherever the application was started from.
    QTemporaryDir launchedFrom;
    // The working directory belongs to the whole process, so it is kept here to be put back.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(launchedFrom.path()));
    const QString atSites = folderShownByPicker(browse);
    // A sites folder that is gone leaves the home folder.
    AppConfig config = stack.config();
    // Only the stored setting changes; the tab is neither rebuilt nor reloaded before the second
    // click.
    config.webroot = stack.sitesDir() + u"/gone"_s;
    stack.setConfig(config);
    const QString atHome = folderShownByPicker(browse);
    // Put back before the comparisons: a failing QCOMPARE leaves the function at once, and the
    // later tests would then run from the temporary folder.
    QDir::setCurrent(before);
    QCOMPARE(atSites, stack.sitesDir());
    QCOMPARE(atHome, QDir::homePath());
}

void TstSettingsViews::appearanceTakesEffectAtOnce_data()
{
    QTest::addColumn<bool>("assistive");
    QTest::newRow("clicked") << false;
    // A screen reader's or voice control's toggle sends no click.
    QTest::newRow("through an assistive tool") << true;
}

void TstSettingsViews::appearanceTakesEffectAtOnce()
{
    QFETCH(bool, assistive);
    ServiceStack stack;
    stack.start();
    GeneralTab tab(deps(stack));
    // Presses the button in the way the row asks for: a simulated mouse click, or the action
    // offered through the accessibility interface. Code that listened to only one of the two would
    // fail the other row.
    const auto choose = [&](const QString &name) {
        auto *button = childNamed<QPushButton>(&tab, u"appearance-"_s + name);
        if (assistive)
            QVERIFY(AccessibleTree::activate(button));
        else
            QTest::mouseClick(button, Qt::LeftButton);
    };
    choose(u"Dark"_s);
    QTRY_COMPARE(AppAppearances::stored(stack.defaults), AppAppearance::dark);
    QVERIFY(SystemColors::isDark(QApplication::palette()));
    QVERIFY(childNamed<QPushButton>(&tab, u"appearance-Dark"_s)->isChecked());
    // The buttons exclude each other, so checking Dark must have released System.
    QVERIFY(!childNamed<QPushButton>(&tab, u"appearance-System"_s)->isChecked());
    // Nothing else was applied or saved.
    QVERIFY(!QFile::exists(stack.app.store().configPath()));
    // Light follows Dark so that the palette has to change back. For System only the stored choice
    // is compared, since the palette it gives depends on the desktop the test runs on.
    choose(u"Light"_s);
    QTRY_VERIFY(!SystemColors::isDark(QApplication::palette()));
    choose(u"System"_s);
    QTRY_COMPARE(AppAppearances::stored(stack.defaults), AppAppearance::system);
}

void TstSettingsViews::focusShowsARing_data()
{
    QTest::addColumn<QString>("control"); // the sidebar, the pane's picker or an appearance button
    QTest::addColumn<bool>("dark");
    // Two appearances times four controls gives eight rows, named like "settingsSidebar, light". A
    // ring can stand out on one background and vanish on the other, so each control is tried on
    // both.
    for (const bool dark : {false, true}) {
        for (const QString &control : {u"settingsSidebar"_s, u"settingsPicker"_s,
                                       u"appearance-Light"_s, u"appearance-Dark"_s})
            QTest::addRow("%s, %s", qPrintable(control), dark ? "dark" : "light")
                << control << dark;
    }
}

// A control that takes the focus from the keyboard shows that it has it: the picture with the
// focus differs from the one without by a ring that stands out from what was there (3:1).
void TstSettingsViews::focusShowsARing()
{
    QFETCH(QString, control);
    QFETCH(bool, dark);
    // The appearance applies to the whole application, so the guard on the next line returns it to
    // light even when a check fails and leaves the test early.
    Appearance::apply(dark ? AppAppearance::dark : AppAppearance::light);
    const auto light = qScopeGuard([] { Appearance::apply(AppAppearance::light); });
    ServiceStack stack;
    stack.start();
    SettingsView window(deps(stack));
    GeneralSettingsPaneView pane(deps(stack));
    // Only the picker lives in the pane; the sidebar and the appearance buttons are in the window,
    // the buttons on its General tab, which is the one shown at first.
    QWidget *host = control == u"settingsPicker" ? static_cast<QWidget *>(&pane) : &window;
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host));
    // A widget only gets the keyboard focus while its window is active, so the focus checks below
    // would hang on an inactive one.
    host->activateWindow();
    QTRY_VERIFY(host->isActiveWindow());
    QWidget *target = control.startsWith(u"appearance-")
        ? childNamed<QWidget>(window.currentTab(), control)
        : childNamed<QWidget>(host, control);
    QVERIFY(target);
    QVERIFY(target->focusPolicy() & Qt::TabFocus);

    // The control may have received the focus when the window opened, and the first picture has to
    // be taken without it.
    target->clearFocus();
    QTRY_VERIFY(!target->hasFocus());
    const QImage without = target->grab().toImage();
    // The reason matters: a style may draw the ring only when the focus came from the keyboard.
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    const QImage with = target->grab().toImage();
    // The loop reads both pictures at the same coordinates, so they must be equally large.
    QCOMPARE(with.size(), without.size());
    // Counts the pixels that changed and whose new colour has a contrast of at least 3 to the old
    // one at the same place; a faint tint does not count. A solid 2 px ring inside 60 by 20 px
    // covers 60 x 20 - 56 x 16 = 304 pixels, so the limit of 100 leaves room for softened edges
    // and rounded corners.
    int ring = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QColor was = without.pixelColor(x, y);
            const QColor is = with.pixelColor(x, y);
            if (was != is && LayoutAudit::contrastRatio(was, is) >= 3.0)
                ++ring;
        }
    }
    // A ring 2 px wide around a row or a button of some 20 px by 60 px at least.
    QVERIFY2(ring >= 100, qPrintable(u"%1 pixels change with the focus"_s.arg(ring)));
}

// A tab's scrolling page would be a Tab stop that shows nothing: Tab goes from control to control,
// each of which shows its ring, and the page follows it.
void TstSettingsViews::pagesAreNoTabStopsOfTheirOwn()
{
    ServiceStack stack;
    stack.start();
    SettingsView window(deps(stack));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QWidget *> stops = TabOrder::chain(&window);
    // With an empty chain the loop below would check nothing and the test would pass.
    QVERIFY(!stops.isEmpty());
    for (const QWidget *stop : stops)
        QVERIFY2(!qobject_cast<const QScrollArea *>(stop), qPrintable(LayoutAudit::path(stop)));
}

// Every control of the General tab that Tab reaches has a name a screen reader says, and the
// three appearances are one choice: radio buttons, not three check boxes.
void TstSettingsViews::screenReadersNameEveryControl()
{
    ServiceStack stack;
    stack.start();
    GeneralTab tab(deps(stack));
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // The list holds the offending controls, so a failure names them instead of only saying that
    // there are some.
    const QList<LayoutAudit::Problem> unnamed = TabOrder::unnamed(&tab);
    QVERIFY2(unnamed.isEmpty(), qPrintable(LayoutAudit::describe(unnamed)));
    for (const QString &name :
         {u"appearance-System"_s, u"appearance-Light"_s, u"appearance-Dark"_s}) {
        QAccessibleInterface *face
            = QAccessible::queryAccessibleInterface(childNamed<QPushButton>(&tab, name));
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::RadioButton);
    }
}

// Walks one tab through the kinds of wrong input in turn: a missing folder, two equal ports and a
// port out of range. After the port errors the configuration is compared with the known one,
// because a refused apply must leave all of it alone, not only the field at fault.
void TstSettingsViews::badInputIsRefusedAndChangesNothing()
{
    ServiceStack stack;
    stack.start();
    GeneralTab tab(deps(stack));
    tab.show();
    const AppConfig before = stack.config();
    // Stored ports outside a stepper's range are shown as stored, not clamped.
    QCOMPARE(childNamed<QSpinBox>(&tab, u"port-Mail SMTP"_s)->value(), before.mailSmtpPort);
    QCOMPARE(labelText(&tab, u"dumpPort"_s),
             QString::number(DumpServer::portForMailPort(before.mailSmtpPort)));
    QCOMPARE(labelText(&tab, u"webrootCaption"_s), u"Every subfolder becomes foldername.test"_s);

    auto *webroot = childNamed<QLineEdit>(&tab, u"webroot"_s);
    webroot->clear();
    QTest::mouseClick(childNamed<QPushButton>(&tab, u"apply"_s), Qt::LeftButton);
    QCOMPARE(tab.errorMessage(), u"Webroot path does not exist or is not a directory."_s);
    QVERIFY(childNamed<QWidget>(&tab, u"errorBox"_s)->isVisible());

    // Known ports from here on.
    AppConfig known = before;
    // These values sit on the edges of the steppers' ranges: 8080 and 8443 are the highest for
    // HTTP and HTTPS, 1025 the lowest for mail. The stepping checks below rely on that.
    known.nginxPort = 8080;
    known.nginxSslPort = 8443;
    known.mailSmtpPort = 1025;
    stack.setConfig(known);
    // The tab was filled from the earlier configuration, so its fields have to be read again.
    tab.loadCurrentSettings();
    auto *https = childNamed<QSpinBox>(&tab, u"port-Nginx HTTPS"_s);
    auto *mail = childNamed<QSpinBox>(&tab, u"port-Mail SMTP"_s);
    // Mail port 1025 goes with dump port 9912, not with 1026. A mail port moved to 1026 gives
    // 1027, the port after it.
    QCOMPARE(labelText(&tab, u"dumpPort"_s), u"9912"_s);
    // A value within the mail stepper's range, so only the comparison with the HTTPS port can
    // refuse it.
    mail->setValue(8443);
    QTest::mouseClick(childNamed<QPushButton>(&tab, u"apply"_s), Qt::LeftButton);
    QCOMPARE(tab.errorMessage(), u"Port 8443 conflict: Mail SMTP conflicts with Nginx HTTPS."_s);
    QCOMPARE(stack.config(), known);
    QVERIFY(!QFile::exists(stack.app.store().configPath()));

    // The steppers stay in their ranges and the dump port follows the mail port.
    mail->setValue(1026);
    QCOMPARE(labelText(&tab, u"dumpPort"_s), u"1027"_s);
    // A value set by code is clamped, here from 1000 to 1025, whereas a typed one is kept and
    // refused at the apply.
    mail->setValue(1000);
    QCOMPARE(mail->value(), 1025);
    QCOMPARE(labelText(&tab, u"dumpPort"_s), u"9912"_s);
    // Already at its highest value, so the step does nothing.
    https->stepUp();
    QCOMPARE(https->value(), 8443);
    // A port typed is taken whole, not clamped digit by digit on the way (9090 is no 909); one
    // outside the range is refused by name at the apply, and the arrows step back towards the
    // range from it.
    auto *http = childNamed<QSpinBox>(&tab, u"port-Nginx HTTP"_s);
    // The typed digits then replace the old port instead of being added to it.
    http->selectAll();
    QTest::keyClicks(http, u"9090"_s);
    QCOMPARE(http->value(), 9090);
    QTest::mouseClick(childNamed<QPushButton>(&tab, u"apply"_s), Qt::LeftButton);
    QCOMPARE(tab.errorMessage(), u"Nginx HTTP must be a port from 80 to 8080."_s);
    QCOMPARE(stack.config(), known);
    // From 9090, above the highest port 8080, a step up would lead further away and is ignored. A
    // step down moves by one, to 9089, and does not jump to the edge of the range.
    http->stepUp();
    QCOMPARE(http->value(), 9090);
    http->stepDown();
    QCOMPARE(http->value(), 9089);
    http->setValue(8080);

    // "Browse..." answered with Cancel changes nothing; a chosen folder fills the field only.
    webroot->setText(u"/elsewhere"_s);
    // An empty answer stands for Cancel, so the field must keep the text set just before.
    m_chosenFolder.clear();
    QTest::mouseClick(childNamed<QPushButton>(&tab, u"browse"_s), Qt::LeftButton);
    QCOMPARE(webroot->text(), u"/elsewhere"_s);
    m_chosenFolder = stack.sitesDir() + u"/blog"_s;
    QTest::mouseClick(childNamed<QPushButton>(&tab, u"browse"_s), Qt::LeftButton);
    QCOMPARE(webroot->text(), m_chosenFolder);
    QCOMPARE(stack.config(), known);
}

void TstSettingsViews::typedPortsTheBoxCannotTakeAreRefused_data()
{
    // 65536 is one more than a port number can be, 0 is no usable port and 25 is a real port below
    // this row's lowest, 80. All three must end in the same message.
    QTest::addColumn<QString>("typed");
    QTest::newRow("past the highest port") << u"65536"_s;
    QTest::newRow("zero") << u"0"_s;
    QTest::newRow("below the row's lowest") << u"25"_s;
}

void TstSettingsViews::typedPortsTheBoxCannotTakeAreRefused()
{
    QFETCH(QString, typed);
    ServiceStack stack;
    stack.start();
    AppConfig known = stack.config();
    // The apply checks ports against each other too, so the others are set to values that do not
    // clash; the only error left is the one for the typed port.
    known.nginxPort = 8080;
    known.nginxSslPort = 8443;
    known.mailSmtpPort = 1025;
    stack.setConfig(known);
    GeneralTab tab(deps(stack));
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto *http = childNamed<QSpinBox>(&tab, u"port-Nginx HTTP"_s);
    // The key presses have to reach a focused field, as they would from a user, because leaving
    // the field is when a spin box tidies up its text.
    http->setFocus();
    http->selectAll();
    QTest::keyClicks(http, typed);
    // What the user sees is what was typed, not a value taken on the way.
    QCOMPARE(http->text(), typed);
    // The click takes the focus from the field first, as the user's would.
    auto *apply = childNamed<QPushButton>(&tab, u"apply"_s);
    // Losing the focus makes a spin box interpret its text. The out-of-range input has to survive
    // that, or the apply would see a corrected value and accept it.
    apply->setFocus();
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(tab.errorMessage(), u"Nginx HTTP must be a port from 80 to 8080."_s);
    QCOMPARE(stack.config(), known);
    QVERIFY(!QFile::exists(stack.app.store().configPath()));
}

// Follows one apply from the fields to the running services: the stored configuration, the web
// server, the name server, the mail catcher with its sendmail shim, the dump server and the
// autostart entry.
void TstSettingsViews::aDomainAndMailPortReachTheStack()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    GeneralTab tab(deps(*stack));
    tab.show();
    // An error left from before is cleared by the next apply.
    childNamed<QLineEdit>(&tab, u"tld"_s)->setText(u"-bad"_s);
    // A domain may not start with a hyphen, so this apply is refused and leaves an error on show.
    tab.applySettings();
    QVERIFY(tab.errorMessage());

    const qint64 mailPort = freeStepperPort();
    QVERIFY(mailPort);
    // Blanks and capitals are accepted and tidied: "  MySites " is stored, and shown again in the
    // field, as "mysites".
    childNamed<QLineEdit>(&tab, u"tld"_s)->setText(u"  MySites "_s);
    childNamed<QSpinBox>(&tab, u"port-Mail SMTP"_s)->setValue(int(mailPort));
    childNamed<QCheckBox>(&tab, u"launchAtLogin"_s)->setChecked(true);
    // Set up after the refused apply, so that one cannot be counted, and before the click, so that
    // no signal is missed.
    QSignalSpy finished(&tab, &GeneralTab::applyFinished);
    auto *apply = childNamed<QPushButton>(&tab, u"apply"_s);
    QTest::mouseClick(apply, Qt::LeftButton);
    // Checked right after the click, while the work is still going on: the old error is already
    // gone.
    QVERIFY(!tab.errorMessage());
    // At work, it says so, and takes no second apply meanwhile.
    QVERIFY(childNamed<QWidget>(&tab, u"applying"_s)->isVisible());
    QVERIFY(!apply->isEnabled());
    // Services are reconfigured in the meantime, so the wait is long. The signal's first argument
    // says whether the apply succeeded.
    QVERIFY(Waiting::caught(finished, 1, 60s));
    QVERIFY2(finished.first().first().toBool(), qPrintable(tab.errorMessage().value_or(""_L1)));
    QVERIFY(!childNamed<QWidget>(&tab, u"errorBox"_s)->isVisible());
    QVERIFY(!childNamed<QWidget>(&tab, u"applying"_s)->isVisible());
    QVERIFY(apply->isEnabled());

    const AppConfig stored = stack->config();
    QCOMPARE(stored.tld.text(), u"mysites"_s);
    QCOMPARE(stored.mailSmtpPort, mailPort);
    QCOMPARE(childNamed<QLineEdit>(&tab, u"tld"_s)->text(), u"mysites"_s);
    QCOMPARE(labelText(&tab, u"webrootCaption"_s), u"Every subfolder becomes foldername.mysites"_s);
    QVERIFY(toastTitles(stack->presenter)
                .contains(u"Settings Applied - Saved settings and reconfigured affected running "
                          "services."_s));
    // The site answers at its new address, and the name resolves.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(NginxManager::httpListenPort(stored), u"blog.mysites"_s),
                              u"blog"_s, 20000);
    // Asked of the stack's own name server, on its own port, so the answer does not depend on the
    // machine's settings.
    QCOMPARE(dig(stack->dnsmasq.port(), u"blog.mysites"_s), u"127.0.0.1"_s);
    // The catcher, the dump server and the shim moved.
    QVERIFY(TestFiles::read(stack->binary.sendmailShimPath())
                .contains(QByteArray(QByteArray("--port=") + QByteArray::number(mailPort))));
    // The second port of the pair that freeStepperPort() tried.
    QCOMPARE(stack->dumpServer.port(), mailPort + 1);
    QTRY_COMPARE(stack->manager->service(ServiceManager::mailCatcherName)->port, mailPort);
    // The autostart entry followed its toggle.
    QVERIFY(QFile::exists(stack->loginItem.entryPath()));
    QCOMPARE(labelText(&tab, u"loginStatus"_s), u"Calvora is registered to launch at login."_s);
}

void TstSettingsViews::aRefusedPromptKeepsTheEdits()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    // Refused only now, after the stack is up, so that the start itself is not affected.
    stack->refuseAdministratorPrompt();
    const AppConfig before = stack->config();
    // On disk as the user left them, so that a write during the refused apply shows.
    stack->app.store().save();
    // Compared byte for byte at the end, which also catches a file written anew with the same
    // settings. The check for content makes sure there is something to compare.
    const QByteArray savedBefore = TestFiles::read(stack->app.store().configPath());
    QVERIFY(!savedBefore.isEmpty());
    GeneralTab tab(deps(*stack));
    tab.show();
    childNamed<QLineEdit>(&tab, u"tld"_s)->setText(u"elsewhere"_s);
    auto *http = childNamed<QSpinBox>(&tab, u"port-Nginx HTTP"_s);
    http->selectAll();
    // Changed along with the domain, to show that the two fields are treated differently after the
    // refusal: the domain keeps the edit and the port goes back.
    QTest::keyClicks(http, u"8000"_s);
    QCOMPARE(http->value(), 8000);
    QSignalSpy finished(&tab, &GeneralTab::applyFinished);
    tab.applySettings();
    QVERIFY(Waiting::caught(finished, 1, 60s));
    QVERIFY(!finished.first().first().toBool());
    QCOMPARE(tab.errorMessage(), u"Authorization cancelled or failed."_s);
    QVERIFY(childNamed<QWidget>(&tab, u"errorBox"_s)->isVisible());
    QCOMPARE(childNamed<QLineEdit>(&tab, u"tld"_s)->text(), u"elsewhere"_s);
    // The port field shows the port still in force, not the one refused.
    QCOMPARE(http->value(), before.nginxPort);
    // The whole configuration is compared, so a half-applied change would show, such as a new
    // domain with the old port.
    QCOMPARE(stack->config(), before);
    // Nothing was written: the settings file holds the very bytes it held before.
    QCOMPARE(TestFiles::read(stack->app.store().configPath()), savedBefore);
    // The running site must still answer under the old domain and port, not only the stored
    // settings be unchanged.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(NginxManager::httpListenPort(before), u"blog.test"_s),
                              u"blog"_s, 20000);
}

void TstSettingsViews::workerCountStepsAndApplies()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    StatusTab tab(deps(*stack));
    tab.show();
    auto *stepper = childNamed<QSpinBox>(&tab, u"workerStepper"_s);
    auto *save = childNamed<QPushButton>(&tab, u"saveWorkers"_s);
    // The new stack starts with one worker, the lowest count allowed. Save is enabled only while
    // the stepper differs from the stored count: 1 to 2 enables it, back to 1 disables it.
    QCOMPARE(stepper->value(), 1);
    QCOMPARE(stepper->minimum(), 1);
    QCOMPARE(stepper->maximum(), 8);
    QVERIFY(!save->isEnabled());
    stepper->stepUp();
    QVERIFY(save->isEnabled());
    stepper->stepDown();
    QVERIFY(!save->isEnabled());

    stepper->setValue(4);
    QSignalSpy finished(&tab, &StatusTab::workerApplyFinished);
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(Waiting::caught(finished, 1, 60s));
    QVERIFY(finished.first().first().toBool());
    QVERIFY(!save->isEnabled());
    QCOMPARE(stack->config().nginxWorkers, 4);
    // The stored number alone proves little; it has to reach the file nginx reads.
    QVERIFY(TestFiles::read(stack->nginx.mainConfigPath()).contains("worker_processes 4;"));
    QVERIFY(toastTitles(stack->presenter)
                .contains(u"Nginx Updated - Nginx is configured with 4 worker processes."_s));
    // nginx really runs four workers, once the old one has finished its connections and gone.
    const std::optional<qint32> master = stack->nginx.readPid();
    QVERIFY(master);
    qsizetype workers = 0;
    QVERIFY2(Waiting::until(
                 [&] {
                     workers = ProcessInfo::children(pid_t(*master)).size();
                     return workers == 4;
                 },
                 60s),
             qPrintable(QString::number(workers)));

    // Back to one, to check the singular "1 worker process" in the toast. The spy keeps counting,
    // so the second apply is signal number two.
    stepper->setValue(1);
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(Waiting::caught(finished, 2, 60s));
    QVERIFY(toastTitles(stack->presenter)
                .contains(u"Nginx Updated - Nginx is configured with 1 worker process."_s));
}

void TstSettingsViews::aFailedWorkerApplyRestoresTheStepper()
{
    ServiceStack stack;
    stack.start();
    StatusTab tab(deps(stack));
    tab.show();
    // A folder where the settings file must go: the save fails.
    QVERIFY(QDir().mkpath(stack.app.store().configPath()));
    auto *stepper = childNamed<QSpinBox>(&tab, u"workerStepper"_s);
    stepper->setValue(3);
    QSignalSpy finished(&tab, &StatusTab::workerApplyFinished);
    tab.applyWorkerCount();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QVERIFY(!finished.first().first().toBool());
    // Back to the stored count, not left at the refused 3; with no difference left, Save is
    // disabled too.
    QCOMPARE(stepper->value(), 1);
    QVERIFY(!childNamed<QPushButton>(&tab, u"saveWorkers"_s)->isEnabled());
    QVERIFY(childNamed<QLabel>(&tab, u"workerError"_s)->isVisible());
    QVERIFY(!labelText(&tab, u"workerError"_s).isEmpty());
    QCOMPARE(stack.config().nginxWorkers, 1);

    // The red line stays until an apply succeeds.
    QVERIFY(QDir(stack.app.store().configPath()).removeRecursively());
    // Changing the number is not enough to clear the error, even though the obstacle is gone by
    // now.
    stepper->setValue(2);
    QVERIFY(childNamed<QLabel>(&tab, u"workerError"_s)->isVisible());
    tab.applyWorkerCount();
    // The spy holds both results, so the total is 2 and last() is the new one.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QVERIFY(finished.last().first().toBool());
    QVERIFY(!childNamed<QLabel>(&tab, u"workerError"_s)->isVisible());
}

void TstSettingsViews::healthRowsAndTheLiveLog()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    StatusTab tab(deps(stack));
    tab.show();
    // One row per known service, found by the common start of the object names, and one divider
    // between neighbours, hence one fewer than the rows.
    QCOMPARE(tab.findChildren<QWidget *>(QRegularExpression(u"^serviceRow-"_s)).size(),
             ServiceManager::serviceNames().size());
    QCOMPARE(tab.findChildren<QFrame *>(u"serviceDivider"_s).size(),
             ServiceManager::serviceNames().size() - 1);
    // A service can be running and still have something to report, so the row has to show the
    // state and the message side by side.
    manager.updateService(ServiceManager::nginxName, ServiceState::running, u"Reload failed"_s);
    const QWidget *nginx = childNamed<QWidget>(&tab, u"serviceRow-Nginx"_s);
    QCOMPARE(labelText(nginx, u"serviceMessage"_s), u"Reload failed"_s);
    QCOMPARE(labelText(nginx, u"serviceState"_s), u"Running"_s);

    QCOMPARE(labelText(&tab, u"logPath"_s), FileLogger::shared().logFilePath());
    for (int i = 1; i <= 45; ++i)
        manager.log(u"line %1"_s.arg(i));
    const auto *live = childNamed<QListWidget>(&tab, u"liveLog"_s);
    // Retried because the list need not be up to date the moment a line is logged. An empty list
    // is ruled out first, as item(0) would be null.
    QTRY_VERIFY(live->count() > 0 && live->item(0)->text().endsWith(u"line 45"_s));
    QCOMPARE(live->count(), 40);
    QVERIFY(live->item(1)->text().endsWith(u"line 44"_s));
}

void TstSettingsViews::updateControlsFollowTheUpdater()
{
    ServiceStack stack;
    stack.start();
    StatusTab tab(deps(stack));
    tab.show();
    // With no release known, nothing to go back to and no error yet, only the check button has a
    // use.
    QVERIFY(!childNamed<QPushButton>(&tab, u"installUpdate"_s)->isVisible());
    QVERIFY(!childNamed<QPushButton>(&tab, u"rollbackUpdate"_s)->isVisible());
    QVERIFY(!childNamed<QLabel>(&tab, u"updateError"_s)->isVisible());
    auto *check = childNamed<QPushButton>(&tab, u"checkUpdates"_s);
    QCOMPARE(check->text(), u"Check for Updates"_s);
    QTest::mouseClick(check, Qt::LeftButton);
    // This build has no updater, and says so rather than pretending a check ran.
    QTRY_VERIFY(childNamed<QLabel>(&tab, u"updateError"_s)->isVisible());
    QCOMPARE(labelText(&tab, u"updateError"_s), UpdateManager::noUpdaterMessage());
    // A check that could not run must not leave a release behind or offer an update.
    QVERIFY(!m_updates.latestRelease());
    QVERIFY(!m_updates.updateAvailable());
    // The button has to come back after the failure, or the user could not try again.
    QVERIFY(check->isEnabled());
}

void TstSettingsViews::networkingReset()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    // The files checked at the end must have been installed, or finding them gone would prove
    // nothing.
    QVERIFY(stack->helper.isInstalled());
    StatusTab tab(deps(*stack));
    tab.show();
    NetworkingResetSection *section = tab.networkingSection();
    // A default LocalDomain is the "test" domain, which the explanation names too.
    const QString resolver = stack->helper.resolverFilePath(LocalDomain());
    QVERIFY(section->explanationText().contains(u"`.test` domain"_s));
    // The resolver file heads the bulleted list, and the confirmation names it again, so the user
    // sees what goes before agreeing.
    QCOMPARE(section->fileListText().split(u'\n').first(), u"• "_s + resolver);
    QVERIFY(section->confirmationMessage().contains(resolver));
    // The plain text marks the domain with backticks; the label turns them into code tags.
    QVERIFY(labelText(section, u"networkingExplanation"_s).contains(u"<code>.test</code>"_s));

    // Cancel runs nothing.
    m_confirm = false;
    QTest::mouseClick(childNamed<QPushButton>(section, u"removeNetworking"_s), Qt::LeftButton);
    // The question was asked once, and since the answer was no, neither work nor a status message
    // may follow.
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(m_asked.last().startsWith(u"Remove Calvora networking setup? | "_s));
    QVERIFY(!section->isWorking());
    QVERIFY(!section->statusMessage());

    m_confirm = true;
    QSignalSpy finished(section, &NetworkingResetSection::resetFinished);
    QTest::mouseClick(childNamed<QPushButton>(section, u"removeNetworking"_s), Qt::LeftButton);
    // Looked at straight after the click: the reset is under way and the button is off, so a
    // second one cannot be started.
    QVERIFY(section->isWorking());
    QVERIFY(!childNamed<QPushButton>(section, u"removeNetworking"_s)->isEnabled());
    QVERIFY(Waiting::caught(finished, 1, 30s));
    QCOMPARE(section->statusMessage(),
             u"All networking configurations removed. Restart Calvora to reinstall if needed."_s);
    QVERIFY(childNamed<QPushButton>(section, u"removeNetworking"_s)->isEnabled());
    // The resolver file, the nftables rules, the script that applies them and the service unit
    // must all go; one left behind would keep part of the setup alive.
    for (const QString &path : {resolver, stack->helper.nftRulesPath(),
                                stack->helper.applyScriptPath(), stack->helper.serviceUnitPath()})
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    // Deleting the rules file does not unload rules already in the kernel, so the table has to be
    // deleted by a command as well. The helper's log in the stack's folder shows that it was
    // issued.
    QVERIFY(QString::fromUtf8(TestFiles::read(stack->root.filePath(u"calvora-helper-commands.log"_s)))
                .contains(u"nft delete table inet calvora"_s));
}

void TstSettingsViews::networkingResetRefused()
{
    ServiceStack stack;
    stack.start();
    // The reset needs administrator rights, so refusing the prompt is enough to make it fail.
    stack.refuseAdministratorPrompt();
    NetworkingResetSection section(deps(stack));
    QSignalSpy finished(&section, &NetworkingResetSection::resetFinished);
    // The section is used here without the tab around it, and the reset is called directly instead
    // of through the button.
    section.resetNetworking();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    // A failure appears in the same status line as a success, told apart by the "Error: " in
    // front.
    QCOMPARE(section.statusMessage(), u"Error: Authorization cancelled or failed."_s);
}

// Creates the QApplication the widgets need and runs the private slots in the order they are
// declared.
QTEST_MAIN(TstSettingsViews)
#include "tst_settingsviews.moc"
