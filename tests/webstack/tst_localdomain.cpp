// SPDX-License-Identifier: GPL-3.0-or-later
// The local domain without the system's resolver: where the application's own requests to a
// site connect, and whether the system can resolve the domain at all (read from a temporary
// system root).
#include "testenvironment.h"

#include "core/appconfig.h"
#include "webstack/loopbackroute.h"
#include "webstack/resolversupport.h"

#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks with tables of inputs how a site's address is turned into a connection to the loopback
// interface, and how the state of the system's resolver is recognised and explained. The routing
// tests hand a URL and a configuration to LoopbackRoute and compare the target, the curl options,
// the Host header and the rewritten request. The resolver tests build a small file tree in a
// temporary folder and let ResolverSupport read it as the system root. No server or resolver has
// to run, and the tests share no state.
Q_DECLARE_METATYPE(ResolverSupport::Kind)

namespace {

// Builds a configuration from the two public ports and the domain, leaving the other settings at
// their defaults. The domain must be one that LocalDomain::parse accepts.
AppConfig ports(qint64 http, qint64 https, const QString &tld = u"test"_s)
{
    AppConfig config;
    config.tld = LocalDomain::parse(tld).value();
    config.nginxPort = http;
    config.nginxSslPort = https;
    return config;
}

} // namespace

class TstLocalDomain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void route_data();
    void route();
    void hostHeader_data();
    void hostHeader();
    void requestKeepsTheNameAndGoesToTheTarget();
    void detect_data();
    void detect();
    void problemTexts();
};

// The rows fix the port rule: low configured ports are reached 8000 higher, so 80 becomes 8080,
// 443 becomes 8443 and 81 becomes 8081, while 9443 stays as it is. Rows with an empty host expect
// no route, and then no curl options either.
void TstLocalDomain::route_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<AppConfig>("config");
    QTest::addColumn<bool>("loopbackIsNginx");
    QTest::addColumn<QString>("host"); // empty: no route
    QTest::addColumn<int>("port");
    // The form is name:port:address:port, first what the URL asks for and then where curl connects
    // instead.
    QTest::addColumn<QString>("connectTo"); // curl's --connect-to

    const AppConfig standard = ports(80, 443);
    QTest::newRow("site on port 80 without the redirect")
        << u"http://blog.test/x?y=1"_s << standard << false << u"127.0.0.1"_s << 8080
        << u"blog.test:80:127.0.0.1:8080"_s;
    QTest::newRow("secured site on 443")
        << u"https://shop.test/"_s << standard << false << u"127.0.0.1"_s << 8443
        << u"shop.test:443:127.0.0.1:8443"_s;
    QTest::newRow("alias, upper case")
        << u"http://API.Blog.TEST/"_s << standard << false << u"127.0.0.1"_s << 8080
        << u"api.blog.test:80:127.0.0.1:8080"_s;
    // A port that is already the listening one must not be moved a second time, which would give
    // 16080.
    QTest::newRow("the listen port named directly")
        << u"http://blog.test:8080/"_s << standard << false << u"127.0.0.1"_s << 8080
        << u"blog.test:8080:127.0.0.1:8080"_s;
    // This port is neither of the configured ones, so the name still goes to the loopback address
    // but the port is kept.
    QTest::newRow("another port of a local name")
        << u"http://blog.test:5173/"_s << standard << false << u"127.0.0.1"_s << 5173
        << u"blog.test:5173:127.0.0.1:5173"_s;
    QTest::newRow("high configured ports are served as they are")
        << u"https://blog.test:9443/"_s << ports(9080, 9443) << false << u"127.0.0.1"_s << 9443
        << u"blog.test:9443:127.0.0.1:9443"_s;
    QTest::newRow("low configured port")
        << u"http://blog.test:81/"_s << ports(81, 444) << false << u"127.0.0.1"_s << 8081
        << u"blog.test:81:127.0.0.1:8081"_s;
    QTest::newRow("another local domain")
        << u"http://blog.calvora/"_s << ports(80, 443, u"calvora"_s) << false << u"127.0.0.1"_s
        << 8080 << u"blog.calvora:80:127.0.0.1:8080"_s;
    // The same URL has a route under the standard configuration. Only the configured domain
    // counts, not test in general.
    QTest::newRow("outside the configured domain")
        << u"http://blog.test/"_s << ports(80, 443, u"calvora"_s) << false << QString() << 0
        << QString();
    // The dot belongs to the comparison. A check for the letters alone would take blogtest for a
    // local site.
    QTest::newRow("a name that only ends in the domain's letters")
        << u"http://blogtest/"_s << standard << false << QString() << 0 << QString();
    QTest::newRow("outside name") << u"https://example.com/"_s << standard << false << QString()
                                  << 0 << QString();
    QTest::newRow("other scheme") << u"ftp://blog.test/"_s << standard << false << QString() << 0
                                  << QString();
    QTest::newRow("localhost as given")
        << u"http://localhost/"_s << standard << false << QString() << 0 << QString();
    // The same URL as in the row above; only the flag differs, and it decides whether a loopback
    // host is sent on to nginx's port.
    QTest::newRow("localhost as nginx's")
        << u"http://localhost/"_s << standard << true << u"localhost"_s << 8080
        << u"localhost:80:localhost:8080"_s;
    // The target holds the bare address, but curl's option needs brackets so that the colons of
    // the address are not read as separators.
    QTest::newRow("IPv6 loopback as nginx's")
        << u"https://[::1]/"_s << standard << true << u"::1"_s << 8443 << u"[::1]:443:[::1]:8443"_s;
    // Port 3000 is not one of nginx's, so the request goes to whatever listens there, even with
    // the flag set.
    QTest::newRow("loopback on a port of its own")
        << u"http://127.0.0.1:3000/"_s << standard << true << QString() << 0 << QString();
}

