// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/aboutpaneview.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

// Checks the version text of the about pane at three levels: the static formatter with a table of
// values, a pane fed by a provider of the test, and a pane that takes the application's own
// version. Wherever a value is missing, the expected text falls back to 1.4.1 and build 11.
class TstAboutPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionLine_data();
    void versionLine();
    void paneShowsNameTaglineAndCurrentVersion();
    void applicationVersionIsUsed();
};

void TstAboutPane::versionLine_data()
{
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QVariant>("build");
    QTest::addColumn<QString>("line");

    QTest::newRow("both") << QVariant(QStringLiteral("2.0")) << QVariant(QStringLiteral("57"))
                          << QStringLiteral("Version 2.0 (Build 57)");
    QTest::newRow("neither") << QVariant() << QVariant()
                             << QStringLiteral("Version 1.4.1 (Build 11)");
    // Numbers are not accepted in place of text: 2.0 and 57 would read well as strings, yet both
    // fall back.
    QTest::newRow("not text") << QVariant(2.0) << QVariant(57)
                              << QStringLiteral("Version 1.4.1 (Build 11)");
    // Each half falls back on its own, so a given version is kept beside the default build.
    QTest::newRow("version only") << QVariant(QStringLiteral("3.1")) << QVariant()
                                  << QStringLiteral("Version 3.1 (Build 11)");
    QTest::newRow("build only") << QVariant() << QVariant(QStringLiteral("99"))
                                << QStringLiteral("Version 1.4.1 (Build 99)");
}

void TstAboutPane::versionLine()
{
    QFETCH(QVariant, version);
    QFETCH(QVariant, build);
    QFETCH(QString, line);
    QCOMPARE(AboutPaneView::versionLine({version, build}), line);
}

void TstAboutPane::paneShowsNameTaglineAndCurrentVersion()
{
    AboutPaneView::VersionInfo info {QStringLiteral("2.0"), QStringLiteral("57")};
    // The provider captures info by reference, so the later change to info reaches the pane
    // without building a new one.
    AboutPaneView pane([&] { return info; }, nullptr);
    pane.resize(600, 500);
    pane.show();
    // The positions compared below are settled only once the window has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/aboutpane.png"));

    QCOMPARE(pane.nameLabel()->text(), QStringLiteral("CALVORA"));
    QCOMPARE(pane.taglineLabel()->text(), QStringLiteral("Local Development, elevated."));
    QCOMPARE(pane.versionLabel()->text(), QStringLiteral("Version 2.0 (Build 57)"));
    // Stacked top to bottom, centred across the pane.
    QVERIFY(pane.nameLabel()->y() < pane.taglineLabel()->y());
    QVERIFY(pane.taglineLabel()->y() < pane.versionLabel()->y());
    // One pixel of tolerance covers integer rounding of the two centres.
    QVERIFY(qAbs(pane.versionLabel()->geometry().center().x() - pane.width() / 2) <= 1);

    // Read again whenever the pane is shown.
    info = {};
    // Hidden first, because show() on a visible widget brings no new show event.
    pane.hide();
    pane.show();
    QCOMPARE(pane.versionLabel()->text(), QStringLiteral("Version 1.4.1 (Build 11)"));
}

void TstAboutPane::applicationVersionIsUsed()
{
    // The version belongs to the whole process, so it is put back at the end for whatever runs
    // afterwards.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    AboutPaneView pane;
    QVERIFY(pane.versionLabel()->text().startsWith(QStringLiteral("Version 9.8.7 (Build ")));
    QCoreApplication::setApplicationVersion(QString());
    // This pane is never shown, so it has to be told to read the version again.
    pane.refresh();
    QVERIFY(pane.versionLabel()->text().startsWith(QStringLiteral("Version 1.4.1 (Build ")));
    QCoreApplication::setApplicationVersion(before);
}

QTEST_MAIN(TstAboutPane)
#include "tst_aboutpane.moc"
