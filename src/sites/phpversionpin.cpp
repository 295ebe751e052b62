// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/phpversionpin.h"

#include "core/projectfile.h"

namespace PhpVersionPin {

namespace {

// Pin files are a line of text; anything far larger is not a pin.
constexpr qint64 maxPinBytes = 4096;

} // namespace

// The order matters twice: read() lets the first usable file decide, and ownFileName() returns the
// first entry, so a new name must go after it.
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

// A file that gives no text, or text that is no pin, passes the search on: an unparsable
// .valetphprc leaves the choice to .php-version.
std::optional<PhpVersion> read(const QString &folder, QString *refusal)
{
    for (const QString &name : fileNames()) {
        QString refused;
        const std::optional<QString> text
            = ProjectFile::readUtf8(folder + u'/' + name, maxPinBytes, &refused);
        // Tested before the text, so a refused file cannot pass for a missing one.
        if (!refused.isEmpty()) {
            if (refusal)
                *refusal = refused;
            return std::nullopt;
        }
        if (!text)
            continue;
        if (const std::optional<PhpVersion> version = PhpVersion::fromPin(*text))
            return version;
    }
    return std::nullopt;
}

} // namespace PhpVersionPin
