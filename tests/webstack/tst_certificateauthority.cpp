// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/configstore.h"
#include "missingtools.h"
#include "testenvironment.h"
#include "webstack/certificateauthoritymanager.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Runs CertificateAuthorityManager with the real openssl, certutil and curl on temporary folders
// and checks what it leaves behind. For each test or data row init() builds a fresh store, an
// empty trust bundle and a manager, and cleanup() takes them down. A test that needs another trust
// environment changes m_environment and then builds m_manager again. trust() and trusted() run the
// manager's coroutines to their end, so the tests read as plain sequential code. Results are
// mostly read back by other means than the manager: openssl verify, Qt's certificate class,
// certutil's listing or a curl request.
const QString openssl = u"/usr/bin/openssl"_s;
const QString certutil = u"/usr/bin/certutil"_s;
const QString curl = u"/usr/bin/curl"_s;

// A macro and not a function, because Qt Test's skip and fail macros return from the function they
// stand in, which has to be the test itself. The do/while makes it one statement, so it can be
// followed by a semicolon anywhere.
#define REQUIRE_PROGRAM(path)                                                                      \
    do {                                                                                           \
        if (!QFileInfo(path).isExecutable())                                                       \
            SKIP_OR_FAIL_MISSING_TOOL(qPrintable(u"%1 is not installed"_s.arg(path)));             \
    } while (false)

// Private keys are for their owner alone, and so are the folders that hold keys or databases.
const QFile::Permissions mode0600 = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions mode0700 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The two -no options keep openssl's default stores out, so success means that the certificate
// chains to the given root and not to one installed on the machine.
bool verifies(const QString &root, const QString &certificate)
{
    return runChild(
               openssl,
               {u"verify"_s, u"-no-CApath"_s, u"-no-CAstore"_s, u"-CAfile"_s, root, certificate})
        .succeeded();
}

// A file that is missing or holds several certificates gives an empty list, which makes the
// caller's comparison fail. The names come in the order of Qt's multimap, not of the certificate,
// so sort them before comparing whole lists.
QStringList dnsNames(const QString &path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    if (certificates.size() != 1)
        return {};
    return certificates.constFirst().subjectAlternativeNames().values(QSsl::DnsEntry);
}


// A single try of at most 200 ms; the caller repeats it until the server listens.
bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Stands in for the root helper: what update-ca-certificates does to the bundle.
QCoro::Task<void> appendToBundle(QString bundle, QString pemPath)
{
    QFile file(bundle);
    if (!file.open(QIODevice::Append))
        throw std::runtime_error("cannot open the bundle");
    // Appending keeps what the bundle already holds. The file is closed when the coroutine's
    // locals go, before the awaiting code goes on, so a trust check that follows reads the new
    // certificate.
    file.write(TestFiles::read(pemPath));
    co_return;
}

// A helper that fails. An empty message gives an exception with empty text, the case in which the
// manager has to supply its own wording.
QCoro::Task<void> refuse(QString message, QString)
{
    throw std::runtime_error(message.toStdString());
    // Never reached, but it makes this function a coroutine: the exception is kept in the task and
    // comes out at co_await. Without it the throw would happen at the call itself.
    co_return;
}

// Reports success and leaves the store as it was, so only a check made afterwards can tell that
// the root is still untrusted.
QCoro::Task<void> acceptWithoutEffect(QString)
{
    co_return;
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name without the ending.
// init() and cleanup() run around each row, so rows share no files.
class TstCertificateauthority : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstCertificateCreatesRootAndSiteFiles();
    void extensionFileListsEveryNameInOrder();
    void existingValidCertificateIsKept();
    void outdatedCertificateIsReissued_data();
    void outdatedCertificateIsReissued();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void opensslFailuresCarryTheirCode_data();
    void opensslFailuresCarryTheirCode();
    void browserStyleClientAcceptsTheSite();

    void trustCheckReadsTheRootInAnyForm_data();
    void trustCheckReadsTheRootInAnyForm();
    void trustAddsTheRootToSystemAndBrowserStores();
    void everyFirefoxProfileTrustsTheRoot_data();
    void everyFirefoxProfileTrustsTheRoot();
    void trustFailuresCarryTheHelpersMessage_data();
    void trustFailuresCarryTheHelpersMessage();

private:
    // Looks up m_manager at each call, so it follows a test that has put a new manager there.
    // Don't keep the reference across such a change.
    CertificateAuthorityManager &manager() { return *m_manager; }
    // Runs trustRootCA to its end; the error it threw, if any.
    std::optional<CertificateAuthorityError> trust();
    bool trusted();

    // The members are declared in the order they depend on each other: destruction goes backwards,
    // so the manager goes before the folders it works in.
    std::unique_ptr<TempAppSupport> m_support;
    std::unique_ptr<QTemporaryDir> m_trustDir;
    // Kept as a member so that a test can change single fields and build the manager again from
    // the result.
    CertificateTrustEnvironment m_environment;
    std::unique_ptr<CertificateAuthorityManager> m_manager;
};

