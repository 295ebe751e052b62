// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet library and its file.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "testenvironment.h"
#include "tools/tinkermanager.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Checks how TinkerManager fills, saves and reloads its snippet list by comparing the list in
// memory with tinker_snippets.json in a temporary configuration folder. init() gives each test a
// new folder, so the first manager finds no snippet file unless the test has written one. A later
// makeManager() call stands for a restart: that manager must get its list from what the earlier
// one left on disk. fileArray() reads the file without the manager, so a mistake shared by its
// reading and writing would still show.
class TstTinkerSnippets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstStartInstallsTheExamples();
    void saveAndDeleteRoundTrip();
    void emptyLibraryBringsTheExamplesBack();
    void undecodableFileIsKeptAside_data();
    void undecodableFileIsKeptAside();

private:
    std::unique_ptr<TinkerManager> makeManager();
    QJsonArray fileArray() const;

    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<BinaryManager> m_binaries;
};

void TstTinkerSnippets::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
}

void TstTinkerSnippets::cleanup()
{
    // Reverse order of init(): the binary manager was built on the store that m_app owns, so it
    // goes first.
    m_binaries.reset();
    m_app.reset();
}

// Each call builds a separate manager on the same store, and the caller owns it. As a local of the
// test it is gone before cleanup() takes down what it was built on.
std::unique_ptr<TinkerManager> TstTinkerSnippets::makeManager()
{
    return std::make_unique<TinkerManager>(m_app->store(), *m_binaries);
}

QJsonArray TstTinkerSnippets::fileArray() const
{
    // Text that is not a JSON array gives an empty array instead of an error, so the size checks
    // on the result also prove that the file could be parsed.
    return QJsonDocument::fromJson(
               TestFiles::read(m_app->store().configDir() + u"/tinker_snippets.json"_s))
        .array();
}

void TstTinkerSnippets::firstStartInstallsTheExamples()
{
    const auto manager = makeManager();
    QStringList titles;
    for (const SnippetItem &item : manager->snippets())
        titles << item.title;
    // The order counts too: the checks below pick examples by position, such as index 5 for the
    // cache flush.
    QCOMPARE(titles,
             (QStringList {u"List Recent Users"_s, u"Check Active App Environment"_s,
                           u"Count Pending Jobs"_s, u"Database PDO Connection Test"_s,
                           u"Check Laravel Version"_s, u"Flush Application Cache"_s}));
    QCOMPARE(manager->snippets().at(5).code,
             u"\\Illuminate\\Support\\Facades\\Cache::flush(); return 'Cache Flushed!';"_s);
    QCOMPARE(manager->snippets().at(5).category, SnippetCategory::cache);

    const QJsonArray stored = fileArray();
    QCOMPARE(stored.size(), 6);
    const QJsonObject first = stored.at(0).toObject();
    // keys() returns the names sorted, so this fixes which keys exist, with none extra, but not
    // their order in the file.
    QCOMPARE(first.keys(),
             (QStringList {u"category"_s, u"code"_s, u"createdAt"_s, u"id"_s, u"title"_s}));
    QCOMPARE(first.value(u"category"_s).toString(), u"Eloquent"_s);
    // QUuid prints lower-case digits while the file holds upper-case ones, hence toUpper().
    QCOMPARE(first.value(u"id"_s).toString(),
             manager->snippets().at(0).id.toString(QUuid::WithoutBraces).toUpper());
    // Seconds since the start of 2001: about 7.9e8 in 2026.
    const double seconds = first.value(u"createdAt"_s).toDouble();
    const double expected = double(
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(QDateTime::currentDateTimeUtc()));
    // A minute of slack covers the run time of the test. Seconds counted from 1970 would be off by
    // 978307200 and fail.
    QVERIFY(qAbs(seconds - expected) < 60);
    // Compact JSON.
    QVERIFY(
        !TestFiles::read(m_app->store().configDir() + u"/tinker_snippets.json"_s).contains('\n'));
}

