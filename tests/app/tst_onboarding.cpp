// SPDX-License-Identifier: GPL-3.0-or-later
// The first-run sheet's first three steps, driven by clicks: the sites folder, the root
// certificate's trust and the command link.
#include "layoutaudit.h"
#include "onboardingharness.h"

#include "cli/calvoracli.h"
#include "waiting.h"
#include "webstack/resolversupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString fileError = u"The selected path is a file. Choose a directory."_s;
const QString accessError = u"Calvora needs read and write access to the selected folder."_s;

QString title(const QAbstractButton *button)
{
    QString text = button->text();
    return text.replace(u"&&"_s, u"&"_s);
}

void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

QAbstractButton *alertButton(QMessageBox *alert, const QString &text)
{
    for (QAbstractButton *button : alert->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

std::unique_ptr<OnboardingView> showView(OnboardingHarness &harness)
{
    auto view = harness.makeView();
    view->show();
    const OnboardingModel &model = view->model();
    if (!QTest::qWaitForWindowExposed(view.get())
        || !QTest::qWaitFor([&] { return !model.isCheckingCa() && !model.isCheckingCli(); }, 20000))
        return {};
    return view;
}

// The sheet shown and moved on to its last step; null when it did not show.
std::unique_ptr<OnboardingView> showLastStep(OnboardingHarness &harness)
{
    auto view = showView(harness);
    if (view) {
        for (int i = 0; i < 3; ++i)
            view->model().advanceStep();
    }
    return view;
}

// The sheet in a dialog, as the main window shows it, moved on to the step once its checks have
// answered; null when it did not show.
std::unique_ptr<OnboardingView> stepInDialog(OnboardingHarness &harness, QDialog &sheet, int step)
{
    auto *layout = new QVBoxLayout(&sheet);
    std::unique_ptr<OnboardingView> view = harness.makeView();
    layout->addWidget(view.get());
    sheet.show();
    const OnboardingModel &model = view->model();
    if (!QTest::qWaitForWindowActive(&sheet)
        || !QTest::qWaitFor([&] { return !model.isCheckingCa() && !model.isCheckingCli(); }, 20000))
        return {};
    for (int i = 0; i < step; ++i)
        view->model().advanceStep();
    return view;
}

std::unique_ptr<OnboardingView> lastStepInDialog(OnboardingHarness &harness, QDialog &sheet)
{
    return stepInDialog(harness, sheet, OnboardingModel::stepCount - 1);
}

// Rows at the default font and at +2 pt, each without and with a condition held in the bool
// column `condition`; `without` and `with` end the rows' names.
void addFontRows(const char *condition, const char *without, const char *with)
{
    QTest::addColumn<int>("larger"); // points added to the font
    QTest::addColumn<bool>(condition);
    for (const int larger : {0, 2}) {
        const char *font = larger ? "+2pt" : "default font";
        QTest::addRow("%s, %s", font, without) << larger << false;
        QTest::addRow("%s, %s", font, with) << larger << true;
    }
}

QString savedWebroot(OnboardingHarness &harness)
{
    const QByteArray bytes = TestFiles::read(harness.stack.app.store().configPath());
    return QJsonDocument::fromJson(bytes).object().value(u"webroot"_s).toString();
}

QString toastTitles(const ErrorPresenter &presenter)
{
    QStringList titles;
    for (const AppToast &toast : presenter.activeToasts())
        titles << toast.title + u": "_s + toast.message;
    return titles.join(u'\n');
}

} // namespace

class TstOnboarding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void standardizedPath_data();
    void standardizedPath();
    void webrootValidation_data();
    void webrootValidation();
    void editingClearsErrorAndBlankKeepsContinueDisabled();
    void browseFillsTheField();
    void missingFolderAsksBeforeCreating();
    void createFolderAlertShowsItsPathWhole_data();
    void createFolderAlertShowsItsPathWhole();
    void folderCreationFailureIsShown();
    void failedSaveKeepsPreviousWebroot();
    void stepsTwoAndThreeTitlesFollowTheirState();
    void regularFileBlocksTheLink();
    void trustRootCertificate_data();
    void trustRootCertificate();
    void trustOutcomeOutlivesTheSheet_data();
    void trustOutcomeOutlivesTheSheet();
    void previousHiddenWhileStarting();
    void lastStepActionStaysInView_data();
    void lastStepActionStaysInView();
    void resolverCardFollowsTheSystem();
    void lastStepFitsTheSheet_data();
    void lastStepFitsTheSheet();
    void sheetGrowsNoTallerThanItsWindow();
    void componentCheckShowsUntilPhpAnswers();
    void openCalvoraTakesEnterAndShowsItsFocus();
    void enterTakesTheLastStepsAction_data();
    void enterTakesTheLastStepsAction();
    void enterPressesTheFocusedStepButton_data();
    void enterPressesTheFocusedStepButton();
    void enterInTheFolderFieldTakesOneStep();
    void enterAfterAStepsWorkGoesOn_data();
    void enterAfterAStepsWorkGoesOn();

private:
    QTemporaryDir m_home;
};

