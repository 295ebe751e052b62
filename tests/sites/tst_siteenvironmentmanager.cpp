// SPDX-License-Identifier: GPL-3.0-or-later
// The environment editor's model: the .env text functions, loading, saving with backups, the
// key generator and the checks in front of a database provisioning.
#include "missingtools.h"
#include "testenvironment.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The text ends without a line feed, so the rows built on it also show that settingEnvValue()
// closes the last line itself.
const QString laravelText = u"APP_NAME=Laravel\nAPP_ENV=local\nAPP_KEY=base64:q0Yw1Ue3Vx9Z=\n"
                            u"DB_CONNECTION=sqlite"_s;

// Uses lstat(), so a symbolic link reports its own mode and not its target's; callers that want
// the target pass the target's path. The mask 07777 drops the file type bits, so a regular file
// with st_mode 0100640 gives 0640. A path that cannot be read gives -1, which equals no real mode
// and so fails the comparison.
int fileMode(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Returns bare file names, so a caller has to join them with the folder before reading one.
// QDir::Hidden is needed because the names start with a dot; without it the list would be empty
// and the checks for "no backup" would pass for the wrong reason.
QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({SiteEnvironmentManager::backupPrefix() + u'*'},
                                  QDir::Files | QDir::Hidden, QDir::Name);
}

// The parent folder is made first because a bin folder need not exist yet. A failed mkpath() is
// not reported on its own; it shows as a failed write and so as false.
bool writeExecutable(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return TestFiles::write(path, text) && QFile::setPermissions(path, TestFiles::mode0755);
}

} // namespace

// Qt Test calls init() and cleanup() around every slot and around every row of a data-driven slot,
// so no test sees files or editor state left by another. A slot ending in _data fills the table
// for the slot of the same name.
class TstSiteEnvironmentManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void settingEnvValueReplacesOrAppends_data();
    void settingEnvValueReplacesOrAppends();
    void settingEnvValueAppendsEachAfterAnEmptyLine();
    void settingEnvValueRefusesLineBreaks_data();
    void settingEnvValueRefusesLineBreaks();
    void envValueReadsTheFirstMatchingLine_data();
    void envValueReadsTheFirstMatchingLine();
    void detectRedis_data();
    void detectRedis();

    void loadPrefersEnvThenExample();
    void loadKeepsEditsOfTheSameSite();
    void loadExample();
    void specialEnvFileIsRefused();

    void saveBacksUpAndWritesTheText();
    void saveKeepsModeAndWritesThroughALink();
    void newEnvGetsTheUsualMode();
    void backupsAreKeptOutOfGit();
    void backupsOfALinkedWorkTreeGoToTheCommonExcludeFile();
    void backupNamesDifferWithinOneMillisecond();
    void saveFailures();

    void generateAppKeyRunsArtisanThroughTheSitesPhp();
    void generateAppKeyFailures();

    void provisioningChecksComeFirst_data();
    void provisioningChecksComeFirst();

private:
    Site site() const;
    QString projectFile(const QString &name) const { return m_project->filePath(name); }

    // Declared in the order init() builds them: the store and folders come first, and the manager,
    // which is given references to the two managers above it, comes last.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<QTemporaryDir> m_project;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<DatabaseManager> m_databases;
    std::unique_ptr<SiteEnvironmentManager> m_manager;
};

// A QVERIFY that fails here makes Qt Test leave out the test itself, so the slots can use the
// members without checking them.
void TstSiteEnvironmentManager::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_project = std::make_unique<QTemporaryDir>();
    QVERIFY(m_app->isValid() && m_project->isValid());
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
    // No system folders: clients exist only where a test puts them.
    QVERIFY(QDir().mkpath(m_app->path(u"root"_s)));
    // The root folder is a fresh one below the temporary support folder and stays empty, so a
    // database client installed on the machine is not picked up from there. Both managers share
    // one store.
    m_databases = std::make_unique<DatabaseManager>(m_app->store(), m_app->path(u"root"_s));
    m_manager = std::make_unique<SiteEnvironmentManager>(*m_binaries, *m_databases, nullptr);
}

void TstSiteEnvironmentManager::cleanup()
{
    // The reverse of init(): the manager goes before the objects it was given by reference, and
    // the temporary folders, which are deleted with their owners, go after everything that works
    // on files in them.
    m_manager.reset();
    m_databases.reset();
    m_binaries.reset();
    m_project.reset();
    m_app.reset();
}

// The id is a constant because load() tells sites apart by it. With a new id on each call, two
// calls of load(site()) would count as two sites and the checks against site().id could not hold.
Site TstSiteEnvironmentManager::site() const
{
    Site s;
    s.id = QUuid::fromString(u"6f1c2a50-0d0b-4c53-9e3f-0a4f7f5b2b11"_s);
    s.name = u"blog"_s;
    s.path = m_project->path();
    s.phpVersion = PhpVersion(8, 2);
    return s;
}

// --- text ------------------------------------------------------------------------------------

