// SPDX-License-Identifier: GPL-3.0-or-later
#include "browserfixture.h"

#include "core/processrunner.h"

#include <QtTest>

BrowserFixture::BrowserFixture(AdminerRelease adminer, const QString &systemRoot)
    : databases(stack.app.store(), systemRoot)
{
    stack.start();
    m_browser = std::make_unique<DatabaseBrowser>(
        DatabaseBrowser::Collaborators {stack.app.store(), *stack.manager, stack.nginx, databases,
                                        stack.presenter, desktop},
        std::move(adminer));
}

BrowserFixture::~BrowserFixture()
{
    m_browser.reset();
}

QString BrowserFixture::makeSqlite(const QString &name, const QString &statements)
{
    const QString file = files.filePath(name);
    try {
        const ProcessResult result
            = ProcessRunner::run(QStringLiteral("/usr/bin/sqlite3"), {file, statements});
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

bool BrowserFixture::waitForCounts()
{
    return QTest::qWaitFor(
        [this] {
            const QList<DbTable> &tables = m_browser->tables();
            return std::none_of(tables.cbegin(), tables.cend(),
                                [](const DbTable &table) { return table.rowCount < 0; });
        },
        20000);
}
