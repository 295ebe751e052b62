// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/views/projectdashboardview.h"
#include "sites/sitesfixture.h"
#include "testenvironment.h"
#include "ui/emptystateview.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TstProjectDashboardView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masking_data();
    void masking();
    void preview_data();
    void preview();
    void statesFollowTheSelection();
    void pickerMarksUnservedSites();
};

namespace {

Site siteAt(const QString &path)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = u"shop"_s;
    site.path = path;
    site.phpVersion = PhpVersion(8, 2);
    return site;
}

QStringList previewTexts(QWidget *view)
{
    QStringList texts;
    if (auto *box = view->findChild<QGroupBox *>(u"envPreview"_s))
        for (QLabel *label : box->findChildren<QLabel *>())
            texts.append(label->text());
    return texts;
}

} // namespace

void TstProjectDashboardView::masking_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("password") << u"DB_PASSWORD=secret"_s << u"DB_PASSWORD=********"_s;
    QTest::newRow("app key") << u"APP_KEY=base64:x"_s << u"APP_KEY=********"_s;
    QTest::newRow("token") << u"GITHUB_TOKEN=ghp"_s << u"GITHUB_TOKEN=********"_s;
    QTest::newRow("lower case") << u"db_password=x"_s << u"db_password=********"_s;
    QTest::newRow("leading blanks kept") << u"  DB_PASS = x"_s << u"  DB_PASS =********"_s;
    QTest::newRow("plain") << u"APP_NAME=Shop"_s << u"APP_NAME=Shop"_s;
    QTest::newRow("no equals") << u"export"_s << u"export"_s;
    QTest::newRow("leading equals") << u"=KEY"_s << u"=KEY"_s;
    QTest::newRow("password inside a URL")
        << u"DATABASE_URL=mysql://root:hunter2@127.0.0.1/shop"_s
        << u"DATABASE_URL=mysql://root:********@127.0.0.1/shop"_s;
    QTest::newRow("URL without a password")
        << u"REDIS_URL=redis://127.0.0.1:6379"_s << u"REDIS_URL=redis://127.0.0.1:6379"_s;
}

void TstProjectDashboardView::masking()
{
    QFETCH(QString, line);
    QTEST(ProjectDashboardView::maskedLine(line), "shown");
}

void TstProjectDashboardView::preview_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<int>("settings");
    QTest::addColumn<bool>("more");
    QByteArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += "K" + QByteArray::number(i) + "=v\n";
    QByteArray ten;
    for (int i = 1; i <= 10; ++i)
        ten += (i > 1 ? "\n" : "") + QByteArray("K") + QByteArray::number(i) + "=v";
    QByteArray seven;
    for (int i = 1; i <= 7; ++i)
        seven += "K" + QByteArray::number(i) + "=v\r\n";
    QTest::newRow("12 settings and comments") << ("#a\n#b\n#c\n" + twelve) << 12 << true;
    QTest::newRow("10 settings, no final break") << ten << 10 << false;
    QTest::newRow("12 settings with a final break") << twelve << 12 << true;
    QTest::newRow("7 settings with CR LF") << seven << 7 << true;
}

void TstProjectDashboardView::preview()
{
    QFETCH(QByteArray, env);
    QFETCH(int, settings);
    QFETCH(bool, more);
    QTemporaryDir folder;
    TestFiles::write(folder.filePath(u".env"_s), env);
    ProjectDashboardView view(nullptr, folder.filePath(u"logs"_s));
    view.selectSite(siteAt(folder.path()));
    QTRY_VERIFY(view.health().has_value());
    const QStringList texts = previewTexts(&view);
    QCOMPARE(texts.size(), settings + (more ? 1 : 0));
    QCOMPARE(texts.last() == u"... and more"_s, more);
}

void TstProjectDashboardView::statesFollowTheSelection()
{
    QTemporaryDir folder;
    ProjectDashboardView view(nullptr, folder.filePath(u"logs"_s));
    view.show();
    QCOMPARE(view.sitePicker()->count(), 1);
    QCOMPARE(view.sitePicker()->itemText(0), u"Select a site"_s);
    auto *body = view.findChild<QStackedWidget *>();
    QVERIFY(qobject_cast<EmptyStateView *>(body->currentWidget()));

    view.selectSite(siteAt(folder.path()));
    QVERIFY(qobject_cast<EmptyStateView *>(body->currentWidget()));
    QTRY_VERIFY(view.health().has_value());
    QVERIFY(!qobject_cast<EmptyStateView *>(body->currentWidget()));
    // No repository: Git "None" on the neutral background, an empty status line.
    const QList<MetricCard *> cards = view.findChildren<MetricCard *>();
    QCOMPARE(cards.size(), 6);
    QCOMPARE(cards.at(4)->value(), u"None"_s);
    QCOMPARE(cards.at(4)->status(), MetricStatus::info);
    QCOMPARE(cards.at(5)->value(), u"N/A"_s);
    QCOMPARE(view.findChild<QLabel *>(u"gitStatus"_s)->text(), QString());
    QVERIFY(!view.findChild<QGroupBox *>(u"envPreview"_s));

    view.selectSite(std::nullopt);
    QVERIFY(!view.health());
    QVERIFY(qobject_cast<EmptyStateView *>(body->currentWidget()));
}

// A site that is not served can be checked all the same, but the picker says so, as the sites
// list does.
void TstProjectDashboardView::pickerMarksUnservedSites()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    f.makeFolder(f.sitePath(u"my_app"_s));
    SiteManager &sites = f.start();
    QVERIFY(f.standInStack());
    ProjectDashboardView view(&sites, f.app.path(u"logs"_s));
    QComboBox *picker = view.sitePicker();
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(1), u"blog"_s);
    QCOMPARE(picker->itemData(1, Qt::ToolTipRole).toString(), QString());
    QCOMPARE(picker->itemText(2), u"my_app \u2014 not served"_s);
    QCOMPARE(picker->itemData(2, Qt::ToolTipRole).toString(),
             f.site(u"my_app"_s)->unservedMessage());
}

QTEST_MAIN(TstProjectDashboardView)
#include "tst_projectdashboardview.moc"
