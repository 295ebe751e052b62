// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/phpversion.h"

namespace {

// Turns text from outside into PHP version values and back. fromPin and fromRequest first strip
// what their sources may add, then hand the rest to fromText, which splits it at the dot and reads
// both halves with versionNumber. Text that does not fit gives nullopt, not a partly filled
// version.
bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// One number of a version: ASCII digits only (never what the locale or Unicode counts as a
// digit), any leading zeros, at most PhpVersion::maxNumber.
std::optional<quint16> versionNumber(QStringView text)
{
    if (!isAsciiDigits(text))
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        value = value * 10 + (c.unicode() - u'0');
        // Tested after every digit, so value peaks at 9999 * 10 + 9 = 99999 and a digit string of
        // any length cannot overflow the int.
        if (value > PhpVersion::maxNumber)
            return std::nullopt;
    }
    return quint16(value);
}

} // namespace

std::optional<PhpVersion> PhpVersion::fromText(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<quint16> majorNumber = versionNumber(parts[0]);
    const std::optional<quint16> minorNumber = versionNumber(parts[1]);
    if (!majorNumber || !minorNumber)
        return std::nullopt;
    PhpVersion version;
    version.m_major = *majorNumber;
    version.m_minor = *minorNumber;
    return version;
}

std::optional<PhpVersion> PhpVersion::fromPin(QStringView text)
{
    QStringView value = text.trimmed();
    if (value.startsWith(u"php@"))
        value = value.sliced(4);
    // A patch level is read past, but it has to be one.
    const qsizetype patch = value.indexOf(u'.', value.indexOf(u'.') + 1);
    if (patch >= 0) {
        if (!isAsciiDigits(value.sliced(patch + 1)))
            return std::nullopt;
        value = value.first(patch);
    }
    return fromText(value);
}

std::optional<PhpVersion> PhpVersion::fromRequest(QStringView text)
{
    // Blanks are trimmed after the removal, so "php 8.3" works too. The match is case-sensitive:
    // "PHP8.3" fails in fromText.
    const QString value = text.toString().remove(QStringLiteral("php"));
    const std::optional<PhpVersion> version = fromText(QStringView(value).trimmed());
    if (!version || version->m_major < 5 || version->m_major > 99 || version->m_minor > 99)
        return std::nullopt;
    return version;
}

QString PhpVersion::toString() const
{
    return QString::number(m_major) + u'.' + QString::number(m_minor);
}

QStringList PhpVersion::toStringList(const QList<PhpVersion> &versions)
{
    QStringList texts;
    texts.reserve(versions.size());
    for (const PhpVersion version : versions)
        texts.append(version.toString());
    return texts;
}

bool PhpVersion::textOrderLess(PhpVersion a, PhpVersion b)
{
    return a.toString() < b.toString();
}

// Hashes the same two numbers that operator== compares, so equal versions hash alike.
size_t qHash(PhpVersion version, size_t seed) noexcept
{
    return qHashMulti(seed, version.majorVersion(), version.minorVersion());
}
