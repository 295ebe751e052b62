// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/servingrecord.h"

#include "core/configstore.h"
#include "core/filecontent.h"
#include "core/site.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ServingRecord {

bool isListedFolderName(const QString &name)
{
    // The test for empty is needed because an empty string does not start with a dot and would
    // otherwise count as listed.
    return !name.isEmpty() && !name.startsWith(u'.');
}

QString badAliasReason(const QString &alias)
{
    return QStringLiteral("not served: the alias \"") + alias
        + QStringLiteral("\" is not a host name");
}

QString phpNotInstalledReason(PhpVersion version)
{
    return QStringLiteral("not served: PHP ") + version.toString()
        + QStringLiteral(" is not installed: install it or change the pin");
}

// waitsForStack() compares this whole text. nginxRefusedReason() begins with the same words but
// goes on, so a refused configuration does not match there.
QString nginxDownReason()
{
    return QStringLiteral("not served: nginx is not running");
}

QString notLookedAtReason()
{
    return QStringLiteral("not served: Calvora has not looked at it yet");
}

QString caseTwinReason(const QString &kept)
{
    return QStringLiteral("not served: its name differs only in case from the site ") + kept
        + QStringLiteral(", which holds that name");
}

QString nginxRefusedReason(const QString &refusal)
{
    return QStringLiteral("not served: nginx is not running: it refused its configuration: ")
        + refusal;
}

QString nginxUnknownReason()
{
    return QStringLiteral("not served: whether nginx runs is not known yet");
}

// waitsForStack() recognises this reason by its opening words, "not served on port ", since the
// numbers vary. Rewording the start means changing that test too.
QString routeMissingReason(qint64 port, qint64 listenPort)
{
    // The first arg() fills %1 and the second %2, so the order of the two calls decides which port
    // is which.
    return QStringLiteral("not served on port %1: its redirect to nginx's port %2 is not set up: "
                          "use \u201cFix Port 80 & DNS\u201d in Services")
        .arg(port)
        .arg(listenPort);
}

// An empty refusal is tested first, so ownBlock has no effect without a complaint to quote.
QString notLoadedReason(const QString &refusal, bool ownBlock)
{
    if (refusal.isEmpty())
        return QStringLiteral("not served: nginx has not loaded its server block yet");
    if (ownBlock)
        return QStringLiteral("not served: nginx refused its server block: ") + refusal;
    return QStringLiteral("not served: nginx has not loaded its server block: it refused its "
                          "configuration: ")
        + refusal;
}

QString nameTakenReason(const QString &warning)
{
    return QStringLiteral("not served: another server block of nginx's holds its name: ")
        + warning;
}

QString poolDownReason(PhpVersion version, bool debugger)
{
    return QStringLiteral("not served: the PHP ") + version.toString()
        + (debugger ? QStringLiteral(" debugger pool is not running")
                    : QStringLiteral(" pool is not running"));
}

QString poolUnknownReason(PhpVersion version, bool debugger)
{
    return QStringLiteral("not served: whether the PHP ") + version.toString()
        + (debugger ? QStringLiteral(" debugger pool runs is not known yet")
                    : QStringLiteral(" pool runs is not known yet"));
}

// Looks in one folder: "public" when it is a directory, else the site folder itself. With a
// "public" folder present, an index.html beside it does not count.
bool answersWithoutPhp(const Site &site)
{
    const QString publicDir = site.path + QStringLiteral("/public");
    const QString root = QFileInfo(publicDir).isDir() ? publicDir : site.path;
    // index.php wins over a static page, so a folder holding both index.php and index.html still
    // needs its pool.
    if (QFileInfo::exists(root + QStringLiteral("/index.php")))
        return false;
    return QFileInfo::exists(root + QStringLiteral("/index.html"))
        || QFileInfo::exists(root + QStringLiteral("/index.htm"));
}

// Works on the text of the stored reason, so the wording of the functions above is part of this
// rule. The pool reasons are rebuilt with the site's present PHP version: a reason naming another
// version does not match. A served site has an empty reason and gives false.
bool waitsForStack(const Site &site)
{
    return site.unservedReason == nginxDownReason() || site.unservedReason == nginxUnknownReason()
        || site.unservedReason.startsWith(QStringLiteral("not served on port "))
        || site.unservedReason == poolDownReason(site.phpVersion)
        || site.unservedReason == poolDownReason(site.phpVersion, true)
        || site.unservedReason == poolUnknownReason(site.phpVersion)
        || site.unservedReason == poolUnknownReason(site.phpVersion, true);
}

QString path(const ConfigStore &store)
{
    return store.appSupportDir() + QStringLiteral("/served-sites.json");
}

// Keyed by name alone: if two sites carried the same name, the later one in the list would replace
// the earlier verdict.
Verdicts verdictsOf(const QList<Site> &sites)
{
    Verdicts verdicts;
    for (const Site &site : sites)
        verdicts.insert(site.name, site.unservedReason);
    return verdicts;
}

bool write(const QString &path, const Verdicts &verdicts)
{
    // QJsonObject keeps its keys sorted, so equal verdicts give equal bytes whatever order the
    // hash yields them in. The comparison with the existing file below depends on that.
    QJsonObject object;
    for (auto it = verdicts.cbegin(); it != verdicts.cend(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson();
    if (FileContent::holds(path, bytes))
        return true;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(). A failed open or a
    // short write ends the chain before that, and the previous record stays.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// All or nothing: a caller gets the whole record or none of it. An empty JSON object is a valid
// record with no verdicts, which differs from the nullopt of a missing or unparsable file.
std::optional<Verdicts> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Verdicts verdicts;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One value that is not a string rejects the whole record, because toString() would turn
        // it into an empty string, and that means "served".
        if (!it.value().isString())
            return std::nullopt;
        verdicts.insert(it.key(), it.value().toString());
    }
    return verdicts;
}

} // namespace ServingRecord
