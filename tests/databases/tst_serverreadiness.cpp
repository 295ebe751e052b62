// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a server is ready is the engine's own answer in its protocol: listeners on loopback
// that answer as an engine still starting, as one refusing a login, as one serving, as some
// other program, or not at all.
#include "databases/databaseservicemodel.h"
#include "databases/serverreadiness.h"
#include "testenvironment.h"

#include <QFuture>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// PostgreSQL's refusal of a session: an ErrorResponse with the SQLSTATE.
QByteArray postgresError(const QByteArray &sqlstate, const QByteArray &message)
{
    // Each field is a type letter, its text and a zero byte, and one more zero byte ends the list.
    // The zeros are added as arrays of one byte because a "\0" inside a literal would end the text
    // there.
    const QByteArray fields = "SFATAL" + QByteArray(1, '\0') + "VFATAL" + QByteArray(1, '\0')
        + "C" + sqlstate + QByteArray(1, '\0') + "M" + message + QByteArray(1, '\0')
        + QByteArray(1, '\0');
    QByteArray length(4, '\0');
    // The length counts its own four bytes but not the leading "E", hence the 4 added to the
    // fields.
    qToBigEndian<qint32>(qint32(fields.size() + 4), length.data());
    return "E" + length + fields;
}

// A MySQL protocol error packet in place of the server's greeting.
QByteArray mysqlError(quint16 code, const QByteArray &message)
{
    // 0xff marks an error, and the code follows with its low byte first: 1045 is 0x0415 and goes
    // out as 15 04.
    QByteArray payload(1, char(0xff));
    payload += char(code & 0xff);
    payload += char(code >> 8);
    payload += message;
    QByteArray packet;
    // The header holds the payload's length in three bytes, low byte first, without counting the
    // header itself. "Too many connections" has 20 characters, so with the marker and the code the
    // length is 23, sent as 17 00 00.
    packet += char(payload.size() & 0xff);
    packet += char((payload.size() >> 8) & 0xff);
    packet += char((payload.size() >> 16) & 0xff);
    packet += char(0); // sequence
    return packet + payload;
}

// A listener that says `reply` to each client: at once when it speaks first (as a MySQL server
// greets), else once the client's first bytes start with `expected` (any bytes when empty).
// Without a reply it keeps silent; a request it does not expect is answered by closing.
class Listener final : public QObject
{
public:
    Listener(bool speaksFirst, QByteArray expected, QByteArray reply)
        : m_speaksFirst(speaksFirst)
        , m_expected(std::move(expected))
        , m_reply(std::move(reply))
    {
        // The handlers run in the event loop of the thread that owns the listener, so a client
        // gets an answer only while that loop is turning.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting clients, so the queue is emptied each time.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                // The listener takes over the socket from the server and keeps it until it is
                // itself destroyed.
                client->setParent(this);
                if (m_speaksFirst) {
                    client->write(m_reply);
                    continue;
                }
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    // Nothing is kept between calls, so the expected beginning has to arrive in
                    // one piece.
                    const QByteArray asked = client->readAll();
                    // Silence is decided before the request is looked at: the connection stays
                    // open even after an unexpected request, and the client has to run into its
                    // own timeout.
                    if (m_reply.isEmpty())
                        return;
                    // An empty m_expected matches whatever was sent, since every array starts with
                    // an empty one.
                    if (!asked.startsWith(m_expected)) {
                        client->disconnectFromHost();
                        return;
                    }
                    client->write(m_reply);
                });
            }
        });
    }
    // Listens on the IPv4 loopback address only, and returns false if the port was taken after
    // freePort() chose it. Until this succeeds port() returns 0.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, TestPorts::freePort()); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    bool m_speaksFirst;
    QByteArray m_expected;
    QByteArray m_reply;
};

} // namespace

// Each data row describes one listener and whether its engine should count as ready. The test
// starts that listener, asks ServerReadiness::answers() from a pool thread and compares the
// verdict. A second test asks for every kind of database at a port where it has started no
// listener.
class TstServerReadiness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theEngineAnswerDecides_data();
    void theEngineAnswerDecides();
    void nobodyListening();
};

