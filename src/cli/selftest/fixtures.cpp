// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/selftest/fixtures.h"

#include "core/processrunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <sys/stat.h>

namespace CalvoraTestSuite {

namespace {

// A new private folder in the temporary folder; the shared /tmp is open to other users.
QString makeFolder(const char *prefix)
{
    // The name is the prefix and a 36-character UUID in capitals, such as calvora-wp- followed by
    // the UUID. Since it is new for each call, two runs do not share a folder and removing one
    // fixture leaves the others alone.
    const QString path = QDir::tempPath() + u'/' + QString::fromUtf8(prefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return path;
}

void writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        // QSaveFile writes to a temporary file and moves it to the final name on commit. Without
        // this call the text would be discarded when the object goes out of scope.
        file.commit();
    }
}

// The folder name is captured by value, so the function still works after the maker has returned.
// Nothing is removed until someone calls it; dropping a fixture leaves its folder on disk.
std::function<void()> removal(const QString &folder)
{
    return [folder] { QDir(folder).removeRecursively(); };
}

// The suite's expected counts come from these rows: three users, three posts, three tags and four
// post_tags. Users 1 and 2 own two posts and one post. Deleting user 1 takes posts 1 and 2 and
// their three links, which leaves post 3 and the link (3, 3). Ids are handed out in insertion
// order, so the numbers in the later inserts depend on the order of the earlier ones.
const char seedScript[] = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, email TEXT UNIQUE NOT NULL, role TEXT DEFAULT 'user', created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE posts (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, title TEXT NOT NULL, content TEXT, published INTEGER DEFAULT 0, FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE);
CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL);
CREATE TABLE post_tags (post_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY (post_id, tag_id), FOREIGN KEY (post_id) REFERENCES posts(id) ON DELETE CASCADE, FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE);
INSERT INTO users (name, email, role) VALUES ('Alice Developer', 'alice@calvora.test', 'admin'), ('Bob Engineer', 'bob@calvora.test', 'developer'), ('Charlie Tester', 'charlie@calvora.test', 'user');
INSERT INTO posts (user_id, title, content, published) VALUES (1, 'Welcome to Calvora', 'Blazing fast local development on macOS.', 1), (1, 'Multi-Version PHP Pools', 'Running PHP 8.1 through 8.5 side by side.', 1), (2, 'Universal Database Hub', 'Native schema diagram visualizer and safe query runner.', 0);
INSERT INTO tags (name) VALUES ('laravel'), ('php'), ('database');
INSERT INTO post_tags (post_id, tag_id) VALUES (1, 1), (1, 2), (2, 1), (3, 3);
)sql";

} // namespace

// Each call starts a new sqlite3 process, so changes to the data last but connection settings such
// as foreign_keys do not. The exit code is not looked at. Trimming turns the printed "3" and its
// line end into a plain "3" that can be compared.
std::optional<QString> querySQLite(const QString &sqlite3, const QString &database,
                                   const QString &sql)
{
    try {
        return ProcessRunner::run(sqlite3, {database, sql}).stdOut.trimmed();
    } catch (const ProcessLaunchError &) {
        // None means only that the process could not be started; a query without rows gives an
        // empty string instead.
        return std::nullopt;
    }
}

// The script has to be on disk before sqlite3 is told to read it. The returned path is the
// database file, while the clean-up takes the folder around it, script included.
DisposableFixture makeSQLiteFixture(const QString &sqlite3)
{
    const QString folder = makeFolder("calvora-fixture-db-");
    const QString script = folder + QStringLiteral("/init.sql");
    const QString database = folder + QStringLiteral("/database.sqlite");
    writeText(script, QString::fromUtf8(seedScript));
    // .read is a command of the sqlite3 shell, given in place of a statement. This run also
    // creates the database file, so without a working sqlite3 the file is missing and the suite's
    // first check fails.
    querySQLite(sqlite3, database, QStringLiteral(".read ") + script);
    return {database, removal(folder)};
}

