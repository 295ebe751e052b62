// SPDX-License-Identifier: GPL-3.0-or-later
// A real PHP application nobody here wrote, served by the running stack as a new user serves it:
// the distribution's WordPress unpacked into a folder of the sites folder (without the web server
// its package depends on), secured, on the stack's own MariaDB. Driven as a browser drives it over
// HTTPS: the installer, "Post name" permalinks, a 5 MB upload through the media uploader, a
// password-reset mail in the mail catcher, and Site Health's loopback check, which reaches the
// site again from PHP with a TLS handshake that names no server.
#include "childprocess.h"
#include "services/servicestack.h"
#include "waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int serverStartMs = 90000;
const QString adminPassword = u"Calvora-e2e-7f3!"_s;

// The packages the set-up fetches into the checkout's cache (scripts/install-deps.sh).
QString cachedPackage(const QString &name)
{
    const QDir cache(TestFiles::sourcePath(u"../.cache/debian-packages"_s));
    const QStringList found = cache.entryList({name + u"_*_all.deb"_s}, QDir::Files, QDir::Name);
    return found.isEmpty() ? QString() : cache.filePath(found.constLast());
}

// Sends WordPress's requests to its own site to the loopback address, the site's name in their
// Host header: the machine's resolver knows no name of the local domain, and the test leaves it
// as it is. A request to an address goes out over TLS without a server name, as PHP sends it.
const QByteArray loopbackPlugin = R"php(<?php
add_filter('pre_http_request', function ($answer, $args, $url) {
    static $rerouting = false;
    $parts = wp_parse_url($url);
    $host = wp_parse_url(home_url(), PHP_URL_HOST);
    if ($rerouting || false !== $answer || ($parts['host'] ?? '') !== $host || !is_array($args['headers'])) {
        return $answer;
    }
    $args['headers']['Host'] = $host . (isset($parts['port']) ? ':' . $parts['port'] : '');
    $args['reject_unsafe_urls'] = false;
    $rerouting = true;
    $answer = wp_remote_request(preg_replace('#^(https?://)[^/:]+#', '${1}127.0.0.1', $url), $args);
    $rerouting = false;
    return $answer;
}, 10, 3);
)php";

// A configuration of the site's own in place of the package's, which reads /etc/wordpress.
QByteArray wordpressConfig(quint16 databasePort)
{
    return "<?php\n"
           "define('DB_NAME', 'wordpress');\n"
           "define('DB_USER', 'root');\n"
           "define('DB_PASSWORD', '');\n"
           "define('DB_HOST', '127.0.0.1:"
        + QByteArray::number(databasePort)
        + "');\n"
          "define('DB_CHARSET', 'utf8mb4');\n"
          "define('DB_COLLATE', '');\n"
          "$table_prefix = 'wp_';\n"
          "define('WP_CONTENT_DIR', __DIR__ . '/wp-content');\n"
          // Nothing of the test may depend on the internet: update checks and news feeds go
          // nowhere, the site's own requests (rerouted to the loopback) go through.
          "define('WP_HTTP_BLOCK_EXTERNAL', true);\n"
          "define('WP_ACCESSIBLE_HOSTS', '127.0.0.1');\n"
          "if (!defined('ABSPATH'))\n"
          "    define('ABSPATH', __DIR__ . '/');\n"
          "require_once ABSPATH . 'wp-settings.php';\n";
}

struct Reply
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
    QString error;

    QString describe() const
    {
        return u"status %1 %2 %3"_s.arg(status).arg(error, QString::fromUtf8(body.left(600)));
    }
};

// A browser of one site over HTTPS, its name resolved to the loopback address, with a cookie
// jar of its own. Each request is a curl run while the event loop turns: the mail catcher the
// site's mail goes to answers in this process.
class Browser
{
public:
    Browser(const QString &host, quint16 port, const QString &rootCertificate,
            const QString &folder)
        : m_origin(u"https://%1:%2"_s.arg(host).arg(port))
        , m_resolve(u"%1:%2:127.0.0.1"_s.arg(host).arg(port))
        , m_rootCertificate(rootCertificate)
        , m_folder(folder)
    { }

    QString url(const QString &path) const { return m_origin + path; }

    Reply get(const QString &path, const QStringList &extra = {})
    {
        return run(extra + QStringList {url(path)});
    }

