// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/logexcerpts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace LogExcerpts {

namespace {

struct Replacement
{
    QRegularExpression pattern;
    QString replacement;
};

QRegularExpression compiled(const char *pattern)
{
    QRegularExpression expression(QString::fromUtf8(pattern));
    expression.optimize();
    return expression;
}

// Applied in this order: a line caught by an earlier pattern no longer shows its secret to a
// later one.
const QList<Replacement> &replacements()
{
    static const QList<Replacement> table = {
        {compiled(R"re((?is)-----BEGIN [^-\r\n]*PRIVATE KEY-----.*?-----END [^-\r\n]*PRIVATE KEY-----)re"),
         QStringLiteral("[REDACTED_PRIVATE_KEY]")},
        {compiled(R"re((?im)(^\s*(?:app_key|app-key|secret_key|jwt_secret|encryption_key)\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\r\n,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        {compiled(R"re((?im)(^\s*(?:password|passwd|secret|token|api[_-]?key|authorization)\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\r\n,;]+))re"),
         QStringLiteral("\\1[REDACTED]")},
        // The same names anywhere in a line and inside longer names (DB_PASSWORD=, a debug
        // log's time stamp before them), which the line-start patterns above cannot see.
        {compiled(R"re((?i)\b([A-Z0-9_.-]*(?:app_key|secret_key|jwt_secret|encryption_key)[A-Z0-9_.-]*\s*[:=]\s*)(?!\[REDACTED)(?:"[^"]*"|'[^']*'|[^\s,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        {compiled(R"re((?i)\b([A-Z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|authorization)[A-Z0-9_.-]*\s*[:=]\s*)(?!\[REDACTED)(?:(?:bearer|basic|token)\s+)?(?:"[^"]*"|'[^']*'|[^\s,;]+))re"),
         QStringLiteral("\\1[REDACTED]")},
        {compiled(R"re((?i)base64:[A-Za-z0-9+/=]{40,})re"), QStringLiteral("base64:[REDACTED_KEY]")},
        {compiled(R"re((?i)("(?:password|passwd|secret|token|api[_-]?key|authorization|app_key)"\s*:\s*)"[^"]*")re"),
         QStringLiteral("\\1\"[REDACTED]\"")},
        {compiled(R"re((?i)("[A-Z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|authorization|app_key)[A-Z0-9_.-]*"\s*:\s*)"[^"]*")re"),
         QStringLiteral("\\1\"[REDACTED]\"")},
        {compiled(R"re((?i)(bearer\s+)[^\s"]+)re"), QStringLiteral("\\1[REDACTED]")},
        {compiled(R"re((?i)\b(mysql|postgres(?:ql)?|redis)://[^@\s]+@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // The user part of any other link with credentials.
        {compiled(R"re((?i)\b([a-z][a-z0-9+.-]*)://[^@\s/?#]+@)re"), QStringLiteral("\\1://[REDACTED]@")},
        {compiled(R"re(\?[^\s"]*)re"), QStringLiteral("?[REDACTED_QUERY]")},
    };
    return table;
}

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

QMap<QString, QString> knownLogFiles(const QString &configDir, const QString &logDir,
                                     const QString &defaultPhpVersion)
{
    return {
        {QStringLiteral("calvora-debug.log"), configDir + QStringLiteral("/calvora_debug.log")},
        {QStringLiteral("nginx-access.log"), logDir + QStringLiteral("/nginx-access.log")},
        {QStringLiteral("nginx-error.log"), logDir + QStringLiteral("/nginx-error.log")},
        {QStringLiteral("php-fpm.log"),
         logDir + QStringLiteral("/php") + defaultPhpVersion + QStringLiteral("-fpm-global.log")},
        {QStringLiteral("php-xdebug-fpm.log"), logDir + QStringLiteral("/php") + defaultPhpVersion
                                                   + QStringLiteral("-xdebug-fpm-global.log")},
        {QStringLiteral("xdebug.log"),
         logDir + QStringLiteral("/xdebug-php") + defaultPhpVersion + QStringLiteral(".log")},
    };
}

QMap<QString, QString> collect(const QMap<QString, QString> &known, const QString &logDirectory)
{
    QMap<QString, QString> files = known;
    QDirIterator entries(logDirectory,
                         QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                             | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (files.size() < maxExcerpts && entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        // isFile() follows a link: ask about the link first.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        const QString extension = entry.suffix().toLower();
        if (extension != u"log" && extension != u"txt")
            continue;
        files.insert(entry.fileName(), entry.filePath());
    }
    return files;
}

std::optional<QString> tail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const qint64 start = size >= maxExcerptBytes ? size - maxExcerptBytes : 0;
    file.seek(start);
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    if (start > 0 && isContinuationByte(bytes.front())) {
        // Cut inside a character: the partial line says nothing, begin with the next whole one.
        const qsizetype lineEnd = bytes.indexOf('\n');
        qsizetype skip = 0;
        if (lineEnd >= 0)
            skip = lineEnd + 1;
        else
            while (skip < bytes.size() && isContinuationByte(bytes.at(skip)))
                ++skip;
        bytes.remove(0, skip);
    }
    QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void write(const QMap<QString, QString> &known, const QString &logDirectory,
           const QString &bundleFolder, const QString &homePath)
{
    const QString logsFolder = bundleFolder + QStringLiteral("/logs");
    if (!QDir().mkpath(logsFolder))
        fail(QStringLiteral("Could not create the folder %1.").arg(logsFolder));
    const QMap<QString, QString> files = collect(known, logDirectory);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const std::optional<QString> text = tail(it.value());
        if (!text)
            continue;
        QString name = it.key();
        name.replace(u'/', u'-');
        QSaveFile out(logsFolder + u'/' + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(redact(*text, homePath).toUtf8()) < 0
            || !out.commit())
            fail(out.errorString());
    }
}

QString redact(const QString &text, const QString &homePath)
{
    QString result = text;
    if (!homePath.isEmpty())
        result.replace(homePath, QStringLiteral("~"));
    for (const Replacement &step : replacements())
        result.replace(step.pattern, step.replacement);
    return result;
}

} // namespace LogExcerpts