void TstSiteEnvironmentManager::settingEnvValueReplacesOrAppends_data()
{
    // The expected column holds the whole resulting text, so a row also fails when a neighbouring
    // line changes, a line is lost or the closing line feed is missing.
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // The changed setting keeps its place as the fourth line. The input has no final line feed and
    // the result gets one, hence the added break.
    QTest::newRow("replaces in place")
        << laravelText << u"DB_CONNECTION"_s << u"mysql"_s
        << QString(laravelText).replace(u"=sqlite"_s, u"=mysql"_s) + u'\n';
    // Two breaks go in before the new setting: the first ends the line DB_CONNECTION=sqlite, the
    // second makes the empty line.
    QTest::newRow("appends after an empty line")
        << laravelText << u"REDIS_PORT"_s << u"6380"_s << laravelText + u"\n\nREDIS_PORT=6380\n"_s;
    // Here the last line is already closed, so one break is added and not two; the result again
    // has exactly one empty line between A and B.
    QTest::newRow("text ending in a line feed")
        << u"A=1\n"_s << u"B"_s << u"2"_s << u"A=1\n\nB=2\n"_s;
    // Even without any text before it the new setting comes after an empty line, so the result
    // starts with a line feed.
    QTest::newRow("empty text") << QString() << u"KEY"_s << u"v"_s << u"\nKEY=v\n"_s;
    // One blank before the equals sign still counts as the same key. The line is written anew in
    // the form KEY=value, so its blanks go, while those of the untouched DB_PORT line stay.
    QTest::newRow("one space before the equals sign")
        << u"DB_HOST = 127.0.0.1\nDB_PORT = 3306"_s << u"DB_HOST"_s << u"localhost"_s
        << u"DB_HOST=localhost\nDB_PORT = 3306\n"_s;
    // With a second blank the line is no longer recognised; it stays as it is and a new DB_HOST
    // line is appended below it.
    QTest::newRow("two spaces do not match")
        << u"DB_HOST  = x"_s << u"DB_HOST"_s << u"y"_s << u"DB_HOST  = x\n\nDB_HOST=y\n"_s;
    QTest::newRow("commented line does not match")
        << u"# DB_HOST=x"_s << u"DB_HOST"_s << u"y"_s << u"# DB_HOST=x\n\nDB_HOST=y\n"_s;
    QTest::newRow("letter case must match")
        << u"db_host=x"_s << u"DB_HOST"_s << u"y"_s << u"db_host=x\n\nDB_HOST=y\n"_s;
    // The key has to be followed by the equals sign or the one allowed blank. A plain test for the
    // prefix would overwrite DB_HOST_RO when DB_HOST is set.
    QTest::newRow("a longer key does not match")
        << u"DB_HOST_RO=x"_s << u"DB_HOST"_s << u"y"_s << u"DB_HOST_RO=x\n\nDB_HOST=y\n"_s;
    // A tab and blanks in front of the key do not stop the match. The whole line is replaced, so
    // the indentation, the old value and the note after it are all lost.
    QTest::newRow("indentation and comment go")
        << u"A=1\n\t  X=old # note\nB=2"_s << u"X"_s << u"new"_s << u"A=1\nX=new\nB=2\n"_s;
    // The second X line is left alone. envValue() also takes the first match, so reading X back
    // gives 3, the value just written.
    QTest::newRow("only the first of two lines")
        << u"X=1\nX=2"_s << u"X"_s << u"3"_s << u"X=3\nX=2\n"_s;
    // Line ends become plain line feeds in the whole text, also on lines that are not being set.
    // If CR and LF each counted as a break, an empty line would appear between A and B.
    QTest::newRow("CR LF is one break")
        << u"A=1\r\nB=2\r\n"_s << u"B"_s << u"3"_s << u"A=1\nB=3\n"_s;
    QTest::newRow("lone CR") << u"A=1\rB=2"_s << u"B"_s << u"3"_s << u"A=1\nB=3\n"_s;

    // Values that would change meaning unquoted.
    QTest::newRow("blank") << u"X=1"_s << u"APP_NAME"_s << u"My App"_s
                           << u"X=1\n\nAPP_NAME=\"My App\"\n"_s;
    // An unquoted # can start a comment in a .env file and cut the value short, so the value is
    // put in double quotes.
    QTest::newRow("hash") << u"X=1"_s << u"X"_s << u"a#b"_s << u"X=\"a#b\"\n"_s;
    // The dollar signs are passed on without a backslash; they only cause the value to be quoted.
    QTest::newRow("dollar") << u"X=1"_s << u"X"_s << u"pa$$word"_s << u"X=\"pa$$word\"\n"_s;
    // Quotes inside the value get a backslash before the outer pair is added, so say "hi" is
    // stored as "say \"hi\"" and the first inner quote does not end the value.
    QTest::newRow("double quote") << u"X=1"_s << u"X"_s << u"say \"hi\""_s
                                  << u"X=\"say \\\"hi\\\"\"\n"_s;
    QTest::newRow("single quote") << u"X=1"_s << u"X"_s << u"it's"_s << u"X=\"it's\"\n"_s;
    // The blank is what brings the quotes. Inside them the single backslash of C:\a b is doubled,
    // as it would otherwise act on the character after it.
    QTest::newRow("backslash inside quotes")
        << u"X=1"_s << u"X"_s << u"C:\\a b"_s << u"X=\"C:\\\\a b\"\n"_s;
    // A value that arrives in its own double quotes is taken as finished. Quoting it again would
    // put literal quote marks into the setting.
    QTest::newRow("already quoted") << u"X=1"_s << u"X"_s << u"\"My App\""_s << u"X=\"My App\"\n"_s;
    // Characters of a generated key such as colon, plus, slash and equals do not call for quotes,
    // so an APP_KEY keeps its usual look.
    QTest::newRow("plain stays plain")
        << u"X=1"_s << u"X"_s << u"base64:ab+/c=="_s << u"X=base64:ab+/c==\n"_s;
    // Clearing a setting leaves the key with nothing after the equals sign, and no pair of quotes.
    // The line itself is not removed.
    QTest::newRow("empty value") << u"X=1"_s << u"X"_s << QString() << u"X=\n"_s;
}

