// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/bottleinstaller.h"

#include "provisioning/binarydownloadmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Bottle {

namespace {

// Works out where to ask for a prebuilt bottle, which one suits this machine, and how its unpacked
// files reach the bin folder. The URL builders and choose() only compute values from their
// arguments; deploy() is the part that changes the disk, so it has to run after the archive was
// extracted. It finds the version folder two levels down, then picks a route by formula name.
// Programs, libraries and mime.types copied from the bottle go through a temporary file in the bin
// folder and a final rename.
const QFile::Permissions mode0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Code 0 marks a failed file operation, which keeps it apart from codes 6 and 7 that deploy()
// throws for a badly shaped tree.
[[noreturn]] void fail(const QString &message)
{
    throw BinaryDownloadError(0, message);
}

// The first entry of a folder, in name order, that is not hidden.
std::optional<QString> firstVisibleEntry(const QString &folder)
{
    // A missing folder throws, while a folder with nothing visible in it gives none, which
    // deploy() turns into its own error. "First" means text order, not version order: with 1.10.0
    // and 1.9.0 side by side, 1.10.0 is returned.
    const QDir dir(folder);
    if (!dir.exists())
        fail(u"The folder “%1” doesn’t exist."_s.arg(folder));
    const QStringList entries = dir.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (!entry.startsWith(u'.'))
            return dir.filePath(entry);
    }
    return std::nullopt;
}

QString temporaryName(const QString &binDir, const QString &name)
{
    // The temporary file sits in the bin folder because rename(2) cannot cross file systems. The
    // random part keeps two writers of the same name from sharing one file.
    return binDir + u'/' + name + u".tmp-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// rename(2) replaces the destination in one step, so the old file stays until the new one is
// complete.
void replaceWith(const QString &temporary, const QString &destination)
{
    if (::rename(QFile::encodeName(temporary).constData(),
                 QFile::encodeName(destination).constData())
        != 0) {
        // The reason is read before the clean-up, since removing the file can overwrite errno. The
        // old destination is untouched when the rename fails.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        fail(u"Could not move %1 into place: %2"_s.arg(QFileInfo(destination).fileName(), reason));
    }
}

void moveExecutable(const QString &source, const QString &destination, const QString &binDir,
                    const QString &name)
{
    // Takes the program out of the extracted tree, so the same tree cannot be deployed a second
    // time. QFile::rename() can fall back to copying when the tree is on another file system; the
    // rename in replaceWith() cannot, hence the two steps.
    const QString temporary = temporaryName(binDir, name);
    QFile::remove(temporary);
    if (!QFile::rename(source, temporary)) {
        QFile file(source);
        fail(file.exists() ? u"Could not move %1: %2"_s.arg(name, file.errorString())
                           : u"The file “%1” doesn’t exist."_s.arg(source));
    }
    // The mode is set while the file still has its temporary name, so the program never appears
    // under its final name without the execute bits.
    if (!QFile::setPermissions(temporary, mode0755)) {
        QFile::remove(temporary);
        fail(u"Could not make %1 executable."_s.arg(name));
    }
    replaceWith(temporary, destination);
}

void copyReplacing(const QString &source, const QString &destination, const QString &binDir,
                   const QString &name)
{
    // Unlike moveExecutable(), this leaves the source in the tree and sets no mode. QFile::copy()
    // refuses to overwrite, so the temporary name must be free first.
    const QString temporary = temporaryName(binDir, name);
    QFile::remove(temporary);
    QFile file(source);
    if (!file.exists())
        fail(u"The file “%1” doesn’t exist."_s.arg(source));
    if (!file.copy(temporary)) {
        QFile::remove(temporary);
        fail(u"Could not copy %1: %2"_s.arg(QFileInfo(source).fileName(), file.errorString()));
    }
    replaceWith(temporary, destination);
}

void deployMimeTypes(const QString &version, const QString &binDir)
{
    // The order is the priority: the first path that exists in the version folder wins and the
    // others are not looked at.
    static const QStringList sources
        = {u".bottle/mime.types"_s, u".bottle/etc/nginx/mime.types"_s, u"etc/nginx/mime.types"_s,
           u"share/nginx/mime.types"_s, u"conf/mime.types"_s};
    const QString destination = binDir + u"/mime.types"_s;
    for (const QString &relative : sources) {
        const QString source = version + u'/' + relative;
        if (QFileInfo::exists(source)) {
            copyReplacing(source, destination, binDir, u"mime.types"_s);
            return;
        }
    }
    // Reached only when the bottle has none of these paths. QSaveFile replaces the destination at
    // commit(), which is not called after a failed write, so an existing mime.types survives the
    // failure.
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(builtInMimeTypes()) < 0 || !file.commit())
        fail(u"Could not write mime.types: %1"_s.arg(file.errorString()));
}

} // namespace