    Reply post(const QString &path, const QList<std::pair<QString, QString>> &fields)
    {
        QStringList arguments;
        for (const auto &[name, value] : fields)
            arguments << u"--data-urlencode"_s << name + u'=' + value;
        return run(arguments + QStringList {url(path)});
    }

    // multipart/form-data, the fields first and then the file, as the media uploader sends it.
    Reply upload(const QString &path, const QList<std::pair<QString, QString>> &fields,
                 const QString &fileField, const QString &file, const QString &type)
    {
        QStringList arguments;
        for (const auto &[name, value] : fields)
            arguments << u"--form-string"_s << name + u'=' + value;
        arguments << u"-F"_s
                  << u"%1=@%2;filename=%3;type=%4"_s.arg(fileField, file,
                                                         QFileInfo(file).fileName(), type);
        return run(arguments + QStringList {url(path)});
    }

private:
    Reply run(const QStringList &request)
    {
        const QString headers = m_folder + u"/headers"_s;
        const QString body = m_folder + u"/body"_s;
        QFile::remove(headers);
        QFile::remove(body);
        QProcess curl;
        curl.start(u"/usr/bin/curl"_s,
                   QStringList {u"-s"_s, u"-S"_s, u"--max-time"_s, u"120"_s, u"--cacert"_s,
                                m_rootCertificate, u"--resolve"_s, m_resolve, u"-b"_s,
                                m_folder + u"/cookies"_s, u"-c"_s, m_folder + u"/cookies"_s,
                                u"-D"_s, headers, u"-o"_s, body, u"-w"_s, u"%{http_code}"_s}
                       + request);
        Reply reply;
        if (!Waiting::until([&] { return curl.state() == QProcess::NotRunning; }, 150s)) {
            curl.kill();
            curl.waitForFinished();
            reply.error = u"no answer in time"_s;
            return reply;
        }
        reply.status = curl.readAllStandardOutput().trimmed().toInt();
        reply.error = QString::fromUtf8(curl.readAllStandardError().trimmed());
        reply.headers = TestFiles::read(headers);
        reply.body = TestFiles::read(body);
        return reply;
    }

    QString m_origin;
    QString m_resolve;
    QString m_rootCertificate;
    QString m_folder;
};

QString firstMatch(const QByteArray &text, const QString &pattern)
{
    return QRegularExpression(pattern).match(QString::fromUtf8(text)).captured(1);
}

// Ends whatever still runs in the folders when the test ends, however it ends: the database
// server must not outlive its folder.
struct ServersInFolders
{
    QStringList folders;
    ~ServersInFolders() { killProcessesIn(folders); }
};

} // namespace

class TstWordPressSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsThroughItsInstaller();
    void postNamePermalinksReachIndexPhp();
    void mediaUploaderTakesFiveMegabytes();
    void passwordResetMailReachesTheMailbox();
    void loopbackCheckPassesOnTheSecuredSite();
    void cleanupTestCase();

private:
    std::unique_ptr<ServiceStack> m_stack;
    std::unique_ptr<ServersInFolders> m_cleanup;
    std::unique_ptr<Browser> m_browser;
    QString m_folder;
    QString m_host;
    bool m_loggedIn = false;

    bool logIn();
};