void TstSiteEnvironmentManager::settingEnvValueReplacesOrAppends()
{
    QFETCH(QString, content);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // The function returns an optional, so a refused key or value would fail this comparison too.
    QCOMPARE(SiteEnvironmentManager::settingEnvValue(key, value, content), expected);
}

void TstSiteEnvironmentManager::settingEnvValueAppendsEachAfterAnEmptyLine()
{
    std::optional<QString> text = SiteEnvironmentManager::settingEnvValue(u"B"_s, u"2"_s, u"A=1"_s);
    QVERIFY(text);
    text = SiteEnvironmentManager::settingEnvValue(u"C"_s, u"3"_s, *text);
    // Traced: A=1 becomes "A=1\n\nB=2\n", and the second call finds the text already closed, adds
    // one break for the empty line and then C=3. Repeated calls therefore do not pile up empty
    // lines.
    QCOMPARE(text, u"A=1\n\nB=2\n\nC=3\n"_s);
    // The value read back is the value written, also through the quotes.
    text = SiteEnvironmentManager::settingEnvValue(u"APP_NAME"_s, u"My App"_s, *text);
    QCOMPARE(SiteEnvironmentManager::envValue(u"APP_NAME"_s, *text), u"My App"_s);
}

void TstSiteEnvironmentManager::settingEnvValueRefusesLineBreaks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Written out as it is, this value would end the X line early and turn INJECTED=1 into a
    // setting of its own. The rows below do the same with other characters that count as line
    // ends.
    QTest::newRow("line feed") << u"X"_s << u"a\nINJECTED=1"_s;
    QTest::newRow("carriage return") << u"X"_s << u"a\rINJECTED=1"_s;
    // U+2028 and, in the next row, U+0085 are line breaks in Unicode though neither is CR or LF,
    // so a test for those two alone would let them through.
    QTest::newRow("line separator") << u"X"_s << u"a\u2028INJECTED=1"_s;
    QTest::newRow("next line") << u"X"_s << u"a\u0085b"_s;
    QTest::newRow("break in the key") << u"X\nY"_s << u"1"_s;
    // An empty key would give the line "=1", which sets nothing.
    QTest::newRow("empty key") << QString() << u"1"_s;
}

void TstSiteEnvironmentManager::settingEnvValueRefusesLineBreaks()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // A refusal is nullopt and not the unchanged text, so a caller can tell "not possible" from
    // "nothing to change".
    QCOMPARE(SiteEnvironmentManager::settingEnvValue(key, value, u"A=1"_s), std::nullopt);
}

void TstSiteEnvironmentManager::envValueReadsTheFirstMatchingLine_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("plain") << u"X=1"_s << std::optional(u"1"_s);
    // Blanks and tabs are dropped before the key and on both sides of the value.
    QTest::newRow("blanks trimmed") << u"\t X=  spaced \t"_s << std::optional(u"spaced"_s);
    QTest::newRow("double quotes") << u"X=\"quoted\""_s << std::optional(u"quoted"_s);
    QTest::newRow("single quotes") << u"X='quoted'"_s << std::optional(u"quoted"_s);
    // The reader does not cut off comments: everything after the equals sign is the value.
    // settingEnvValue() quotes a value with a # in it, so one it has written still reads back
    // whole.
    QTest::newRow("inline comment kept") << u"X=1 # c"_s << std::optional(u"1 # c"_s);
    QTest::newRow("first wins") << u"X=1\nX=2"_s << std::optional(u"1"_s);
    // An empty setting and a missing one differ: the first is an optional holding an empty string,
    // the second is nullopt.
    QTest::newRow("empty") << u"X="_s << std::optional(QString());
    // The reader is stricter than the writer here: settingEnvValue() would replace a line with one
    // blank before the equals sign, but envValue() does not find it until it has been rewritten as
    // X=1.
    QTest::newRow("spaced equals is not read") << u"X = 1"_s << std::optional<QString>();
    QTest::newRow("missing") << u"Y=1"_s << std::optional<QString>();
    QTest::newRow("commented") << u"#X=1"_s << std::optional<QString>();
}

void TstSiteEnvironmentManager::envValueReadsTheFirstMatchingLine()
{
    QFETCH(QString, content);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(SiteEnvironmentManager::envValue(u"X"_s, content), expected);
}