void TstCertificateauthority::init()
{
    m_support = std::make_unique<TempAppSupport>();
    m_trustDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_support->isValid() && m_trustDir->isValid());
    // Nothing in these tests may reach /etc or the real user's browser databases.
    m_environment = CertificateTrustEnvironment();
    // A single file, as with a system that keeps its roots in one bundle. It starts empty, so no
    // root is trusted at first.
    m_environment.systemStorePath = m_trustDir->filePath(u"ca-certificates.crt"_s);
    // Only a path; the folder is not created here. The test of trust failures relies on that when
    // it checks that the home still doesn't exist.
    m_environment.nssHome = m_trustDir->filePath(u"home"_s);
    QVERIFY(TestFiles::write(m_environment.systemStorePath, {}));
    // The lambda holds a copy of the path and not the test object, so a later change of
    // systemStorePath does not move where the helper writes.
    const QString bundle = m_environment.systemStorePath;
    m_environment.installInSystemStore = [bundle](QString pem) {
        return appendToBundle(bundle, pem);
    };
    m_manager = std::make_unique<CertificateAuthorityManager>(m_support->store(), m_environment);
}

void TstCertificateauthority::cleanup()
{
    // The manager goes first, while the store and the folders it was built on still exist.
    m_manager.reset();
    m_trustDir.reset();
    m_support.reset();
}

std::optional<CertificateAuthorityError> TstCertificateauthority::trust()
{
    std::optional<CertificateAuthorityError> error;
    // The captures live in the lambda object and not in the coroutine, so the lambda has a name
    // and stays alive until awaited() returns.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await m_manager->trustRootCA();
        } catch (const CertificateAuthorityError &e) {
            // Caught inside the coroutine, so the task itself ends normally and the error comes
            // back as a value. An exception of another type is not turned into a result here.
            error = e;
        }
    };
    Waiting::awaited(run());
    return error;
}

bool TstCertificateauthority::trusted()
{
    // Asks the manager anew each time; the tests call it before and after they change a store.
    return Waiting::awaited(m_manager->isRootCATrusted());
}

// Starts with no root at all, so one call has to make the root, the site's key, its request and
// its certificate.
void TstCertificateauthority::firstCertificateCreatesRootAndSiteFiles()
{
    REQUIRE_PROGRAM(openssl);
    const QString ssl = m_support->store().nginxConfigDir() + u"/ssl"_s;
    QCOMPARE(manager().sslDirectory(), ssl);
    // Makes sure that the root found below comes from the next call.
    QVERIFY(!manager().rootCAExists());

    manager().generateSiteCertificate(u"blog.test"_s, {u"*.blog.test"_s, u"api.blog.test"_s});

    QVERIFY(manager().rootCAExists());
    QCOMPARE(TestFiles::mode(ssl), mode0700);
    QCOMPARE(TestFiles::mode(manager().rootKeyPath()), mode0600);
    QCOMPARE(TestFiles::mode(manager().keyPath(u"blog.test"_s)), mode0600);
    QCOMPARE(manager().keyPath(u"blog.test"_s), ssl + u"/blog.test.key"_s);
    QCOMPARE(manager().certificatePath(u"blog.test"_s), ssl + u"/blog.test.crt"_s);
    QVERIFY(QFileInfo::exists(ssl + u"/blog.test.csr"_s));
    // Compared byte for byte with a reference file in the source tree, found through
    // CALVORA_TEST_SOURCE_DIR. A change to the extension text has to be made in that file too.
    QCOMPARE(TestFiles::read(ssl + u"/blog.test.ext"_s),
             TestFiles::read(qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR")
                             + u"/data/certificates/blog.test.ext"_s));

    // value(0) gives a null certificate when the file cannot be read, so the comparisons below
    // fail instead of reading past an empty list.
    const QSslCertificate root
        = QSslCertificate::fromPath(manager().rootCertificatePath()).value(0);
    QCOMPARE(root.subjectInfo(QSslCertificate::CommonName),
             QStringList {u"Calvora Local Development Root CA"_s});
    QCOMPARE(root.subjectInfo(QSslCertificate::Organization), QStringList {u"Calvora"_s});
    // Measured from the certificate's own start date, so the time at which the test runs does not
    // matter.
    QCOMPARE(root.effectiveDate().daysTo(root.expiryDate()), 3650);

    const QString crt = manager().certificatePath(u"blog.test"_s);
    const QSslCertificate site = QSslCertificate::fromPath(crt).value(0);
    QCOMPARE(site.subjectInfo(QSslCertificate::CommonName), QStringList {u"blog.test"_s});
    QCOMPARE(site.subjectInfo(QSslCertificate::Organization), QStringList {u"Calvora"_s});
    QCOMPARE(site.effectiveDate().daysTo(site.expiryDate()), 825);
    // Two aliases were asked for and three names are expected, because the domain itself is added.
    // Sorting puts the name with the asterisk first, then api, then blog.
    QStringList names = dnsNames(crt);
    names.sort();
    QCOMPARE(names, (QStringList {u"*.blog.test"_s, u"api.blog.test"_s, u"blog.test"_s}));
    QVERIFY(verifies(manager().rootCertificatePath(), crt));
}