void TstWordPressSite::initTestCase()
{
    for (const QString &program :
         {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s, u"/usr/bin/msmtp"_s, u"/usr/bin/curl"_s,
          u"/usr/bin/dpkg-deb"_s, u"/usr/sbin/mariadbd"_s, u"/usr/bin/mariadb-install-db"_s,
          u"/usr/bin/mariadb"_s}) {
        if (!requireProgram(program))
            QFAIL(qPrintable(program + u" is not installed: run scripts/install-deps.sh"_s));
    }
    QStringList packages;
    for (const QString &name : {u"wordpress"_s, u"wordpress-theme-twentytwentythree"_s}) {
        packages << cachedPackage(name);
        if (packages.constLast().isEmpty())
            QFAIL(qPrintable(
                u"the %1 package has not been fetched: run scripts/install-deps.sh"_s.arg(name)));
    }

    m_stack = std::make_unique<ServiceStack>();
    ServiceStack &stack = *m_stack;
    stack.onboardingComplete = true;
    m_cleanup = std::make_unique<ServersInFolders>(ServersInFolders {{stack.app.base()}});

    // The packages' files, as they would be installed, and WordPress's folder moved to the
    // sites folder.
    const QString unpacked = stack.app.path(u"unpacked"_s);
    for (const QString &package : packages) {
        const ChildRun unpack = runChild(u"/usr/bin/dpkg-deb"_s, {u"-x"_s, package, unpacked});
        QVERIFY2(unpack.succeeded(), unpack.stdErr.constData());
    }
    m_folder = stack.sitesDir() + u"/wp"_s;
    QVERIFY(QDir().rename(unpacked + u"/usr/share/wordpress"_s, m_folder));
    QVERIFY(QFile::remove(m_folder + u"/wp-config.php"_s));
    // The package's link to /etc/wordpress/htaccess: nothing of the site may lead out of the
    // temporary folders, where a write through it would change the machine.
    QVERIFY(QFile::remove(m_folder + u"/.htaccess"_s));
    QVERIFY(TestFiles::write(m_folder + u"/wp-content/mu-plugins/loopback.php"_s, loopbackPlugin));

    // The stack looks for programs under its temporary system root: the distribution's server
    // stands there.
    const QString server = stack.root.filePath(u"usr/sbin/mariadbd"_s);
    QVERIFY(QDir().mkpath(QFileInfo(server).path()));
    QVERIFY(QFile::link(u"/usr/sbin/mariadbd"_s, server));
    const quint16 databasePort = TestPorts::freePort();
    QVERIFY(databasePort != 0);
    stack.databases.setPort(DatabaseKind::mariadb, databasePort);
    QVERIFY(TestFiles::write(m_folder + u"/wp-config.php"_s, wordpressConfig(databasePort)));

    stack.start();
    QVERIFY2(stack.startStack(), qPrintable(stack.systemLog().join(u'\n')));
    stack.databases.toggle(DatabaseKind::mariadb);
    const QString mariadb = DatabaseKinds::displayName(DatabaseKind::mariadb);
    QTRY_VERIFY_WITH_TIMEOUT(stack.databases.isRunning(DatabaseKind::mariadb)
                                 || stack.databases.errors().contains(mariadb),
                             serverStartMs);
    QVERIFY2(stack.databases.isRunning(DatabaseKind::mariadb),
             qPrintable(stack.databases.errors().value(mariadb)));
    const ChildRun create = runChild(
        u"/usr/bin/mariadb"_s,
        {u"--host=127.0.0.1"_s, u"--port="_s + QString::number(databasePort), u"--user=root"_s,
         u"-e"_s, u"CREATE DATABASE wordpress CHARACTER SET utf8mb4"_s});
    QVERIFY2(create.succeeded(), create.stdErr.constData());

    std::optional<Site> site;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Site &candidate : stack.sites->sites())
                if (candidate.name == u"wp"_s)
                    site = candidate;
            return site.has_value();
        }(),
        20000);
    bool secured = false;
    QVERIFY(Waiting::succeeds([](SiteManager &sites, Site wp, bool &into) -> QCoro::Task<void> {
        into = co_await sites.setSecure(true, wp);
    }(*stack.sites, *site, secured)));
    QVERIFY2(secured, qPrintable(stack.systemLog().join(u'\n')));

    m_host = u"wp."_s + stack.config().tld.text();
    const quint16 httpsPort = quint16(stack.nginx.httpsListenPort());
    m_browser = std::make_unique<Browser>(
        m_host, httpsPort, stack.certificates.rootCertificatePath(), stack.app.path(u"browser"_s));
    QVERIFY(QDir().mkpath(stack.app.path(u"browser"_s)));
    // The secured block is in place once the installer's page answers over HTTPS.
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->get(u"/wp-admin/install.php"_s).status, 200, 30000);
}

