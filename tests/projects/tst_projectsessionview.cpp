// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "projects/sessiontexts.h"
#include "projects/views/projectsessionview.h"
#include "standinservices.h"
#include "testenvironment.h"
#include "ui/systemcolors.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

// Drives a ProjectSessionView on top of real worker and session managers, and reads the outcome
// from its buttons, check boxes and labels. init() builds fresh managers for a test, makeSite()
// writes a small project folder, and show() opens a view and waits for its plan. The tests then
// find widgets by their text, click them and wait for the labels to follow. Sessions live in the
// shared m_sessions, not in the view, so one test can destroy a view and open another on the same
// running session.
class TstProjectSessionView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showsThePlan();
    void startAndStopFollowTheSession();
    void anotherSiteClearsTheSwitches();
    void aCardMadeAgainShowsWhatTheSessionRuns();

private:
    Site makeSite(const QByteArray &env, bool laravel);
    std::unique_ptr<ProjectSessionView> show(const Site &site);
    QPushButton *button(QWidget *view, const QString &title);
    QStringList labels(QWidget *view);

    // Qt Test runs the test functions on one object, so this folder is shared between them.
    // makeSite() keeps projects apart with a new UUID subfolder each time.
    QTemporaryDir m_folder;
    std::unique_ptr<ProjectWorkerManager> m_workers;
    std::unique_ptr<ProjectSessionManager> m_sessions;
};

void TstProjectSessionView::init()
{
    ProjectSessionServices services = standInServices();
    m_workers = std::make_unique<ProjectWorkerManager>();
    // The session manager is built on a reference to the worker manager, so the worker manager has
    // to exist first.
    m_sessions = std::make_unique<ProjectSessionManager>(*m_workers, services);
}

void TstProjectSessionView::cleanup()
{
    // Reverse order of init(): the session manager refers to the worker manager and must go before
    // it.
    m_sessions.reset();
    m_workers.reset();
}

// Two calls give two different sites, with their own id and folder, although both are called
// "shop". An empty env writes no .env file at all, which is how the tests ask for a project
// without settings.
Site TstProjectSessionView::makeSite(const QByteArray &env, bool laravel)
{
    const QString path = m_folder.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(path + u"/vendor"_s);
    TestFiles::write(path + u"/vendor/autoload.php"_s, "<?php\n");
    // The artisan file holds shell commands: one line of output to look for in the log, then a
    // sleep that keeps the worker alive until it is stopped.
    if (laravel)
        TestFiles::write(path + u"/artisan"_s, "echo working; exec sleep 60\n");
    if (!env.isEmpty())
        TestFiles::write(path + u"/.env"_s, env);
    Site site;
    site.id = QUuid::createUuid();
    site.name = u"shop"_s;
    site.path = path;
    site.phpVersion = PhpVersion(8, 3);
    return site;
}

std::unique_ptr<ProjectSessionView> TstProjectSessionView::show(const Site &site)
{
    auto view = std::make_unique<ProjectSessionView>(*m_sessions, site);
    view->show();
    QSignalSpy planned(view.get(), &ProjectSessionView::planChanged);
    // QTRY_VERIFY leaves its function with a plain return on failure, which a function returning a
    // pointer cannot do. The lambda returns void and takes that return instead.
    [&] { QTRY_VERIFY(view->plan().has_value()); }();
    return view;
}

// The match is on the exact text, so a button is found only under the title it shows at that
// moment; otherwise the result is null.
QPushButton *TstProjectSessionView::button(QWidget *view, const QString &title)
{
    for (QPushButton *button : view->findChildren<QPushButton *>())
        if (button->text() == title)
            return button;
    return nullptr;
}

QStringList TstProjectSessionView::labels(QWidget *view)
{
    QStringList texts;
    // Hidden labels are left out, so a text in the result is one the user could read. This needs
    // the view to be shown, as show() does.
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label->isVisible())
            texts.append(label->text());
    return texts;
}