void TstSiteEnvironmentManager::detectRedis_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<std::optional<QString>>("driver");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    const std::optional<QString> none;
    // Queue and cache both name redis, and the queue is reported because it is looked at first.
    // The order the rows show is queue, cache, session, then the host.
    QTest::newRow("queue first")
        << u"APP_NAME=Laravel\nQUEUE_CONNECTION=redis\nCACHE_STORE=redis\nREDIS_HOST=127.0.0.1\n"
           u"REDIS_PORT=6379"_s
        << true << std::optional(u"Queue (QUEUE_CONNECTION=redis)"_s) << u"127.0.0.1"_s
        << u"6379"_s;
    QTest::newRow("not configured")
        << u"APP_NAME=Laravel\nQUEUE_CONNECTION=sync\nCACHE_STORE=file"_s << false << none
        << u"127.0.0.1"_s << u"6379"_s;
    // The driver text is a fixed label and does not quote the file: the value Redis is reported as
    // redis, and in the next row QUEUE_DRIVER is reported under the newer key's name.
    QTest::newRow("queue in any letter case")
        << u"QUEUE_CONNECTION=Redis"_s << true << std::optional(u"Queue (QUEUE_CONNECTION=redis)"_s)
        << u"127.0.0.1"_s << u"6379"_s;
    QTest::newRow("older queue key")
        << u"QUEUE_DRIVER=redis"_s << true << std::optional(u"Queue (QUEUE_CONNECTION=redis)"_s)
        << u"127.0.0.1"_s << u"6379"_s;
    // The older key is only a fallback for a missing newer one. QUEUE_CONNECTION=sync is an
    // answer, so QUEUE_DRIVER=redis is not consulted.
    QTest::newRow("newer queue key wins") << u"QUEUE_CONNECTION=sync\nQUEUE_DRIVER=redis"_s << false
                                          << none << u"127.0.0.1"_s << u"6379"_s;
    QTest::newRow("older cache key")
        << u"CACHE_DRIVER=redis"_s << true << std::optional(u"Cache (CACHE_STORE=redis)"_s)
        << u"127.0.0.1"_s << u"6379"_s;
    // The value is compared after its quotes are removed, so "redis" in quotes counts.
    QTest::newRow("session") << u"SESSION_DRIVER=\"redis\"\nREDIS_PORT=6380"_s << true
                             << std::optional(u"Session (SESSION_DRIVER=redis)"_s) << u"127.0.0.1"_s
                             << u"6380"_s;
    // A host by itself is enough when no driver names redis. It is the weakest sign and comes
    // last.
    QTest::newRow("host alone") << u"REDIS_HOST=cache.local"_s << true
                                << std::optional(u"Redis Host"_s) << u"cache.local"_s << u"6379"_s;
    // The word null means no host for the decision, yet it is still returned as the host text and
    // not replaced by the default.
    QTest::newRow("host null") << u"REDIS_HOST=null"_s << false << none << u"null"_s << u"6379"_s;
    QTest::newRow("host quoted null")
        << u"REDIS_HOST=\"null\""_s << false << none << u"null"_s << u"6379"_s;
    // The comparison with null respects letter case, unlike the one with redis, so NULL is taken
    // for a host name.
    QTest::newRow("host NULL counts")
        << u"REDIS_HOST=NULL"_s << true << std::optional(u"Redis Host"_s) << u"NULL"_s << u"6379"_s;
    // An empty REDIS_HOST is present, so it suppresses the default: the host is empty here, where
    // a missing line gives 127.0.0.1.
    QTest::newRow("host empty") << u"REDIS_HOST="_s << false << none << QString() << u"6379"_s;
}

void TstSiteEnvironmentManager::detectRedis()
{
    QFETCH(QString, content);
    QFETCH(bool, configured);
    QFETCH(std::optional<QString>, driver);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const RedisDetection detection = SiteEnvironmentManager::detectRedis(content);
    QCOMPARE(detection.isConfigured, configured);
    QCOMPARE(detection.driver, driver);
    QCOMPARE(detection.host, host);
    QCOMPARE(detection.port, port);
}

// --- load ------------------------------------------------------------------------------------

void TstSiteEnvironmentManager::loadPrefersEnvThenExample()
{
    // Nothing there.
    m_manager->load(site());
    QCOMPARE(m_manager->content(), QString());
    QCOMPARE(m_manager->loadedFileName(), u".env"_s);
    QCOMPARE(m_manager->statusMessage(), u"No environment file found"_s);
    // A site without any environment file is a normal state: it is told through the status message
    // and leaves the error unset.
    QCOMPARE(m_manager->lastError(), std::nullopt);

    // An .env that is not UTF-8 counts as missing.
    QVERIFY(TestFiles::write(projectFile(u".env"_s), QByteArray("APP_NAME=\xff\xfe\n")));
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so the .env written above does not decode and
    // load() goes on to this file.
    QVERIFY(TestFiles::write(projectFile(u".env.example"_s), "APP_NAME=Example\n"));
    m_manager->setLoadedSiteID(std::nullopt);
    m_manager->load(site());
    QCOMPARE(m_manager->content(), u"APP_NAME=Example\n"_s);
    QCOMPARE(m_manager->loadedFileName(), u".env.example"_s);
    QCOMPARE(m_manager->statusMessage(), u"Loaded .env.example \u2014 save to create .env"_s);

    QVERIFY(TestFiles::write(projectFile(u".env"_s), "APP_NAME=Real\n"));
    // Needed for the load below to happen at all: the editor holds the example text of this same
    // site, and load() leaves a filled editor of the loaded site alone.
    m_manager->setLoadedSiteID(std::nullopt);
    QSignalSpy loading(m_manager.get(), &SiteEnvironmentManager::isLoadingChanged);
    m_manager->load(site());
    QCOMPARE(m_manager->content(), u"APP_NAME=Real\n"_s);
    QCOMPARE(m_manager->loadedFileName(), u".env"_s);
    QCOMPARE(m_manager->statusMessage(), u"Loaded .env"_s);
    QCOMPARE(m_manager->loadedSiteID(), site().id);
    // One change to true and one back to false, so the flag is announced at both ends of a load.
    QCOMPARE(loading.count(), 2);
    QVERIFY(!m_manager->isLoading());
}

