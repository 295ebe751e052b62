// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/publicsuffixlist.h"

#include "core/filelogger.h"

#include <QFile>
#include <QUrl>

#include <cctype>

QString PublicSuffixList::systemPath()
{
    return QStringLiteral("/usr/share/publicsuffix/public_suffix_list.dat");
}

const PublicSuffixList &PublicSuffixList::system()
{
    static const PublicSuffixList list = [] {
        PublicSuffixList loaded = read(systemPath());
        if (loaded.isEmpty())
            logDebug(QStringLiteral("The public suffix list could not be read from ") + systemPath()
                     + QStringLiteral("; only the built-in reserved names are refused as local "
                                      "domain."));
        return loaded;
    }();
    return list;
}

PublicSuffixList PublicSuffixList::parse(const QByteArray &text)
{
    PublicSuffixList list;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith("//"))
            continue;
        qsizetype end = 0;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line.at(end))))
            ++end;
        const QString rule = QString::fromUtf8(line.left(end));
        const QString label = rule.section(u'.', -1).toLower();
        if (label.isEmpty() || label == u"*")
            continue;
        list.m_topLevelDomains.insert(label);
        const QString ascii = QString::fromLatin1(QUrl::toAce(label));
        if (!ascii.isEmpty())
            list.m_topLevelDomains.insert(ascii);
    }
    return list;
}

PublicSuffixList PublicSuffixList::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}