void TstLocalDomain::route()
{
    QFETCH(QString, url);
    QFETCH(AppConfig, config);
    QFETCH(bool, loopbackIsNginx);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, connectTo);
    const auto loopback
        = loopbackIsNginx ? LoopbackRoute::Loopback::nginx : LoopbackRoute::Loopback::asGiven;
    const std::optional<LoopbackRoute::Target> target
        = LoopbackRoute::target(QUrl(url), config, loopback);
    // An empty host in the row means that no target may be returned, so this comparison comes
    // before the target is read.
    QCOMPARE(target.has_value(), !host.isEmpty());
    if (target)
        QCOMPARE(*target, (LoopbackRoute::Target {host, quint16(port)}));
    // With a route, curl is also told to use no proxy for any host, since a proxy would make the
    // connection in its place. Without a route the list is empty.
    const QStringList curl = connectTo.isEmpty()
        ? QStringList()
        : QStringList {u"--connect-to"_s, connectTo, u"--noproxy"_s, u"*"_s};
    QCOMPARE(LoopbackRoute::curlOptions(QUrl(url), config, loopback), curl);
}

void TstLocalDomain::hostHeader_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("standard port left out") << u"http://blog.test/x"_s << QByteArray("blog.test");
    QTest::newRow("standard port written out")
        << u"https://blog.test:443/"_s << QByteArray("blog.test");
    QTest::newRow("other port") << u"http://blog.test:81/"_s << QByteArray("blog.test:81");
    // Whether a port is left out depends on the scheme: 80 is dropped for http but kept for https.
    QTest::newRow("80 is no standard for HTTPS")
        << u"https://blog.test:80/"_s << QByteArray("blog.test:80");
    QTest::newRow("IPv6") << u"http://[::1]:8080/"_s << QByteArray("[::1]:8080");
}

void TstLocalDomain::hostHeader()
{
    QFETCH(QString, url);
    // QTEST fetches the expected value from the named column itself, so there is no QFETCH for it.
    QTEST(LoopbackRoute::hostHeader(QUrl(url)), "header");
}

