// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable: a windowed launch keeps running as the one instance, and a second launch
// with a link hands the link over and ends at once.
#include "testenvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment environmentFor(const QTemporaryDir &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XCTestConfigurationFilePath"_s, u"ctest"_s);
    env.insert(u"TMPDIR"_s, folder.path());
    return env;
}

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class TestAppLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondLaunchHandsItsLinkToTheFirst();
};

void TestAppLaunch::secondLaunchHandsItsLinkToTheFirst()
{
    QTemporaryDir folder;
    const QString program = QStringLiteral(CALVORA_EXECUTABLE);
    const QString socket = folder.filePath(u"calvora-%1.sock"_s.arg(::getuid()));

    QProcess first;
    first.setProcessEnvironment(environmentFor(folder));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

    QProcess second;
    second.setProcessEnvironment(environmentFor(folder));
    second.setStandardOutputFile(QProcess::nullDevice());
    second.start(program, {u"calvora://section?name=Logs"_s});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // The first instance answered the link: its debug log names it.
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log = QString::fromUtf8(TestFiles::read(findFile(folder.path(), u"calvora_debug.log"_s))))
            .contains(u"🔗 Incoming URL scheme: calvora://section"_s),
        15000);

    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestAppLaunch)
#include "tst_applaunch.moc"