bool isValidFormulaName(const QString &name)
{
    // One letter or digit followed by up to 99 more characters, so 1 to 100 in total, and the
    // whole name must match. Single dots are allowed, which is why ".." needs the separate test
    // below: "a..b" passes the pattern but is refused.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9@+._-]{0,99}"_s));
    return pattern.match(name).hasMatch() && !name.contains(u".."_s);
}

QUrl formulaUrl(const QUrl &apiBase, const QString &name)
{
    QUrl url = apiBase;
    QString encoded = name;
    encoded.replace(u'@', u"%40"_s);
    // One trailing slash of the base path is dropped to avoid a double one: "/mirror/" and
    // "openssl@3" give "/mirror/api/formula/openssl%403.json". TolerantMode keeps the "%40" as
    // written; the default mode would encode its percent sign again, giving "%2540".
    url.setPath(url.path().chopped(url.path().endsWith(u'/') ? 1 : 0) + u"/api/formula/"_s + encoded
                    + u".json"_s,
                QUrl::TolerantMode);
    return url;
}

QUrl tokenUrl(const QUrl &registryBase, const QString &name)
{
    QUrl url = registryBase;
    // Replaces whatever path the base has, unlike formulaUrl(), which appends to it.
    url.setPath(u"/token"_s);
    QString repository = name;
    repository.replace(u'@', u'/');
    QUrlQuery query;
    query.addQueryItem(u"service"_s, registryBase.host());
    query.addQueryItem(u"scope"_s, u"repository:homebrew/core/"_s + repository + u":pull"_s);
    url.setQuery(query);
    return url;
}

QString systemTag()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    // Any architecture that is not 64-bit ARM gets the x86_64 tag.
    return arch.startsWith(u"arm64"_s) || arch.startsWith(u"aarch64"_s) ? u"arm64_linux"_s
                                                                        : u"x86_64_linux"_s;
}

QStringList tagCandidates()
{
    return {systemTag(), u"all"_s};
}

std::optional<Choice> choose(const QJsonObject &files, const QStringList &candidates)
{
    for (const QString &tag : candidates) {
        const QJsonValue value = files.value(tag);
        // Only an absent or non-object entry moves on to the next tag. With the candidates
        // "x86_64_linux" and "all", a list holding just "all" yields that one.
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QJsonValue url = entry.value(u"url"_s);
        const QJsonValue sha = entry.value(u"sha256"_s);
        if (!url.isString() || !sha.isString())
            return std::nullopt;
        const QUrl parsed(url.toString(), QUrl::StrictMode);
        // A relative URL can be valid too, so the scheme is checked separately.
        if (!parsed.isValid() || parsed.scheme().isEmpty())
            return std::nullopt;
        return Choice {parsed, sha.toString()};
    }
    return std::nullopt;
}

