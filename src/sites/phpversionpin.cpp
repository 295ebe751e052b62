// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/phpversionpin.h"

#include <QFile>
#include <QStringDecoder>

namespace PhpVersionPin {

namespace {

// Pin files are a line of text; anything far larger is not a pin.
constexpr qint64 maxPinBytes = 4096;

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maxPinBytes + 1);
    if (bytes.size() > maxPinBytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

const QStringList &fileNames()
{
    static const QStringList names {QStringLiteral(".calvora/php-version"),
                                    QStringLiteral(".pelo-kv/php-version"),
                                    QStringLiteral(".valetphprc"), QStringLiteral(".php-version")};
    return names;
}

QString ownFileName()
{
    return fileNames().constFirst();
}

std::optional<PhpVersion> read(const QString &folder)
{
    for (const QString &name : fileNames()) {
        const std::optional<QString> text = readUtf8(folder + u'/' + name);
        if (!text)
            continue;
        if (const std::optional<PhpVersion> version = PhpVersion::fromPin(*text))
            return version;
    }
    return std::nullopt;
}

} // namespace PhpVersionPin