void TstProjectSessionView::showsThePlan()
{
    const auto plain = show(makeSite("DB_CONNECTION=mysql\nCACHE_STORE=redis\n", false));
    QVERIFY(labels(plain.get())
                .contains(u"Shared services: PHP 8.3, Nginx, DNS, MySQL, Redis"_s));
    // findChildren() also returns hidden check boxes, so the visible ones are counted. A project
    // without artisan shows just one.
    const QList<QCheckBox *> toggles = plain->findChildren<QCheckBox *>();
    QCOMPARE(std::count_if(toggles.begin(), toggles.end(),
                           [](QCheckBox *toggle) { return toggle->isVisible(); }),
             1);
    QVERIFY(!toggles.first()->isEnabled()); // no Vite installed
    QVERIFY(button(plain.get(), u"Start Project"_s)->isEnabled());
    QVERIFY(!button(plain.get(), u"Stop Project Workers"_s)->isEnabled());

    // Port 1 lies below the lower limit of 1024, so the plan carries an issue and the start stays
    // blocked.
    const auto broken = show(makeSite("VITE_PORT=1\n", true));
    QLabel *issue = nullptr;
    for (QLabel *label : broken->findChildren<QLabel *>())
        if (label->text() == u"VITE_PORT must be between 1024 and 65535."_s)
            issue = label;
    QVERIFY(issue);
    // Named colours as text are made readable on the window.
    QCOMPARE(issue->palette().color(QPalette::WindowText),
             SystemColors::readableOn(SystemColors::color(SystemColor::red, broken->palette()),
                                      broken->palette().color(QPalette::Window), 6.0));
    QVERIFY(!button(broken.get(), u"Start Project"_s)->isEnabled());
}

void TstProjectSessionView::startAndStopFollowTheSession()
{
    const Site site = makeSite({}, true);
    const auto view = show(site);
    QCheckBox *queue = nullptr;
    for (QCheckBox *toggle : view->findChildren<QCheckBox *>())
        if (toggle->text().startsWith(u"Queue"_s))
            queue = toggle;
    QVERIFY(queue && queue->isVisible());
    queue->setChecked(true);
    button(view.get(), u"Start Project"_s)->click();
    // These checks follow the click without a return to the event loop, so they see the state
    // between the click and the finished start.
    QVERIFY(button(view.get(), u"Cancel Start"_s)->isEnabled());
    QVERIFY(!button(view.get(), u"Starting\u2026"_s)->isEnabled());
    QVERIFY(!queue->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(labels(view.get()).contains(SessionTexts::started), 10000);

    QToolButton *row = view->findChild<QToolButton *>();
    QVERIFY(row);
    QCOMPARE(row->text(), u"Queue \u2014 Running"_s);
    button(view.get(), u"Stop Project Workers"_s)->click();
    // SIGTERM is signal 15, and a worker ended by a signal shows that number as its exit code.
    QTRY_COMPARE(row->text(), u"Queue \u2014 Stopped (exit 15)"_s);
    row->click();
    QTRY_COMPARE(view->findChild<QPlainTextEdit *>()->toPlainText(), u"working"_s);
    QVERIFY(labels(view.get()).contains(SessionTexts::stopped));
}

void TstProjectSessionView::anotherSiteClearsTheSwitches()
{
    const auto view = show(makeSite({}, true));
    // setChecked() works on hidden and disabled boxes too, so the options are as far from their
    // defaults as the view allows.
    for (QCheckBox *toggle : view->findChildren<QCheckBox *>())
        toggle->setChecked(true);
    // The spy is connected before the refresh, as a plan that comes at once would otherwise be
    // missed.
    QSignalSpy planned(view.get(), &ProjectSessionView::planChanged);
    view->refreshPlan();
    // The new plan may come at once or later.
    QTRY_VERIFY_WITH_TIMEOUT(!planned.isEmpty(), 10000);
    // A new plan for the same site keeps the choices; only the change of site below clears them.
    QVERIFY(view->options().queue);
    view->setSite(makeSite({}, true));
    QCOMPARE(view->options(), ProjectLaunchOptions());
}

void TstProjectSessionView::aCardMadeAgainShowsWhatTheSessionRuns()
{
    const Site site = makeSite({}, true);
    {
        const auto first = show(site);
        for (QCheckBox *toggle : first->findChildren<QCheckBox *>())
            if (toggle->text().startsWith(u"Queue"_s))
                toggle->setChecked(true);
        button(first.get(), u"Start Project"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(labels(first.get()).contains(SessionTexts::started), 10000);
    }

    // The card is made anew when the user comes back to the section.
    const auto again = show(site);
    QCheckBox *queue = nullptr;
    for (QCheckBox *toggle : again->findChildren<QCheckBox *>())
        if (toggle->text().startsWith(u"Queue"_s))
            queue = toggle;
    QVERIFY(queue && queue->isChecked());
    // The second flag is the queue, the one switch ticked in the first view.
    QCOMPARE(again->options(), (ProjectLaunchOptions {false, true, false, false}));
    // Another site has had no session; back on this one, the queue is ticked again.
    again->setSite(makeSite({}, true));
    QCOMPARE(again->options(), ProjectLaunchOptions());
    again->setSite(site);
    QVERIFY(queue->isChecked());

    button(again.get(), u"Stop Project Workers"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(labels(again.get()).contains(SessionTexts::stopped), 10000);
    // The last session ran the queue, also once it has stopped.
    QVERIFY(queue->isChecked());
}

QTEST_MAIN(TstProjectSessionView)
#include "tst_projectsessionview.moc"