void TstOnboarding::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

void TstOnboarding::init()
{
    // Each test starts with an empty home folder.
    QDir home(m_home.path());
    for (const QFileInfo &entry : home.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                     | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

void TstOnboarding::standardizedPath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("path");

    QTest::newRow("tilde with spaces") << u"  ~/Code  "_s << u"/home/me/Code"_s;
    QTest::newRow("tilde alone") << u"~"_s << u"/home/me"_s;
    QTest::newRow("line breaks trimmed") << u"\n/srv/www\n"_s << u"/srv/www"_s;
    QTest::newRow("dot segments") << u"/srv/./www/../sites/"_s << u"/srv/sites"_s;
    QTest::newRow("tilde inside stays") << u"/srv/~/x"_s << u"/srv/~/x"_s;
}

void TstOnboarding::standardizedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, path);
    QCOMPARE(OnboardingModel::standardizedPath(typed, u"/home/me"_s), path);
}

void TstOnboarding::webrootValidation_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("step");

    QTest::newRow("tilde and spaces") << u"  ~/Code  "_s << true << QString() << 1;
    QTest::newRow("dot segments") << u"~/Code/../Code/./"_s << true << QString() << 1;
    QTest::newRow("a file") << u"~/notes.txt"_s << true << fileError << 0;
    // Tests run as root, for whom every folder is readable and writable: the rule is
    // checked through the access seam.
    QTest::newRow("no access") << u"~/Code"_s << false << accessError << 0;
}

void TstOnboarding::webrootValidation()
{
    QFETCH(QString, typed);
    QFETCH(bool, accessible);
    QFETCH(QString, error);
    QFETCH(int, step);

    const QString code = m_home.filePath(u"Code"_s);
    QVERIFY(QDir().mkpath(code));
    QVERIFY(TestFiles::write(m_home.filePath(u"notes.txt"_s), "notes"));
    OnboardingHarness harness;
    harness.folderAccessible = accessible;
    const QString previous = harness.stack.config().webroot;
    auto view = showView(harness);
    QVERIFY(view);
    QCOMPARE(view->webrootField()->text(), previous);
    QCOMPARE(view->stepLabel()->text(), u"Step 1 of 4"_s);
    QVERIFY(view->previousButton()->isHidden());

    typeInto(view->webrootField(), typed);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);

    QCOMPARE(view->model().currentStep(), step);
    QCOMPARE(view->webrootErrorText(), error);
    if (step == 1) {
        QCOMPARE(view->stepLabel()->text(), u"Step 2 of 4"_s);
        QCOMPARE(view->webrootField()->text(), code);
        QCOMPARE(harness.stack.config().webroot, code);
        QCOMPARE(savedWebroot(harness), code);
    } else {
        QCOMPARE(view->webrootField()->text(), typed);
        QCOMPARE(harness.stack.config().webroot, previous);
    }
}