// Works on the text alone and needs no openssl. The domain is DNS.1 and the aliases count on from
// there, so three aliases end at DNS.4.
void TstCertificateauthority::extensionFileListsEveryNameInOrder()
{
    // Nothing is removed or sorted: a repeated name stays a line of its own.
    const QString text = CertificateAuthorityManager::extensionFileText(
        u"blog.test"_s, {u"b.blog.test"_s, u"a.blog.test"_s, u"blog.test"_s});
    QVERIFY(text.endsWith(u"[alt_names]\nDNS.1 = blog.test\nDNS.2 = b.blog.test\n"
                          u"DNS.3 = a.blog.test\nDNS.4 = blog.test"_s));
}

void TstCertificateauthority::existingValidCertificateIsKept()
{
    REQUIRE_PROGRAM(openssl);
    manager().generateSiteCertificate(u"blog.test"_s, {u"api.blog.test"_s});
    const QString crt = manager().certificatePath(u"blog.test"_s);
    const QString key = manager().keyPath(u"blog.test"_s);
    const QByteArray certificate = TestFiles::read(crt);
    const QByteArray privateKey = TestFiles::read(key);
    // Opens the key to others, mode 0604. The calls below must put it back to 0600 even though
    // they keep the key itself.
    QFile::setPermissions(key, mode0600 | QFile::ReadOther);

    // Fewer names than the certificate holds, in another case, are still covered.
    manager().generateSiteCertificate(u"blog.test"_s, {});
    manager().generateSiteCertificate(u"blog.test"_s, {u"API.blog.test"_s});

    // Equal bytes show that nothing was issued again: a new certificate for the same names would
    // have a different signature or serial number.
    QCOMPARE(TestFiles::read(crt), certificate);
    QCOMPARE(TestFiles::read(key), privateKey);
    QCOMPARE(TestFiles::mode(key), mode0600);
}

// `change` says what happens to the files between the two calls, and `aliases` what the second
// call asks for. The first call always asks for blog.test alone, so a row with an empty change
// differs only in its names.
void TstCertificateauthority::outdatedCertificateIsReissued_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("aliases");

    QTest::newRow("expires within 30 days") << u"expiring"_s << QStringList();
    QTest::newRow("alias added") << QString() << QStringList {u"new.blog.test"_s};
    // The name blog.test does not cover *.blog.test, so the wildcard needs a new certificate like
    // any other new name.
    QTest::newRow("wildcard added") << QString() << QStringList {u"*.blog.test"_s};
    QTest::newRow("root regenerated") << u"root"_s << QStringList();
    QTest::newRow("key lost") << u"key"_s << QStringList();
}

void TstCertificateauthority::outdatedCertificateIsReissued()
{
    QFETCH(QString, change);
    QFETCH(QStringList, aliases);
    REQUIRE_PROGRAM(openssl);

    manager().generateSiteCertificate(u"blog.test"_s, {});
    const QString ssl = manager().sslDirectory();
    const QString crt = manager().certificatePath(u"blog.test"_s);
    // Kept to tell at the end whether the root was made anew.
    const QByteArray rootKey = TestFiles::read(manager().rootKeyPath());

    if (change == u"expiring") {
        // Signs the site's own request again with the same root and extension file, but for 2
        // days. Key, names and chain still fit, so the short time left is the only reason to issue
        // a new one.
        const ChildRun shortLived
            = runChild(openssl,
                       {u"x509"_s, u"-req"_s, u"-in"_s, ssl + u"/blog.test.csr"_s, u"-CA"_s,
                        manager().rootCertificatePath(), u"-CAkey"_s, manager().rootKeyPath(),
                        u"-CAcreateserial"_s, u"-out"_s, crt, u"-days"_s, u"2"_s, u"-sha256"_s,
                        u"-extfile"_s, ssl + u"/blog.test.ext"_s});
        QVERIFY2(shortLived.succeeded(), shortLived.stdErr.constData());
    } else if (change == u"root") {
        // One root file gone means a new root, under which the old certificate no longer chains.
        QVERIFY(QFile::remove(manager().rootCertificatePath()));
    } else if (change == u"key") {
        QVERIFY(QFile::remove(manager().keyPath(u"blog.test"_s)));
    }
    // Read after the change, because the expiring row has just replaced the certificate. Read
    // earlier, the last comparison would succeed even if the manager did nothing.
    const QByteArray before = TestFiles::read(crt);

    manager().generateSiteCertificate(u"blog.test"_s, aliases);

    QVERIFY(TestFiles::read(crt) != before);
    QVERIFY(verifies(manager().rootCertificatePath(), crt));
    const QSslCertificate site = QSslCertificate::fromPath(crt).value(0);
    // The full term shows that the 2-day certificate of the expiring row is gone.
    QCOMPARE(site.effectiveDate().daysTo(site.expiryDate()), 825);
    const QStringList names = dnsNames(crt);
    QVERIFY(names.contains(u"blog.test"_s));
    for (const QString &alias : std::as_const(aliases))
        QVERIFY2(names.contains(alias), qPrintable(alias));
    QCOMPARE(TestFiles::mode(manager().keyPath(u"blog.test"_s)), mode0600);
    // Checks both directions: the root key changes in the root row and stays the same in the
    // others. A new root would break the trust already given to the old one.
    QCOMPARE(TestFiles::read(manager().rootKeyPath()) != rootKey, change == u"root");
}

