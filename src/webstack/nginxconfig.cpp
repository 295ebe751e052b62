// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxconfig.h"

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

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

QString serverBlock(const SiteBlock &block, bool https)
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
    if (https) {
        lines << QStringLiteral("    ssl_certificate ") + q(block.certificatePath) + u';'
              << QStringLiteral("    ssl_certificate_key ") + q(block.keyPath) + u';' << QString();
    }
    lines << QStringLiteral("    location / {")
          << QStringLiteral("        try_files $uri $uri/ /index.php?$query_string;")
          << QStringLiteral("    }") << QString() << QStringLiteral("    location ~ \\.php$ {")
          << QStringLiteral("        fastcgi_pass \"unix:") + block.socketPath
            + QStringLiteral("\";")
          << QStringLiteral("        fastcgi_index index.php;")
          << QStringLiteral(
                 "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;")
          << QStringLiteral("        ")
            + (block.withTrigger ? QStringLiteral("fastcgi_param XDEBUG_TRIGGER CALVORA;")
                                 : QString())
          << QStringLiteral("        include fastcgi_params;")
          << QStringLiteral("    }")
          // .htaccess and .htpasswd stay private over HTTPS as well.
          << QString() << QStringLiteral("    location ~ /\\.ht {")
          << QStringLiteral("        deny all;") << QStringLiteral("    }") << QStringLiteral("}");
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
          << indent23 + QStringLiteral("'\"$http_user_agent\" \"$host\" $request_time';")
          << QStringLiteral("    ")
          << QStringLiteral("    access_log ") + q(c.logDir + QStringLiteral("/nginx-access.log"))
            + QStringLiteral(" calvora;")
          << QStringLiteral("    error_log ") + q(c.logDir + QStringLiteral("/nginx-error.log"))
            + u';'
          << QStringLiteral("    sendfile on;") << QStringLiteral("    keepalive_timeout 65;")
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
    QString text = serverBlock(block, false);
    if (block.secured)
        text += u'\n' + serverBlock(block, true);
    return text;
}

QString quoted(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"));
    return u'"' + escaped + u'"';
}

bool isValidHostname(const QString &name)
{
    if (name.isEmpty() || name.size() > 253 || name.contains(QStringLiteral("..")))
        return false;
    const QStringList labels = name.split(u'.', Qt::KeepEmptyParts);
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (c != u'-' && !isAsciiLetterOrDigit(c))
                return false;
        }
    }
    return true;
}

} // namespace NginxConfig