void TstSiteEnvironmentManager::specialEnvFileIsRefused()
{
    // A FIFO would block the window for ever, a link to /dev/zero would fill the memory.
    const QString env = projectFile(u".env"_s);
    // The example file is there to show the difference from a missing .env: a special file stops
    // the load with an error and does not lead to the fallback.
    QVERIFY(TestFiles::write(projectFile(u".env.example"_s), "APP_NAME=Example\n"));
    for (const QString &kind : {u"fifo"_s, u"zero"_s}) {
        // Clears the FIFO of the first round before the link is made. For a link, this removes the
        // link and not /dev/zero.
        QFile::remove(env);
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(env).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(u"/dev/zero"_s, env));
        m_manager->setLoadedSiteID(std::nullopt);
        m_manager->load(site());
        // In the second round the editor still holds the text set at the end of the first, so
        // load() has to empty it as well as report the error.
        QCOMPARE(m_manager->content(), QString());
        QCOMPARE(m_manager->lastError(), std::optional(u".env is not a regular file"_s));

        // Nor does a save copy it into a backup first.
        m_manager->setContent(u"APP_NAME=New\n"_s);
        QVERIFY(!m_manager->save(site()));
        // The kind of file has to be checked before the copy, since opening a FIFO without a
        // writer, or copying /dev/zero, would not come to an end.
        QVERIFY(backupsIn(m_project->path()).isEmpty());
    }
}

void TstSiteEnvironmentManager::loadKeepsEditsOfTheSameSite()
{
    QVERIFY(TestFiles::write(projectFile(u".env"_s), "A=disk\n"));
    m_manager->load(site());
    m_manager->setContent(u"A=edited\n"_s);
    // Same id and a filled editor, so this call reads nothing and the unsaved text survives a
    // return to the same site.
    m_manager->load(site());
    QCOMPARE(m_manager->content(), u"A=edited\n"_s);

    // Another site reads its own file.
    Site other = site();
    // Only the id changes; the path, and so the .env, is the same. That shows the id, not the
    // folder, decides whether the text is read again.
    other.id = QUuid::createUuid();
    m_manager->load(other);
    QCOMPARE(m_manager->content(), u"A=disk\n"_s);

    // An emptied editor reads the disk again, and so does a cleared site id (the view's Reload).
    m_manager->setContent(QString());
    m_manager->load(other);
    QCOMPARE(m_manager->content(), u"A=disk\n"_s);
    m_manager->setContent(u"A=edited\n"_s);
    m_manager->setLoadedSiteID(std::nullopt);
    m_manager->load(other);
    QCOMPARE(m_manager->content(), u"A=disk\n"_s);
}

void TstSiteEnvironmentManager::loadExample()
{
    m_manager->loadExample(site());
    QCOMPARE(m_manager->lastError(), u"No .env.example file exists for this site."_s);
    QCOMPARE(m_manager->statusMessage(), QString());

    QVERIFY(TestFiles::write(projectFile(u".env.example"_s), "A=example\n"));
    m_manager->loadExample(site());
    QCOMPARE(m_manager->content(), u"A=example\n"_s);
    QCOMPARE(m_manager->loadedFileName(), u".env.example"_s);
    // The error from the failed call above is cleared once an example has been loaded.
    QCOMPARE(m_manager->lastError(), std::nullopt);
    // The site id stays unset, so a later load() of this site is not held back by the rule that
    // keeps edits and reads the disk.
    QCOMPARE(m_manager->loadedSiteID(), std::nullopt);
}

// --- save ------------------------------------------------------------------------------------

