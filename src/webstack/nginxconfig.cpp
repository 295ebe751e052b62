// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxconfig.h"

#include "core/hostname.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <utility>

namespace NginxConfig {

namespace {

QString q(const QString &path)
{
    // The main file's paths come from our own folders: quoted as they stand.
    return u'"' + path + u'"';
}

QString fastcgiParam(const QString &name, const QString &value)
{
    return QStringLiteral("fastcgi_param  ") + name.leftJustified(19, u' ') + value + u';';
}

qsizetype nextPowerOfTwo(qsizetype value, qsizetype atLeast)
{
    qsizetype result = atLeast;
    while (result < value)
        result *= 2;
    return result;
}

// The block's answer to the probe: loopback only, and kept out of the access log, which the
// request inspector shows. The address is tested before the answer: `return` ends a request
// before nginx's access phase, where allow and deny would act.
QStringList probeLocation(const QString &fingerprint)
{
    return {QStringLiteral("    location = ") + blockProbePath() + QStringLiteral(" {"),
            QStringLiteral("        access_log off;"),
            QStringLiteral("        default_type text/plain;"),
            QStringLiteral("        if ($remote_addr !~ \"^(127\\.0\\.0\\.1|::1)$\") {"),
            QStringLiteral("            return 403;"),
            QStringLiteral("        }"),
            QStringLiteral("        return 200 \"") + fingerprint + QStringLiteral("\";"),
            QStringLiteral("    }"),
            QString()};
}

QString serverBlock(const SiteBlock &block, bool https, const QString &fingerprint)
{
    const QString port = QString::number(https ? block.httpsPort : block.httpPort);
    const QString ssl = https ? QStringLiteral(" ssl") : QString();
    const QString root = quoted(block.root);
    QStringList lines {
        QStringLiteral("server {"),
        QStringLiteral("    listen 127.0.0.1:") + port + ssl + u';',
        QStringLiteral("    listen [::1]:") + port + ssl + u';',
        QStringLiteral("    server_name ") + block.hostNames.join(u' ') + u';',
        QStringLiteral("    root ") + root + u';',
        QStringLiteral("    index index.html index.htm index.php;"),
        QStringLiteral("    charset utf-8;"),
        QString(),
    };
    if (!https)
        lines << probeLocation(fingerprint);
    if (https) {
        lines << QStringLiteral("    ssl_certificate ") + q(literalDollars(block.certificatePath))
                + u';'
              << QStringLiteral("    ssl_certificate_key ") + q(literalDollars(block.keyPath))
                + u';'
              << QString();
    }
    // Before the PHP location, which would otherwise take "/.git/x.php": a project served from
    // its own folder holds its .env and .git there. Only the one folder meant to be public
    // (ACME challenges, security.txt) is served, and the debugger switches' probe pages, which
    // live for one request under a name no one can guess.
    lines << QStringLiteral("    location / {")
          << QStringLiteral("        try_files $uri $uri/ /index.php?$query_string;")
          << QStringLiteral("    }") << QString()
          << QStringLiteral("    location ~ /\\.(?!well-known(/|$)|"
                            "calvora-(xdebug|spx)-check-[0-9A-F]+\\.php$) {")
          << QStringLiteral("        deny all;") << QStringLiteral("    }") << QString()
          << QStringLiteral("    location ~ \\.php$ {")
          << QStringLiteral("        fastcgi_pass \"unix:") + literalDollars(block.socketPath)
            + QStringLiteral("\";")
          << QStringLiteral("        fastcgi_index index.php;")
          << QStringLiteral(
                 "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;")
          << QStringLiteral("        ")
            + (block.withTrigger ? QStringLiteral("fastcgi_param XDEBUG_TRIGGER CALVORA;")
                                 : QString())
          << QStringLiteral("        include fastcgi_params;")
          << QStringLiteral("    }") << QStringLiteral("}");
    return lines.join(u'\n');
}

} // namespace

QString mainConfig(const MainConfig &c)
{
    QStringList lines;
    if (!c.workerUser.isEmpty())
        lines << QStringLiteral("user ") + c.workerUser + u';';
    const QString indent23(23, u' ');
    lines << QStringLiteral("worker_processes ") + QString::number(c.workers) + u';'
          << QStringLiteral("error_log ") + q(c.logDir + QStringLiteral("/nginx-error.log")) + u';'
          << QStringLiteral("pid ") + q(c.appSupportDir + QStringLiteral("/nginx.pid")) + u';'
          << QString() << QStringLiteral("events {")
          << QStringLiteral("    worker_connections 1024;") << QStringLiteral("}") << QString()
          << QStringLiteral("http {") << QStringLiteral("    include ") + q(c.mimeTypesPath) + u';'
          << QStringLiteral("    default_type application/octet-stream;") << QStringLiteral("    ")
          << QStringLiteral("    log_format calvora '$remote_addr - $remote_user [$time_local] "
                            "\"$request\" '")
          << indent23 + QStringLiteral("'$status $body_bytes_sent \"$http_referer\" '")
          // Where the request was made last, so that lines in the older format, which ends
          // with the time, still read the same.
          << indent23
            + QStringLiteral("'\"$http_user_agent\" \"$host\" $request_time $scheme $server_port';")
          << QStringLiteral("    ")
          << QStringLiteral("    access_log ")
            + q(literalDollars(c.logDir + QStringLiteral("/nginx-access.log")))
            + QStringLiteral(" calvora;")
          << QStringLiteral("    error_log ") + q(c.logDir + QStringLiteral("/nginx-error.log"))
            + u';'
          << QStringLiteral("    sendfile on;") << QStringLiteral("    keepalive_timeout 65;")
          << QStringLiteral("    client_max_body_size ") + QString::number(c.requestBodyMegabytes)
            + QStringLiteral("m;")
          << QStringLiteral("    fastcgi_read_timeout ") + QString::number(c.requestSeconds)
            + QStringLiteral("s;")
          << QStringLiteral("    fastcgi_send_timeout ") + QString::number(c.requestSeconds)
            + QStringLiteral("s;");
    const ServerNameHash hash = ServerNameHash::forNames(c.longestServerName, c.serverNameCount);
    lines << QStringLiteral("    server_names_hash_bucket_size ") + QString::number(hash.bucketSize)
            + u';'
          << QStringLiteral("    server_names_hash_max_size ") + QString::number(hash.maxSize)
            + u';'
          << QString();
    const std::pair<const char16_t *, const char16_t *> temps[] = {
        {u"client_body_temp_path", u"client_body"},
        {u"proxy_temp_path", u"proxy"},
        {u"fastcgi_temp_path", u"fastcgi"},
        {u"uwsgi_temp_path", u"uwsgi"},
        {u"scgi_temp_path", u"scgi"},
    };
    for (const auto &[directive, folder] : temps) {
        lines << QStringLiteral("    ") + QString::fromUtf16(directive) + u' '
                + q(c.tempDir + u'/' + QString::fromUtf16(folder)) + QStringLiteral(" 1 2;");
    }
    // A literal "$" for paths (nginx strings have no escape for it), and one
    // server ahead of every site that answers names no site claims with
    // nothing: a page that rebinds its own name to this machine must not be
    // handed the first project's files.
    const QString http = QString::number(c.httpPort);
    const QString https = QString::number(c.httpsPort);
    lines << QString() << QStringLiteral("    geo $dollar {")
          << QStringLiteral("        default \"$\";") << QStringLiteral("    }") << QString()
          << QStringLiteral("    server {")
          << QStringLiteral("        listen 127.0.0.1:") + http + QStringLiteral(" default_server;")
          << QStringLiteral("        listen [::1]:") + http + QStringLiteral(" default_server;")
          << QStringLiteral("        listen 127.0.0.1:") + https
            + QStringLiteral(" ssl default_server;")
          << QStringLiteral("        listen [::1]:") + https
            + QStringLiteral(" ssl default_server;")
          << QStringLiteral("        server_name \"\";");
    // nginx handshakes with this server whenever the client names no server or a name no block
    // lists; the Host of the request then picks the block, and this server's 444 still answers
    // every name no site claims.
    if (!c.defaultCertificatePath.isEmpty() && !c.defaultKeyPath.isEmpty()) {
        lines << QStringLiteral("        ssl_certificate ")
                + q(literalDollars(c.defaultCertificatePath)) + u';'
              << QStringLiteral("        ssl_certificate_key ")
                + q(literalDollars(c.defaultKeyPath)) + u';';
    } else {
        lines << QStringLiteral("        ssl_reject_handshake on;");
    }
    lines << QStringLiteral("        return 444;") << QStringLiteral("    }");
    lines << QString()
          << QStringLiteral("    include ")
            + q(c.nginxConfigDir + QStringLiteral("/dozu.conf.d/*.conf")) + u';'
          << QStringLiteral("    include ") + q(c.nginxSitesDir + QStringLiteral("/*.conf")) + u';'
          << QStringLiteral("}");
    return lines.join(u'\n');
}

QString fastcgiParams()
{
    const QStringList lines {
        fastcgiParam(QStringLiteral("QUERY_STRING"), QStringLiteral("$query_string")),
        fastcgiParam(QStringLiteral("REQUEST_METHOD"), QStringLiteral("$request_method")),
        fastcgiParam(QStringLiteral("CONTENT_TYPE"), QStringLiteral("$content_type")),
        fastcgiParam(QStringLiteral("CONTENT_LENGTH"), QStringLiteral("$content_length")),
        QString(),
        fastcgiParam(QStringLiteral("SCRIPT_NAME"), QStringLiteral("$fastcgi_script_name")),
        fastcgiParam(QStringLiteral("REQUEST_URI"), QStringLiteral("$request_uri")),
        fastcgiParam(QStringLiteral("DOCUMENT_URI"), QStringLiteral("$document_uri")),
        fastcgiParam(QStringLiteral("DOCUMENT_ROOT"), QStringLiteral("$document_root")),
        fastcgiParam(QStringLiteral("SERVER_PROTOCOL"), QStringLiteral("$server_protocol")),
        fastcgiParam(QStringLiteral("REQUEST_SCHEME"), QStringLiteral("$scheme")),
        fastcgiParam(QStringLiteral("HTTPS"), QStringLiteral("$https if_not_empty")),
        QString(),
        fastcgiParam(QStringLiteral("GATEWAY_INTERFACE"), QStringLiteral("CGI/1.1")),
        fastcgiParam(QStringLiteral("SERVER_SOFTWARE"), QStringLiteral("nginx/$nginx_version")),
        QString(),
        fastcgiParam(QStringLiteral("REMOTE_ADDR"), QStringLiteral("$remote_addr")),
        fastcgiParam(QStringLiteral("REMOTE_PORT"), QStringLiteral("$remote_port")),
        fastcgiParam(QStringLiteral("SERVER_ADDR"), QStringLiteral("$server_addr")),
        fastcgiParam(QStringLiteral("SERVER_PORT"), QStringLiteral("$server_port")),
        fastcgiParam(QStringLiteral("SERVER_NAME"), QStringLiteral("$server_name")),
        QString(),
        QStringLiteral("# PHP only, required if PHP was compiled with --enable-force-cgi-redirect"),
        fastcgiParam(QStringLiteral("REDIRECT_STATUS"), QStringLiteral("200")),
    };
    return lines.join(u'\n');
}

QString siteConfig(const SiteBlock &block)
{
    const auto text = [&block](const QString &fingerprint) {
        QString blocks = serverBlock(block, false, fingerprint);
        if (block.secured)
            blocks += u'\n' + serverBlock(block, true, fingerprint);
        return blocks;
    };
    // Keyed with the installation's secret: the text alone (a guessed home folder and site
    // name) does not give it.
    const QByteArray digest = QMessageAuthenticationCode::hash(
        text(QString()).toUtf8(), block.probeSecret, QCryptographicHash::Sha256);
    return text(QString::fromLatin1(digest.toHex().left(24)));
}

QString blockProbePath()
{
    return QStringLiteral("/.well-known/calvora-block");
}

QByteArray blockFingerprint(const QString &blockText)
{
    const QString start = QStringLiteral("    location = ") + blockProbePath() + QStringLiteral(" {");
    const qsizetype location = blockText.indexOf(start);
    if (location < 0)
        return {};
    const QString answer = QStringLiteral("        return 200 \"");
    const qsizetype value = blockText.indexOf(answer, location);
    const qsizetype end = value < 0 ? -1 : blockText.indexOf(u'"', value + answer.size());
    if (end < 0)
        return {};
    return blockText.mid(value + answer.size(), end - value - answer.size()).toLatin1();
}

QString quoted(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"));
    return u'"' + literalDollars(escaped) + u'"';
}

QString literalDollars(const QString &path)
{
    QString escaped = path;
    return escaped.replace(u'$', QStringLiteral("${dollar}"));
}

ServerNameHash ServerNameHash::forNames(qsizetype longestName, qsizetype count)
{
    // nginx stores each name with a pointer and two bytes of length, aligned to a pointer, and
    // ends every bucket with a pointer; it rounds the bucket up to the cache line.
    const qsizetype pointer = 8;
    const qsizetype element = (pointer + longestName + 2 + pointer - 1) / pointer * pointer;
    ServerNameHash hash;
    hash.bucketSize = nextPowerOfTwo(element + pointer, 64);
    // Room for every name with its neighbours, so that nginx finds a layout without warning.
    hash.maxSize = nextPowerOfTwo(count * 4, 512);
    return hash;
}

QStringList serverNames(const QString &blockText)
{
    QStringList names;
    const QStringList lines = blockText.split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("server_name ")))
            continue;
        QString list = trimmed.mid(12);
        if (list.endsWith(u';'))
            list.chop(1);
        names << list.split(u' ', Qt::SkipEmptyParts);
    }
    return names;
}

bool isValidHostname(const QString &name)
{
    return HostName::isValid(name);
}

} // namespace NginxConfig
