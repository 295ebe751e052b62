// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "composerfixture.h"
#include "fixtureserver.h"
#include "projects/projectcreator.h"
#include "missingtools.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QCoroTask>

using namespace Qt::StringLiterals;

// Creation offline: Debian's Composer against fixture packages of a path repository in a test
// COMPOSER_HOME (no packagist), and archives over TLS from the fixture server.
class TstProjectCreator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void names_data();
    void names();
    void listings_data();
    void listings();
    void filesAreByteExact();
    void restApiAnswers();
    void targetAndDependencyChecks();
    void composerTemplates_data();
    void composerTemplates();
    void composerFailureShowsTheTailOfItsOutput_data();
    void composerFailureShowsTheTailOfItsOutput();
    void archives_data();
    void archives();
    void cancelStopsTheRunningCommand();

private:
    Site site(const QString &name, const QString &parent = {});
    QStringList leftovers(const QString &parent) const;
    ProjectTemplate templateNamed(const QString &name) const;
    QByteArray tarball(const QMap<QString, QByteArray> &files, const QStringList &extra = {});

    QTemporaryDir m_work;
    QString m_parent;
    ProjectCreationTools m_tools;
    FixtureServer m_server;
};

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(TestFiles::write(path, content));
}

} // namespace

void TstProjectCreator::initTestCase()
{
    m_parent = m_work.filePath(u"Sites"_s);
    m_tools.phpExecutable = u"/usr/bin/php8.2"_s;
    if (QFileInfo::exists(u"/usr/bin/composer"_s))
        m_tools.composer = u"/usr/bin/composer"_s;

    QVERIFY(ComposerFixture::install(m_work.path()));

    // A test authority and a certificate for 127.0.0.1; curl trusts only that authority.
    const QString ca = m_work.filePath(u"ca"_s);
    QDir().mkpath(ca);
    const auto openssl = [&](const QStringList &arguments) {
        const ChildRun run = runChild(u"/usr/bin/openssl"_s, arguments);
        QVERIFY2(run.succeeded(), run.stdErr.constData());
    };
    openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
             u"-subj"_s, u"/CN=Test CA"_s, u"-keyout"_s, ca + u"/ca.key"_s, u"-out"_s,
             ca + u"/ca.pem"_s});
    openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s, u"/CN=127.0.0.1"_s,
             u"-keyout"_s, ca + u"/server.key"_s, u"-out"_s, ca + u"/server.csr"_s});
    writeFile(ca + u"/ext.cnf"_s, "subjectAltName=IP:127.0.0.1\n");
    openssl({u"x509"_s, u"-req"_s, u"-in"_s, ca + u"/server.csr"_s, u"-CA"_s, ca + u"/ca.pem"_s,
             u"-CAkey"_s, ca + u"/ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s,
             u"-extfile"_s, ca + u"/ext.cnf"_s, u"-out"_s, ca + u"/server.pem"_s});
    m_server.useTls(QSslCertificate(TestFiles::read(ca + u"/server.pem"_s)),
                    QSslKey(TestFiles::read(ca + u"/server.key"_s), QSsl::Rsa));
    QVERIFY(m_server.start());
    qputenv("CURL_CA_BUNDLE", (ca + u"/ca.pem"_s).toUtf8());
}

Site TstProjectCreator::site(const QString &name, const QString &parent)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = name;
    site.path = (parent.isEmpty() ? m_parent : parent) + u'/' + name;
    site.phpVersion = PhpVersion(8, 2);
    return site;
}

QStringList TstProjectCreator::leftovers(const QString &parent) const
{
    return QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(u".calvora-"_s);
}

ProjectTemplate TstProjectCreator::templateNamed(const QString &name) const
{
    for (const ProjectTemplate &item : ProjectTemplate::all())
        if (item.name == name)
            return item;
    return {};
}