void TstSiteEnvironmentManager::saveBacksUpAndWritesTheText()
{
    // The first save creates .env from the example text; there is nothing to back up.
    QVERIFY(TestFiles::write(projectFile(u".env.example"_s), "A=example\n"));
    // Only the example exists, so its text is in the editor while the name shown is .env.example;
    // saving writes to .env all the same.
    m_manager->load(site());
    QSignalSpy written(m_manager.get(), &SiteEnvironmentManager::environmentFileWritten);
    QVERIFY(m_manager->save(site()));
    QCOMPARE(written.size(), 1);
    // The signal carries the saved site as its first argument, so a listener need not ask the
    // manager which site was meant.
    QCOMPARE(written.first().first().value<Site>().id, site().id);
    QCOMPARE(TestFiles::read(projectFile(u".env"_s)), QByteArray("A=example\n"));
    QCOMPARE(m_manager->loadedFileName(), u".env"_s);
    QCOMPARE(m_manager->statusMessage(), u"Saved .env"_s);
    QVERIFY(backupsIn(m_project->path()).isEmpty());

    m_manager->setContent(u"A=\"caf\u00e9\"\n"_s);
    QVERIFY(m_manager->save(site()));
    // The text has a letter outside ASCII, so this fails if the file is written in an encoding
    // other than UTF-8, where that letter takes two bytes.
    QCOMPARE(TestFiles::read(projectFile(u".env"_s)), u"A=\"caf\u00e9\"\n"_s.toUtf8());
    const QStringList backups = backupsIn(m_project->path());
    QCOMPARE(backups.size(), 1);
    // The prefix is followed by groups of 8, 6 and 3 digits and by 8 upper-case hexadecimal
    // digits. The anchored pattern has to fit the whole name, so an extra ending would fail.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        uR"(\.env\.calvora-backup-\d{8}-\d{6}-\d{3}-[0-9A-F]{8})"_s));
    QVERIFY2(name.match(backups.constFirst()).hasMatch(), qPrintable(backups.constFirst()));
    const QString backup = projectFile(backups.constFirst());
    QCOMPARE(TestFiles::read(backup), QByteArray("A=example\n"));
    // A backup holds the same secrets as .env, so only the owner may read it, whatever mode .env
    // has.
    QCOMPARE(fileMode(backup), 0600);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_project->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TstSiteEnvironmentManager::saveKeepsModeAndWritesThroughALink()
{
    QTemporaryDir shared;
    const QString target = shared.filePath(u"blog.env"_s);
    QVERIFY(TestFiles::write(target, "SECRET=old\n"));
    // 0640 is neither the 0600 of a backup nor the 0644 of a new file under the common mask, so a
    // mode that was not carried over shows up below.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QVERIFY(QFile::link(target, projectFile(u".env"_s)));

    m_manager->load(site());
    QCOMPARE(m_manager->content(), u"SECRET=old\n"_s);
    m_manager->setContent(u"SECRET=new\n"_s);
    QVERIFY(m_manager->save(site()));

    // Renaming a new file over .env would replace the link with a regular file and leave the
    // shared target with the old text; these checks rule out both.
    QVERIFY(QFileInfo(projectFile(u".env"_s)).isSymLink());
    QCOMPARE(TestFiles::read(target), QByteArray("SECRET=new\n"));
    QCOMPARE(fileMode(target), 0640);
    // The backup holds the old text, beside the link the user edits.
    const QStringList backups = backupsIn(m_project->path());
    QCOMPARE(backups.size(), 1);
    QCOMPARE(TestFiles::read(projectFile(backups.constFirst())), QByteArray("SECRET=old\n"));
    QVERIFY(backupsIn(shared.path()).isEmpty());
}

void TstSiteEnvironmentManager::newEnvGetsTheUsualMode()
{
    // A mask other than the common 022 shows that the process's own mask is used.
    const mode_t previous = ::umask(027);
    m_manager->setContent(u"A=1\n"_s);
    // The result is kept in a variable because a failing QVERIFY returns at once, which would
    // leave the changed mask in force for the tests that follow.
    const bool saved = m_manager->save(site());
    ::umask(previous);
    QVERIFY(saved);
    // A new file starts from 0666; taking away the mask 027 leaves 0640.
    QCOMPARE(fileMode(projectFile(u".env"_s)), 0640);
}

void TstSiteEnvironmentManager::backupsAreKeptOutOfGit()
{
    // The project sits in a sub-folder of the repository.
    QTemporaryDir repository;
    QVERIFY(QDir().mkpath(repository.filePath(u".git"_s)));
    QVERIFY(QDir().mkpath(repository.filePath(u"apps/blog"_s)));
    Site s = site();
    s.path = repository.filePath(u"apps/blog"_s);
    // A backup is only made of an existing .env, so the file has to be there before the save for
    // the exclude list to be touched.
    QVERIFY(TestFiles::write(s.path + u"/.env"_s, "A=1\n"));

    m_manager->setContent(u"A=2\n"_s);
    QVERIFY(m_manager->save(s));
    const QString exclude = repository.filePath(u".git/info/exclude"_s);
    // The list belongs to the repository found above the project, not to the project folder. The
    // pattern has no slash, so git applies it at any depth, also in apps/blog.
    QCOMPARE(TestFiles::read(exclude), QByteArray(".env.calvora-backup-*\n"));

    // Added once; an existing list keeps its lines.
    QVERIFY(TestFiles::write(exclude, "# local\n*.swp"));
    QVERIFY(m_manager->save(s));
    QVERIFY(m_manager->save(s));
    // The list written above has no line feed after *.swp, so one has to be added first, or the
    // two patterns would run together as one. The second save finds its line already there.
    QCOMPARE(TestFiles::read(exclude), QByteArray("# local\n*.swp\n.env.calvora-backup-*\n"));
    // One backup for each of the three saves, although the last two write a text that is already
    // on disk.
    QCOMPARE(backupsIn(s.path).size(), 3);
}

void TstSiteEnvironmentManager::backupsOfALinkedWorkTreeGoToTheCommonExcludeFile()
{
    QTemporaryDir repository;
    const QString gitDir = repository.filePath(u"main/.git"_s);
    QVERIFY(QDir().mkpath(gitDir + u"/worktrees/feature"_s));
    // Git reads commondir relative to the folder it lies in: two levels up from
    // main/.git/worktrees/feature is main/.git.
    QVERIFY(TestFiles::write(gitDir + u"/worktrees/feature/commondir"_s, "../..\n"));
    QVERIFY(QDir().mkpath(repository.filePath(u"feature"_s)));
    // In a linked work tree .git is a file that names the real folder, here relative to the work
    // tree itself.
    QVERIFY(TestFiles::write(repository.filePath(u"feature/.git"_s),
                             "gitdir: ../main/.git/worktrees/feature\n"));
    Site s = site();
    s.path = repository.filePath(u"feature"_s);
    QVERIFY(TestFiles::write(s.path + u"/.env"_s, "A=1\n"));

    QVERIFY(m_manager->save(s));
    // Git reads info/exclude from the common folder for all work trees; an entry below
    // worktrees/feature would have no effect.
    QCOMPARE(TestFiles::read(gitDir + u"/info/exclude"_s), QByteArray(".env.calvora-backup-*\n"));
}

void TstSiteEnvironmentManager::backupNamesDifferWithinOneMillisecond()
{
    const QString env = projectFile(u".env"_s);
    QVERIFY(TestFiles::write(env, "A=1\n"));
    for (int i = 0; i < 20; ++i)
        SiteEnvironmentManager::backupEnvFile(env);
    const QStringList backups = backupsIn(m_project->path());
    QCOMPARE(backups.size(), 20);
    QSet<QString> suffixes;
    for (const QString &backup : backups)
        suffixes.insert(backup.right(8));
    // The last eight characters are compared on their own, because whole names could also differ
    // through the time alone. With equal suffixes, two backups from one millisecond would want the
    // same name.
    QCOMPARE(suffixes.size(), 20);

    // No file, no backup and no failure.
    SiteEnvironmentManager::backupEnvFile(projectFile(u"missing"_s));
    QCOMPARE(backupsIn(m_project->path()).size(), 20);
}

void TstSiteEnvironmentManager::saveFailures()
{
    // A .env that cannot be copied: the backup fails and nothing is written.
    QVERIFY(QDir().mkpath(projectFile(u".env"_s)));
    m_manager->setContent(u"A=1\n"_s);
    // Unset on purpose, so that the check further down shows a failed save does not mark the site
    // as loaded.
    m_manager->setLoadedSiteID(std::nullopt);
    QSignalSpy written(m_manager.get(), &SiteEnvironmentManager::environmentFileWritten);
    QVERIFY(!m_manager->save(site()));
    QCOMPARE(written.size(), 0);
    // Only the beginning is compared; the rest is the detail of the failed step.
    QVERIFY2(m_manager->lastErrorText().startsWith(u"Could not save .env: "_s),
             qPrintable(m_manager->lastErrorText()));
    QVERIFY(QFileInfo(projectFile(u".env"_s)).isDir());
    // The saving flag has to be reset on the failure path too, or the editor would look busy for
    // ever.
    QVERIFY(!m_manager->isSaving());
    QCOMPARE(m_manager->loadedSiteID(), std::nullopt);
    QCOMPARE(m_manager->statusMessage(), QString());

    Site gone = site();
    gone.path = m_project->path() + u"/gone"_s;
    QVERIFY(!m_manager->save(gone));
    // A missing folder is told in its own words, without the "Could not save .env" prefix.
    QCOMPARE(m_manager->lastError(), u"The site folder no longer exists."_s);
}

// --- APP_KEY ---------------------------------------------------------------------------------

namespace {

// Stands in for the framework's key generator: checks its arguments and folder, then sets
// APP_KEY in .env the way the real command does.
const QByteArray artisanStandIn = R"php(<?php
if (($argv[1] ?? '') !== 'key:generate' || ($argv[2] ?? '') !== '--force' || count($argv) !== 3) {
    fwrite(STDERR, "unexpected arguments: " . implode(' ', array_slice($argv, 1)) . "\n");
    exit(2);
}
if (realpath(getcwd()) !== realpath(__DIR__)) {
    fwrite(STDERR, "wrong folder: " . getcwd() . "\n");
    exit(3);
}
$env = file_get_contents('.env');
$key = 'APP_KEY=base64:' . base64_encode(random_bytes(32));
$env = preg_replace('/^APP_KEY=.*$/m', $key, $env, 1, $count);
if ($count === 0) { $env .= "\n" . $key . "\n"; }
file_put_contents('.env', $env);
echo "Application key set successfully.\n";
)php";

} // namespace