void TstOnboarding::editingClearsErrorAndBlankKeepsContinueDisabled()
{
    QVERIFY(TestFiles::write(m_home.filePath(u"notes.txt"_s), "notes"));
    OnboardingHarness harness;
    auto view = showView(harness);
    QVERIFY(view);

    typeInto(view->webrootField(), u"~/notes.txt"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QCOMPARE(view->webrootErrorText(), fileError);
    QTest::keyClick(view->webrootField(), Qt::Key_Backspace);
    QCOMPARE(view->webrootErrorText(), QString());

    for (const QString &blank : {QString(), u"    "_s}) {
        typeInto(view->webrootField(), blank);
        QVERIFY2(!view->primaryButton()->isEnabled(), qPrintable(blank));
        QTest::keyClick(view->webrootField(), Qt::Key_Return);
        QCOMPARE(view->model().currentStep(), 0);
        QVERIFY(!view->createFolderAlert());
    }
}

void TstOnboarding::browseFillsTheField()
{
    OnboardingHarness harness;
    auto view = showView(harness);
    QVERIFY(view);
    typeInto(view->webrootField(), u"typed"_s);

    harness.chosenFolder.clear(); // cancelled
    QTest::mouseClick(view->browseButton(), Qt::LeftButton);
    QCOMPARE(view->webrootField()->text(), u"typed"_s);

    harness.chosenFolder = m_home.filePath(u"Picked"_s);
    QTest::mouseClick(view->browseButton(), Qt::LeftButton);
    QCOMPARE(view->webrootField()->text(), harness.chosenFolder);
    QCOMPARE(view->model().selectedWebroot(), harness.chosenFolder);
}

void TstOnboarding::missingFolderAsksBeforeCreating()
{
    OnboardingHarness harness;
    const QString previous = harness.stack.config().webroot;
    auto view = showView(harness);
    QVERIFY(view);
    const QString target = m_home.filePath(u"deep/er/Sites"_s);

    typeInto(view->webrootField(), u" ~/deep/er/Sites"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY(view->createFolderAlert());
    QMessageBox *alert = view->createFolderAlert();
    QCOMPARE(alert->text(), u"Create Sites Folder?"_s);
    QCOMPARE(alert->informativeText(),
             u"The selected folder does not exist. Calvora can create it before continuing:\n"_s
                 + target);
    // A dialog of the sheet's, framed and titled wherever it shows (a sheet-type window has no
    // frame on Wayland), that blocks the sheet alone.
    QCOMPARE(alert->windowType(), Qt::Dialog);
    QCOMPARE(alert->windowTitle(), u"Create Sites Folder?"_s);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);

    QTest::mouseClick(alertButton(alert, u"Cancel"_s), Qt::LeftButton);
    QTRY_VERIFY(!view->createFolderAlert());
    QVERIFY(!view->model().showingCreateWebrootConfirmation());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(view->model().currentStep(), 0);
    QCOMPARE(view->webrootErrorText(), QString());
    QCOMPARE(harness.stack.config().webroot, previous);

    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY(view->createFolderAlert());
    QTest::mouseClick(alertButton(view->createFolderAlert(), u"Create Folder"_s), Qt::LeftButton);
    QTRY_VERIFY(!view->createFolderAlert());
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(view->model().currentStep(), 1);
    QCOMPARE(savedWebroot(harness), target);
    QCOMPARE(view->webrootField()->text(), target);
}

void TstOnboarding::createFolderAlertShowsItsPathWhole_data()
{
    LayoutAudit::addFontRows();
}

// The alert is wide enough for its path on one line, at either font, rather than as narrow as
// its longest word.
void TstOnboarding::createFolderAlertShowsItsPathWhole()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    OnboardingHarness harness;
    auto view = showView(harness);
    QVERIFY(view);
    typeInto(view->webrootField(), u"~/projects/clients/acme-corporation/websites/Sites"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY(view->createFolderAlert());
    QMessageBox *alert = view->createFolderAlert();
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    const auto closed = qScopeGuard([alert] { alert->reject(); });
    const QString path = m_home.filePath(u"projects/clients/acme-corporation/websites/Sites"_s);
    const QFontMetrics metrics(alert->font());
    QVERIFY2(alert->width() > metrics.horizontalAdvance(path),
             qPrintable(u"%1 px for a path of %2 px"_s.arg(alert->width())
                            .arg(metrics.horizontalAdvance(path))));
    QVERIFY2(LayoutAudit::report(alert).isEmpty(), qPrintable(LayoutAudit::report(alert)));
}

void TstOnboarding::folderCreationFailureIsShown()
{
    QVERIFY(TestFiles::write(m_home.filePath(u"blocker"_s), "a file where a folder should be"));
    OnboardingHarness harness;
    auto view = showView(harness);
    QVERIFY(view);
    typeInto(view->webrootField(), u"~/blocker/Sites"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY(view->createFolderAlert());
    QTest::mouseClick(alertButton(view->createFolderAlert(), u"Create Folder"_s), Qt::LeftButton);
    QTRY_VERIFY(!view->createFolderAlert());
    QVERIFY2(view->webrootErrorText().startsWith(u"Could not create the folder: "_s),
             qPrintable(view->webrootErrorText()));
    QVERIFY(view->webrootErrorText().size() > u"Could not create the folder: "_s.size());
    QCOMPARE(view->model().currentStep(), 0);
}

void TstOnboarding::failedSaveKeepsPreviousWebroot()
{
    QVERIFY(QDir().mkpath(m_home.filePath(u"New"_s)));
    OnboardingHarness harness;
    ConfigStore &store = harness.stack.app.store();
    QVERIFY(store.save());
    const QString previous = store.config().webroot;
    // A folder where the settings file goes: the atomic write cannot replace it.
    QVERIFY(QFile::remove(store.configPath()));
    QVERIFY(QDir().mkpath(store.configPath()));
    auto view = showView(harness);
    QVERIFY(view);

    typeInto(view->webrootField(), u"~/New"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QVERIFY(store.lastSaveError().has_value());
    QVERIFY(!store.lastSaveErrorText().isEmpty());
    QCOMPARE(view->webrootErrorText(), store.lastSaveErrorText());
    QCOMPARE(store.config().webroot, previous);
    QCOMPARE(view->model().currentStep(), 0);
    QCOMPARE(view->webrootField()->text(), u"~/New"_s);
    QVERIFY(QDir(store.configPath()).removeRecursively());
}

void TstOnboarding::stepsTwoAndThreeTitlesFollowTheirState()
{
    QVERIFY(QDir().mkpath(m_home.filePath(u"Sites"_s)));
    OnboardingHarness harness;
    AppConfig config = harness.stack.config();
    config.tld = LocalDomain::parse(u"lab"_s).value();
    harness.stack.setConfig(config);
    ErrorPresenter &presenter = harness.stack.presenter;
    auto view = showView(harness);
    QVERIFY(view);
    typeInto(view->webrootField(), u"~/Sites"_s);
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QCOMPARE(view->model().currentStep(), 1);

    // Step 2: nothing trusted yet.
    QVERIFY(view->previousButton()->isVisible());
    QCOMPARE(title(view->primaryButton()), u"Skip HTTPS Trust for Now"_s);
    QCOMPARE(title(view->trustButton()), u"Trust Root CA in System Trust Store"_s);
    QVERIFY(view->trustButton()->isEnabled());
    QCOMPARE(view->trustDescription(),
             u"Install Calvora's Local Root CA into your system trust store to get trusted green "
             "HTTPS badges (https://*.lab) without security warnings."_s);
    QCOMPARE(view->caFeedbackText(), QString());

    // Step 3: no link yet; installing it turns the step green.
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    QCOMPARE(view->stepLabel()->text(), u"Step 3 of 4"_s);
    QCOMPARE(title(view->primaryButton()), u"Skip CLI for Now"_s);
    QCOMPARE(title(view->cliButton()), u"Install calvora CLI Symlink"_s);
    QTest::mouseClick(view->cliButton(), Qt::LeftButton);
    QCOMPARE(title(view->cliButton()), u"CLI Installed (~/bin/calvora)"_s);
    QCOMPARE(view->cliFeedbackText(),
             u"Verified executable symlink at "_s + harness.linkPath() + u'.');
    QCOMPARE(title(view->primaryButton()), u"Continue"_s);
    QVERIFY(view->cliButton()->isEnabled());
    // The link reaches the running executable, not the name it was started by.
    QCOMPARE(QFileInfo(harness.linkPath()).symLinkTarget(),
             QCoreApplication::applicationFilePath());
    QVERIFY(CalvoraCLI::verifySymlink(harness.linkPath(), QCoreApplication::applicationFilePath()));
    QVERIFY2(toastTitles(presenter).contains(u"Calvora CLI Installed: "_s + harness.linkPath()),
             qPrintable(toastTitles(presenter)));

    // Back to step 2 and to step 1: the main button follows the step.
    QTest::mouseClick(view->previousButton(), Qt::LeftButton);
    QCOMPARE(title(view->primaryButton()), u"Skip HTTPS Trust for Now"_s);
    QTest::mouseClick(view->previousButton(), Qt::LeftButton);
    QCOMPARE(view->model().currentStep(), 0);
    QVERIFY(view->previousButton()->isHidden());
    QCOMPARE(title(view->primaryButton()), u"Continue"_s);
}

void TstOnboarding::regularFileBlocksTheLink()
{
    OnboardingHarness harness;
    QVERIFY(QDir().mkpath(QFileInfo(harness.linkPath()).path()));
    QVERIFY(TestFiles::write(harness.linkPath(), "#!/bin/sh\n"));
    auto view = showView(harness);
    QVERIFY(view);
    view->model().advanceStep();
    view->model().advanceStep();
    QCOMPARE(view->model().currentStep(), 2);

    QTest::mouseClick(view->cliButton(), Qt::LeftButton);
    const QString message = u"A regular file already exists at "_s + harness.linkPath()
        + u". Move it aside before installing the Calvora CLI."_s;
    QCOMPARE(view->cliFeedbackText(), message);
    QVERIFY(!view->model().isCliInstalled());
    QCOMPARE(title(view->cliButton()), u"Install calvora CLI Symlink"_s);
    QCOMPARE(title(view->primaryButton()), u"Skip CLI for Now"_s);
    QVERIFY2(
        toastTitles(harness.stack.presenter).contains(u"CLI Installation Failed: "_s + message),
        qPrintable(toastTitles(harness.stack.presenter)));
    QCOMPARE(TestFiles::read(harness.linkPath()), QByteArray("#!/bin/sh\n"));
}

void TstOnboarding::trustRootCertificate_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("accepted") << QString();
    QTest::newRow("refused") << u"Request dismissed by the user"_s;
}

void TstOnboarding::trustRootCertificate()
{
    QFETCH(QString, refusal);
    const bool accepted = refusal.isEmpty();
    OnboardingHarness harness;
    harness.refuseTrustWith = refusal;
    auto view = showView(harness);
    QVERIFY(view);
    view->model().advanceStep();

    QSignalSpy finished(&view->model(), &OnboardingModel::trustFinished);
    QTest::mouseClick(view->trustButton(), Qt::LeftButton);
    QVERIFY(!view->trustButton()->isEnabled());
    QCOMPARE(title(view->trustButton()), u"Installing and verifying…"_s);
    // A second request while the first runs is refused, not queued.
    view->model().trustRootCertificate();
    QVERIFY(Waiting::caught(finished, 1, 60s));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(harness.trustInstallCount, 1);
    QVERIFY(view->trustButton()->isEnabled());
    QCOMPARE(view->model().isCaTrusted(), accepted);

    const QString toasts = toastTitles(harness.stack.presenter);
    if (accepted) {
        QCOMPARE(title(view->trustButton()), u"Root CA Installed & Trusted"_s);
        QCOMPARE(view->caFeedbackText(),
                 u"Verified: this computer trusts the generated certificate."_s);
        QCOMPARE(title(view->primaryButton()), u"Continue"_s);
        QVERIFY2(toasts.contains(u"Root CA Trusted: HTTPS trust was verified in your system trust "
                                 "store."_s),
                 qPrintable(toasts));
    } else {
        QCOMPARE(title(view->trustButton()), u"Trust Root CA in System Trust Store"_s);
        QCOMPARE(view->caFeedbackText(), refusal);
        QCOMPARE(title(view->primaryButton()), u"Skip HTTPS Trust for Now"_s);
        QVERIFY2(toasts.contains(u"Root CA Installation Failed: "_s + refusal), qPrintable(toasts));
        // Whole, not cut after three lines: what to do comes at the end of it.
        for (const AppToast &toast : harness.stack.presenter.activeToasts()) {
            if (toast.title == u"Root CA Installation Failed"_s)
                QVERIFY(toast.wholeMessage);
        }
        return;
    }

    // A sheet opened later finds the trust and the link in place and says so at once.
    view->model().installCommandLineLink();
    view.reset();
    auto again = showView(harness);
    QVERIFY(again);
    QCOMPARE(title(again->trustButton()), u"Root CA Installed & Trusted"_s);
    QCOMPARE(again->caFeedbackText(), u"Verified in the system trust store."_s);
    QCOMPARE(title(again->cliButton()), u"CLI Installed (~/bin/calvora)"_s);
    QCOMPARE(again->cliFeedbackText(),
             u"Verified executable symlink at "_s + harness.linkPath() + u'.');
}

void TstOnboarding::trustOutcomeOutlivesTheSheet_data()
{
    trustRootCertificate_data();
}

// The sheet closed while the trust store is being changed: the change goes on to its end, its
// outcome is told, and the sheet that is gone is not touched when it comes.
void TstOnboarding::trustOutcomeOutlivesTheSheet()
{
    QFETCH(QString, refusal);
    OnboardingHarness harness;
    harness.refuseTrustWith = refusal;
    QTimer gate;
    gate.setSingleShot(true);
    harness.installGate = &gate;
    auto view = showView(harness);
    QVERIFY(view);
    view->model().advanceStep();
    QTest::mouseClick(view->trustButton(), Qt::LeftButton);
    QVERIFY(Waiting::until([&] { return harness.trustInstallCount == 1; }, 60s));

    view.reset();
    gate.start(0);
    const QString told = refusal.isEmpty()
        ? u"Root CA Trusted: HTTPS trust was verified in your system trust store."_s
        : u"Root CA Installation Failed: "_s + refusal;
    QVERIFY2(
        Waiting::until([&] { return toastTitles(harness.stack.presenter).contains(told); }, 60s),
        qPrintable(toastTitles(harness.stack.presenter)));
    QCOMPARE(harness.trustInstallCount, 1);
}

void TstOnboarding::previousHiddenWhileStarting()
{
    OnboardingHarness harness;
    auto view = showLastStep(harness);
    QVERIFY(view);
    QCOMPARE(view->stepLabel()->text(), u"Step 4 of 4"_s);
    QVERIFY(view->previousButton()->isVisible());
    QVERIFY(view->primaryButton()->isHidden());
    QVERIFY(view->openButton()->isHidden());
    QVERIFY(view->startingIndicator()->isHidden());

    OnboardingStartup &startup = view->model().startup();
    startup.syncStartupFeedback({ServiceState::stopped, true, std::nullopt});
    QVERIFY(view->previousButton()->isHidden());
    QVERIFY(view->startingIndicator()->isVisible());
    QVERIFY(view->isProgressCardVisible());
    QCOMPARE(view->cardTitle(), QString());
    QCOMPARE(view->progressStatusText(), u"Checking installed components..."_s);
    QCOMPARE(view->progressPercentText(), u"0%"_s);
    QCOMPARE(view->progressBarFraction(), 0.05);

    startup.syncStartupFeedback({ServiceState::error, false, u"Port 80 is taken"_s});
    QVERIFY(view->previousButton()->isVisible());
    QVERIFY(view->startingIndicator()->isHidden());
    QCOMPARE(view->cardTitle(), u"Calvora could not start"_s);
    QCOMPARE(view->cardDetail(), u"Port 80 is taken"_s);
    QVERIFY(view->retryButton()->isVisible());
    QVERIFY(view->startButton()->isHidden());
    QVERIFY(view->openButton()->isHidden());
}

void TstOnboarding::lastStepActionStaysInView_data()
{
    // failed: the start failed, so the action is a retry.
    addFontRows("failed", "to start", "failed");
}

// The last step's cards may be taller than the sheet; its action is never below the fold.
void TstOnboarding::lastStepActionStaysInView()
{
    QFETCH(int, larger);
    QFETCH(bool, failed);
    const LayoutAudit::LargerFont font(larger);
    OnboardingHarness harness;
    auto view = showLastStep(harness);
    QVERIFY(view);
    QCOMPARE(view->stepLabel()->text(), u"Step 4 of 4"_s);
    if (failed)
        view->model().startup().syncStartupFeedback(
            {ServiceState::error, false,
             u"nginx could not bind 127.0.0.1:80: the port is taken by another program. Stop "
             "that program, or choose other ports in Settings, then retry."_s});
    QPushButton *action = failed ? view->retryButton() : view->startButton();
    QVERIFY(action->isVisible());
    QTRY_COMPARE(action->visibleRegion(), QRegion(action->rect()));
    const QRect onSheet(action->mapTo(view.get(), QPoint(0, 0)), action->size());
    QVERIFY2(view->rect().contains(onSheet),
             qPrintable(u"%1,%2 %3×%4"_s.arg(onSheet.x())
                            .arg(onSheet.y())
                            .arg(onSheet.width())
                            .arg(onSheet.height())));
    // Only one of the two shows, and none on another step.
    QVERIFY((failed ? view->startButton() : view->retryButton())->isHidden());
    view->model().goBack();
    QVERIFY(action->isHidden());
}

// Services that run do not make the sites reachable by name: the last step says what the
// system lacks for that, whatever the start's state, and only while it lacks it.
void TstOnboarding::resolverCardFollowsTheSystem()
{
    OnboardingHarness harness;
    // The stack's system root holds nothing yet: neither resolver backend.
    auto view = showLastStep(harness);
    QVERIFY(view);
    const QString title = u"*.test names do not resolve on this computer"_s;
    const QString detail = ResolverSupport::problemText(harness.stack.helper.resolverSupport(),
                                                        harness.stack.config());
    QVERIFY(detail.startsWith(u"Neither systemd-resolved nor NetworkManager's dnsmasq runs"_s));
    QTRY_COMPARE(view->cardTitle(), u"Core components found"_s);
    QCOMPARE(view->resolverCardTitle(), title);
    QCOMPARE(view->resolverCardDetail(), detail);

    // Started, but not ready: the headline warns instead of announcing a success.
    OnboardingStartup &startup = view->model().startup();
    startup.syncStartupFeedback({ServiceState::running, false, std::nullopt});
    QCOMPARE(view->cardTitle(), OnboardingView::startedWithoutNamesTitle.toString());
    QCOMPARE(view->resolverCardTitle(), title);

    // systemd-resolved runs and the system's lookups go through it.
    const QDir root(harness.stack.root.path());
    QVERIFY(root.mkpath(u"run/systemd/resolve"_s));
    QVERIFY(TestFiles::write(root.filePath(u"etc/resolv.conf"_s), "nameserver 127.0.0.53\n"));
    startup.syncStartupFeedback({ServiceState::running, false, std::nullopt});
    QCOMPARE(view->cardTitle(), u"Calvora is ready"_s);
    QCOMPARE(view->resolverCardTitle(), QString());
}

void TstOnboarding::lastStepFitsTheSheet_data()
{
    // started: the services started; the names resolve nowhere.
    addFontRows("started", "to start", "started");
}

// The last step with the resolver's warning: every line fits the sheet's width (a long headline
// wraps rather than widening the page under the scroll bar), and the sheet grows to show it all
// where the screen has the room, rather than scrolling.
void TstOnboarding::lastStepFitsTheSheet()
{
    QFETCH(int, larger);
    QFETCH(bool, started);
    const LayoutAudit::LargerFont font(larger);
    OnboardingHarness harness;
    auto view = showLastStep(harness);
    QVERIFY(view);
    QTRY_COMPARE(view->cardTitle(), u"Core components found"_s);
    QVERIFY(!view->resolverCardTitle().isEmpty());
    if (started) {
        view->model().startup().syncStartupFeedback({ServiceState::running, false, std::nullopt});
        QCOMPARE(view->cardTitle(), OnboardingView::startedWithoutNamesTitle.toString());
    }
    QScrollArea *scroller = nullptr;
    for (QScrollArea *area : view->findChildren<QScrollArea *>()) {
        if (area->isVisible())
            scroller = area;
    }
    QVERIFY(scroller);
    QTRY_VERIFY2(scroller->widget()->width() <= scroller->viewport()->width(),
                 qPrintable(u"a page of %1 px in %2 px"_s.arg(scroller->widget()->width())
                                .arg(scroller->viewport()->width())));
    QTRY_VERIFY2(LayoutAudit::report(view.get()).isEmpty(),
                 qPrintable(LayoutAudit::report(view.get())));
    QCOMPARE(view->width(), OnboardingView::sheetWidth);

    // Scrolled only where the screen has no more room.
    const QRect area = view->screen()->availableGeometry();
    QTRY_VERIFY2(scroller->verticalScrollBar()->maximum() == 0 || view->height() >= area.height(),
                 qPrintable(u"%1 px to scroll in a sheet of %2 px on a screen of %3 px"_s
                                .arg(scroller->verticalScrollBar()->maximum())
                                .arg(view->height())
                                .arg(area.height())));
    QVERIFY(view->height() >= OnboardingView::sheetHeight);
    QVERIFY(view->height() <= area.height());
}

// Where the sheet cannot be moved back onto the screen (a Wayland compositor places it over its
// window), it grows no taller than its window, whose foot is on the screen: its step scrolls.
void TstOnboarding::sheetGrowsNoTallerThanItsWindow()
{
    const LayoutAudit::LargerFont font(2);
    OnboardingHarness harness;
    QWidget owner;
    owner.resize(700, OnboardingView::sheetHeight + 40);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QDialog sheet(&owner);
    auto view = lastStepInDialog(harness, sheet);
    QVERIFY(view);
    QTRY_COMPARE(view->cardTitle(), u"Core components found"_s);
    QVERIFY(!view->resolverCardTitle().isEmpty());
    view->model().startup().syncStartupFeedback({ServiceState::running, false, std::nullopt});
    QScrollArea *scroller = nullptr;
    for (QScrollArea *area : view->findChildren<QScrollArea *>()) {
        if (area->isVisible())
            scroller = area;
    }
    QVERIFY(scroller);
    // More than the window's height to show: it scrolls.
    QTRY_VERIFY(scroller->verticalScrollBar()->maximum() > 0);
    QVERIFY2(
        sheet.height() <= owner.height(),
        qPrintable(
            u"a sheet of %1 px over a window of %2 px"_s.arg(sheet.height()).arg(owner.height())));
    QVERIFY(sheet.height() >= OnboardingView::sheetHeight);
}

// Whether a configured PHP version is the system's unversioned PHP is asked of that program. The
// sheet stays responsive while it answers, says that it checks, and offers no start until the
// answer is in.
void TstOnboarding::componentCheckShowsUntilPhpAnswers()
{
    OnboardingHarness harness(false);
    // The system root holds no php8.2, only an unversioned PHP that answers once told to.
    const QString go = harness.scratch.filePath(u"answer"_s);
    const QString php = harness.stack.root.filePath(u"usr/bin/php"_s);
    QVERIFY(TestFiles::write(
        php, "#!/bin/sh\nwhile [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.02; done\necho 8.2\n"));
    QVERIFY(QFile::setPermissions(php, TestFiles::mode0755));
    auto view = showLastStep(harness);
    QVERIFY(view);

    QCOMPARE(view->cardTitle(), u"Checking components"_s);
    QCOMPARE(view->cardDetail(), OnboardingStartup::checkingText());
    QVERIFY(view->startButton()->isVisible());
    QVERIFY(!view->startButton()->isEnabled());

    QVERIFY(TestFiles::write(go, QByteArray()));
    QTRY_COMPARE_WITH_TIMEOUT(view->cardTitle(), u"Components required"_s, 20000);
    QCOMPARE(view->cardDetail(),
             u"Calvora needs to download: Nginx, Dnsmasq, OpenSSL, PCRE2. Progress will be shown "
             "here."_s);
    QVERIFY(view->startButton()->isEnabled());
}

// Started, the sheet's way forward is Open Calvora: it has the focus, shows it, and Enter in the
// sheet takes it wherever the focus is.
void TstOnboarding::openCalvoraTakesEnterAndShowsItsFocus()
{
    OnboardingHarness harness;
    QDialog sheet;
    std::unique_ptr<OnboardingView> view = lastStepInDialog(harness, sheet);
    QVERIFY(view);
    view->startButton()->setFocus();
    view->model().startup().syncStartupFeedback({ServiceState::running, false, std::nullopt});
    QPushButton *open = view->openButton();
    QVERIFY(open->isVisible());
    QTRY_VERIFY(open->hasFocus());

    const QImage focused = open->grab().toImage();
    view->previousButton()->setFocus();
    QVERIFY(!open->hasFocus());
    QVERIFY2(open->grab().toImage() != focused, "the focused button looks as it does without it");

    QSignalSpy finished(view.get(), &OnboardingView::finished);
    QApplication::focusWidget()->clearFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
}

void TstOnboarding::enterTakesTheLastStepsAction_data()
{
    QTest::addColumn<bool>("failed");
    QTest::newRow("Verify Installed Components & Start") << false;
    QTest::newRow("Retry Startup") << true;
}

// Before the start and after one that failed, Enter in the sheet takes the button the last step
// offers, wherever the focus is.
void TstOnboarding::enterTakesTheLastStepsAction()
{
    QFETCH(bool, failed);
    OnboardingHarness harness;
    QDialog sheet;
    std::unique_ptr<OnboardingView> view = lastStepInDialog(harness, sheet);
    QVERIFY(view);
    OnboardingStartup &startup = view->model().startup();
    if (failed)
        startup.syncStartupFeedback({ServiceState::error, false, u"Port 80 is taken"_s});
    QPushButton *action = failed ? view->retryButton() : view->startButton();
    QTRY_VERIFY_WITH_TIMEOUT(action->isVisible() && action->isEnabled(), 20000);
    // Where Enter goes is the question here; what the start does is asked elsewhere.
    QVERIFY(QObject::disconnect(action, &QPushButton::clicked, &startup, nullptr));
    QSignalSpy clicked(action, &QPushButton::clicked);
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
}

void TstOnboarding::enterPressesTheFocusedStepButton_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("Trust Root CA") << 1;
    QTest::newRow("Install the CLI link") << 2;
}

// Steps 2 and 3 offer their work on a button that holds the focus; Enter there does that work,
// not the sheet's "Skip … for Now", which Enter still takes from anywhere else.
void TstOnboarding::enterPressesTheFocusedStepButton()
{
    QFETCH(int, step);
    OnboardingHarness harness;
    QDialog sheet;
    std::unique_ptr<OnboardingView> view = stepInDialog(harness, sheet, step);
    QVERIFY(view);
    OnboardingModel &model = view->model();
    QPushButton *button = step == 1 ? view->trustButton() : view->cliButton();
    QPushButton *skip = view->primaryButton();
    QTRY_VERIFY(button->isVisible() && button->isEnabled() && skip->isVisible());
    // Where Enter goes is the question here; what the buttons do is asked elsewhere.
    QVERIFY(QObject::disconnect(button, &QPushButton::clicked, &model, nullptr));
    QVERIFY(QObject::disconnect(skip, &QPushButton::clicked, &model, nullptr));
    QSignalSpy pressed(button, &QPushButton::clicked);
    QSignalSpy skipped(skip, &QPushButton::clicked);

    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(skipped.count(), 0);

    // With the focus elsewhere, Enter goes the sheet's way forward again.
    view->previousButton()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!button->hasFocus());
    QApplication::focusWidget()->clearFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(skipped.count(), 1);
}