void TstWordPressSite::installsThroughItsInstaller()
{
    const Reply installed = m_browser->post(u"/wp-admin/install.php?step=2"_s,
                                            {{u"weblog_title"_s, u"Calvora Blog"_s},
                                             {u"user_name"_s, u"admin"_s},
                                             {u"admin_password"_s, adminPassword},
                                             {u"admin_password2"_s, adminPassword},
                                             {u"admin_email"_s, u"admin@example.test"_s},
                                             {u"blog_public"_s, u"0"_s},
                                             {u"Submit"_s, u"Install WordPress"_s}});
    QVERIFY2(installed.status == 200 && installed.body.contains("<h1>Success!</h1>"),
             qPrintable(installed.describe()));
    // It took the address it was installed at, the secured one.
    const Reply front = m_browser->get(u"/"_s);
    QCOMPARE(front.status, 200);
    QVERIFY2(front.body.contains(m_browser->url(u"/"_s).toUtf8()), qPrintable(front.describe()));
    QVERIFY(logIn());
}

bool TstWordPressSite::logIn()
{
    // The log-in form sets a test cookie first and refuses a log-in without it.
    if (m_browser->get(u"/wp-login.php"_s).status != 200)
        return false;
    const Reply login = m_browser->post(u"/wp-login.php"_s,
                                        {{u"log"_s, u"admin"_s},
                                         {u"pwd"_s, adminPassword},
                                         {u"wp-submit"_s, u"Log In"_s},
                                         {u"testcookie"_s, u"1"_s}});
    if (login.status != 302 || !login.headers.contains("wp-admin")) {
        qWarning("%s", qPrintable(login.describe()));
        return false;
    }
    m_loggedIn = true;
    return true;
}

void TstWordPressSite::postNamePermalinksReachIndexPhp()
{
    QVERIFY(m_loggedIn);
    const Reply form = m_browser->get(u"/wp-admin/options-permalink.php"_s);
    const QString nonce = firstMatch(form.body, u"name=\"_wpnonce\" value=\"([0-9a-f]+)\""_s);
    QVERIFY2(!nonce.isEmpty(), qPrintable(form.describe()));
    const Reply saved
        = m_browser->post(u"/wp-admin/options-permalink.php"_s,
                          {{u"_wpnonce"_s, nonce},
                           {u"_wp_http_referer"_s, u"/wp-admin/options-permalink.php"_s},
                           {u"selection"_s, u"/%postname%/"_s},
                           {u"permalink_structure"_s, u"/%postname%/"_s},
                           {u"submit"_s, u"Save Changes"_s}});
    QVERIFY2(saved.status == 302, qPrintable(saved.describe()));

    // No file or folder of those names: nginx hands both paths to index.php, and WordPress
    // answers the first post and its own page of a path it does not know.
    const Reply post = m_browser->get(u"/hello-world/"_s);
    QVERIFY2(post.status == 200 && post.body.contains("Welcome to WordPress."),
             qPrintable(post.describe()));
    const Reply unknown = m_browser->get(u"/no-such-page/"_s);
    QCOMPARE(unknown.status, 404);
    QVERIFY2(unknown.body.contains("error404"), qPrintable(unknown.describe()));
}

void TstWordPressSite::mediaUploaderTakesFiveMegabytes()
{
    QVERIFY(m_loggedIn);
    const Reply page = m_browser->get(u"/wp-admin/media-new.php"_s);
    // The uploader's own fields, which the page hands to its script.
    const QString nonce = firstMatch(page.body, u"\"_wpnonce\":\"([0-9a-f]+)\""_s);
    QVERIFY2(!nonce.isEmpty(), qPrintable(page.describe()));

    // Text that is plainly text, so that the file's type matches its name.
    QByteArray content;
    for (int line = 0; content.size() < 5 * 1024 * 1024; ++line)
        content += "Line " + QByteArray::number(line) + " of a five megabyte upload.\n";
    const QString file = m_stack->app.path(u"browser/notes.txt"_s);
    QVERIFY(TestFiles::write(file, content));

    const Reply uploaded = m_browser->upload(u"/wp-admin/async-upload.php"_s,
                                             {{u"name"_s, u"notes.txt"_s},
                                              {u"post_id"_s, u"0"_s},
                                              {u"_wpnonce"_s, nonce},
                                              {u"type"_s, QString()},
                                              {u"tab"_s, QString()},
                                              {u"short"_s, u"1"_s}},
                                             u"async-upload"_s, file, u"text/plain"_s);
    // The new attachment's number, or WordPress's (or nginx's) reason.
    bool isNumber = false;
    QVERIFY2(uploaded.status == 200 && uploaded.body.trimmed().toInt(&isNumber) > 0 && isNumber,
             qPrintable(uploaded.describe()));

    const QString uploads = m_folder + u"/wp-content/uploads"_s;
    const QString month = QDate::currentDate().toString(u"yyyy/MM"_s);
    QString stored = uploads + u'/' + month + u"/notes.txt"_s;
    if (!QFile::exists(stored)) // the month turned during the upload
        stored = uploads + u'/' + QDate::currentDate().addMonths(-1).toString(u"yyyy/MM"_s)
            + u"/notes.txt"_s;
    QCOMPARE(TestFiles::sha256Hex(TestFiles::read(stored)), TestFiles::sha256Hex(content));
}

