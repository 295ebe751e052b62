// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/mail/sendstring.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "killablechild.h"
#include "missingtools.h"
#include "smtptestclient.h"
#include "support/testenvironment.h"
#include "waiting.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray greeting = "220 Calvora MailCatcher Ready\r\n";
const QByteArray ok = "250 OK\r\n";
const QByteArray hello = "250 Hello\r\n";
const QByteArray go = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";

// A catcher with its own settings folder, store and port.
struct Harness
{
    explicit Harness(qint64 port = freeLoopbackPort())
        : binaries(env.store())
        , store(env.store())
        , catcher(env.store(), store, binaries)
    {
        AppConfig config = env.store().config();
        config.mailSmtpPort = port;
        env.store().setConfig(config);
    }

    quint16 port() { return quint16(env.store().config().mailSmtpPort); }

    // A message on a connection of its own.
    bool sendWhole(const QByteArray &message)
    {
        SmtpTestClient client;
        return client.connectTo(port()) && client.sendMessage(message);
    }
    // An ordinary one.
    bool sendMessage(const QByteArray &subject)
    {
        return sendWhole("Subject: " + subject + "\r\n\r\nx\r\n");
    }

    QStringList subjects() const
    {
        QStringList result;
        for (const Email &email : store.emails())
            result.append(email.subject);
        return result;
    }

    TempAppSupport env;
    BinaryManager binaries;
    MailStore store;
    MailCatcher catcher;
};

// Set in a child this test starts: the folder of the settings it serves mail from, and its port.
constexpr char childFolderVariable[] = "CALVORA_TEST_CATCHER_FOLDER";
constexpr char childPortVariable[] = "CALVORA_TEST_CATCHER_PORT";

