// SPDX-License-Identifier: GPL-3.0-or-later
// Linking imported folders into the settings: every candidate is checked again, and the first
// that fails leaves the caller's settings as they were.
#include "sitecare/migrationerror.h"
#include "sitecare/sitemigrationmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Tests SiteMigrationManager::configAddingLinks, which takes candidates, settings and the known
// sites and returns new settings or throws a MigrationError, and the sort by last path component.
// The fixture makes real folders, because paths are resolved and checked on disk, but keeps
// settings and sites in memory. A helper turns the exception into its text, so that one comparison
// covers both outcomes.
const QString conflictTail
    = u" changed or conflicts with an existing site. Scan again before importing."_s;

// Two folders are free to import, one is linked already and one belongs to a site. The rows of
// refused candidates are built on these four.
struct Fixture
{
    Fixture()
    {
        // The temporary path may itself lead through a link. Stored paths are resolved ones, so
        // the expected paths have to start from a resolved root.
        root = QFileInfo(dir.path()).canonicalFilePath();
        for (const QString &name : {u"Sites/blog"_s, u"linked"_s, u"one"_s, u"two"_s})
            QDir().mkpath(root + u'/' + name);
        QFile::link(root + u"/one"_s, root + u"/one-link"_s);
        // This folder is known only from the settings and blog only from the site list, so each
        // source of conflicts can be tested without the other.
        config.linkedSitePaths = {root + u"/linked"_s};
        Site blog;
        blog.id = QUuid::createUuid();
        blog.name = u"blog"_s;
        blog.path = root + u"/Sites/blog"_s;
        blog.aliases = {u"www.blog.test"_s};
        sites = {blog};
    }

    // Joins the folder to the root without resolving it, so "one-link" or "two/." reaches the
    // tested function as written. The fields after the settings stay empty, so the candidate is
    // not blocked.
    MigrationCandidate candidate(const QString &folder, const QString &name,
                                 const QString &version = u"8.3"_s,
                                 const QStringList &aliases = {}) const
    {
        return MigrationCandidate {root + u'/' + folder, {name, version, aliases}, {}, {}};
    }

    QTemporaryDir dir;
    QString root;
    AppConfig config;
    QList<Site> sites;
};