// The domain becomes part of file names, and the names go into a certificate subject and an
// openssl extension file. The rows hold text that would mean something else in one of those
// places, or that is no valid host name.
void TstCertificateauthority::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("aliases");

    QTest::newRow("path in domain") << u"../../etc/passwd"_s << QStringList();
    // In openssl's one-line subject form a slash starts the next field, so this name would add an
    // organization of its own.
    QTest::newRow("slash in domain") << u"blog.test/O=Evil"_s << QStringList();
    QTest::newRow("empty domain") << QString() << QStringList();
    QTest::newRow("wildcard domain") << u"*.blog.test"_s << QStringList();
    // A regular expression that ends in $ also matches before a final line break, so the check has
    // to cover the whole string.
    QTest::newRow("line break in domain") << u"blog.test\n"_s << QStringList();
    QTest::newRow("non-ASCII domain") << u"café.test"_s << QStringList();
    QTest::newRow("empty label") << u"blog..test"_s << QStringList();
    QTest::newRow("hyphen at label end") << u"blog-.test"_s << QStringList();
    // A DNS label has at most 63 characters; this one has 64.
    QTest::newRow("label too long") << QString(64, u'a') + u".test"_s << QStringList();
    // Written out unchecked, the part after the line break would become a line of its own in the
    // extension file and put a foreign name in the certificate.
    QTest::newRow("extension injection in alias")
        << u"blog.test"_s << QStringList {u"a.test\nDNS.9 = www.bank.com"_s};
    QTest::newRow("blank in alias") << u"blog.test"_s << QStringList {u"a b.test"_s};
    // A wildcard is accepted as the whole first label of an alias, as in *.blog.test; this row and
    // the next two put it elsewhere, twice, or with nothing behind it.
    QTest::newRow("inner wildcard") << u"blog.test"_s << QStringList {u"a.*.test"_s};
    QTest::newRow("double wildcard") << u"blog.test"_s << QStringList {u"*.*.test"_s};
    QTest::newRow("bare wildcard") << u"blog.test"_s << QStringList {u"*."_s};
}

// Needs no openssl, because the names have to be refused before a program is started.
void TstCertificateauthority::unsafeNamesAreRefused()
{
    QFETCH(QString, domain);
    QFETCH(QStringList, aliases);

    try {
        manager().generateSiteCertificate(domain, aliases);
        QFAIL("the names were accepted");
    } catch (const CertificateAuthorityError &error) {
        QCOMPARE(error.code(), int(CertificateAuthorityError::InvalidName));
        QCOMPARE(CertificateAuthorityError::errorDomain(), u"CalvoraCA"_s);
    }
    // Refused before anything is written.
    QVERIFY(!QFileInfo::exists(manager().sslDirectory()));
}

// `blocked` is the file in the certificate folder that is made unusable, `code` the expected error
// code and `prefix` the start of its message. The root row has no prefix, so there the message
// only has to be non-empty.
void TstCertificateauthority::opensslFailuresCarryTheirCode_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("prefix");

    // A folder where openssl must write a file makes the step fail with openssl's own message.
    QTest::newRow("root") << u"CalvoraRootCA.pem"_s << 1 << QString();
    QTest::newRow("key") << u"blog.test.key"_s << 3 << u"Failed to generate private key: "_s;
    QTest::newRow("request") << u"blog.test.csr"_s << 4 << u"Failed to generate CSR: "_s;
    // Here the blocked file is one that openssl reads. The site's key and request are made without
    // the root's key, so signing is the first step to fail.
    QTest::newRow("signing") << u"CalvoraRootCA.key"_s << 5 << u"Failed to sign certificate: "_s;
}