// The child: a catcher and its store, as the application runs them, until it is killed.
int runCatcherChild()
{
    ConfigStore config(qEnvironmentVariable(childFolderVariable));
    AppConfig settings = config.config();
    settings.mailSmtpPort = qEnvironmentVariableIntValue(childPortVariable);
    config.setConfig(settings);
    BinaryManager binaries(config);
    MailStore store(config);
    MailCatcher catcher(config, store, binaries);
    catcher.start();
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TstMailCatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversation()
    {
        Harness h;
        h.catcher.start();
        QVERIFY(h.catcher.isRunning());
        QCOMPARE(h.catcher.port(), h.port());

        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        // Pipelined commands are answered one line each, in order.
        QVERIFY(client.send("ehlo localhost\r\nHELO\r\nHELP\r\nDATA now\r\nQUIT please\r\n"));
        for (const QByteArray &expected : {hello, hello, ok, ok, ok})
            QCOMPARE(client.readReply(), expected);

        QVERIFY(client.send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\ndata\r\n"));
        for (const QByteArray &expected : {ok, ok, go})
            QCOMPARE(client.readReply(), expected);
        QVERIFY(client.send("Subject: one\r\n\r\n..hidden\r\n . \r\n.\r\n"));
        QCOMPARE(client.readReply(), ok);

        QVERIFY(client.send("DATA\nSubject: two\n\nbare line ends\n.\n"));
        QCOMPARE(client.readReply(), go);
        QCOMPARE(client.readReply(), ok);
        // A stray CR before a line end stays one CR: the line ends are made LF once.
        QVERIFY(client.send("DATA\r\nSubject: three\r\n\r\nfirst\r\r\nsecond\r\n.\r\n"));
        QCOMPARE(client.readReply(), go);
        QCOMPARE(client.readReply(), ok);
        QVERIFY(client.send("quit\r\n"));
        QCOMPARE(client.readReply(), QByteArray("221 Bye\r\n"));
        QVERIFY(client.waitForClose());

        QTRY_COMPARE(h.subjects(), (QStringList {u"three"_s, u"two"_s, u"one"_s}));
        QCOMPARE(h.store.emails().last().body, u".hidden\n ."_s);
        QCOMPARE(h.store.emails().first().body, u"first\r\nsecond"_s);
        QCOMPARE(h.store.unreadCount(), 3);
        // The shim now points at this port.
        QCOMPARE(TestFiles::read(h.binaries.sendmailShimPath()),
                 h.binaries.sendmailShimScript(h.port()).toUtf8());
    }

    // A client that writes its whole message before it reads a reply learns why it was refused,
    // and may go on on the same connection.
    void refusedMessagesAreReadToTheirEnd_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("refusal");

        QTest::newRow("message of 30 MB")
            << QByteArray("Subject: big\r\n\r\n"
                          + QByteArray(QByteArray(998, 'a') + "\r\n").repeated(30'000))
            << QByteArray("552 Message size exceeds fixed maximum message size\r\n");
        QTest::newRow("line of 10 MiB")
            << QByteArray("Subject: long\r\n\r\n" + QByteArray(10'485'760, 'b') + "\r\n")
            << QByteArray("552 Line length exceeds fixed maximum\r\n");
    }

    void refusedMessagesAreReadToTheirEnd()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, refusal);
        Harness h;
        h.catcher.start();
        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(client.send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n" + message
                            + ".\r\n"));
        for (const QByteArray &expected : {ok, ok, go, refusal})
            QCOMPARE(client.readReply(), expected);

        // Nothing of it reached the store; the next message on the same connection does.
        QVERIFY(client.send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n"
                            "Subject: after\r\n\r\nx\r\n.\r\n"));
        for (const QByteArray &expected : {ok, ok, go, ok})
            QCOMPARE(client.readReply(), expected);
        QTRY_COMPARE(h.subjects(), QStringList {u"after"_s});
    }

    // A command line that is not UTF-8 (an address in Latin-1) is refused at once, so that the
    // client can tell why; the dialogue goes on.
    void aCommandThatIsNotUtf8IsAnswered()
    {
        Harness h;
        h.catcher.start();
        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(
            client.send("EHLO test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<j\xF6rg@example.test>\r\n"));
        QCOMPARE(client.readReply(), hello);
        QCOMPARE(client.readReply(), ok);
        QCOMPARE(client.readReply(1000),
                 QByteArray("501 Syntax error in parameters or arguments (not UTF-8)\r\n"));
        QVERIFY(
            client.send("RCPT TO:<jane@example.test>\r\nDATA\r\nSubject: sent\r\n\r\nx\r\n.\r\n"));
        for (const QByteArray &expected : {ok, go, ok})
            QCOMPARE(client.readReply(), expected);
        QTRY_COMPARE(h.subjects(), QStringList {u"sent"_s});
        QCOMPARE(h.store.emails().first().to, QStringList {u"jane@example.test"_s});
    }

    // Text in the charsets PHP's mail libraries send, named in the Content-Type and in encoded
    // words, is stored as it was written.
    void charsetsReadAsSent_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("ISO-8859-2")
            << "ISO-8859-2"_ba
            << "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1"_ba << u"Zażółć gęślą jaźń"_s;
        QTest::newRow("ISO-8859-15") << "iso-8859-15"_ba
                                     << "Prix: 5 \xA4 \xBDuvre"_ba << u"Prix: 5 € œuvre"_s;
        QTest::newRow("Windows-1251")
            << "windows-1251"_ba
            << "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"_ba << u"Привет, мир"_s;
        QTest::newRow("KOI8-R") << "KOI8-R"_ba
                                << "\xF3\xDF\xC5\xDB\xD8 \xD6\xC5 \xC5\xDD\xA3"_ba
                                << u"Съешь же ещё"_s;
        // All of it ASCII, as PHP's Japanese mail sends it.
        QTest::newRow("ISO-2022-JP")
            << "ISO-2022-JP"_ba
            << "\x1B$B$4CmJ8$\"$j$,$H$&$4$6$$$^$9\x1B(B"_ba << u"ご注文ありがとうございます"_s;
        QTest::newRow("Shift_JIS") << "Shift_JIS"_ba
                                   << "\x93\xFA\x96{\x8C\xEA\x82\xCC\x83"
                                      "e\x83L\x83X\x83g"_ba
                                   << u"日本語のテキスト"_s;
    }

    void charsetsReadAsSent()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QByteArray quoted; // every byte as =XX, which Q encoding allows
        for (const char c : std::as_const(bytes))
            quoted += '=' + QByteArray(1, c).toHex().toUpper();
        // The text in encoded words of both kinds, and as the body in 8 bits, in base64 and in
        // quoted-printable HTML.
        const QByteArray headers = "From: =?%C?Q?%Q?= <shop@blog.test>\r\n"
                                   "To: jane@example.test\r\n"
                                   "Subject: =?%C?B?%B?=\r\n"
                                   "MIME-Version: 1.0\r\n";
        const QByteArray plain = headers
            + "Content-Type: text/plain; charset=%C\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\n"
              "%8\r\n";
        const QByteArray alternative = headers
            + "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
              "--b\r\nContent-Type: text/plain; charset=\"%C\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n"
              "%B\r\n"
              "--b\r\nContent-Type: text/html; charset=%C\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
              "<p>%Q</p>\r\n"
              "--b--\r\n";
        const auto filled = [&](QByteArray message) {
            return message.replace("%C", charset)
                .replace("%Q", quoted)
                .replace("%B", bytes.toBase64())
                .replace("%8", bytes);
        };
        Harness h;
        h.catcher.start();
        for (const QByteArray &message : {plain, alternative}) {
            SmtpTestClient client;
            QVERIFY(client.connectTo(h.port()));
            QVERIFY(client.sendMessage(filled(message)));
        }
        QTRY_COMPARE(h.store.emails().size(), 2);
        for (const Email &email : h.store.emails()) {
            QCOMPARE(email.subject, text);
            QCOMPARE(email.from, text + u" <shop@blog.test>"_s);
            QCOMPARE(email.body, text);
        }
        QCOMPARE(h.store.emails().first().htmlBody,
                 std::optional(QString(u"<p>"_s + text + u"</p>"_s)));
    }

    // A body without a charset is read as UTF-8 only when it is: one byte of Windows-1252
    // anywhere inside it (deep in a long line, in a message of a few bytes, in a line whose dot
    // was doubled) has it read as that instead.
    void undeclaredTextIsCheckedWherever_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QByteArray line(70, 'x');
        const QString text = QString::fromLatin1(line);
        QTest::newRow("deep in a long line")
            << line + "\xE9" + line << text + u"\u00E9"_s + text;
        QTest::newRow("in a short message") << "ab\x80" "cd"_ba << u"ab\u20ACcd"_s;
        QTest::newRow("in a line with a doubled dot")
            << line + "\r\n..caf\xE9 au lait\r\n" + line
            << text + u"\n.caf\u00E9 au lait\n"_s + text;
    }
    void undeclaredTextIsCheckedWherever()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        Harness h;
        h.catcher.start();
        QVERIFY(h.sendWhole("Subject: undeclared\r\n\r\n" + body + "\r\n"));
        QTRY_COMPARE(h.store.emails().size(), 1);
        QCOMPARE(h.store.emails().first().body, text);
    }

    // A part with an empty body, and a message of attachments only, as PHP's mail libraries
    // send them: no text, rather than part headers or base64 shown as text.
    void messagesWithoutText_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QByteArray attachment = "Content-Type: application/pdf; name=a.pdf\r\n"
                                      "Content-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment; filename=a.pdf\r\n\r\n"
            + QByteArray(3000, 'P').toBase64() + "\r\n";
        QTest::newRow("empty text part, quoted-printable")
            << "Content-Type: multipart/mixed; boundary=-0I8Txlj\r\n\r\n---0I8Txlj\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n\r\n---0I8Txlj\r\n"
                + attachment + "---0I8Txlj--\r\n";
        QTest::newRow("empty text part, 7-bit")
            << "Content-Type: multipart/mixed;\r\n boundary=\"b1_x\"\r\n\r\n"
               "This is a multi-part message in MIME format.\r\n--b1_x\r\n"
               "Content-Type: text/plain; charset=us-ascii\r\n\r\n\r\n\r\n--b1_x\r\n"
                + attachment + "\r\n--b1_x--\r\n";
        QTest::newRow("attachment only")
            << "Content-Type: multipart/mixed; boundary=ZBx6rPbM\r\n\r\n--ZBx6rPbM\r\n" + attachment
                + "--ZBx6rPbM--\r\n";
    }

    void messagesWithoutText()
    {
        QFETCH(QByteArray, message);
        Harness h;
        h.catcher.start();
        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QVERIFY(client.sendMessage("From: a@b.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                                   + message));
        QTRY_COMPARE(h.store.emails().size(), 1);
        const Email email = h.store.emails().first();
        QCOMPARE(email.subject, u"files"_s);
        QCOMPARE(email.body, QString());
        QCOMPARE(email.htmlBody, std::nullopt);
        QCOMPARE(email.preview(), QString());
    }

    void silentAndVanishingClients()
    {
        Harness h;
        h.catcher.setReceiveTimeout(300ms);
        h.catcher.start();

        SmtpTestClient silent;
        QVERIFY(silent.connectTo(h.port()));
        QCOMPARE(silent.readReply(), greeting);
        QVERIFY(silent.waitForClose(10'000)); // closed without a reply

        // A client that goes away in the middle of a message leaves nothing.
        SmtpTestClient vanishing;
        QVERIFY(vanishing.connectTo(h.port()));
        QVERIFY(vanishing.send("DATA\r\nSubject: lost\r\n\r\nhalf a message\r\n"));
        QCOMPARE(vanishing.readReply(), greeting);
        QCOMPARE(vanishing.readReply(), go);
        vanishing.close();

        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QVERIFY(client.sendMessage("Subject: kept\r\n\r\nx\r\n"));
        QTRY_COMPARE(h.subjects(), QStringList {u"kept"_s});
    }

    // Time counts per command line and per message, not per read: a client sending a byte
    // now and then no longer keeps its connection (and its buffers) for ever.
    void tricklingClientsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("trickled"); // sent a piece at a time, 100 ms apart
        QTest::newRow("a command line") << QByteArray() << QByteArray(100, 'E');
        QTest::newRow("a message")
            << QByteArray("DATA\r\nSubject: slow\r\n\r\n") << QByteArray("line\r\n").repeated(60);
    }

    void tricklingClientsAreClosed()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, trickled);
        Harness h;
        h.catcher.setReceiveTimeout(400ms);
        h.catcher.setMessageTimeout(1s);
        h.catcher.start();

        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(client.send(opening));
        if (!opening.isEmpty())
            QCOMPARE(client.readReply(), go);
        bool closed = false;
        const qsizetype piece = trickled.size() / 50;
        for (qsizetype at = 0; at < trickled.size() && !closed; at += piece) {
            client.send(trickled.mid(at, piece));
            closed = client.waitForClose(100);
        }
        QVERIFY2(closed, "the connection outlived its time");

        QVERIFY(h.sendMessage("prompt"));
        QTRY_COMPARE(h.subjects(), QStringList {u"prompt"_s});
    }

    void connectionsBeyondTheCapAreTurnedAway()
    {
        Harness h;
        h.catcher.setMaxConnections(3);
        h.catcher.start();
        std::vector<std::unique_ptr<SmtpTestClient>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<SmtpTestClient>());
            QVERIFY(idle.back()->connectTo(h.port()));
            QCOMPARE(idle.back()->readReply(), greeting);
        }
        SmtpTestClient turnedAway;
        QVERIFY(turnedAway.connectTo(h.port()));
        QCOMPARE(turnedAway.readReply(),
                 QByteArray("421 Too many connections, try again later\r\n"));
        QVERIFY(turnedAway.waitForClose());

        // A place freed is a place taken.
        idle.front()->close();
        // The catcher learns of the close in its own time: until then a new client is turned
        // away.
        QByteArray reply;
        SmtpTestClient client;
        (void)Waiting::until(
            [&] {
                reply = client.connectTo(h.port()) ? client.readReply() : QByteArray();
                return reply == greeting;
            },
            10s);
        QCOMPARE(reply, greeting);
        QVERIFY(client.send("DATA\r\nSubject: admitted\r\n\r\nx\r\n.\r\n"));
        QCOMPARE(client.readReply(), go);
        QCOMPARE(client.readReply(), ok);
        QTRY_COMPARE(h.subjects(), QStringList {u"admitted"_s});
    }

    void stopAndStartAgain()
    {
        Harness h;
        h.catcher.start();
        h.catcher.start(); // already running: nothing happens

        SmtpTestClient idle;
        QVERIFY(idle.connectTo(h.port()));
        QCOMPARE(idle.readReply(), greeting);

        h.catcher.stop();
        QVERIFY(!h.catcher.isRunning());
        QVERIFY(idle.waitForClose()); // open connections end too
        SmtpTestClient refused;
        QVERIFY(!refused.connectTo(h.port()));

        h.catcher.start();
        QVERIFY(h.catcher.isRunning());
        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QVERIFY(client.sendMessage("Subject: after restart\r\n\r\nx\r\n"));

        // The service orchestration stops through the shared record.
        h.catcher.lifecycle().stop();
        QVERIFY(!h.catcher.isRunning());
        QVERIFY(!refused.connectTo(h.port()));
        h.catcher.start();
        // Restarts in quick succession: an old listener winding down must not
        // take the new one's socket, which may carry the same number.
        for (int i = 0; i < 20; ++i) {
            h.catcher.stop();
            h.catcher.start();
        }
        QVERIFY(h.catcher.isRunning());
        QVERIFY(client.connectTo(h.port()));
        QVERIFY(client.sendMessage("Subject: third start\r\n\r\nx\r\n"));
        QTRY_COMPARE(h.subjects(), (QStringList {u"third start"_s, u"after restart"_s}));
    }

    void startFailures_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const quint16 port = freeLoopbackPort();
        QTest::newRow("port in use")
            << qint64(port) << true << int(EADDRINUSE)
            << u"Could not bind port %1: Address already in use"_s.arg(port);
        QTest::newRow("port out of range")
            << qint64(70'000) << false << int(EINVAL)
            << u"Could not bind port 70000: the port must lie between 1 and 65535"_s;
    }

    void startFailures()
    {
        QFETCH(qint64, port);
        QFETCH(bool, occupied);
        QFETCH(int, code);
        QFETCH(QString, message);

        const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeOther = qScopeGuard([other] { ::close(other); });
        if (occupied) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::bind(other, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                     0);
            QCOMPARE(::listen(other, 1), 0);
        }

        Harness h(port);
        try {
            h.catcher.start();
            QFAIL("start succeeded");
        } catch (const MailCatcherError &error) {
            QCOMPARE(error.domain(), u"MailCatcher"_s);
            QCOMPARE(error.code(), code);
            QCOMPARE(error.message(), message);
        }
        QVERIFY(!h.catcher.isRunning());
        QCOMPARE(h.catcher.lifecycle().installedSocket(), -1);
    }

    void manyClientsAtOnce()
    {
        Harness h;
        // The store holds its file open once it has saved: that descriptor is there before the
        // clients come.
        h.store.ingest("Subject: before\r\n\r\nx\r\n");
        QTRY_COMPARE(h.store.emails().size(), 1);
        h.store.flush();
        const int descriptors = TestFiles::openDescriptorCount();
        const int threads = threadCount();
        h.catcher.start();

        // Every client is connected, greeted and silent before any sends:
        // none waits for another to finish.
        constexpr int clients = 40;
        std::vector<std::unique_ptr<SmtpTestClient>> open;
        for (int i = 0; i < clients; ++i) {
            auto client = std::make_unique<SmtpTestClient>();
            QVERIFY(client->connectTo(h.port()));
            open.push_back(std::move(client));
        }
        for (int i = clients - 1; i >= 0; --i) {
            const QByteArray message = "Subject: client " + QByteArray::number(i) + "\r\n\r\nx\r\n";
            QVERIFY2(open[size_t(i)]->sendMessage(message), QByteArray::number(i).constData());
        }
        // A bounded set of threads serves them all: the listener's two and its pool, the store's
        // worker, and its committer with the thread that watches the senders' time.
        QVERIFY(threadCount() - threads <= 2 + std::max(4, QThread::idealThreadCount()) + 1 + 2);
        QTRY_COMPARE(h.store.emails().size(), clients + 1);
        open.clear();

        h.catcher.stop();
        QTRY_COMPARE(TestFiles::openDescriptorCount(), descriptors);
    }

    // A large message is taken in as its bytes come, however they are cut: a CR LF, a stuffed
    // dot or the final dot split across two sends, a message past the size a watching thread
    // parses itself. It arrives byte for byte, and a client sending meanwhile is answered.
    void largeMessagesArriveWholeInPieces_data()
    {
        QTest::addColumn<qsizetype>("bodyBytes");
        QTest::addColumn<qsizetype>("piece");
        QTest::newRow("1 MB in uneven pieces") << qsizetype(1'000'000) << qsizetype(4093);
        QTest::newRow("past a watcher's share, at once")
            << qsizetype(MailCatcher::quickMessageBytes + 300'000) << qsizetype(0);
        QTest::newRow("past a watcher's share, in pieces")
            << qsizetype(MailCatcher::quickMessageBytes + 300'000) << qsizetype(65'537);
    }
    void largeMessagesArriveWholeInPieces()
    {
        QFETCH(qsizetype, bodyBytes);
        QFETCH(qsizetype, piece);
        Harness h;
        h.catcher.start();

        // Lines of every length up to 76, some starting with a dot.
        QByteArray expected;
        QByteArray sent = "Subject: large\r\n\r\n";
        for (int line = 0; expected.size() < bodyBytes; ++line) {
            QByteArray text(line % 77, char('a' + line % 26));
            if (line % 5 == 0)
                text.prepend('.');
            expected += text + '\n';
            sent += (text.startsWith('.') ? "." + text : text) + "\r\n";
        }
        expected.chop(1); // the body is kept without white space at its ends
        sent += ".\r\n";

        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(client.send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n"));
        for (const QByteArray &reply : {ok, ok, go})
            QCOMPARE(client.readReply(), reply);
        const qsizetype each = piece > 0 ? piece : sent.size();
        for (qsizetype at = 0; at < sent.size(); at += each) {
            QVERIFY(client.send(sent.mid(at, each)));
            // Halfway, another client is served while this message is under way.
            if (at < sent.size() / 2 && at + each >= sent.size() / 2)
                QVERIFY(h.sendMessage("meanwhile"));
        }
        QCOMPARE(client.readReply(), ok);

        // Listed in the order they were parsed, which a busy machine may turn either way.
        QTRY_COMPARE(h.store.emails().size(), 2);
        const QList<Email> listed = h.store.emails();
        const auto large = std::find_if(listed.cbegin(), listed.cend(), [](const Email &email) {
            return email.subject == u"large"_s;
        });
        QVERIFY(large != listed.cend());
        QVERIFY(h.subjects().contains(u"meanwhile"_s));
        const std::optional<Email> stored = h.store.bodies().complete(*large);
        QVERIFY(stored);
        QVERIFY(stored->body.toString().toUtf8() == expected);
    }

    void sendStringToAGonePeer()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const auto closePair = qScopeGuard([&] { ::close(pair[0]); });
        // Up to the first NUL, as UTF-8.
        QCOMPARE(sendString(u"é ok\u0000hidden"_s, pair[0]), 5);
        char received[16] = {};
        QCOMPARE(::recv(pair[1], received, sizeof received, 0), 5);
        QCOMPARE(QByteArray(received), QByteArray("\xC3\xA9 ok"));
        // A peer that has gone gives -1 and no signal that ends the process.
        ::close(pair[1]);
        QCOMPARE(sendString(u"250 OK\r\n"_s, pair[0]), -1);
    }

    // A "250 OK" means the message is kept: a catcher killed right after the last one, or while
    // senders are still sending, has every message it acknowledged in its file, once, from
    // senders at once, small and large.
    void acknowledgedMailSurvivesAKill_data()
    {
        QTest::addColumn<bool>("midBatch");
        QTest::newRow("after the last answer") << false;
        QTest::newRow("while senders send") << true;
    }

    void acknowledgedMailSurvivesAKill()
    {
        QFETCH(bool, midBatch);
        TempAppSupport env;
        const quint16 port = freeLoopbackPort();
        KillableChild child(
            {{childFolderVariable, env.base()}, {childPortVariable, QString::number(port)}});
        QVERIFY(child.started());
        QByteArray said;
        while (!said.contains("listening\n") && child.process().waitForReadyRead(30'000))
            said += child.process().readAllStandardOutput();
        QVERIFY2(said.contains("listening\n"), "the catcher did not start");

        constexpr int senders = 4;
        const int perSender = midBatch ? 1000 : 8;
        std::mutex lock;
        std::condition_variable changed;
        QStringList acknowledged;
        std::vector<std::thread> threads;
        for (int n = 0; n < senders; ++n) {
            threads.emplace_back([&, n] {
                SmtpTestClient client;
                if (!client.connectTo(port) || client.readReply() != greeting
                    || !client.send("EHLO test\r\n") || client.readReply() != hello)
                    return;
                for (int m = 0; m < perSender; ++m) {
                    // Every other message is large enough to be left in the file.
                    const QByteArray body((m % 2) ? 200'000 : 100, char('a' + m % 26));
                    const QByteArray subject = QByteArray::number(n * perSender + m);
                    if (!client.send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n")
                        || client.readReply() != ok || client.readReply() != ok
                        || client.readReply() != go
                        || !client.send("Subject: " + subject + "\r\n\r\n" + body + "\r\n.\r\n")
                        || client.readReply() != ok)
                        return;
                    std::lock_guard guard(lock);
                    acknowledged.append(QString::fromLatin1(subject));
                    changed.notify_all();
                }
            });
        }
        bool reached = true;
        if (midBatch) {
            // Killed with saves under way: the senders keep sending until their connections go.
            std::unique_lock guard(lock);
            reached = changed.wait_for(guard, 60s, [&] { return acknowledged.size() >= 40; });
            guard.unlock();
            child.kill();
        }
        // The senders end with the child, whatever became of the wait: a thread left running
        // would end the whole test program.
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(reached);
        QVERIFY(child.kill());
        if (!midBatch)
            QCOMPARE(acknowledged.size(), senders * perSender);

        MailStore reopened(env.store());
        reopened.waitForLoad();
        QStringList subjects;
        for (const Email &email : reopened.emails())
            subjects.append(email.subject);
        subjects.sort();
        QCOMPARE(subjects.removeDuplicates(), 0);
        std::lock_guard guard(lock);
        for (const QString &subject : std::as_const(acknowledged))
            QVERIFY2(subjects.contains(subject), qPrintable(subject));
        if (!midBatch)
            QCOMPARE(subjects.size(), acknowledged.size());
        QVERIFY(reopened.setAsideFile().isEmpty());
    }

    // A message that names no recipient is listed as sent to the envelope's.
    void recipientsOfTheEnvelope_data()
    {
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QStringList>("to");
        const QByteArray two = "RCPT TO:<a@b.test>\r\nRCPT TO: <c@d.test> SIZE=10\r\n";
        QTest::newRow("no To") << two << QByteArray("Subject: s\r\n")
                               << QStringList {u"a@b.test"_s, u"c@d.test"_s};
        QTest::newRow("blank To") << two << QByteArray("To:  \r\nSubject: s\r\n")
                                  << QStringList {u"a@b.test"_s, u"c@d.test"_s};
        QTest::newRow("To named") << two << QByteArray("To: x@y.test\r\n")
                                  << QStringList {u"x@y.test"_s};
        QTest::newRow("no envelope") << QByteArray() << QByteArray("Subject: s\r\n")
                                     << QStringList {u"unknown"_s};
        QTest::newRow("an earlier message's")
            << QByteArray("RCPT TO:<old@b.test>\r\nRSET\r\nRCPT TO:<new@b.test>\r\n")
            << QByteArray("Subject: s\r\n") << QStringList {u"new@b.test"_s};
    }

    void recipientsOfTheEnvelope()
    {
        QFETCH(QByteArray, commands);
        QFETCH(QByteArray, headers);
        QFETCH(QStringList, to);
        Harness h;
        h.catcher.start();
        SmtpTestClient client;
        QVERIFY(client.connectTo(h.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(client.send("MAIL FROM:<s@b.test>\r\n" + commands + "DATA\r\n"));
        for (qsizetype i = 0; i < commands.count("\r\n") + 1; ++i)
            QCOMPARE(client.readReply(), ok);
        QCOMPARE(client.readReply(), go);
        QVERIFY(client.send(headers + "\r\nbody\r\n.\r\n"));
        QCOMPARE(client.readReply(), ok);
        QTRY_COMPARE(h.store.emails().size(), 1);
        QCOMPARE(h.store.emails().first().to, to);
    }

    // The shim hands msmtp the recipients of its command line: a message without a To header
    // is listed as sent to them.
    void shimRecipientsWithoutAToHeader()
    {
        Harness h;
        if (!QFile::exists(h.binaries.msmtpPath()))
            SKIP_OR_FAIL_MISSING_TOOL("msmtp is not installed here");
        h.catcher.start();
        QProcess process;
        process.start(h.binaries.sendmailShimPath(), {u"-t"_s, u"a@b.test"_s});
        QVERIFY(process.waitForStarted());
        process.write("From: Bob <bob@blog.test>\nSubject: No To\n\nHello\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30'000));
        QCOMPARE(process.exitCode(), 0);
        QTRY_COMPARE(h.store.emails().size(), 1);
        QCOMPARE(h.store.emails().first().to, QStringList {u"a@b.test"_s});
        QCOMPARE(h.store.emails().first().subject, u"No To"_s);
    }

    // As the pools name the shim, and bare, as a php.ini may; with sendmail's two forms of the
    // envelope sender.
    void phpMailArrives_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("parameters"); // mail()'s fifth argument
        QTest::newRow("as the pools name it") << u" -t -i"_s << QString();
        QTest::newRow("bare") << QString() << QString();
        QTest::newRow("-r and a sender") << u" -t -i"_s << u"-r shop@blog.test"_s;
        QTest::newRow("-r with its sender") << u" -t -i"_s << u"-rshop@blog.test"_s;
        QTest::newRow("-f") << u" -t -i"_s << u"-fshop@blog.test"_s;
    }

    void phpMailArrives()
    {
        QFETCH(QString, flags);
        QFETCH(QString, parameters);
        const QString php = QStandardPaths::findExecutable(u"php8.2"_s).isEmpty()
            ? QStandardPaths::findExecutable(u"php"_s)
            : QStandardPaths::findExecutable(u"php8.2"_s);
        Harness h;
        if (php.isEmpty() || !QFile::exists(h.binaries.msmtpPath()))
            SKIP_OR_FAIL_MISSING_TOOL("php or msmtp is not installed here");
        h.catcher.start(); // writes the shim for this port

        QProcess process;
        process.start(php,
                      {u"-n"_s, u"-d"_s,
                       u"sendmail_path="_s + h.binaries.sendmailShimPath() + flags, u"-r"_s,
                       uR"(var_dump(mail("jane@example.test", "Welcome ✉",
                                "<p>Hello <b>Jane</b></p>",
                                ["From" => "Bob <bob@blog.test>", "MIME-Version" => "1.0",
                                 "Content-Type" => "text/html; charset=UTF-8"], $argv[1]));)"_s,
                       u"--"_s, parameters});
        QVERIFY(process.waitForFinished(30'000));
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("bool(true)"));

        QTRY_COMPARE(h.store.emails().size(), 1);
        const Email email = h.store.emails().first();
        QCOMPARE(email.from, u"Bob <bob@blog.test>"_s);
        QCOMPARE(email.to, QStringList {u"jane@example.test"_s});
        QCOMPARE(email.subject, u"Welcome ✉"_s);
        QCOMPARE(email.htmlBody, std::optional(u"<p>Hello <b>Jane</b></p>"_s));
        QCOMPARE(email.body, u"Hello Jane"_s);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childFolderVariable))
        return runCatcherChild();
    TstMailCatcher test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mailcatcher.moc"