QByteArray TstProjectCreator::tarball(const QMap<QString, QByteArray> &files,
                                      const QStringList &extra)
{
    QTemporaryDir source;
    for (auto it = files.begin(); it != files.end(); ++it)
        writeFile(source.filePath(it.key()), it.value());
    const QString archive = source.filePath(u"archive.tar.gz"_s);
    QStringList arguments {u"-czf"_s, archive, u"-C"_s, source.path()};
    arguments += extra;
    arguments += QDir(source.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                     .filter(QRegularExpression(u"^(?!archive)"_s));
    const ChildRun run = runChild(u"/usr/bin/tar"_s, arguments);
    if (!run.succeeded())
        qWarning() << run.stdErr;
    return TestFiles::read(archive);
}

void TstProjectCreator::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("valid");
    // The name becomes the site's host name: only what the host-name rule lets be served.
    const QString label = u"a"_s.repeated(40);
    QTest::newRow("blanks around") << u"  blog \n"_s << u"blog"_s;
    QTest::newRow("one letter") << u"a"_s << u"a"_s;
    QTest::newRow("80 characters")
        << label + u"."_s + label.left(39) << label + u"."_s + label.left(39);
    QTest::newRow("81 characters") << label + u"."_s + label << QString();
    QTest::newRow("63-character label") << u"a"_s.repeated(63) << u"a"_s.repeated(63);
    QTest::newRow("64-character label") << u"a"_s.repeated(64) << QString();
    QTest::newRow("leading dash") << u"-app"_s << QString();
    QTest::newRow("trailing dash") << u"app-"_s << QString();
    QTest::newRow("leading dot") << u".app"_s << QString();
    QTest::newRow("trailing dot") << u"app."_s << QString();
    QTest::newRow("two dots") << u"my..app"_s << QString();
    QTest::newRow("leading underscore") << u"_app"_s << QString();
    QTest::newRow("underscore") << u"my_app"_s << QString();
    QTest::newRow("blank inside") << u"my app"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("labels, digits and dashes") << u"my.app1-x"_s << u"my.app1-x"_s;
    QTest::newRow("non-ASCII") << u"caf\u00e9"_s << QString();
    QTest::newRow("slash") << u"a/b"_s << QString();
}

void TstProjectCreator::names()
{
    QFETCH(QString, name);
    QFETCH(QString, valid);
    QCOMPARE(ProjectCreator::isValidProjectName(name).value_or(QString()), valid);
}

void TstProjectCreator::listings_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("safe");
    QTest::newRow("good") << u"wordpress/\nwordpress/index.php\n"_s << true;
    QTest::newRow("dot slash") << u"wordpress/\n./wordpress/x\n"_s << false;
    QTest::newRow("absolute") << u"wordpress/\n/etc/x\n"_s << false;
    QTest::newRow("other root") << u"wordpress/\nother/x\n"_s << false;
    QTest::newRow("prefix of the root") << u"wordpress2/x\n"_s << false;
    QTest::newRow("parent") << u"wordpress/../x\n"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blank lines") << u"\n\n"_s << false;
}

void TstProjectCreator::listings()
{
    QFETCH(QString, listing);
    QTEST(ProjectCreator::isSafeArchiveListing(listing, u"wordpress"_s), "safe");
}

void TstProjectCreator::filesAreByteExact()
{
    // No PHP at all: templates that only write files never need it.
    ProjectCreationTools tools = m_tools;
    tools.phpExecutable = m_work.filePath(u"no-php"_s);
    ProjectCreationHandle handle;
    const Site blank = site(u"blank"_s);
    ProjectCreator::create(templateNamed(u"Blank PHP"_s), blank, handle, tools);
    QStringList files;
    QDirIterator it(blank.path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(blank.path).relativeFilePath(it.next()));
    files.sort();
    QCOMPARE(files, (QStringList {u".calvora/php-version"_s, u".env"_s, u"composer.json"_s,
                                  u"public/index.php"_s, u"src/.gitkeep"_s}));
    const QString sha = TestFiles::sha256Hex(TestFiles::read(blank.path + u"/composer.json"_s));
    QCOMPARE(TestFiles::read(blank.path + u"/public/index.php"_s).size(), 35);
    QCOMPARE(TestFiles::read(blank.path + u"/composer.json"_s).size(), 74);
    QVERIFY(TestFiles::read(blank.path + u"/composer.json"_s).contains("\"App\\\\\": \"src/\""));
    QVERIFY(!sha.isEmpty());
    QCOMPARE(TestFiles::read(blank.path + u"/.env"_s).size(), 29);
    QCOMPARE(TestFiles::read(blank.path + u"/src/.gitkeep"_s).size(), 0);
    QCOMPARE(TestFiles::read(blank.path + u"/.calvora/php-version"_s), QByteArray("8.2\n"));

    const ProjectTemplate api = templateNamed(u"REST API"_s);
    QCOMPARE(api.files.at(0).second.toUtf8().size(), 458);
    QCOMPARE(api.files.at(0).second.count(u'\n'), 16);
    QCOMPARE(api.files.at(1).second.toUtf8().size(), 61);
    const ProjectTemplate phpstan = templateNamed(u"PHPStan Setup"_s);
    QCOMPARE(phpstan.files.at(0).second.toUtf8().size(), 77);
    QCOMPARE(phpstan.files.at(1).second.toUtf8().size(), 67);
    QCOMPARE(ProjectTemplate::all().size(), 7);
    // A template is found again by its id: each has its own, and a later call keeps them.
    QList<QUuid> ids;
    for (const ProjectTemplate &item : ProjectTemplate::all())
        ids << item.id;
    QVERIFY(!ids.contains(QUuid()));
    QCOMPARE(QSet<QUuid>(ids.cbegin(), ids.cend()).size(), ids.size());
    QList<QUuid> again;
    for (const ProjectTemplate &item : ProjectTemplate::all())
        again << item.id;
    QCOMPARE(again, ids);
    QVERIFY(leftovers(m_parent).isEmpty());
}