void TstCertificateauthority::opensslFailuresCarryTheirCode()
{
    QFETCH(QString, blocked);
    QFETCH(int, code);
    QFETCH(QString, prefix);
    REQUIRE_PROGRAM(openssl);

    const QString ssl = manager().sslDirectory();
    // The root row blocks the file before a root exists. The others make the root first, so that
    // the failure falls in the site's own steps.
    if (code == 1) {
        QVERIFY(QDir().mkpath(ssl + u'/' + blocked));
    } else {
        manager().createRootCA();
        // Overwrites the root's key with text and leaves the file in place, so the root still
        // counts as present and is not made again.
        if (code == 5)
            QVERIFY(TestFiles::write(ssl + u'/' + blocked, "not a key"));
        else
            QVERIFY(QDir().mkpath(ssl + u'/' + blocked));
    }

    try {
        manager().generateSiteCertificate(u"blog.test"_s, {});
        QFAIL("no error");
    } catch (const CertificateAuthorityError &error) {
        QCOMPARE(error.code(), code);
        QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
        // With the prefix alone the user would not learn the cause, so something has to follow it.
        QVERIFY2(error.message().size() > prefix.size(), "openssl's message is missing");
    }
    // A failed run must not leave a certificate that a later call or the web server could take for
    // a finished one.
    QVERIFY(!QFileInfo::exists(manager().certificatePath(u"blog.test"_s)));
}

// Serves the certificate with openssl's test server and fetches the page with curl, so chain and
// host name are checked by a client that knows nothing of the manager.
void TstCertificateauthority::browserStyleClientAcceptsTheSite()
{
    REQUIRE_PROGRAM(openssl);
    REQUIRE_PROGRAM(curl);
    manager().generateSiteCertificate(u"blog.test"_s, {u"*.blog.test"_s});

    const quint16 port = TestPorts::freePort();
    QVERIFY(port != 0);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(openssl,
                 {u"s_server"_s, u"-cert"_s, manager().certificatePath(u"blog.test"_s), u"-key"_s,
                  manager().keyPath(u"blog.test"_s), u"-accept"_s, u"127.0.0.1:%1"_s.arg(port),
                  u"-www"_s, u"-quiet"_s});
    QVERIFY(server.waitForStarted());
    // Also runs when a check below returns early. It is declared after the server, so it stops the
    // process before the QProcess object is destroyed.
    auto stopServer = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished();
    });
    // A started process does not listen at once, so the port is tried until it answers or 10
    // seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(port), 10000);

    const auto fetch = [&](const QString &host, bool withRoot) {
        QStringList arguments {u"--silent"_s,   u"--show-error"_s,
                               u"--noproxy"_s,  u"*"_s,
                               u"--max-time"_s, u"20"_s,
                               u"--resolve"_s,  u"%1:%2:127.0.0.1"_s.arg(host).arg(port)};
        if (withRoot)
            arguments << u"--cacert"_s << manager().rootCertificatePath();
        arguments << u"https://%1:%2/"_s.arg(host).arg(port);
        return runChild(curl, arguments);
    };
    // The first name is in the certificate as it stands, the second only through *.blog.test.
    for (const QString &host : {u"blog.test"_s, u"www.blog.test"_s}) {
        const ChildRun trustedRun = fetch(host, true);
        QVERIFY2(trustedRun.succeeded(), trustedRun.stdErr.constData());
        // Without the root the client has nothing to chain the certificate to.
        const ChildRun untrustedRun = fetch(host, false);
        // curl's status for a certificate it cannot verify. Asking for just this one keeps a dead
        // server or a timeout from passing as a refusal.
        QCOMPARE(untrustedRun.exitCode, 60);
    }
    // A name outside the certificate is refused even with the root.
    QVERIFY(!fetch(u"other.test"_s, true).succeeded());
}

// `form` says how the root file or the store is changed, `inStore` whether the bundle gets the
// root. The rows with an unusable root file still put a good copy in the store, so their false
// result comes from the root file alone.
void TstCertificateauthority::trustCheckReadsTheRootInAnyForm_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("inStore");
    QTest::addColumn<bool>("expected");

    QTest::newRow("PEM, not in the store") << u"pem"_s << false << false;
    QTest::newRow("PEM in the bundle") << u"pem"_s << true << true;
    QTest::newRow("PEM in a hashed folder") << u"folder"_s << true << true;
    QTest::newRow("DER in the bundle") << u"der"_s << true << true;
    QTest::newRow("PEM with trailing blank lines") << u"blank-lines"_s << true << true;
    QTest::newRow("empty files") << u"empty"_s << true << false;
    QTest::newRow("garbage") << u"garbage"_s << true << false;
    QTest::newRow("bytes that are not text") << u"binary"_s << true << false;
    QTest::newRow("no root at all") << u"missing"_s << true << false;
}

