// SPDX-License-Identifier: GPL-3.0-or-later
#include "missingtools.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "support/smtpsink.h"
#include "support/testenvironment.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

// Installs the sendmail shim in a temporary application folder, checks its mode and text, then
// runs it with messages on standard input and looks at what reaches a local SMTP sink. The script
// carries the mail port as text, so each test stores the port first and installs the shim
// afterwards. The tests that deliver need msmtp and go through the skip-or-fail macro where it is
// absent.
class TstSendmailShim : public QObject
{
    Q_OBJECT

private:
    // Copies the whole configuration and changes one field, so the other settings stay. A script
    // already installed keeps its old port until installSendmailShim() runs again.
    static void setMailPort(ConfigStore &store, qint64 port)
    {
        AppConfig c = store.config();
        c.mailSmtpPort = port;
        store.setConfig(c);
    }

    // Runs the shim the way PHP's mail() does: the message on standard input.
    static int deliver(const QString &shim, const QStringList &arguments, const QByteArray &message)
    {
        QProcess process;
        process.start(shim, arguments);
        // Negative results mark trouble with running the shim itself: -1 when it did not start, -2
        // when it did not end within 30 seconds. They cannot be mistaken for an exit code of 0 or
        // above it.
        if (!process.waitForStarted())
            return -1;
        process.write(message);
        // The end of input marks the end of the message. Without it a reader would go on waiting
        // for more until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            return -2;
        if (process.exitCode() != 0)
            qWarning() << process.readAllStandardError();
        return process.exitCode();
    }

private Q_SLOTS:
    void writesAnExecutableScriptForThePort()
    {
        TempAppSupport env;
        BinaryManager manager(env.store());
        setMailPort(env.store(), 2525);
        manager.installSendmailShim();

        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(manager.sendmailShimPath()).constData(), &st), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits, so these must be off as
        // well.
        QCOMPARE(st.st_mode & 07777, 0755u);
        const QByteArray script = TestFiles::read(manager.sendmailShimPath());
        QVERIFY(script.startsWith("#!/bin/sh\n"));
        // The space at the end closes the number: a port of 25250 would not match.
        QVERIFY(script.contains("--host=127.0.0.1 --port=2525 "));

        // A second install must replace the script and not keep the one that is there.
        setMailPort(env.store(), 1025);
        manager.installSendmailShim();
        QVERIFY(TestFiles::read(manager.sendmailShimPath()).contains("--port=1025 "));
    }

    void deliversToTheMailPort_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("envelopeSender");
        QTest::addColumn<QString>("fromHeader");

        // This message uses CRLF line ends, the other rows plain LF; both must be delivered.
        QTest::newRow("from header")
            << QStringList {u"-t"_qs, u"-i"_qs}
            << QByteArray("From: Bob <bob@blog.test>\r\nTo: jane@example.test\r\nSubject: "
                          "Welcome\r\n\r\n<p>Hi</p>\r\n")
            << u"bob@blog.test"_qs << u"From: Bob <bob@blog.test>"_qs;
        // The "From:" after the blank line belongs to the body and must not count as a header. The
        // fallback sender then fills both the envelope and the header.
        QTest::newRow("no from header")
            << QStringList {u"-t"_qs, u"-i"_qs}
            << QByteArray("To: jane@example.test\nSubject: Plain\n\nFrom: not a header\n")
            << BinaryManager::fallbackSender() << u"From: "_qs + BinaryManager::fallbackSender();
        // The argument decides the envelope sender, while the From header written in the message
        // stays as it is.
        QTest::newRow("sender argument")
            << QStringList {u"-t"_qs, u"-i"_qs, u"-fnoreply@blog.test"_qs}
            << QByteArray(
                   "From: Shop <shop@blog.test>\nTo: jane@example.test\nSubject: Order\n\nok\n")
            << u"noreply@blog.test"_qs << u"From: Shop <shop@blog.test>"_qs;
        // Sendmail's older flag for the envelope sender, which msmtp does not know.
        QTest::newRow("-r and a sender")
            << QStringList {u"-t"_qs, u"-i"_qs, u"-r"_qs, u"noreply@blog.test"_qs}
            << QByteArray("To: jane@example.test\nSubject: Order\n\nok\n")
            << u"noreply@blog.test"_qs << u"From: noreply@blog.test"_qs;
        // The flag and its address are one argument here, and there is no -t: the recipient must
        // still be taken from the To header.
        QTest::newRow("-r with its sender")
            << QStringList {u"-rnoreply@blog.test"_qs, u"-i"_qs}
            << QByteArray("From: Shop <shop@blog.test>\nTo: jane@example.test\n\nok\n")
            << u"noreply@blog.test"_qs << u"From: Shop <shop@blog.test>"_qs;
    }

    void deliversToTheMailPort()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QFETCH(QString, envelopeSender);
        QFETCH(QString, fromHeader);

        TempAppSupport env;
        BinaryManager manager(env.store());
        if (!QFileInfo::exists(manager.msmtpPath()))
            SKIP_OR_FAIL_MISSING_TOOL("msmtp is not installed here");
        SmtpSink sink;
        QVERIFY(sink.start());
        // The sink's port is known only after start(), and it must be stored before the shim is
        // written.
        setMailPort(env.store(), sink.port());
        manager.installSendmailShim();

        // This call blocks without running the event loop, so the sink has to answer independently
        // of it.
        QCOMPARE(deliver(manager.sendmailShimPath(), arguments, message), 0);
        const QList<SmtpSink::Message> received = sink.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).mailFrom, envelopeSender);
        QCOMPARE(received.at(0).recipients, QStringList {u"jane@example.test"_qs});
        QVERIFY2(received.at(0).data.contains(fromHeader.toUtf8()),
                 received.at(0).data.constData());
        QVERIFY(received.at(0).data.contains("To: jane@example.test"));
    }

    void failsWhenNothingListens()
    {
        TempAppSupport env;
        BinaryManager manager(env.store());
        if (!QFileInfo::exists(manager.msmtpPath()))
            SKIP_OR_FAIL_MISSING_TOOL("msmtp is not installed here");
        quint16 port = 0;
        {
            SmtpSink probe; // a port that was free a moment ago
            QVERIFY(probe.start());
            // Read inside the block, because the sink is destroyed at its end and nothing is meant
            // to listen on the port after that.
            port = probe.port();
        }
        setMailPort(env.store(), port);
        manager.installSendmailShim();
        // Above zero, not merely unequal to it: the -1 and -2 of deliver() would otherwise pass as
        // a refused delivery.
        QVERIFY(deliver(manager.sendmailShimPath(), {u"-t"_qs}, "To: a@b.test\n\nx\n") > 0);
    }
};

QTEST_GUILESS_MAIN(TstSendmailShim)
#include "tst_sendmailshim.moc"
