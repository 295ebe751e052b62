// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <compare>
#include <optional>

// A PHP release line, "major.minor". Outside text becomes one only through the parse functions
// below, each named for the form its source writes; code that holds a PhpVersion trusts it.
// Both numbers are 0-9999 and the text form is their plain decimals ("8.3", never "08.03"),
// so it is always safe inside a file name, a path, a package name or a shell word.
// Versions order by number: 7.4 < 8.0 < 8.9 < 8.10.
class PhpVersion
{
public:
    static constexpr int maxNumber = 9999;

    // 0.0: a placeholder for records filled later; it names no PHP that can be installed.
    constexpr PhpVersion() = default;
    // For versions written in the code itself; out-of-range numbers do not compile.
    consteval PhpVersion(int majorNumber, int minorNumber)
        : m_major(checked(majorNumber))
        , m_minor(checked(minorNumber))
    { }

    // Exactly "major.minor", each number ASCII digits only (leading zeros allowed and dropped):
    // the form of the application's own records and of what programs answer.
    static std::optional<PhpVersion> fromText(QStringView text);
    // A version pin as projects and other tools write it: blanks and line breaks around,
    // a "php@" prefix, and a patch level ("8.3.12") that is dropped. Also the form of the
    // settings, the per-project configuration and imported site entries.
    static std::optional<PhpVersion> fromPin(QStringView text);
    // What a person asks for on the command line: blanks around, every "php" removed
    // ("php8.3"), and a release line that can exist (major 5-99, minor 0-99).
    static std::optional<PhpVersion> fromRequest(QStringView text);

    constexpr int majorVersion() const { return m_major; }
    constexpr int minorVersion() const { return m_minor; }

    // "8.3": the form of file names, paths, stored texts and what is shown.
    QString toString() const;
    // The text forms of the versions, in their order.
    static QStringList toStringList(const QList<PhpVersion> &versions);
    // Plain text order of the text forms ("8.10" before "8.2"), for the lists that are shown
    // in that order; a strict weak ordering for std::sort.
    static bool textOrderLess(PhpVersion a, PhpVersion b);

    friend constexpr bool operator==(PhpVersion, PhpVersion) = default;
    friend constexpr std::strong_ordering operator<=>(PhpVersion, PhpVersion) = default;

private:
    static consteval quint16 checked(int number)
    {
        if (number < 0 || number > maxNumber)
            throw "a PHP version number lies between 0 and 9999";
        return quint16(number);
    }

    quint16 m_major = 0;
    quint16 m_minor = 0;
};

size_t qHash(PhpVersion version, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(PhpVersion)
