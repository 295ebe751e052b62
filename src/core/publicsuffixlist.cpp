// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/publicsuffixlist.h"

#include "core/filelogger.h"

#include <QFile>
#include <QFuture>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cctype>
#include <mutex>

QString PublicSuffixList::systemPath()
{
    return QStringLiteral("/usr/share/publicsuffix/public_suffix_list.dat");
}

namespace {

PublicSuffixList readSystemList()
{
    return PublicSuffixList::read(PublicSuffixList::systemPath());
}

// The one reading of the system's list, begun by whichever comes first: the start-up asking for
// it in the background, or the first use reading it on the spot.
QFuture<PublicSuffixList> &systemListReading(bool inBackground)
{
    static std::once_flag begun;
    static QFuture<PublicSuffixList> reading;
    std::call_once(begun, [inBackground] {
        reading = inBackground ? QtConcurrent::run(&readSystemList)
                               : QtFuture::makeReadyFuture(readSystemList());
    });
    return reading;
}

} // namespace

void PublicSuffixList::readSystemListInBackground()
{
    systemListReading(true);
}

const PublicSuffixList &PublicSuffixList::system()
{
    // Logged here, not by the worker: the log must not first be made on a thread of the pool.
    static const PublicSuffixList list = [] {
        PublicSuffixList loaded = systemListReading(false).result();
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
