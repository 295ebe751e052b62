// SPDX-License-Identifier: GPL-3.0-or-later
// A public tunnel never outlives the application: not after a normal quit, not after the
// application was killed.
#include "testenvironment.h"
#include "tunnelstub.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class TstTunnelLifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tunnelEndsWithTheApplication_data();
    void tunnelEndsWithTheApplication();
};

void TstTunnelLifetime::tunnelEndsWithTheApplication_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("quit") << u"quit"_s;
    QTest::newRow("killed") << u"kill"_s;
}

void TstTunnelLifetime::tunnelEndsWithTheApplication()
{
    QFETCH(QString, ending);
    QTemporaryDir work;
    const QString stub = work.filePath(u"cloudflared"_s);
    const QString record = work.filePath(u"launches.txt"_s);
    QVERIFY(TunnelStub::install(stub, TunnelStub::Mode::splitAddress, record));

    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(CALVORA_TUNNEL_HOST), {stub});
    QVERIFY(host.waitForStarted());
    QByteArray output;
    // The output is gathered over the polls, as a single read may bring only part of the word.
    QTRY_VERIFY_WITH_TIMEOUT((output += host.readAllStandardOutput()).contains("active "), 30000);
    const QStringList launches = TunnelStub::launches(record);
    QCOMPARE(launches.size(), 1);
    const QString tunnel = launches.constFirst();
    QVERIFY(TunnelStub::isRunning(tunnel));

    if (ending == u"quit") {
        host.write("quit\n");
        QVERIFY(host.waitForFinished(30000));
        output += host.readAllStandardOutput();
        QVERIFY2(output.contains("after quit: stopped"), output.constData());
        QCOMPARE(host.exitCode(), 0);
    } else {
        ::kill(pid_t(host.processId()), SIGKILL);
        // SIGKILL cannot be caught, so no aboutToQuit handler runs in the host; the tunnel has to
        // end without its help.
        QVERIFY(host.waitForFinished(30000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!TunnelStub::isRunning(tunnel), 10000);
}

QTEST_GUILESS_MAIN(TstTunnelLifetime)
#include "tst_tunnellifetime.moc"