void TstCertificateauthority::trustCheckReadsTheRootInAnyForm()
{
    QFETCH(QString, form);
    QFETCH(bool, inStore);
    QFETCH(bool, expected);
    REQUIRE_PROGRAM(openssl);

    manager().createRootCA();
    const QString rootPath = manager().rootCertificatePath();
    // Read before the file is rewritten below: the store gets this PEM text, so in the DER row the
    // two sides hold the same certificate in different encodings.
    const QByteArray pem = TestFiles::read(rootPath);
    if (inStore)
        QVERIFY(TestFiles::write(m_environment.systemStorePath, pem));

    if (form == u"folder") {
        const QString folder = m_trustDir->filePath(u"certs"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + u"/calvora.pem"_s, pem));
        // Adds the links named after subject hashes by which OpenSSL finds a certificate in a
        // folder.
        QVERIFY(runChild(openssl, {u"rehash"_s, folder}).succeeded());
        // The manager is built again below so that it checks the folder and not the bundle.
        m_environment.systemStorePath = folder;
        m_manager
            = std::make_unique<CertificateAuthorityManager>(m_support->store(), m_environment);
    } else if (form == u"der") {
        const ChildRun der
            = runChild(openssl, {u"x509"_s, u"-in"_s, rootPath, u"-outform"_s, u"DER"_s});
        QVERIFY(der.succeeded());
        QVERIFY(TestFiles::write(rootPath, der.stdOut));
    } else if (form == u"blank-lines") {
        QVERIFY(TestFiles::write(rootPath, pem + "\n\n  \r\n\n"));
    } else if (form == u"empty") {
        QVERIFY(TestFiles::write(rootPath, {}));
        QVERIFY(TestFiles::write(manager().rootKeyPath(), {}));
        // Presence is judged by the files and not by their content: two empty files still count as
        // a root, and the trust check has to cope with that.
        QVERIFY(manager().rootCAExists());
    } else if (form == u"garbage") {
        // Has the opening line of a certificate but neither valid base64 nor a closing line.
        QVERIFY(TestFiles::write(rootPath, "-----BEGIN CERTIFICATE-----\nnot base64 !\n"));
    } else if (form == u"binary") {
        // The length is given because the third byte is zero, where a plain C string would end.
        QVERIFY(TestFiles::write(rootPath, QByteArray("\xff\xfe\x00\x80\xc3", 5)));
    } else if (form == u"missing") {
        QVERIFY(QFile::remove(rootPath));
        QVERIFY(!manager().rootCAExists());
    }

    QCOMPARE(trusted(), expected);
    // Reading the file does not depend on trust: the PEM row outside the store expects a
    // certificate here and still expects false above.
    QCOMPARE(CertificateAuthorityManager::readCertificateFile(rootPath).has_value(),
             form == u"pem" || form == u"folder" || form == u"der" || form == u"blank-lines");
}

void TstCertificateauthority::trustAddsTheRootToSystemAndBrowserStores()
{
    REQUIRE_PROGRAM(openssl);
    REQUIRE_PROGRAM(certutil);
    // A Firefox profile that already has its database gets the root too.
    const QString profile = m_environment.nssHome + u"/.mozilla/firefox/abcd.default-release"_s;
    QVERIFY(QDir().mkpath(profile));
    // Makes an empty database in the profile, with an empty password so that certutil does not
    // prompt for one.
    QVERIFY(runChild(certutil, {u"-N"_s, u"-d"_s, u"sql:"_s + profile, u"--empty-password"_s})
                .succeeded());
    // A profile folder without a database is left alone.
    const QString emptyProfile = m_environment.nssHome + u"/.mozilla/firefox/unused"_s;
    QVERIFY(QDir().mkpath(emptyProfile));
    // Set before the manager is built again, so that it works with the real program.
    m_environment.certutilPath = certutil;
    m_manager = std::make_unique<CertificateAuthorityManager>(m_support->store(), m_environment);
    QVERIFY(!trusted());

    // No root exists yet; trusting has to make one first.
    const std::optional<CertificateAuthorityError> error = trust();
    QVERIFY2(!error, error ? qPrintable(error->message()) : "");

    QVERIFY(manager().rootCAExists());
    QVERIFY(trusted());
    const QString userDatabase = m_environment.nssHome + u"/.pki/nssdb"_s;
    // The test did not create this folder, so its mode is the one the manager gave it.
    QCOMPARE(TestFiles::mode(userDatabase), mode0700);
    for (const QString &database : {userDatabase, profile}) {
        const ChildRun listed = runChild(certutil, {u"-L"_s, u"-d"_s, u"sql:"_s + database});
        QVERIFY(listed.succeeded());
        QVERIFY2(listed.stdOut.contains("Calvora Root CA"), listed.stdOut.constData());
        // certutil lists the trust for web sites, mail and code signing between commas. C in the
        // first place alone makes the root an authority for web sites and nothing more.
        QVERIFY(listed.stdOut.contains("C,,"));
    }
    // cert9.db is the file of an NSS sql: database, so without it the manager has created none in
    // this profile.
    QVERIFY(!QFileInfo::exists(emptyProfile + u"/cert9.db"_s));

    // Trusting again is harmless.
    QVERIFY(!trust());
}

