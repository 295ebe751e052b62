// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The texts nginx reads: the main configuration, the FastCGI parameters and
// one site's server blocks. Pure functions of their inputs, so that every byte
// can be checked without a running nginx.
namespace NginxConfig {

struct MainConfig
{
    qint64 workers = 1;
    QString appSupportDir;
    QString logDir;
    QString nginxConfigDir;
    QString nginxSitesDir;
    QString tempDir;
    QString mimeTypesPath;
    // Set only when the master runs as root: then the workers would drop to
    // an unprivileged user that can read neither the site folders nor the
    // PHP-FPM sockets, so they keep the master's user instead.
    QString workerUser;
    // The listen ports of the site blocks: the server for names no site
    // claims listens on both.
    qint64 httpPort = 8080;
    qint64 httpsPort = 8443;
    // What the server-name hash must hold: the longest name served and the
    // number of names (see ServerNameHash).
    qsizetype longestServerName = 0;
    qsizetype serverNameCount = 0;
    // What one request may send and how long nginx waits on PHP for it: nginx's own defaults
    // unless told the pools' limits, which are larger.
    qint64 requestBodyMegabytes = 1;
    qint64 requestSeconds = 60;
    // A certificate and key of the application's own, for a TLS handshake that names no server
    // (PHP's stream transport sends no name with verification off): with it the handshake
    // completes and the request's Host picks the block, as over plain HTTP. Without it such a
    // handshake is refused.
    QString defaultCertificatePath;
    QString defaultKeyPath;
};

// nginx refuses to start when one server name does not fit in a bucket of
// its server-name hash, and the default bucket holds names of about 40
// characters; a folder name of that length would take the whole stack down.
struct ServerNameHash
{
    qsizetype bucketSize = 64;
    qsizetype maxSize = 512;

    static ServerNameHash forNames(qsizetype longestName, qsizetype count);
};

struct SiteBlock
{
    QStringList hostNames; // the domain first, then the aliases
    QString root; // unquoted; quoted by siteConfig
    QString socketPath;
    qint64 httpPort = 8080;
    qint64 httpsPort = 8443;
    bool withTrigger = false;
    bool secured = false;
    QString certificatePath;
    QString keyPath;
    // The installation's own secret, which keys the block's fingerprint.
    QByteArray probeSecret;
};

QString mainConfig(const MainConfig &config);
QString fastcgiParams();
// The site's blocks. The HTTP block answers a GET of blockProbePath() from the loopback with
// its file's fingerprint (a digest of the rest of its text, keyed with the block's probe
// secret), so that what nginx serves can be learned from nginx itself: which block it answers a
// host with, whatever it was told.
QString siteConfig(const SiteBlock &block);

QString blockProbePath();
// The fingerprint a text written by siteConfig() carries; empty for any other text.
QByteArray blockFingerprint(const QString &blockText);

// A path as one nginx string: backslashes, double quotes, line feeds and
// carriage returns escaped, every "$" written as the main configuration's
// ${dollar} (nginx has no escape for it, and a path is no variable), then put
// between double quotes. Only for directives that take variables.
QString quoted(const QString &path);
// Only the dollars of the path written as ${dollar}, for the paths nginx reads
// with variables but that are not quoted here (the FastCGI socket).
QString literalDollars(const QString &path);

// The server names a block written here lists, from its text.
QStringList serverNames(const QString &blockText);

// A DNS host name of ASCII letters, digits and hyphens: at most 253
// characters, labels of 1 to 63 characters that neither begin nor end with a
// hyphen. Browsers send other names in their ASCII form, so a name in any
// other script could never match a request.
bool isValidHostname(const QString &name);

} // namespace NginxConfig