void TstSiteEnvironmentManager::generateAppKeyRunsArtisanThroughTheSitesPhp()
{
    // The test runs the real PHP binary, so it depends on the machine; everything else it needs is
    // in the temporary folders.
    if (!QFileInfo(m_binaries->phpBinaryPath(PhpVersion(8, 2))).isExecutable())
        SKIP_OR_FAIL_MISSING_TOOL("PHP 8.2 is not installed on this machine");
    QVERIFY(TestFiles::write(projectFile(u"artisan"_s), artisanStandIn));
    QVERIFY(TestFiles::write(projectFile(u".env"_s), "APP_NAME=Blog\nAPP_KEY=\n"));
    m_manager->load(site());
    // This text is not saved. The command changes the file on disk, and the editor is read from it
    // again afterwards, which drops the edit.
    m_manager->setContent(u"unsaved edit"_s);

    Site s = site();
    s.phpVersion = *PhpVersion::fromPin(u"8.2.36"_s); // a pinned full version runs as 8.2
    QVERIFY(Waiting::succeeds(m_manager->generateAppKey(s)));

    QCOMPARE(m_manager->lastError(), std::nullopt);
    QCOMPARE(m_manager->statusMessage(), u"APP_KEY generated"_s);
    // 32 random bytes make 44 characters in base64: 11 groups of up to 3 bytes, 4 characters each.
    // The multiline option lets ^ and $ match at each line.
    QVERIFY2(m_manager->content().contains(QRegularExpression(u"^APP_KEY=base64:\\S{44}$"_s,
                                                              QRegularExpression::MultilineOption)),
             qPrintable(m_manager->content()));
    QVERIFY(m_manager->content().startsWith(u"APP_NAME=Blog\n"_s));
}