// Firefox trusts its profile's own database alone, and where the profiles are depends on how
// it is packaged. @HOME@, @CONFIG@ (the user's configuration folder, set apart from the home)
// and @ELSEWHERE@ (a folder outside both) stand for the temporary folders.
void TstCertificateauthority::everyFirefoxProfileTrustsTheRoot_data()
{
    QTest::addColumn<QString>("root"); // the folder of profiles.ini
    QTest::addColumn<QString>("profile"); // relative to the root, or absolute
    QTest::addColumn<QString>("profilesIni");
    QTest::addColumn<QString>("installsIni");
    const QString debianRoot = u"@HOME@/.config/mozilla/firefox"_s;
    QTest::newRow("older folder")
        << u"@HOME@/.mozilla/firefox"_s << u"abcd.default-release"_s
        << u"[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\n"_s
        << QString();
    // Both files name the same profile; it must be handled without an error.
    QTest::newRow("Debian's ESR, XDG folder in the home")
        << debianRoot << u"k3x9.default-esr"_s
        << u"[Install3B6073811A6ABF12]\nDefault=k3x9.default-esr\nLocked=1\n\n[Profile0]\n"
           "Name=default-esr\nIsRelative=1\nPath=k3x9.default-esr\nDefault=1\n\n[General]\n"
           "StartWithLastProfile=1\nVersion=2\n"_s
        << u"[3B6073811A6ABF12]\nDefault=k3x9.default-esr\nLocked=1\n"_s;
    QTest::newRow("XDG folder where XDG_CONFIG_HOME says")
        << u"@CONFIG@/mozilla/firefox"_s << u"q1.default"_s
        << u"[Profile0]\nName=default\nIsRelative=1\nPath=q1.default\n"_s << QString();
    // Neither ini file is written in this row and the two flatpak rows, so the profile has to be
    // found by looking through the folder.
    QTest::newRow("snap") << u"@HOME@/snap/firefox/common/.mozilla/firefox"_s
                          << u"s7.default"_s << QString() << QString();
    QTest::newRow("flatpak") << u"@HOME@/.var/app/org.mozilla.firefox/.mozilla/firefox"_s
                             << u"f2.default-release"_s << QString() << QString();
    QTest::newRow("flatpak, XDG layout")
        << u"@HOME@/.var/app/org.mozilla.firefox/config/mozilla/firefox"_s
        << u"f3.default-release"_s << QString() << QString();
    // Combines Windows line ends, a blank in the path and a folder outside the root. A carriage
    // return left on the path would point to a folder that doesn't exist.
    QTest::newRow("profile kept elsewhere, absolute path")
        << debianRoot << u"@ELSEWHERE@/work profile"_s
        << u"[Profile0]\r\nName=work\r\nIsRelative=0\r\nPath=@ELSEWHERE@/work profile\r\n"_s
        << QString();
    // Only installs.ini names this profile, and it lies one level deeper than a look at the root's
    // direct children would reach.
    QTest::newRow("installation's default in a sub-folder")
        << debianRoot << u"Profiles/inst.default"_s << QString()
        << u"[4F96D1932A9F858E]\nDefault=Profiles/inst.default\n"_s;
}

