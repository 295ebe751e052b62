// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/phpruntimefiles.h"

#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

// The manifest lives in a static library, whose resource initialiser the linker would drop as
// unreferenced.
static void initProvisioningResources()
{
    // The name must match the base name of the .qrc file. The macro cannot be used inside a
    // namespace, which is why this function stands outside PhpRuntimeFiles.
    Q_INIT_RESOURCE(provisioning);
}

namespace PhpRuntimeFiles {

namespace {

// Accepts exactly 64 hexadecimal digits in either case and returns them in lower case, so callers
// can compare digests as plain text. Nothing is trimmed: 64 digits followed by a newline make 65
// characters and give no digest.
std::optional<QString> wellFormedDigest(const QString &value)
{
    const QString digest = value.toLower();
    if (digest.size() != 64)
        return std::nullopt;
    for (const QChar c : digest) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    return digest;
}

} // namespace

// "8.3.1", "cli" and "x86_64" give "8.3.1-cli-linux-x86_64". expectedChecksum() looks the key up
// exactly, case included, so the parts must be spelled as in the table or manifest.
QString archiveKey(const QString &fullVersion, const QString &kind, const QString &processor)
{
    return fullVersion + u'-' + kind + QStringLiteral("-linux-") + processor;
}

// The table is a function-local static, so the reference stays valid after the call.
const QHash<QString, QString> &pinnedChecksums()
{
    // Empty until release engineering has checked the published Linux archives; the manifest
    // carries whatever digests a build trusts.
    static const QHash<QString, QString> table;
    return table;
}

QString defaultChecksumManifestPath()
{
    // Has to run before the path is used; while the resource is unregistered, opening a ":/" path
    // fails.
    initProvisioningResources();
    return QStringLiteral(":/provisioning/php-runtime-checksums.json");
}

// A pinned digest wins over the manifest. An empty result has several causes the caller cannot
// tell apart: no manifest path, an unreadable or malformed manifest, an unknown key, or a badly
// formed digest. With {"a": "<digest>", "b": 5}, even asking for "a" gives nothing, because of the
// number under "b".
std::optional<QString> expectedChecksum(const QString &key, const QString &manifestPath,
                                        const QHash<QString, QString> &pinned)
{
    // Returned as it stands, without the check and lower-casing that a manifest value goes
    // through, so pinned entries must already be in that form.
    if (const auto it = pinned.constFind(key); it != pinned.constEnd())
        return *it;
    if (manifestPath.isEmpty())
        return std::nullopt;
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Text that is not valid JSON gives a null document, so the object test below covers both a
    // parse error and a top-level array.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // One value that is not a text makes the whole manifest unusable.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
    }
    const auto value = object.constFind(key);
    if (value == object.constEnd())
        return std::nullopt;
    // Only the requested digest is checked for its form; a badly formed text under another key
    // does no harm to this lookup.
    return wellFormedDigest(value->toString());
}

namespace {

// The limits are filled in from the pools' own.
QByteArray iniWithPlaceholders()
{
    // The names in angle brackets must be spelled as defaultPhpIni() searches for them, or they
    // would be left in the written ini.
    return QByteArrayLiteral("[PHP]\n"
                             "engine = On\n"
                             "short_open_tag = Off\n"
                             "precision = 14\n"
                             "output_buffering = 4096\n"
                             "zlib.output_compression = Off\n"
                             "implicit_flush = Off\n"
                             "zend.enable_gc = On\n"
                             "expose_php = On\n"
                             "max_execution_time = <seconds>\n"
                             "max_input_time = 60\n"
                             "memory_limit = 512M\n"
                             "error_reporting = E_ALL\n"
                             "display_errors = On\n"
                             "display_startup_errors = On\n"
                             "log_errors = On\n"
                             "ignore_repeated_errors = Off\n"
                             "ignore_repeated_source = Off\n"
                             "report_memleaks = On\n"
                             "post_max_size = <megabytes>M\n"
                             "default_mimetype = \"text/html\"\n"
                             "default_charset = \"UTF-8\"\n"
                             "file_uploads = On\n"
                             "upload_max_filesize = <megabytes>M\n"
                             "max_file_uploads = 20\n"
                             "allow_url_fopen = On\n"
                             "allow_url_include = Off\n"
                             "default_socket_timeout = 60\n"
                             "\n"
                             "[Date]\n"
                             "date.timezone = UTC\n"
                             "\n"
                             "[opcache]\n"
                             "opcache.enable = 1\n"
                             "opcache.enable_cli = 1\n"
                             "opcache.memory_consumption = 128\n"
                             "opcache.interned_strings_buffer = 8\n"
                             "opcache.max_accelerated_files = 10000\n"
                             "opcache.revalidate_freq = 0\n"
                             "opcache.validate_timestamps = 1");
}

} // namespace

QByteArray defaultPhpIni()
{
    // The limits nginx in front of the pools is told as well.
    const PhpFpmManager::RequestLimits limits;
    // replace() changes each occurrence, so the one megabyte limit fills both post_max_size and
    // upload_max_filesize. A value of 64 turns "<megabytes>M" into "64M"; the unit comes from the
    // template.
    return iniWithPlaceholders()
        .replace("<seconds>", QByteArray::number(limits.seconds))
        .replace("<megabytes>", QByteArray::number(limits.bodyMegabytes));
}

// Writes a starting php.ini only where none exists, so the user's edits survive repeated calls.
// Failures are not reported, so a caller cannot assume the file is there afterwards. The separate
// link test is needed because exists() follows links and returns false for a dangling one.
void writeDefaultPhpIni(const QString &installFolder)
{
    const QString etc = installFolder + QStringLiteral("/etc");
    // The result is not checked here; if the folder could not be made, opening the file below
    // fails and the function returns.
    QDir().mkpath(etc);
    const QString path = etc + QStringLiteral("/php.ini");
    // A dangling link is the user's too: never replace it.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    // QSaveFile works on a temporary file and renames it on commit(), so PHP does not find a
    // half-written php.ini under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(defaultPhpIni());
    file.commit();
}

} // namespace PhpRuntimeFiles