// Returns the message of a refusal, or a null string on success. The result is written on success
// only, and any exception other than MigrationError goes through to the test.
QString thrownMessage(const Fixture &fixture, const QList<MigrationCandidate> &candidates,
                      AppConfig *result = nullptr)
{
    try {
        const AppConfig config
            = SiteMigrationManager::configAddingLinks(candidates, fixture.config, fixture.sites);
        if (result)
            *result = config;
    } catch (const MigrationError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TstSiteMigrationLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linksInOrderAndStoresRecordsUnchanged();
    void emptyListChangesNothing();
    void refusedCandidates_data();
    void refusedCandidates();
    void aLaterCandidateConflictingWithAnEarlierOneFailsTheWhole();
    void sortsByLastComponentCaseSensitively();
};

void TstSiteMigrationLinks::linksInOrderAndStoresRecordsUnchanged()
{
    Fixture fixture;
    // Reached through a link: stored under the resolved folder.
    const MigrationCandidate first
        = fixture.candidate(u"one-link"_s, u"one"_s, u"8.2"_s, {u"zed.test"_s, u"api.one.test"_s});
    // "two/." names the same folder as "two" and has to be stored as the latter.
    const MigrationCandidate second = fixture.candidate(u"two/."_s, u"two"_s);
    AppConfig result;
    QCOMPARE(thrownMessage(fixture, {first, second}, &result), QString());

    const QString one = fixture.root + u"/one"_s;
    const QString two = fixture.root + u"/two"_s;
    QCOMPARE(result.linkedSitePaths, (QStringList {fixture.root + u"/linked"_s, one, two}));
    // The whole record is compared: the aliases stay in the given order, with zed.test before
    // api.one.test.
    QCOMPARE(result.importedSites.value(one), first.settings);
    QCOMPARE(result.importedSites.value(two), second.settings);
    // Adding links does not touch the record of the last batch.
    QCOMPARE(result.lastMigrationPaths, fixture.config.lastMigrationPaths);
}

void TstSiteMigrationLinks::emptyListChangesNothing()
{
    Fixture fixture;
    AppConfig result;
    QCOMPARE(thrownMessage(fixture, {}, &result), QString());
    QCOMPARE(result, fixture.config);
}

void TstSiteMigrationLinks::refusedCandidates_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<bool>("blocked");

    const QStringList none;
    QTest::newRow("blocked") << u"one"_s << u"one"_s << u"8.3"_s << none << true;
    QTest::newRow("patch level") << u"one"_s << u"one"_s << u"8.3.4"_s << none << false;
    QTest::newRow("pin prefix") << u"one"_s << u"one"_s << u"php@8.3"_s << none << false;
    QTest::newRow("not a version") << u"one"_s << u"one"_s << u"latest"_s << none << false;
    QTest::newRow("folder gone") << u"gone"_s << u"gone"_s << u"8.3"_s << none << false;
    QTest::newRow("already linked") << u"linked"_s << u"linked"_s << u"8.3"_s << none << false;
    // The name "news" is free, so the folder alone is the reason for the refusal.
    QTest::newRow("a site's folder") << u"Sites/blog"_s << u"news"_s << u"8.3"_s << none << false;
    QTest::newRow("underscore") << u"one"_s << u"my_app"_s << u"8.3"_s << none << false;
    QTest::newRow("domain taken") << u"one"_s << u"blog"_s << u"8.3"_s << none << false;
    // Host names do not depend on case, so BLOG meets the domain of blog.
    QTest::newRow("domain taken in other case") << u"one"_s << u"BLOG"_s << u"8.3"_s << none
                                                << false;
    QTest::newRow("alias taken in other case")
        << u"one"_s << u"one"_s << u"8.3"_s << QStringList {u"WWW.Blog.test"_s} << false;
    QTest::newRow("alias is a site's domain")
        << u"one"_s << u"one"_s << u"8.3"_s << QStringList {u"blog.test"_s} << false;
}

void TstSiteMigrationLinks::refusedCandidates()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QStringList, aliases);
    QFETCH(bool, blocked);

    Fixture fixture;
    MigrationCandidate candidate = fixture.candidate(folder, name, version, aliases);
    if (blocked)
        candidate.blockingReason = u"Already managed by Calvora"_s;
    // A good candidate before it is not linked either.
    QCOMPARE(thrownMessage(fixture, {fixture.candidate(u"two"_s, u"two"_s), candidate}),
             name + conflictTail);
}

// The first candidate takes app.test, and the alias App.test of the second meets it. Neither
// conflicts with the existing sites, so each candidate has to be checked against those added
// before it in the same call.
void TstSiteMigrationLinks::aLaterCandidateConflictingWithAnEarlierOneFailsTheWhole()
{
    Fixture fixture;
    QCOMPARE(thrownMessage(fixture, {fixture.candidate(u"one"_s, u"app"_s),
                                     fixture.candidate(u"two"_s, u"two"_s, u"8.3"_s,
                                                       {u"App.test"_s})}),
             u"two"_s + conflictTail);
}

void TstSiteMigrationLinks::sortsByLastComponentCaseSensitively()
{
    // "é" written decomposed sorts as its composed form would.
    QStringList paths {u"/x/alpha"_s, u"/y/Zeta"_s, u"/a/e\u0301t\u00e9"_s, u"/b/beta/"_s,
                       u"/c/\u00e9a"_s};
    // "Z" (0x5A) comes before "a" (0x61), and "é" (0xE9) after "b". The trailing slash of
    // "/b/beta/" does not count. Of the two names with "é", "éa" comes first because "a" is below
    // "t"; compared undecomposed, the plain "e" would have put the other one first.
    sortByLastPathComponent(paths);
    QCOMPARE(paths, (QStringList {u"/y/Zeta"_s, u"/x/alpha"_s, u"/b/beta/"_s, u"/c/\u00e9a"_s,
                                  u"/a/e\u0301t\u00e9"_s}));
}

QTEST_GUILESS_MAIN(TstSiteMigrationLinks)
#include "tst_sitemigrationlinks.moc"