void TstCertificateauthority::everyFirefoxProfileTrustsTheRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, profile);
    QFETCH(QString, profilesIni);
    QFETCH(QString, installsIni);
    REQUIRE_PROGRAM(openssl);
    REQUIRE_PROGRAM(certutil);
    // Set apart from the home, so that the row for XDG_CONFIG_HOME passes only if the manager
    // looks there too.
    m_environment.configHome = m_trustDir->filePath(u"config"_s);
    m_environment.certutilPath = certutil;
    // Takes its text by value, because replace() changes the string in place and the rows' data
    // should stay as fetched.
    const auto placed = [&](QString text) {
        return text.replace(u"@HOME@"_s, m_environment.nssHome)
            .replace(u"@CONFIG@"_s, m_environment.configHome)
            .replace(u"@ELSEWHERE@"_s, m_trustDir->filePath(u"elsewhere"_s));
    };
    root = placed(root);
    profile = placed(profile);
    // Same rule as in profiles.ini: a relative path counts from the folder of that file, an
    // absolute one stands for itself.
    const QString folder = QDir::isAbsolutePath(profile) ? profile : root + u'/' + profile;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(runChild(certutil, {u"-N"_s, u"-d"_s, u"sql:"_s + folder, u"--empty-password"_s})
                .succeeded());
    if (!profilesIni.isEmpty())
        QVERIFY(TestFiles::write(root + u"/profiles.ini"_s, placed(profilesIni).toUtf8()));
    if (!installsIni.isEmpty())
        QVERIFY(TestFiles::write(root + u"/installs.ini"_s, installsIni.toUtf8()));
    // Built after the profile, its database and the ini files are in place.
    m_manager = std::make_unique<CertificateAuthorityManager>(m_support->store(), m_environment);

    const std::optional<CertificateAuthorityError> error = trust();
    QVERIFY2(!error, error ? qPrintable(error->message()) : "");
    // As Firefox reads it: the root, trusted as an authority for web sites.
    const ChildRun listed = runChild(certutil, {u"-L"_s, u"-d"_s, u"sql:"_s + folder});
    QVERIFY(listed.succeeded());
    // Name and flags have to stand on one line, so the flags of another certificate cannot satisfy
    // the check.
    QVERIFY2(QRegularExpression(u"Calvora Root CA +C,,"_s)
                 .match(QString::fromUtf8(listed.stdOut))
                 .hasMatch(),
             listed.stdOut.constData());
    QVERIFY(trusted());

    // The check looks where the browser looks: a profile that lost the root is not trusted,
    // though the system store and the other databases still are.
    QVERIFY(runChild(certutil,
                     {u"-D"_s, u"-d"_s, u"sql:"_s + folder, u"-n"_s, u"Calvora Root CA"_s})
                .succeeded());
    QVERIFY(!trusted());
    // Trusting again has to repair the profile, even though the system store already holds the
    // root.
    QVERIFY(!trust());
    QVERIFY(trusted());
}

// `helper` picks what installInSystemStore does, and `message` is the text the error must carry.
// Only the first row has a text from the helper; the others expect the manager's own.
void TstCertificateauthority::trustFailuresCarryTheHelpersMessage_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("message");

    const QString fallback = u"The trusted certificate fingerprint could not be verified."_s;
    QTest::newRow("prompt dismissed") << u"refuse"_s << u"Authorization was cancelled."_s;
    QTest::newRow("helper failed without a message") << u"refuse"_s << fallback;
    QTest::newRow("helper succeeded, root still untrusted") << u"no-effect"_s << fallback;
    QTest::newRow("no helper") << u"none"_s << fallback;
}

void TstCertificateauthority::trustFailuresCarryTheHelpersMessage()
{
    QFETCH(QString, helper);
    QFETCH(QString, message);
    REQUIRE_PROGRAM(openssl);

    const QString fallback = u"The trusted certificate fingerprint could not be verified."_s;
    // No program exists at this path, so certutil cannot play a part in the outcome.
    m_environment.certutilPath = m_trustDir->filePath(u"no-certutil"_s);
    if (helper == u"refuse") {
        // The expected message doubles as the one the helper throws. A row that expects the
        // fallback makes the helper throw an empty one.
        const QString thrown = message == fallback ? QString() : message;
        m_environment.installInSystemStore = [thrown](QString pem) {
            return refuse(thrown, pem);
        };
    } else if (helper == u"no-effect") {
        m_environment.installInSystemStore = acceptWithoutEffect;
    } else {
        // Leaves the manager with no function to call, which has to end in the same error as a
        // failed helper and not in a crash.
        m_environment.installInSystemStore = nullptr;
    }
    // Needed because the helper and the certutil path changed after init() built the first
    // manager.
    m_manager = std::make_unique<CertificateAuthorityManager>(m_support->store(), m_environment);

    const std::optional<CertificateAuthorityError> error = trust();
    QVERIFY(error);
    QCOMPARE(error->code(), int(CertificateAuthorityError::TrustFailed));
    QCOMPARE(error->message(), message);
    // The root is made before trust is asked for, and stays.
    QVERIFY(manager().rootCAExists());
    // init() only named this home, so its absence shows that a failed attempt wrote nothing to the
    // browsers' side.
    QVERIFY(!QFileInfo::exists(m_environment.nssHome));
}

// Runs without a display, yet with the core application object that event loops, and so the
// awaited coroutines, rely on.
QTEST_GUILESS_MAIN(TstCertificateauthority)
#include "tst_certificateauthority.moc"