void TstProjectCreator::restApiAnswers()
{
    if (!QFileInfo::exists(u"/usr/bin/php8.2"_s))
        SKIP_OR_FAIL_MISSING_TOOL("PHP 8.2 is not installed");
    ProjectCreationHandle handle;
    const Site api = site(u"api"_s);
    ProjectCreator::create(templateNamed(u"REST API"_s), api, handle, m_tools);
    const QString router = api.path + u"/public/index.php"_s;
    const auto answer = [&](const QString &uri) {
        return runChild(u"/usr/bin/php8.2"_s, {router},
                        {}, {{u"REQUEST_METHOD"_s, u"GET"_s}, {u"REQUEST_URI"_s, uri}})
            .stdOut;
    };
    QCOMPARE(answer(u"/health"_s), QByteArray("{\"status\":\"ok\"}"));
    QCOMPARE(answer(u"/nothing?x=1"_s), QByteArray("{\"error\":\"Not Found\"}"));
    QCOMPARE(answer(u"/"_s), QByteArray("{\"message\":\"API Ready\"}"));
}

void TstProjectCreator::targetAndDependencyChecks()
{
    ProjectCreationHandle handle;
    const auto kindOf = [&](const ProjectTemplate &item, const Site &target,
                            const ProjectCreationTools &tools) {
        try {
            ProjectCreator::create(item, target, handle, tools);
        } catch (const ProjectCreatorError &error) {
            return std::optional(error.kind());
        }
        return std::optional<ProjectCreatorError::Kind>();
    };
    const Site folder = site(u"taken"_s);
    QDir().mkpath(folder.path);
    QCOMPARE(kindOf(templateNamed(u"Blank PHP"_s), folder, m_tools),
             ProjectCreatorError::Kind::targetAlreadyExists);
    const Site file = site(u"file"_s);
    writeFile(file.path, "x");
    QCOMPARE(kindOf(templateNamed(u"Blank PHP"_s), file, m_tools),
             ProjectCreatorError::Kind::targetAlreadyExists);
    QCOMPARE(kindOf(templateNamed(u"Blank PHP"_s), site(u"-bad"_s), m_tools),
             ProjectCreatorError::Kind::invalidProjectName);

    ProjectCreationTools noPhp = m_tools;
    noPhp.phpExecutable = m_work.filePath(u"missing-php"_s);
    const QString parent = m_work.filePath(u"fresh/parent"_s);
    QCOMPARE(kindOf(templateNamed(u"Laravel"_s), site(u"app"_s, parent), noPhp),
             ProjectCreatorError::Kind::dependencyMissing);
    QVERIFY(!QFileInfo::exists(parent));
    ProjectCreationTools noComposer = m_tools;
    noComposer.composer.reset();
    QCOMPARE(kindOf(templateNamed(u"Laravel"_s), site(u"app"_s, parent), noComposer),
             ProjectCreatorError::Kind::dependencyMissing);
    QVERIFY(leftovers(parent).isEmpty());

    ProjectCreationHandle cancelled;
    cancelled.cancel();
    try {
        ProjectCreator::create(templateNamed(u"Blank PHP"_s), site(u"never"_s), cancelled, m_tools);
        QFAIL("a cancelled handle created a project");
    } catch (const ProjectCreatorError &error) {
        QCOMPARE(error.description(), u"Project creation was cancelled."_s);
    }
    QVERIFY(!QFileInfo::exists(site(u"never"_s).path));
    QVERIFY(leftovers(m_parent).isEmpty());
}

void TstProjectCreator::composerTemplates_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("error");
    QTest::newRow("Laravel") << u"Laravel"_s << QString();
    QTest::newRow("Symfony") << u"Symfony"_s << QString();
    QTest::newRow("PHPStan Setup") << u"PHPStan Setup"_s << QString();
    QTest::newRow("Slim 4 without routes")
        << u"Slim 4"_s << u"Project creation was incomplete. Missing: app/routes.php."_s;
}