void TstSiteEnvironmentManager::generateAppKeyFailures()
{
    m_manager->setContent(u"kept"_s);
    // The task ends normally even though no key is made. Failures are told through lastError(), so
    // a caller has to look there and not only wait for the end.
    QVERIFY(Waiting::succeeds(m_manager->generateAppKey(site())));
    QCOMPARE(m_manager->lastError(), u"This site does not contain a Laravel artisan file."_s);

    QVERIFY(TestFiles::write(projectFile(u"artisan"_s), artisanStandIn));
    Site missingPhp = site();
    missingPhp.phpVersion = PhpVersion(8, 9);
    QVERIFY(Waiting::succeeds(m_manager->generateAppKey(missingPhp)));
    QVERIFY2(m_manager->lastErrorText().startsWith(u"Failed: "_s),
             qPrintable(m_manager->lastErrorText()));
    QCOMPARE(m_manager->content(), u"kept"_s);

    // The two failures above need no PHP and come first, so they are tested on every machine.
    if (!QFileInfo(m_binaries->phpBinaryPath(PhpVersion(8, 2))).isExecutable())
        SKIP_OR_FAIL_MISSING_TOOL("PHP 8.2 is not installed on this machine");
    // No .env: the command fails and its output becomes the error.
    QVERIFY(TestFiles::write(projectFile(u"artisan"_s),
                             "<?php fwrite(STDERR, \"No .env file.\\n\"); exit(1);\n"));
    QVERIFY(Waiting::succeeds(m_manager->generateAppKey(site())));
    // The output is passed on as it came, including its final line feed.
    QCOMPARE(m_manager->lastError(), u"No .env file.\n"_s);
    QCOMPARE(m_manager->content(), u"kept"_s);
    QVERIFY(m_manager->statusMessage() != u"APP_KEY generated"_s);
}

// --- provisioning checks ---------------------------------------------------------------------

void TstSiteEnvironmentManager::provisioningChecksComeFirst_data()
{
    // An empty folder means the project folder itself; any other text names a sub-folder that does
    // not exist. The running and client columns describe the machine before the call.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<SiteDatabaseEngine>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("error");

    const QString invalid
        = u"Use a database name containing only letters, numbers, and underscores."_s;
    QTest::newRow("site gone") << u"gone"_s << SiteDatabaseEngine::sqlite << u"blog"_s << false
                               << false << u"The site folder no longer exists."_s;
    QTest::newRow("dash") << QString() << SiteDatabaseEngine::sqlite << u"my-app"_s << false
                          << false << invalid;
    // Letters means the ASCII ones only; an accented letter is refused like a dash.
    QTest::newRow("accented letter")
        << QString() << SiteDatabaseEngine::sqlite << u"caf\u00e9"_s << false << false << invalid;
    // The name is trimmed before it is checked, so nothing but blanks leaves an empty name, which
    // is refused.
    QTest::newRow("only blanks") << QString() << SiteDatabaseEngine::sqlite << u" \t\n "_s << false
                                 << false << invalid;
    // Service and client are both ready here, so the name alone can cause the refusal. A quote
    // would otherwise end the string literal in the SQL that looks the database up.
    QTest::newRow("quote") << QString() << SiteDatabaseEngine::mysql << u"a'b"_s << true << true
                           << invalid;
    // Both the service and the client are missing, and the message is about the service: it is
    // checked first.
    QTest::newRow("stopped and no client")
        << QString() << SiteDatabaseEngine::mysql << u"blog"_s << false << false
        << u"Start the MySQL service before provisioning a database."_s;
    QTest::newRow("stopped with client")
        << QString() << SiteDatabaseEngine::postgresql << u"blog"_s << false << true
        << u"Start the PostgreSQL service before provisioning a database."_s;
    QTest::newRow("no client") << QString() << SiteDatabaseEngine::postgresql << u"blog"_s << true
                               << false
                               << u"The PostgreSQL command-line client was not found. Install the "
                                  u"database service first."_s;
}

void TstSiteEnvironmentManager::provisioningChecksComeFirst()
{
    QFETCH(QString, folder);
    QFETCH(SiteDatabaseEngine, engine);
    QFETCH(QString, name);
    QFETCH(bool, running);
    QFETCH(bool, client);
    QFETCH(QString, error);

    // SQLite has no kind of its own and falls to MySQL. That changes nothing, as the SQLite rows
    // leave it stopped and without a client.
    const DatabaseKind kind
        = engine == SiteDatabaseEngine::postgresql ? DatabaseKind::postgresql : DatabaseKind::mysql;
    m_databases->setRunning(kind, running);
    if (client) {
        const QString program = kind == DatabaseKind::mysql ? u"mysql"_s : u"psql"_s;
        // The client only has to be found. It fails whenever it is run, so a check that came too
        // late would end in another error text.
        QVERIFY(writeExecutable(m_binaries->binDir() + u'/' + program, "#!/bin/sh\nexit 1\n"));
    }
    Site s = site();
    if (!folder.isEmpty())
        s.path = m_project->filePath(folder);
    m_manager->setContent(u"A=1\n"_s);
    QSignalSpy provisioning(m_manager.get(), &SiteEnvironmentManager::isProvisioningChanged);
    QSignalSpy status(m_manager.get(), &SiteEnvironmentManager::statusMessageChanged);

    QVERIFY(Waiting::succeeds(m_manager->provisionDatabase(s, engine, name)));

    QCOMPARE(m_manager->lastError(), error);
    // A refused request does not enter the provisioning state at all: no busy flag, no status
    // message, no changed text and no file or folder on disk.
    QCOMPARE(provisioning.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(m_manager->content(), u"A=1\n"_s);
    QVERIFY(!QFileInfo::exists(projectFile(u".env"_s)));
    QVERIFY(!QFileInfo::exists(projectFile(u"database"_s)));
}

// Runs the tests with a core application object and no GUI, so no display is needed, while the
// coroutines still have an event loop.
QTEST_GUILESS_MAIN(TstSiteEnvironmentManager)
#include "tst_siteenvironmentmanager.moc"