// Enter typed in the folder field, in the sheet as the main window shows it, goes one step on:
// the trust step that follows is shown, not skipped by the same key.
void TstOnboarding::enterInTheFolderFieldTakesOneStep()
{
    OnboardingHarness harness;
    QDialog sheet;
    std::unique_ptr<OnboardingView> view = stepInDialog(harness, sheet, 0);
    QVERIFY(view);
    OnboardingModel &model = view->model();
    const QString folder = m_home.filePath(u"Sites"_s);
    QVERIFY(QDir().mkpath(folder));
    typeInto(view->webrootField(), folder);
    view->webrootField()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(view->webrootField()->hasFocus());
    QTest::keyClick(view->webrootField(), Qt::Key_Return);
    QCOMPARE(model.currentStep(), 1);
    QCOMPARE(model.selectedWebroot(), folder);
    QVERIFY(view->trustButton()->isVisible());
}

void TstOnboarding::enterAfterAStepsWorkGoesOn_data()
{
    enterPressesTheFocusedStepButton_data();
}

// A keyboard user presses Enter on a step's button, waits for its work, and presses Enter again
// to go on: the second goes on, and does not do the work again (behind a second administrator
// prompt for the trust). Coming back to the step later, Enter goes on too.
void TstOnboarding::enterAfterAStepsWorkGoesOn()
{
    QFETCH(int, step);
    OnboardingHarness harness;
    QDialog sheet;
    std::unique_ptr<OnboardingView> view = stepInDialog(harness, sheet, step);
    QVERIFY(view);
    OnboardingModel &model = view->model();
    QPushButton *button = step == 1 ? view->trustButton() : view->cliButton();
    const auto done = [&] {
        return step == 1 ? model.isCaTrusted() : model.isCliInstalled();
    };
    QTRY_VERIFY(button->isVisible() && button->isEnabled());
    QVERIFY(!done());
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    QSignalSpy pressed(button, &QPushButton::clicked);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(done() && button->isEnabled(), 60000);
    QCOMPARE(pressed.count(), 1);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &sheet,
                    Qt::Key_Return);
    QCOMPARE(model.currentStep(), step + 1);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(harness.trustInstallCount, step == 1 ? 1 : 0);

    model.goBack();
    QTRY_VERIFY(button->isVisible());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &sheet,
                    Qt::Key_Return);
    QCOMPARE(model.currentStep(), step + 1);
    QCOMPARE(pressed.count(), 1);
}

QTEST_MAIN(TstOnboarding)
#include "tst_onboarding.moc"