void TstProjectCreator::composerTemplates()
{
    if (!m_tools.composer || !QFileInfo::exists(m_tools.phpExecutable))
        SKIP_OR_FAIL_MISSING_TOOL("Composer or PHP 8.2 is not installed");
    QFETCH(QString, templateName);
    QFETCH(QString, error);
    const ProjectTemplate item = templateNamed(templateName);
    const Site target = site(u"composer-"_s + QString::number(qHash(templateName)));
    ProjectCreationHandle handle;
    try {
        ProjectCreator::create(item, target, handle, m_tools);
        QVERIFY(error.isEmpty());
        for (const QString &path : item.requiredPaths)
            QVERIFY2(QFileInfo::exists(target.path + u'/' + path), qPrintable(path));
        QCOMPARE(TestFiles::read(target.path + u"/.calvora/php-version"_s), QByteArray("8.2\n"));
    } catch (const ProjectCreatorError &failure) {
        QCOMPARE(failure.description(), error);
        QVERIFY(!QFileInfo::exists(target.path));
    }
    QVERIFY(leftovers(m_parent).isEmpty());
}

void TstProjectCreator::composerFailureShowsTheTailOfItsOutput_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("shown");

    const QString xs = u"x"_s.repeated(497) + u"END"_s;
    QTest::newRow("short output") << QByteArray("printf '%2000s' '' | tr ' ' x; printf END") << xs;
    // Far more than the 8 MiB a stream once kept, where its first part was shown.
    QTest::newRow("over 8 MiB, then the end")
        << QByteArray("head -c 9437184 /dev/zero | tr '\\0' x; printf END") << xs;
    QTest::newRow("standard error over 8 MiB, beside a short standard output")
        << QByteArray("echo progress; { head -c 9437184 /dev/zero | tr '\\0' x; printf END; } >&2")
        << xs;
    // Three bytes a character: wherever the kept bytes begin, the shown end is whole.
    QTest::newRow("multi-byte characters over 8 MiB")
        << QByteArray("yes '\xe2\x82\xac' | tr -d '\\n' | head -c 9437184; printf END")
        << u"\u20AC"_s.repeated(497) + u"END"_s;
    // The usage synopsis a console application appends to its error is longer than all that is
    // shown; the error above it is what failed.
    QTest::newRow("error above a long usage synopsis")
        << QByteArray(
               "echo 'Creating a project'; echo; echo 'In CreateProjectCommand.php line 424:';"
               " echo '  Could not find package laravel/laravel.  '; echo;"
               " printf 'create-project'; printf ' [--option%d]' $(seq 60); echo")
        << u"In CreateProjectCommand.php line 424:\n  Could not find package laravel/laravel."_s;
}

void TstProjectCreator::composerFailureShowsTheTailOfItsOutput()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, shown);
    const QString composer = m_work.filePath(u"failing-composer"_s);
    writeFile(composer, "#!/bin/sh\n" + script + "\nexit 7\n");
    QFile(composer).setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    ProjectCreationTools tools = m_tools;
    tools.composer = composer;
    tools.phpExecutable = u"/bin/sh"_s;
    ProjectCreationHandle handle;
    try {
        ProjectCreator::create(templateNamed(u"Laravel"_s), site(u"failing"_s), handle, tools);
        QFAIL("a failing Composer created a project");
    } catch (const ProjectCreatorError &error) {
        QCOMPARE(error.kind(), ProjectCreatorError::Kind::composerFailed);
        QCOMPARE(error.description(), u"Composer exited with code 7.\n"_s + shown);
    }
    QVERIFY(leftovers(m_parent).isEmpty());
}

void TstProjectCreator::archives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("good") << u"good"_s << QString();
    QTest::newRow("parent entry") << u"dotdot"_s
                                  << u"The downloaded project archive contains an unsafe or "
                                     "unexpected path."_s;
    QTest::newRow("absolute entry") << u"absolute"_s
                                    << u"The downloaded project archive contains an unsafe or "
                                       "unexpected path."_s;
    QTest::newRow("foreign root") << u"foreign"_s
                                  << u"The downloaded project archive contains an unsafe or "
                                     "unexpected path."_s;
    QTest::newRow("link leaving the root")
        << u"link"_s
        << u"The downloaded project archive contains an unsafe or unexpected path."_s;
    QTest::newRow("incomplete") << u"incomplete"_s
                                << u"Project creation was incomplete. Missing: "
                                   "wp-config-sample.php."_s;
    QTest::newRow("checksum mismatch")
        << u"checksum"_s
        << u"The downloaded project archive does not match its published checksum."_s;
    QTest::newRow("plain HTTP refused") << u"http"_s << u"WordPress download exited with code 1."_s;
}

