// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test folder this process made, removed when it ends. Plain storage: the exit handler runs
// after the C++ objects are gone.
char createdTestFolder[PATH_MAX];
// Stays 0 until testModeFolder() records the process that made the folder.
pid_t testFolderOwner = 0;

// Callback for nftw(). It returns 0 even when an entry could not be removed, because any other
// value would end the walk and leave the rest behind.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// The walk goes depth first, since remove() deletes a folder only once it is empty, and does not
// follow links, so a link goes but its target stays.
void removeCreatedTestFolder()
{
    // A forked child that exits must not take its parent's folder with it.
    if (createdTestFolder[0] == '\0' || ::getpid() != testFolderOwner)
        return;
    ::nftw(createdTestFolder, removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    // Makes a second call do nothing, as when the exit handler runs after removeTestModeFolder().
    createdTestFolder[0] = '\0';
}

// With the home folder /home/user, an unset, empty or relative XDG_DATA_HOME gives
// /home/user/.local/share, while "/data/" gives "/data".
QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The base-directory rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + fallbackBelowHome;
}

bool isOurPrivateFolder(const QByteArray &path)
{
    struct stat st
    {
    };
    // lstat() looks at a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(path.constData(), &st) != 0)
        return false;
    // 077 covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and does
    // not.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

namespace PlatformPaths {

bool isPrivateFolder(const QString &path)
{
    return isOurPrivateFolder(QFile::encodeName(path));
}

QString userDataBase()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString userLogsDir()
{
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"))
        + QStringLiteral("/Calvora/logs");
}

QString userDefaultsFile()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"))
        + QStringLiteral("/Calvora/Calvora.conf");
}

QString privateTemporaryFolder(const QString &prefix)
{
    const QString name = prefix + u'-' + QString::number(::getpid());
    const QString path = QDir::tempPath() + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    // errno must be read straight after mkdir(), before another call can change it. A folder left
    // under the same process number is taken over only when it passes the check.
    if (::mkdir(native.constData(), 0700) == 0 || (errno == EEXIST && isOurPrivateFolder(native)))
        return path;
    // The name is taken by something that is not ours: never write into it.
    QByteArray pattern = QFile::encodeName(path + QStringLiteral("-XXXXXX"));
    // mkdtemp() writes the name it chose over the X's, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return {};
}

bool ensurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // The result is not looked at: if the parents could not be made, mkdir() below fails with
    // something other than EEXIST and the method returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    struct stat st
    {
    };
    // Unlike isPrivateFolder(), this uses stat(), which follows links: a link to a folder counts
    // as that folder.
    if (errno != EEXIST || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Only the owner's bits are kept, and none are added: 0755 becomes 0700, 0550 becomes 0500.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 0700);
    return true;
}

bool ensurePrivateFile(const QString &path)
{
    // O_APPEND without O_TRUNC leaves existing contents alone. O_NOFOLLOW makes the open fail when
    // the last part of the path is a link, and O_NONBLOCK keeps it from waiting for a reader when
    // the path is a FIFO.
    const int fd
        = ::open(QFile::encodeName(path).constData(),
                 O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Checks and changes go through the descriptor, so both concern the file that was opened even
    // if the path is renamed meanwhile. A mode of 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return true;
}

bool testModeMatches(const QStringList &arguments, bool harnessVariableSet)
{
    if (harnessVariableSet)
        return true;
    const QString test = QStringLiteral("test");
    // Here the name of the executable does not matter; in the shorter form below, the file name of
    // argument 0 decides, so "/usr/bin/calvora test" matches.
    if (arguments.size() >= 3 && arguments.at(1) == u"calvora-cli" && arguments.at(2) == test)
        return true;
    if (arguments.size() >= 2) {
        const QString program = QFileInfo(arguments.at(0)).fileName();
        if ((program == u"calvora" || program == u"calvora-cli") && arguments.at(1) == test)
            return true;
    }
    return false;
}

bool isTestMode()
{
    // Callable before (and without) a QCoreApplication, from any thread.
    QStringList arguments;
    if (QCoreApplication::instance()) {
        arguments = QCoreApplication::arguments();
    } else {
        QFile cmdline(QStringLiteral("/proc/self/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = cmdline.readAll().split('\0');
            for (const QByteArray &part : parts)
                arguments.append(QFile::decodeName(part));
            // Each argument ends with a NUL, so "calvora\0test\0" splits into three parts, the
            // last one empty.
            if (!arguments.isEmpty() && arguments.constLast().isEmpty())
                arguments.removeLast();
        }
    }
    return testModeMatches(arguments, qEnvironmentVariableIsSet("XCTestConfigurationFilePath"));
}

QString testModeFolder()
{
    // The static is initialised once, even with several threads calling. A failure is kept too:
    // the empty string is then returned for the rest of the process.
    static const QString folder = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/CalvoraTests-")
                                               + QString::number(::getpid())
                                               + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return QString();
        // Strictly less, to leave room for the terminating NUL that the copy includes. A longer
        // path is still returned, but is not recorded for the exit handler.
        if (std::size_t(pattern.size()) < sizeof createdTestFolder) {
            std::memcpy(createdTestFolder, pattern.constData(), std::size_t(pattern.size()) + 1);
            testFolderOwner = ::getpid();
            std::atexit(removeCreatedTestFolder);
        }
        return QFile::decodeName(pattern);
    }();
    return folder;
}

void removeTestModeFolder()
{
    removeCreatedTestFolder();
    // A library this process loaded carries its own copy of this code and may have made the
    // folder through it: every folder of this process's name that is ours goes.
    const QDir temporary(QDir::tempPath());
    const QString prefix = QStringLiteral("CalvoraTests-") + QString::number(::getpid());
    // The dash before the star keeps other processes out: for process 12, "CalvoraTests-12-*" does
    // not match "CalvoraTests-123-abc".
    const QStringList names = temporary.entryList({prefix + QStringLiteral("-*")},
                                                  QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(temporary.filePath(name));
        if (isOurPrivateFolder(path))
            ::nftw(path.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    }
}

} // namespace PlatformPaths
