// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/phpversionpin.h"

#include "core/projectfile.h"

#include <QRegularExpression>

namespace PhpVersionPin {

namespace {

// Pin files are a line of text; anything far larger is not a pin.
constexpr qint64 maxPinBytes = 4096;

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

std::optional<QString> normalize(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9]+)\\.([0-9]+)(\\.[0-9]+)?\\z"));
    QString value = text.trimmed();
    if (value.startsWith(QLatin1String("php@")))
        value.remove(0, 4);
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) + u'.' + match.captured(2);
}

std::optional<QString> read(const QString &folder, QString *refusal)
{
    for (const QString &name : fileNames()) {
        QString refused;
        const std::optional<QString> text
            = ProjectFile::readUtf8(folder + u'/' + name, maxPinBytes, &refused);
        if (!refused.isEmpty()) {
            if (refusal)
                *refusal = refused;
            return std::nullopt;
        }
        if (!text)
            continue;
        if (std::optional<QString> version = normalize(*text))
            return version;
    }
    return std::nullopt;
}

} // namespace PhpVersionPin
