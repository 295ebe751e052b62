// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/logexcerpts.h"

#include "diagnostics/redaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace LogExcerpts {

namespace {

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
           const QString &bundleFolder, const Redaction &redaction)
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
        if (!out.open(QIODevice::WriteOnly) || out.write(redaction.apply(*text).toUtf8()) < 0
            || !out.commit())
            fail(out.errorString());
    }
}

} // namespace LogExcerpts
