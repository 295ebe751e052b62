// SPDX-License-Identifier: GPL-3.0-or-later
#include "browserservers.h"

#include "missingtools.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

void BrowserServers::start()
{
    QString error;
    bool missing = false;
    mariadb = std::make_unique<TestMariaDbServer>();
    postgres = std::make_unique<TestPostgresServer>();
    for (TestDatabaseServer *server : {static_cast<TestDatabaseServer *>(mariadb.get()),
                                       static_cast<TestDatabaseServer *>(postgres.get())}) {
        if (!server->start(&error, &missing)) {
            // The test command installs every server: a missing one there is a broken set-up.
            QVERIFY2(missing && !missingToolsFail(), qPrintable(error));
            QSKIP(qPrintable(error));
        }
    }
    auto folder
        = std::make_unique<QTemporaryDir>(TestFiles::sharedTempPath() + u"/calvora-marks-XXXXXX"_s);
    QVERIFY(folder->isValid());
    QVERIFY(QFile::setPermissions(folder->path(), QFileDevice::Permissions(0x7777)));
    marks = std::move(folder);
}

bool BrowserServers::isRunning() const
{
    return mariadb && mariadb->isRunning() && postgres && postgres->isRunning() && marks;
}