// The request must connect to the loopback address while nginx and the certificate check still see
// the site's name.
void TstLocalDomain::requestKeepsTheNameAndGoesToTheTarget()
{
    const AppConfig config = ports(80, 443);
    QNetworkRequest secure(QUrl(u"https://shop.test/path?q=%20x"_s));
    // Set before apply() to show that headers already on the request survive.
    secure.setRawHeader("Accept", "text/plain");
    LoopbackRoute::apply(secure, config);
    QCOMPARE(secure.url(), QUrl(u"https://127.0.0.1:8443/path?q=%20x"_s));
    QCOMPARE(secure.rawHeader("Host"), QByteArray("shop.test"));
    QCOMPARE(secure.rawHeader("Accept"), QByteArray("text/plain"));
    QCOMPARE(secure.peerVerifyName(), u"shop.test"_s);
    // HTTP/2 names the host in its :authority field rather than in the Host header that carries
    // the site's name here.
    QCOMPARE(secure.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);

    QNetworkRequest plain(QUrl(u"http://blog.test:81/"_s));
    LoopbackRoute::apply(plain, ports(81, 444));
    QCOMPARE(plain.url(), QUrl(u"http://127.0.0.1:8081/"_s));
    // The header keeps the public port 81 although the connection goes to 8081. Without TLS no
    // name is set for a certificate check.
    QCOMPARE(plain.rawHeader("Host"), QByteArray("blog.test:81"));
    QCOMPARE(plain.peerVerifyName(), QString());

    // Without a route nothing changes.
    const QUrl outside(u"https://example.com/"_s);
    QNetworkRequest other(outside);
    LoopbackRoute::apply(other, config);
    QCOMPARE(other.url(), outside);
    QVERIFY(!other.hasRawHeader("Host"));
    QCOMPARE(other.peerVerifyName(), QString());
}

void TstLocalDomain::detect_data()
{
    // Relative path, then its text; a path ending in "/" is a folder.
    QTest::addColumn<QStringList>("files");
    // The enum can be a column type because it is declared as a metatype at the top.
    QTest::addColumn<ResolverSupport::Kind>("kind");
    QTest::addColumn<QString>("installCommand");
    using Kind = ResolverSupport::Kind;
    // The presence of this folder stands for a running systemd-resolved.
    const QString running = u"run/systemd/resolve/"_s;
    const QString stub = u"nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n"_s;
    const QString plainDns = u"# from the router\nnameserver 192.168.1.1\n"_s;

    QTest::newRow("stock Debian without either")
        << QStringList {u"etc/resolv.conf"_s, plainDns} << Kind::missing << QString();
    // An empty file is enough here, as the package manager is recognised by its path.
    QTest::newRow("apt names the package")
        << QStringList {u"usr/bin/apt-get"_s, QString()} << Kind::missing
        << u"sudo apt install systemd-resolved"_s;
    QTest::newRow("dnf names the package")
        << QStringList {u"usr/bin/dnf"_s, QString()} << Kind::missing
        << u"sudo dnf install systemd-resolved"_s;
    // apt-get is present, yet no install command is expected: the service is installed already and
    // needs starting, not installing.
    QTest::newRow("resolved installed, not started")
        << QStringList {u"usr/lib/systemd/systemd-resolved"_s, QString(), u"usr/bin/apt-get"_s,
                        QString()}
        << Kind::resolvedStopped << QString();
    QTest::newRow("resolved through its stub")
        << QStringList {running, QString(), u"etc/resolv.conf"_s, stub} << Kind::systemdResolved
        << QString();
    // resolv.conf names another server, but the resolve entry on the hosts line still leads
    // lookups to systemd-resolved.
    QTest::newRow("resolved through NSS")
        << QStringList {running,
                        QString(),
                        u"etc/resolv.conf"_s,
                        plainDns,
                        u"etc/nsswitch.conf"_s,
                        u"passwd: files\nhosts:  files resolve [!UNAVAIL=return] dns\n"_s}
        << Kind::systemdResolved << QString();
    // Here neither way leads to systemd-resolved. The commented hosts line mentions resolve and
    // must not be counted.
    QTest::newRow("resolved running but bypassed")
        << QStringList {running,
                        QString(),
                        u"etc/resolv.conf"_s,
                        plainDns,
                        u"etc/nsswitch.conf"_s,
                        u"# hosts: files resolve\nhosts: files mdns4_minimal dns\n"_s}
        << Kind::resolvedBypassed << QString();
    QTest::newRow("NetworkManager's dnsmasq")
        << QStringList {u"etc/NetworkManager/conf.d/dns.conf"_s, u"[main]\ndns=dnsmasq\n"_s}
        << Kind::networkManagerDnsmasq << QString();
    QTest::newRow("NetworkManager's dnsmasq switched off")
        << QStringList {u"etc/NetworkManager/NetworkManager.conf"_s, u"[main]\n#dns=dnsmasq\n"_s}
        << Kind::missing << QString();
    // Both services look active, and systemd-resolved is the one reported. The blanks around the
    // equals sign vary how the setting is written.
    QTest::newRow("resolved wins, as in the root helper")
        << QStringList {running,
                        QString(),
                        u"etc/resolv.conf"_s,
                        stub,
                        u"etc/NetworkManager/NetworkManager.conf"_s,
                        u"[main]\ndns = dnsmasq\n"_s}
        << Kind::systemdResolved << QString();
}