void TstWordPressSite::passwordResetMailReachesTheMailbox()
{
    Browser visitor(m_host, quint16(m_stack->nginx.httpsListenPort()),
                    m_stack->certificates.rootCertificatePath(), m_stack->app.path(u"visitor"_s));
    QVERIFY(QDir().mkpath(m_stack->app.path(u"visitor"_s)));
    QCOMPARE(visitor.get(u"/wp-login.php?action=lostpassword"_s).status, 200);
    const Reply asked = visitor.post(u"/wp-login.php?action=lostpassword"_s,
                                     {{u"user_login"_s, u"admin"_s},
                                      {u"redirect_to"_s, QString()},
                                      {u"wp-submit"_s, u"Get New Password"_s}});
    QVERIFY2(asked.status == 302 && asked.headers.contains("checkemail=confirm"),
             qPrintable(asked.describe()));

    // Sent by PHP's mail() through the pool's sendmail_path into the catcher.
    std::optional<Email> mail;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Email &email : m_stack->mailStore.emails())
                if (email.subject == u"[Calvora Blog] Password Reset"_s)
                    mail = email;
            return mail.has_value();
        }(),
        20000);
    QCOMPARE(mail->to, QStringList {u"admin@example.test"_s});
    QCOMPARE(mail->from, u"WordPress <wordpress@%1>"_s.arg(m_host));
    const QString body = mail->body.toString();
    QVERIFY2(body.contains(u"Username: admin"_s), qPrintable(body));
    const QString link
        = firstMatch(mail->body.toUtf8(),
                     QRegularExpression::escape(m_browser->url(u"/wp-login.php?"_s)).prepend(u'(')
                         + u"action=rp&key=[A-Za-z0-9]+&login=admin[^\\s]*)"_s);
    QVERIFY2(!link.isEmpty(), qPrintable(body));

    // The link works: it leads to the form for a new password.
    const QString path = QUrl(link).path() + u'?' + QUrl(link).query(QUrl::FullyEncoded);
    const Reply reset = visitor.get(path, {u"-L"_s});
    QVERIFY2(reset.status == 200 && reset.body.contains("id=\"resetpassform\""),
             qPrintable(reset.describe()));
}

void TstWordPressSite::loopbackCheckPassesOnTheSecuredSite()
{
    QVERIFY(m_loggedIn);
    // The REST API's nonce, as the Site Health screen's script is given it.
    const Reply nonce = m_browser->get(u"/wp-admin/admin-ajax.php?action=rest-nonce"_s);
    QVERIFY2(nonce.status == 200 && !nonce.body.trimmed().isEmpty(), qPrintable(nonce.describe()));
    const Reply check
        = m_browser->get(u"/wp-json/wp-site-health/v1/tests/loopback-requests"_s,
                         {u"-H"_s, u"X-WP-Nonce: "_s + QString::fromUtf8(nonce.body.trimmed())});
    QVERIFY2(check.status == 200, qPrintable(check.describe()));
    const QJsonObject result = QJsonDocument::fromJson(check.body).object();
    QVERIFY2(result.value(u"status"_s).toString() == u"good"_s, qPrintable(check.describe()));
}

void TstWordPressSite::cleanupTestCase()
{
    m_browser.reset();
    if (m_stack && m_stack->manager) {
        m_stack->manager->stopAll();
        // The database server ends after its port closes, still writing to its folder.
        QTRY_VERIFY_WITH_TIMEOUT(processesIn(m_cleanup->folders).isEmpty(), 30000);
    }
    m_stack.reset();
    m_cleanup.reset();
}

QTEST_GUILESS_MAIN(TstWordPressSite)
#include "tst_wordpresssite.moc"