void TstProjectCreator::archives()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QMap<QString, QByteArray> files = {
        {u"wordpress/index.php"_s, "<?php\n"},
        {u"wordpress/wp-admin/index.php"_s, "<?php\n"},
        {u"wordpress/wp-includes/version.php"_s, "<?php\n"},
        {u"wordpress/wp-settings.php"_s, "<?php\n"},
        {u"wordpress/wp-config-sample.php"_s, "<?php\n"},
    };
    QStringList extra;
    if (kind == u"dotdot"_s)
        extra = {u"--transform=s,^wordpress/index.php,wordpress/../index.php,"_s};
    if (kind == u"absolute"_s)
        extra = {u"--absolute-names"_s, u"--transform=s,^wordpress/wp-settings,/tmp/wp-settings,"_s};
    if (kind == u"foreign"_s)
        files.insert(u"other/x.php"_s, "<?php\n");
    if (kind == u"incomplete"_s)
        files.remove(u"wordpress/wp-config-sample.php"_s);
    QByteArray archive = tarball(files, extra);
    if (kind == u"link"_s) {
        QTemporaryDir source;
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(source.filePath(it.key()), it.value());
        QVERIFY(QFile::link(u"../../etc/passwd"_s, source.filePath(u"wordpress/passwd"_s)));
        const QString path = source.filePath(u"a.tar.gz"_s);
        QVERIFY(runChild(u"/usr/bin/tar"_s,
                         {u"-czf"_s, path, u"-C"_s, source.path(), u"wordpress"_s})
                    .succeeded());
        archive = TestFiles::read(path);
    }
    const QString path = u"/%1/latest.tar.gz"_s.arg(kind);
    m_server.serve(path, archive);
    const QByteArray sha1 = QCryptographicHash::hash(kind == u"checksum"_s ? QByteArray("x")
                                                                           : archive,
                                                     QCryptographicHash::Sha1)
                                .toHex();
    m_server.serve(path + u".sha1"_s, sha1);

    ProjectCreationTools tools = m_tools;
    tools.archiveURL = m_server.url(path);
    tools.checksumURL = m_server.url(path + u".sha1"_s);
    if (kind == u"http"_s)
        tools.archiveURL.setScheme(u"http"_s);
    const Site target = site(u"wp-"_s + kind);
    ProjectCreationHandle handle;
    try {
        ProjectCreator::create(templateNamed(u"WordPress"_s), target, handle, tools);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(TestFiles::read(target.path + u"/wp-settings.php"_s), QByteArray("<?php\n"));
        QVERIFY(QFileInfo(target.path + u"/wp-admin"_s).isDir());
    } catch (const ProjectCreatorError &failure) {
        QVERIFY2(failure.description().startsWith(error), qPrintable(failure.description()));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(target.path));
    }
    QVERIFY(leftovers(m_parent).isEmpty());
}

void TstProjectCreator::cancelStopsTheRunningCommand()
{
    // A Composer that hangs, with a descendant that keeps its output open.
    const QString composer = m_work.filePath(u"hanging-composer"_s);
    // It says when it runs, so that the cancel reaches it and not the steps before.
    const QString running = m_work.filePath(u"composer-running"_s);
    writeFile(composer, "#!/bin/sh\nsleep 60 &\ntouch '" + running.toUtf8() + "'\nexec sleep 60\n");
    QFile(composer).setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    ProjectCreationTools tools = m_tools;
    tools.composer = composer;
    tools.phpExecutable = u"/bin/sh"_s;
    auto handle = std::make_shared<ProjectCreationHandle>();
    const Site target = site(u"hanging"_s);
    bool cancelled = false;
    bool finished = false;
    [](ProjectTemplate item, Site target, std::shared_ptr<ProjectCreationHandle> handle,
       ProjectCreationTools tools, bool *cancelled, bool *finished) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> creation =
                ProjectCreator::createAsync(item, target, handle, tools);
            co_await std::move(creation);
        } catch (const ProjectCreatorError &error) {
            *cancelled = error.kind() == ProjectCreatorError::Kind::cancelled;
        }
        *finished = true;
    }(templateNamed(u"Laravel"_s), target, handle, tools, &cancelled, &finished);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(running) || finished, 20000);
    QVERIFY(!finished);
    handle->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QVERIFY(cancelled);
    QVERIFY(leftovers(m_parent).isEmpty());
    QVERIFY(!QFileInfo::exists(target.path));
}

QTEST_GUILESS_MAIN(TstProjectCreator)
#include "tst_projectcreator.moc"