void TstTinkerSnippets::saveAndDeleteRoundTrip()
{
    auto manager = makeManager();
    // Neither the outer spaces nor the empty code may be changed or refused; both are compared
    // again after the reload.
    manager->saveSnippet(u"  Spaced  "_s, QString(), SnippetCategory::custom);
    manager->saveSnippet(u"Newest"_s, u"return 1;"_s, SnippetCategory::database);
    QCOMPARE(manager->snippets().at(0).title, u"Newest"_s);
    QCOMPARE(fileArray().at(0).toObject().value(u"title"_s).toString(), u"Newest"_s);

    const QByteArray before = TestFiles::read(manager->snippetsPath());
    manager->deleteSnippet(QUuid::createUuid());
    // Six examples plus the two saved above. An unknown id removes nothing and leaves the file's
    // bytes as they were.
    QCOMPARE(manager->snippets().size(), 8);
    QCOMPARE(TestFiles::read(manager->snippetsPath()), before);

    // New snippets go to the front, so index 0 is "Newest", 1 is "  Spaced  " and 2 is the first
    // example, which goes here.
    manager->deleteSnippet(manager->snippets().at(2).id);
    const QList<SnippetItem> kept = manager->snippets();
    QCOMPARE(kept.size(), 7);
    manager.reset();
    // Read back: the same ids, texts, categories and times, in the same order.
    const auto reloaded = makeManager();
    QCOMPARE(reloaded->snippets(), kept);
    QCOMPARE(reloaded->snippets().at(1).title, u"  Spaced  "_s);
    QCOMPARE(reloaded->snippets().at(1).code, QString());

    // Lower-case ids are read too.
    QByteArray lower = TestFiles::read(reloaded->snippetsPath());
    const QByteArray id = kept.at(0).id.toString(QUuid::WithoutBraces).toUpper().toLatin1();
    lower.replace(id, id.toLower());
    QVERIFY(TestFiles::write(reloaded->snippetsPath(), lower));
    // Had the lower-case id made the file unreadable, the examples would be back and index 0 would
    // not be "Newest".
    QCOMPARE(makeManager()->snippets().at(0).id, kept.at(0).id);
}

void TstTinkerSnippets::emptyLibraryBringsTheExamplesBack()
{
    auto manager = makeManager();
    while (!manager->snippets().isEmpty())
        manager->deleteSnippet(manager->snippets().constFirst().id);
    // Deleting the last snippet writes an empty array. The examples return only with the next
    // manager.
    QCOMPARE(TestFiles::read(manager->snippetsPath()), "[]");
    manager.reset();
    QCOMPARE(makeManager()->snippets().size(), 6);
    // An empty array is readable, so no copy is set aside.
    QCOMPARE(QDir(m_app->store().configDir()).entryList({u"*.corrupt-*"_s}, QDir::Files).size(), 0);
}

void TstTinkerSnippets::undecodableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    // One entry that the rows below spoil in a single place each, except for the row that is not
    // JSON at all.
    const QByteArray good = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t",)"
                            R"("code":"c","category":"Custom","createdAt":1.5}])";
    QTest::newRow("category in lower case") << QByteArray(good).replace("Custom", "custom");
    // The comma is cut out with the key, so the text stays valid JSON and only the key is missing.
    QTest::newRow("missing key") << QByteArray(good).replace(R"("title":"t",)", "");
    QTest::newRow("not JSON") << QByteArray("{oops");
    // The quotes belong to the match, so the value "t" becomes 5 and the key "title" stays.
    QTest::newRow("number as title") << QByteArray(good).replace(R"("t")", "5");
}

void TstTinkerSnippets::undecodableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    const QString path = m_app->store().configDir() + u"/tinker_snippets.json"_s;
    QVERIFY(QDir().mkpath(m_app->store().configDir()));
    QVERIFY(TestFiles::write(path, content));

    const auto manager = makeManager();
    QCOMPARE(manager->snippets().size(), 6);
    QCOMPARE(fileArray().size(), 6);
    const QStringList kept = QDir(m_app->store().configDir())
                                 .entryList({u"tinker_snippets.json.corrupt-*"_s}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(QRegularExpression(u"^tinker_snippets\\.json\\.corrupt-\\d{8}-\\d{6}$"_s)
                .match(kept.constFirst())
                .hasMatch());
    // The copy must hold the rejected bytes unchanged, since the original name now holds the
    // examples.
    QCOMPARE(TestFiles::read(m_app->store().configDir() + u'/' + kept.constFirst()), content);
}

QTEST_GUILESS_MAIN(TstTinkerSnippets)
#include "tst_tinkersnippets.moc"