void TstLocalDomain::detect()
{
    QFETCH(QStringList, files);
    QFETCH(ResolverSupport::Kind, kind);
    QFETCH(QString, installCommand);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Walks the list in pairs, so a folder entry needs a text as well, which is then ignored.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
        const QString path = root.filePath(files[i]);
        if (files[i].endsWith(u'/'))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(TestFiles::write(path, files[i + 1].toUtf8()));
    }
    // The trailing slash is part of the root that is passed, so that it can be put in front of
    // relative paths.
    const ResolverSupport::Status status = ResolverSupport::detect(root.path() + u'/');
    QCOMPARE(status.kind, kind);
    QCOMPARE(status.installCommand, installCommand);
    // Just two kinds count as resolving; an installed but stopped or bypassed systemd-resolved
    // does not.
    QCOMPARE(status.resolves(),
             kind == ResolverSupport::Kind::systemdResolved
                 || kind == ResolverSupport::Kind::networkManagerDnsmasq);
}

void TstLocalDomain::problemTexts()
{
    using Kind = ResolverSupport::Kind;
    // A domain other than the default shows that the message names the configured one.
    const AppConfig config = ports(80, 443, u"localdev"_s);
    // An empty text means there is no problem to show, which holds for both kinds that resolve.
    QCOMPARE(ResolverSupport::problemText({Kind::systemdResolved, {}}, config), QString());
    QCOMPARE(ResolverSupport::problemText({Kind::networkManagerDnsmasq, {}}, config), QString());
    QCOMPARE(ResolverSupport::problemText({Kind::missing, u"sudo apt install systemd-resolved"_s},
                                          config),
             u"Neither systemd-resolved nor NetworkManager's dnsmasq runs on this computer, so "
             "*.localdev names never reach Calvora's DNS service and sites do not open in the "
             "browser. Install systemd-resolved (sudo apt install systemd-resolved), or set "
             "dns=dnsmasq in NetworkManager's configuration and repair the network routing."_s);
    // Without a known install command the text falls back to general wording instead of showing
    // empty brackets.
    QVERIFY(ResolverSupport::problemText({Kind::missing, {}}, config)
                .contains(u"Install systemd-resolved with the system's package manager, or"_s));
    // For these two kinds the test checks only the ending, which is the command the user has to
    // run.
    QVERIFY(ResolverSupport::problemText({Kind::resolvedStopped, {}}, config)
                .endsWith(u"Start it: sudo systemctl enable --now systemd-resolved"_s));
    QVERIFY(ResolverSupport::problemText({Kind::resolvedBypassed, {}}, config)
                .endsWith(u"sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf"_s));
}

QTEST_GUILESS_MAIN(TstLocalDomain)
#include "tst_localdomain.moc"
