// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "smtptestclient.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class TstMailLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Many clients delivering at the same time: every message is answered,
    // parsed and stored, and the catcher leaves no thread or descriptor behind.
    void concurrentClients()
    {
        constexpr int clients = 50;
        constexpr int messagesPerClient = 40;

        TempAppSupport env;
        AppConfig config = env.store().config();
        config.mailSmtpPort = freeLoopbackPort();
        env.store().setConfig(config);
        BinaryManager binaries(env.store());
        MailStore store(env.store());
        MailCatcher catcher(env.store(), store, binaries);
        QSignalSpy received(&store, &MailStore::newEmailReceived);

        const int threadsBefore = threadCount();
        const int descriptorsBefore = TestFiles::openDescriptorCount();
        catcher.start();

        const QByteArray body = QByteArray("Lorem ipsum dolor sit amet.\r\n").repeated(40);
        std::atomic<int> accepted {0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                SmtpTestClient client;
                if (!client.connectTo(catcher.port()))
                    return;
                for (int m = 0; m < messagesPerClient; ++m) {
                    const QByteArray message = "From: client" + QByteArray::number(c)
                        + "@load.test\r\nSubject: " + QByteArray::number(m) + "\r\n\r\n" + body;
                    if (m > 0) {
                        // The greeting is read by the first sendMessage only.
                        if (!client.send("DATA\r\n") || !client.readReply().startsWith("354 ")
                            || !client.send(message + ".\r\n")
                            || client.readReply() != "250 OK\r\n")
                            return;
                    } else if (!client.sendMessage(message)) {
                        return;
                    }
                    ++accepted;
                }
                client.send("QUIT\r\n");
                client.readReply();
            });
        }
        for (std::thread &t : threads)
            t.join();

        QCOMPARE(accepted.load(), clients * messagesPerClient);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), clients * messagesPerClient, 30'000);
        QCOMPARE(store.emails().size(), MailStore::retentionCap);
        QCOMPARE(store.unreadCount(), int(MailStore::retentionCap));

        catcher.stop();
        store.flush();
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 15'000);
        QTRY_COMPARE(TestFiles::openDescriptorCount(), descriptorsBefore);
    }
};

QTEST_GUILESS_MAIN(TstMailLoad)
#include "tst_mailload.moc"