QByteArray builtInMimeTypes()
{
    static const std::pair<const char *, const char *> entries[] = {
        {"text/html", "html htm shtml"},
        {"text/css", "css"},
        {"text/xml", "xml"},
        {"image/gif", "gif"},
        {"image/jpeg", "jpeg jpg"},
        {"application/javascript", "js"},
        {"application/atom+xml", "atom"},
        {"application/rss+xml", "rss"},
        {"text/mathml", "mml"},
        {"text/plain", "txt"},
        {"text/vnd.sun.j2me.app-descriptor", "jad"},
        {"text/vnd.wap.wml", "wml"},
        {"text/x-component", "htc"},
        {"image/png", "png"},
        {"image/svg+xml", "svg svgz"},
        {"image/tiff", "tif tiff"},
        {"image/vnd.wap.wbmp", "wbmp"},
        {"image/webp", "webp"},
        {"image/x-icon", "ico"},
        {"image/x-jng", "jng"},
        {"image/x-ms-bmp", "bmp"},
        {"font/woff", "woff"},
        {"font/woff2", "woff2"},
        {"application/json", "json"},
        {"application/pdf", "pdf"},
        {"application/zip", "zip"},
        {"application/octet-stream", "bin exe dll deb dmg iso img msi msp msm"},
        {"audio/midi", "mid midi kar"},
        {"audio/mpeg", "mp3"},
        {"audio/ogg", "ogg"},
        {"audio/x-m4a", "m4a"},
        {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},
        {"video/webm", "webm"},
    };
    // Each type is padded to 38 columns before its extensions. The longest here has 32 characters;
    // one of 38 or more would run straight into its extensions, as leftJustified() adds no space
    // then.
    QByteArray text = "types {";
    for (const auto &[type, extensions] : entries)
        text += "\n    " + QByteArray(type).leftJustified(38, ' ') + extensions + ';';
    return text + "\n}";
}

// An empty list is also a signal: deploy() then treats the formula as one that brings programs in
// its own bin folder.
QStringList libraryFiles(const QString &name)
{
    if (name == u"pcre2")
        return {u"libpcre2-8.so.0"_s};
    if (name == u"openssl@3")
        return {u"libssl.so.3"_s, u"libcrypto.so.3"_s};
    return {};
}

void deploy(const QString &name, const QString &extractedFolder, const QString &binDir)
{
    // The expected layout is formula, then version, then content, for example
    // nginx/1.27.0/bin/nginx below the extracted folder.
    const std::optional<QString> formula = firstVisibleEntry(extractedFolder);
    if (!formula)
        throw BinaryDownloadError(6, u"Extraction empty"_s);
    const std::optional<QString> version = firstVisibleEntry(*formula);
    if (!version)
        throw BinaryDownloadError(7, u"Version folder missing"_s);
    const QString v = *version;

    if (name == u"dnsmasq") {
        moveExecutable(v + u"/sbin/dnsmasq"_s, binDir + u"/dnsmasq"_s, binDir, name);
    } else if (name == u"nginx") {
        moveExecutable(v + u"/bin/nginx"_s, binDir + u"/nginx"_s, binDir, name);
        deployMimeTypes(v, binDir);
    } else if (const QStringList libraries = libraryFiles(name); !libraries.isEmpty()) {
        // The folder must exist before the copies, because a rename does not create the parent of
        // its destination.
        QDir().mkpath(binDir + u"/lib"_s);
        for (const QString &library : libraries)
            copyReplacing(v + u"/lib/"_s + library, binDir + u"/lib/"_s + library, binDir, name);
    } else {
        const QDir bin(v + u"/bin"_s);
        // A formula without a bin folder has nothing to place here and is not an error.
        if (!bin.exists())
            return;
        const QStringList entries
            = bin.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString &entry : entries) {
            const QString destination = binDir + u'/' + entry;
            QFile::remove(destination);
            QFile::copy(bin.filePath(entry), destination);
            QFile::setPermissions(destination, mode0755);
        }
    }
}

} // namespace Bottle
