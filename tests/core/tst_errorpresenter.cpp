// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/navigation.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

// Checks the life of a toast in ErrorPresenter: it is shown with a kind and a duration, pushed out
// by newer ones, dismissed by its id or removed by its timer, and written to the log. Each test
// makes its own presenter, so the lists of toasts do not mix. The navigation state and the file
// logger are shared by the process, so tests set the section they start from and mark their log
// lines with a unique text. The tests on expiry wait in real time and take several seconds.
class TstErrorPresenter : public QObject
{
    Q_OBJECT

private:
    // Reduces the list to its titles in display order, oldest first, so that content and order are
    // checked in one comparison.
    static QStringList titles(const ErrorPresenter &presenter)
    {
        QStringList list;
        for (const AppToast &toast : presenter.activeToasts())
            list << toast.title;
        return list;
    }

private Q_SLOTS:
    void kindsAndDurations()
    {
        ErrorPresenter presenter;
        presenter.showError(u"E"_qs, u"m"_qs);
        presenter.showSuccess(u"S"_qs, u"m"_qs);
        presenter.showWarning(u"W"_qs, u"m"_qs);
        const QList<AppToast> &toasts = presenter.activeToasts();
        QCOMPARE(toasts.at(0).type, ToastType::error);
        QCOMPARE(toasts.at(0).duration, 6.5);
        QCOMPARE(toasts.at(1).type, ToastType::success);
        QCOMPARE(toasts.at(1).duration, 3.5);
        QVERIFY(!toasts.at(1).action);
        QCOMPARE(toasts.at(2).type, ToastType::warning);
        QCOMPARE(toasts.at(2).duration, 5.5);
        QVERIFY(!toasts.at(2).actionTitle);
    }

    void atMostThreeNewestKept()
    {
        ErrorPresenter presenter;
        QSignalSpy removed(&presenter, &ErrorPresenter::toastRemoved);
        const QUuid first = presenter.showSuccess(u"1"_qs, QString());
        presenter.showSuccess(u"2"_qs, QString());
        presenter.showSuccess(u"3"_qs, QString());
        presenter.showSuccess(u"4"_qs, QString());
        // The fourth toast pushes out the oldest. The signal carries the id that showSuccess()
        // returned for it.
        QCOMPARE(titles(presenter), (QStringList {u"2"_qs, u"3"_qs, u"4"_qs}));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toUuid(), first);
    }

    void sameTextTwiceIsTwoToasts()
    {
        ErrorPresenter presenter;
        const QUuid a = presenter.showWarning(u"Same"_qs, u"text"_qs);
        const QUuid b = presenter.showWarning(u"Same"_qs, u"text"_qs);
        // Toasts are told apart by id and not by text, so equal messages are not merged.
        QVERIFY(a != b);
        QCOMPARE(presenter.activeToasts().size(), 2);
    }

    void expiresAfterItsDuration()
    {
        ErrorPresenter presenter;
        QElapsedTimer clock;
        clock.start();
        presenter.showSuccess(u"success"_qs, QString());
        presenter.showWarning(u"warning"_qs, QString());
        presenter.showError(u"error"_qs, QString());
        // The timers start together and run side by side, so the toasts go at about 3.5, 5.5 and
        // 6.5 seconds. Each wait has its own limit of 5 seconds, and the clock checks allow a
        // tenth of a second less than the duration.
        QTRY_COMPARE_WITH_TIMEOUT(presenter.activeToasts().size(), 2, 5000);
        QVERIFY(clock.elapsed() >= 3400);
        QCOMPARE(titles(presenter), (QStringList {u"warning"_qs, u"error"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(presenter.activeToasts().size(), 1, 5000);
        QVERIFY(clock.elapsed() >= 5400);
        QTRY_COMPARE_WITH_TIMEOUT(presenter.activeToasts().size(), 0, 5000);
        QVERIFY(clock.elapsed() >= 6400);
    }

    void closedEarlyThenTimerFindsNothing()
    {
        ErrorPresenter presenter;
        const QUuid early = presenter.showSuccess(u"early"_qs, QString());
        presenter.showWarning(u"stays"_qs, QString());
        presenter.dismiss(early);
        // Dismissing an id that is already gone must do nothing and leave the other toast alone.
        presenter.dismiss(early);
        QCOMPARE(titles(presenter), QStringList {u"stays"_qs});
        // Created after the dismissal, so the signal for that one is not counted.
        QSignalSpy removed(&presenter, &ErrorPresenter::toastRemoved);
        // The closed toast's timer fires at 3.5 s and removes nothing; the
        // warning goes at 5.5 s as the only removal.
        QVERIFY(removed.wait(7000));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(titles(presenter), QStringList());
    }

    void errorActions()
    {
        ErrorPresenter presenter;
        NavigationState::shared().setSelectedSection(AppSection::sites);

        presenter.showError(u"No title"_qs, QString());
        const AppToast plain = presenter.activeToasts().constLast();
        QVERIFY(plain.action);
        // An error without a button title still has an action, and running it opens the logs.
        // Whether a button is shown depends on the title.
        QVERIFY(!plain.hasActionButton());
        plain.action();
        QCOMPARE(NavigationState::shared().selectedSection(), AppSection::logs);

        // The previous action left the section on the logs. Without this reset the next check
        // would pass even if the action did nothing.
        NavigationState::shared().setSelectedSection(AppSection::sites);
        presenter.showError(u"With logs"_qs, QString(), u"View Logs"_qs);
        const AppToast viewLogs = presenter.activeToasts().constLast();
        QVERIFY(viewLogs.hasActionButton());
        viewLogs.action();
        QCOMPARE(NavigationState::shared().selectedSection(), AppSection::logs);

        int calls = 0;
        // A callback given by the caller takes the place of the default action.
        presenter.showError(u"Custom"_qs, QString(), u"Retry"_qs, [&calls] { ++calls; });
        presenter.activeToasts().constLast().action();
        QCOMPARE(calls, 1);
    }

    void everyToastIsLoggedOnce()
    {
        ErrorPresenter presenter;
        // The log file is shared with the other tests of this process. The unique marker limits
        // the counts to the lines of this one.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        presenter.showError(u"Web Adminer Failed"_qs, marker);
        for (int i = 0; i < 3; ++i)
            presenter.showSuccess(u"push"_qs, marker); // pushes the error out at once
        FileLogger::shared().flush();
        const QByteArray log = TestFiles::read(FileLogger::shared().logFilePath());
        // The pattern begins with the bracket that closes the timestamp and ends with the line
        // break, so it covers the whole entry after the time.
        QCOMPARE(
            log.count(
                QStringLiteral("] [error] Toast: Web Adminer Failed - %1\n").arg(marker).toUtf8()),
            1);
        QCOMPARE(log.count(QStringLiteral("] [success] Toast: push - %1\n").arg(marker).toUtf8()),
                 3);
    }
};

QTEST_GUILESS_MAIN(TstErrorPresenter)
#include "tst_errorpresenter.moc"
