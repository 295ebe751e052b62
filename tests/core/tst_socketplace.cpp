// SPDX-License-Identifier: GPL-3.0-or-later
// Sockets whose path in a deep data or runtime folder would not fit the kernel's address: made
// in a short folder of the user's own, the same for every process that asks for the path.
#include "platform/socketplace.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A folder below `base` whose path is `length` characters long.
QString folderOfLength(const QString &base, int length)
{
    QString path = base + u"/d"_s;
    while (path.size() < length)
        path += path.size() % 40 == 0 ? u'/' : u'x';
    path.truncate(length);
    if (path.endsWith(u'/'))
        path.chop(1), path += u'y';
    return QDir().mkpath(path) ? path : QString();
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Sets an environment variable for the scope.
struct Variable
{
    Variable(const char *name, const QString &value)
        : name(name)
        , before(qgetenv(name))
        , was(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~Variable()
    {
        if (was)
            qputenv(name, before);
        else
            qunsetenv(name);
    }
    const char *name;
    QByteArray before;
    bool was;
};

} // namespace

class TstSocketPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPathThatFitsStaysWhereItIs();
    void aLongPathMovesToAShortFolderOfItsOwn_data();
    void aLongPathMovesToAShortFolderOfItsOwn();
    void aFolderNotOursIsNeverUsed();
};

void TstSocketPlace::aPathThatFitsStaysWhereItIs()
{
    const QString path = u"/run/user/1000/calvora.sock"_s;
    QCOMPARE(SocketPlace::forPath(path), path);
    QVERIFY(SocketPlace::fits(u'/' + QString(106, u'a')));
    QVERIFY(!SocketPlace::fits(u'/' + QString(107, u'a')));
}

void TstSocketPlace::aLongPathMovesToAShortFolderOfItsOwn_data()
{
    QTest::addColumn<bool>("longRuntime");
    QTest::newRow("to the runtime folder") << false;
    QTest::newRow("past a long runtime folder too") << true;
}

void TstSocketPlace::aLongPathMovesToAShortFolderOfItsOwn()
{
    QFETCH(bool, longRuntime);
    QTemporaryDir base;
    const QString data = folderOfLength(base.path(), 120);
    QVERIFY(!data.isEmpty());
    const QString runtime = longRuntime ? folderOfLength(base.path() + u"/r"_s, 120)
                                        : base.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner));
    const Variable runtimeFolder("XDG_RUNTIME_DIR", runtime);

    const std::optional<QString> pool = SocketPlace::forPath(data + u"/8.2.sock"_s);
    QVERIFY(pool);
    QVERIFY(SocketPlace::fits(*pool));
    QCOMPARE(QFileInfo(*pool).fileName(), u"8.2.sock"_s);
    if (!longRuntime)
        QVERIFY2(pool->startsWith(runtime + u'/'), qPrintable(*pool));
    else
        QVERIFY2(!pool->startsWith(runtime), qPrintable(*pool));
    // A folder of the user's alone.
    const QString folder = QFileInfo(*pool).path();
    QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    // Every process asking for a path of that folder finds the same place, another folder
    // another place.
    QCOMPARE(QFileInfo(*SocketPlace::forPath(data + u"/8.2-xdebug.sock"_s)).path(), folder);
    QCOMPARE(SocketPlace::forPath(data + u"/8.2.sock"_s), pool);
    const QString other = folderOfLength(base.path() + u"/o"_s, 120);
    QVERIFY(QFileInfo(*SocketPlace::forPath(other + u"/8.2.sock"_s)).path() != folder);
}

void TstSocketPlace::aFolderNotOursIsNeverUsed()
{
    QTemporaryDir base;
    const QString data = folderOfLength(base.path(), 120);
    const QString runtime = base.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner));
    const Variable runtimeFolder("XDG_RUNTIME_DIR", runtime);
    const std::optional<QString> place = SocketPlace::forPath(data + u"/calvora.sock"_s);
    QVERIFY(place);
    const QString folder = QFileInfo(*place).path();
    QVERIFY(QDir(folder).removeRecursively());

    // The name taken by a link to a folder elsewhere, or by a folder others may enter.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), folder));
    std::optional<QString> now = SocketPlace::forPath(data + u"/calvora.sock"_s);
    QVERIFY(!now || QFileInfo(*now).path() != folder);
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ExeOther
                                              | QFileDevice::ReadOther));
    now = SocketPlace::forPath(data + u"/calvora.sock"_s);
    QVERIFY(!now || QFileInfo(*now).path() != folder);
}

QTEST_GUILESS_MAIN(TstSocketPlace)
#include "tst_socketplace.moc"
