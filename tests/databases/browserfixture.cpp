// SPDX-License-Identifier: GPL-3.0-or-later
#include "browserfixture.h"

#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"
#include "waiting.h"

#include <QtTest>

// Puts a DatabaseBrowser on top of a site stack and gives tests things to show in it: SQLite
// files, a running nginx with PHP 8.2, and requests to the Adminer site. The constructor starts
// the stack before it makes the browser, which works on the stack, the database manager and the
// desktop. startWebStack() has to succeed before requestAdminer(), which asks the running nginx
// for its port. Database files and the cookie jar share one temporary folder.
BrowserFixture::BrowserFixture(AdminerRelease adminer, const QString &systemRoot)
    : binaries(stack.app.store(), systemRoot)
    , databases(DatabaseManager::Collaborators {stack.app.store(), binaries,
                                                BinaryDownloadManager::shared(),
                                                UserDefaults::shared(), desktop, stack.presenter,
                                                systemRoot})
{
    stack.start();
    m_browser = std::make_unique<DatabaseBrowser>(
        DatabaseBrowser::Collaborators {stack.app.store(), *stack.manager, stack.nginx, databases,
                                        stack.presenter, desktop},
        std::move(adminer));
}

BrowserFixture::~BrowserFixture()
{
    // The browser ends while the stack, databases and desktop it was built on are still alive.
    m_browser.reset();
}

QString BrowserFixture::makeSqlite(const QString &name, const QString &statements)
{
    // A name used twice means the same file, so the second statements run on the database already
    // there.
    const QString file = files.filePath(name);
    try {
        const ProcessResult result
            = ProcessRunner::run(QStringLiteral("/usr/bin/sqlite3"), {file, statements});
        // A non-zero exit and a program that can't be launched both end as an empty path, with the
        // reason in the test log.
        if (result.exitCode != 0) {
            qWarning("sqlite3 failed: %s", qPrintable(result.stdErr));
            return {};
        }
    } catch (const ProcessLaunchError &error) {
        qWarning("%s", error.what());
        return {};
    }
    return file;
}

bool BrowserFixture::hasWebStackPrograms()
{
    return QFileInfo(QStringLiteral("/usr/sbin/nginx")).isExecutable()
        && QFileInfo(QStringLiteral("/usr/sbin/php-fpm8.2")).isExecutable();
}

QString BrowserFixture::startWebStack()
{
    stack.installPhp(PhpVersion(8, 2), true);
    // The ports and default PHP version are stored before nginx's main configuration is written
    // and nginx is started.
    AppConfig config = stack.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    config.defaultPhpVersion = PhpVersion(8, 2);
    stack.setConfig(config);
    stack.nginx.writeMainConfig();
    try {
        Waiting::awaited(stack.nginx.start());
    } catch (const std::exception &error) {
        return QStringLiteral("nginx did not start: ") + QString::fromUtf8(error.what());
    }
    // A start that throws nothing is not enough: the pid file must be readable too.
    if (!stack.nginx.readPid())
        return QStringLiteral("nginx started but wrote no pid file");
    return {};
}

ProcessResult BrowserFixture::requestAdminer(const QString &pathAndQuery, const QStringList &form)
{
    // curl writes the jar (-c) and reads it back (-b), so a login made by one request holds for
    // the next.
    const QString jar = files.filePath(QStringLiteral("adminer-cookies"));
    QStringList arguments {
        QStringLiteral("-sS"), QStringLiteral("--noproxy"),
        QStringLiteral("*"),   QStringLiteral("-L"),
        QStringLiteral("-c"),  jar,
        QStringLiteral("-b"),  jar,
        QStringLiteral("-H"),  QStringLiteral("Host: ") + m_browser->adminerHost()};
    // One field is enough to make curl send a POST; an empty form leaves a GET. In "auth[server]=a
    // b" only the part after the first "=" is encoded.
    for (const QString &field : form)
        arguments << QStringLiteral("--data-urlencode") << field;
    // The address is always the loopback one and the Host header picks the site, so the site's
    // name need not resolve.
    arguments << QStringLiteral("http://127.0.0.1:") + QString::number(stack.nginx.httpListenPort())
            + pathAndQuery;
    return ProcessRunner::run(QStringLiteral("/usr/bin/curl"), arguments, {}, {}, 60);
}

QStringList tableNames(const QList<DbTable> &tables)
{
    QStringList names;
    for (const DbTable &table : tables)
        names << table.name;
    return names;
}

const DbTable *findTable(const DatabaseBrowser &browser, const QString &name)
{
    for (const DbTable &table : browser.tables()) {
        // Names must match exactly, case included. The pointer leads into the list that tables()
        // gave, so use it only while that list is unchanged.
        if (table.name == name)
            return &table;
    }
    return nullptr;
}

bool BrowserFixture::waitForCounts()
{
    // qWaitFor keeps the event loop running so that counts can arrive, and gives false after 20
    // seconds. A negative rowCount is one still pending; an empty table list passes at once.
    return QTest::qWaitFor(
        [this] {
            const QList<DbTable> &tables = m_browser->tables();
            return std::none_of(tables.cbegin(), tables.cend(),
                                [](const DbTable &table) { return table.rowCount < 0; });
        },
        20000);
}
