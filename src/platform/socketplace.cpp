// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/socketplace.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static_assert(SocketPlace::longestPath == sizeof(sockaddr_un {}.sun_path) - 1);

namespace {

// A folder that is this user's alone: made so, or found so. Never one reached through a link,
// nor one another user owns or may enter.
bool privateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString digestOf(const QString &wanted)
{
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(QFileInfo(wanted).absolutePath()),
                                   QCryptographicHash::Sha256)
              .toHex();
    return QString::fromLatin1(digest.left(16));
}

} // namespace

namespace SocketPlace {

bool fits(const QString &path)
{
    return QFile::encodeName(path).size() <= longestPath;
}

std::optional<QString> forPath(const QString &wanted)
{
    if (fits(wanted))
        return wanted;
    const QString name = QFileInfo(wanted).fileName();
    const QString folder = QStringLiteral("calvora-") + digestOf(wanted);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && fits(runtime + u'/' + folder + u'/' + name)
        && privateFolder(runtime + u'/' + folder))
        return runtime + u'/' + folder + u'/' + name;
    // The runtime folder is long as well: a folder of this user's own in the system's temporary
    // folder, where another user may have made the name first (then it is not used). Under the
    // tests, in their own temporary folder.
    const QString temporary
        = PlatformPaths::isTestMode() ? QDir::tempPath() : QStringLiteral("/tmp");
    const QString shared
        = temporary + QStringLiteral("/calvora-") + QString::number(::geteuid());
    const QString place = shared + u'/' + digestOf(wanted);
    if (fits(place + u'/' + name) && privateFolder(shared) && privateFolder(place))
        return place + u'/' + name;
    return std::nullopt;
}

} // namespace SocketPlace