DisposableFixture makeLaravelFixture()
{
    const QString folder = makeFolder("calvora-laravel-");
    for (const char *sub : {"/public", "/app/Http/Controllers", "/routes"})
        QDir().mkpath(folder + QString::fromUtf8(sub));
    writeText(folder + QStringLiteral("/artisan"),
              QStringLiteral("#!/usr/bin/env php\n<?php\ndefine('LARAVEL_START', microtime(true));\n"));
    // The mode is 0755 and is set after writing, because a newly written file has no execute bit.
    // The suite checks that artisan is executable.
    QFile::setPermissions(folder + QStringLiteral("/artisan"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    writeText(folder + QStringLiteral("/public/index.php"),
              QStringLiteral("<?php\nrequire __DIR__.'/../vendor/autoload.php';\n"));
    writeText(folder + QStringLiteral("/.env"),
              QStringLiteral("APP_NAME=\"Laravel Sample\"\nAPP_ENV=local\n"
                             "APP_KEY=base64:Zq9Lm2Xc8Vb7Nn6Aa5Ss4Dd3Ff2Gg1Hh0Jj9Kk8Ll7M=\n"
                             "APP_DEBUG=true\nAPP_URL=http://laravel-sample.test\nDB_CONNECTION=sqlite"));
    writeText(folder + QStringLiteral("/composer.json"),
              QStringLiteral("{\n    \"name\": \"laravel/laravel\",\n    \"type\": \"project\",\n"
                             "    \"require\": {\n        \"php\": \"^8.2\",\n"
                             "        \"laravel/framework\": \"^11.0\"\n    }\n}"));
    return {folder, removal(folder)};
}

// The themes and plugins folders stay empty. They need mkpath of their own because writeText only
// creates folders that lead to a file.
DisposableFixture makeWordPressFixture()
{
    const QString folder = makeFolder("calvora-wp-");
    QDir().mkpath(folder + QStringLiteral("/wp-content/themes"));
    QDir().mkpath(folder + QStringLiteral("/wp-content/plugins"));
    writeText(folder + QStringLiteral("/wp-config.php"),
              QStringLiteral("<?php\ndefine( 'DB_NAME', 'wordpress' );\ndefine( 'DB_USER', 'root' );\n"
                             "define( 'DB_PASSWORD', '' );\ndefine( 'DB_HOST', 'localhost' );\n"
                             "define( 'WP_DEBUG', true );\n$table_prefix = 'wp_';\n"
                             "require_once ABSPATH . 'wp-settings.php';"));
    writeText(folder + QStringLiteral("/index.php"),
              QStringLiteral("<?php\ndefine( 'WP_USE_THEMES', true );\n"
                             "require( dirname( __FILE__ ) . '/wp-blog-header.php' );\n"));
    return {folder, removal(folder)};
}

DisposableFixture makeStaticSiteFixture()
{
    const QString folder = makeFolder("calvora-static-");
    writeText(folder + QStringLiteral("/index.html"),
              QStringLiteral("<!DOCTYPE html><html><head><title>Static Site</title></head><body>"
                             "<h1>Hello Calvora</h1></body></html>"));
    writeText(folder + QStringLiteral("/style.css"),
              QStringLiteral("body { margin: 0; background: #000; color: #fff; font-family: system-ui; }"));
    return {folder, removal(folder)};
}

// The only fixture with a calvora.yml. The suite loads that file back from this folder and expects
// PHP 8.4 from it.
DisposableFixture makeGenericPhpFixture()
{
    const QString folder = makeFolder("calvora-php-");
    writeText(folder + QStringLiteral("/index.php"), QStringLiteral("<?php\nphpinfo();\n"));
    writeText(folder + QStringLiteral("/calvora.yml"),
              QStringLiteral("php: \"8.4\"\naliases:\n  - \"api.my-generic-site.test\"\n"
                             "  - \"admin.my-generic-site.test\""));
    return {folder, removal(folder)};
}

std::optional<QByteArray> makeDumpPayload(const QString &site, const QString &file, qint64 line,
                                          const QString &payload)
{
    // QJsonObject keeps its keys sorted, so the output starts with file and not with site; readers
    // must go by key. The timestamp is in seconds with a fraction: 1500 ms is written as 1.5.
    const QJsonObject record{
        {QStringLiteral("site"), site},
        {QStringLiteral("file"), file},
        {QStringLiteral("line"), line},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("timestamp"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// The arguments are pasted into the JSON text without escaping, so they must not contain quotes or
// backslashes. The version appears three times: 2.0.0 also gives the name Calvora 2.0.0 and the
// file Calvora-2.0.0-arm64.dmg.
QString makeReleaseManifest(const QString &version, const QString &minimumOSVersion)
{
    // The doubled backslash leaves an \n escape inside the JSON string. A real line break there
    // would be invalid JSON; the decoder turns the two escapes into breaks, giving three lines of
    // notes.
    return QStringLiteral("{\n  \"version\": \"") + version + QStringLiteral("\",\n  \"name\": \"Calvora ")
        + version + QStringLiteral("\",\n  \"min_macos_version\": \"") + minimumOSVersion
        + QStringLiteral("\",\n  \"release_notes\": \"• First-class Git Worktrees support\\n"
                         "• Enhanced SQLite query editor\\n• Performance optimizations")
        + QStringLiteral("\",\n  \"download_url\": \"https://downloads.calvora.test/download/Calvora-")
        + version + QStringLiteral("-arm64.dmg")
        + QStringLiteral("\",\n  \"archive_sha256\": \""
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n}");
}

} // namespace CalvoraTestSuite