void TstServerReadiness::theEngineAnswerDecides_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("speaksFirst");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ready");

    // An empty reply is what makes a Listener keep silent.
    const QByteArray silent;
    // This row and the next send the same kind of packet with opposite verdicts. A server that
    // refuses a login is already handling sessions, while one that is starting up is not.
    QTest::newRow("PostgreSQL starting up")
        << DatabaseKind::postgresql << false << QByteArray()
        << postgresError("57P03", "the database system is starting up") << false;
    QTest::newRow("PostgreSQL refusing the login")
        << DatabaseKind::postgresql << false << QByteArray()
        << postgresError("28P01", "password authentication failed") << true;
    QTest::newRow("PostgreSQL port, silent")
        << DatabaseKind::postgresql << false << QByteArray() << silent << false;
    // An error in place of the greeting is still an answer. Both refusals of root count as ready,
    // but 1040 does not, as the server is turning clients away.
    QTest::newRow("MariaDB refusing root")
        << DatabaseKind::mariadb << true << QByteArray()
        << mysqlError(1045, "Access denied for user 'root'@'localhost'") << true;
    QTest::newRow("MySQL with root by socket only")
        << DatabaseKind::mysql << true << QByteArray()
        << mysqlError(1698, "Access denied for user 'root'@'localhost'") << true;
    QTest::newRow("MariaDB with too many connections")
        << DatabaseKind::mariadb << true << QByteArray() << mysqlError(1040, "Too many connections")
        << false;
    // With speaksFirst off and no reply, the greeting never comes, so the question has to end by
    // its timeout.
    QTest::newRow("MariaDB port, silent")
        << DatabaseKind::mariadb << false << QByteArray() << silent << false;
    // The expected bytes also pin the request: anything but this PING is answered by closing, and
    // the row would fail. Of the two error replies below, NOAUTH counts as ready and LOADING does
    // not.
    QTest::newRow("Redis serving") << DatabaseKind::redis << false << QByteArray("PING\r\n")
                                   << QByteArray("+PONG\r\n") << true;
    QTest::newRow("Redis with a password")
        << DatabaseKind::redis << false << QByteArray("PING\r\n")
        << QByteArray("-NOAUTH Authentication required.\r\n") << true;
    QTest::newRow("Redis loading its data")
        << DatabaseKind::redis << false << QByteArray("PING\r\n")
        << QByteArray("-LOADING Redis is loading the dataset in memory\r\n") << false;
    // With nothing expected the banner is sent whatever the request was, so the verdict rests on
    // the reply's content and not on a closed connection.
    QTest::newRow("Redis port, another protocol")
        << DatabaseKind::redis << false << QByteArray() << QByteArray("SSH-2.0-OpenSSH_9.2\r\n")
        << false;
    // The expected text stops before the minor version, so a request by HTTP/1.0 or HTTP/1.1 fits.
    // The content length of 22 is the exact size of the JSON body.
    QTest::newRow("Meilisearch healthy")
        << DatabaseKind::meilisearch << false << QByteArray("GET /health HTTP/1.")
        << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 22\r\n\r\n{\"status\":\"available\"}")
        << true;
    QTest::newRow("Typesense not ready yet")
        << DatabaseKind::typesense << false << QByteArray("GET /health HTTP/1.")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\n\r\n{\"ok\":false}") << false;
    QTest::newRow("MinIO alive")
        << DatabaseKind::minio << false << QByteArray("GET /minio/health/live HTTP/1.")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << true;
    // A well-formed HTTP answer is not enough. The request is the same as in the row above, and
    // only the status differs.
    QTest::newRow("MinIO port, a web server without the route")
        << DatabaseKind::minio << false << QByteArray("GET /minio/health/live HTTP/1.")
        << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n") << false;
}

void TstServerReadiness::theEngineAnswerDecides()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, speaksFirst);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ready);
    Listener listener(speaksFirst, expected, reply);
    QVERIFY(listener.listen());
    // Read here so that the worker gets plain values and never touches the listener, which belongs
    // to this thread.
    const quint16 port = listener.port();
    // Asked off this thread, whose event loop serves the listener meanwhile.
    QFuture<bool> asked = QtConcurrent::run(
        [kind, port] { return ServerReadiness::answers(kind, port, 1s); });
    // The macro runs the event loop while it waits, and that is what lets the listener answer.
    // Calling result() straight away would block this thread and leave the client unanswered. The
    // ten seconds leave ample room over the one second given to answers().
    QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 10000);
    QCOMPARE(asked.result(), ready);
}

void TstServerReadiness::nobodyListening()
{
    // One port serves for all kinds. With no listener to look after, the question can block this
    // thread.
    const quint16 port = TestPorts::freePort();
    for (DatabaseKind kind : DatabaseKinds::all())
        QVERIFY2(!ServerReadiness::answers(kind, port, 1s),
                 qPrintable(DatabaseKinds::displayName(kind)));
}

QTEST_GUILESS_MAIN(TstServerReadiness)
#include "tst_serverreadiness.moc"
