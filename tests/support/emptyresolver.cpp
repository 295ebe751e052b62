// SPDX-License-Identifier: GPL-3.0-or-later
#include "emptyresolver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// Puts the test program in a mount namespace with its own name lookup files under /etc. enter()
// runs twice: the first process writes the files to a temporary folder, leaves its path in an
// environment variable and replaces itself through unshare and a shell that mounts them; the
// second finds the variable, compares /etc with the wanted texts and stores the outcome for
// isActive(). When the first cannot prepare or start this, it returns with s_active still false.
constexpr const char *variable = "CALVORA_TEST_EMPTY_RESOLVER";
bool s_active = false;

struct SystemFile
{
    const char *name;
    QByteArray text;
};

// 127.0.0.254:53 is a loopback address where nothing listens: a lookup fails at once.
const SystemFile files[] = {
    {"hosts", "127.0.0.1 localhost\n::1 localhost\n"},
    {"resolv.conf", "nameserver 127.0.0.254\noptions timeout:1 attempts:1\n"},
    {"nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n"},
};

QByteArray contents(const QString &path)
{
    // A file that cannot be read gives an empty text, which matches none of files and so counts as
    // not mounted.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace EmptyResolver {

void enter(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(variable)) {
        // Started again: the mounts worked when every file now reads as ours.
        const QString folder = qEnvironmentVariable(variable);
        s_active = true;
        for (const SystemFile &file : files) {
            s_active = s_active
                && contents(QStringLiteral("/etc/") + QLatin1String(file.name)) == file.text;
        }
        // The bind mounts keep the files alive, so their folder can go at once.
        QDir(folder).removeRecursively();
        ::unsetenv(variable);
        return;
    }
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/unshare")))
        return;
    QByteArray folderName = QFile::encodeName(QDir::tempPath()) + "/calvora-test-resolver-XXXXXX";
    char *path = folderName.data();
    if (!::mkdtemp(path))
        return;
    // A mount that fails (a missing file) leaves that file as it is: isActive() then says so.
    QByteArray script;
    for (const SystemFile &file : files) {
        const QByteArray own = QByteArray(path) + '/' + file.name;
        QFile out(QString::fromLocal8Bit(own));
        if (!out.open(QIODevice::WriteOnly) || out.write(file.text) != file.text.size()) {
            QDir(QString::fromLocal8Bit(path)).removeRecursively();
            return;
        }
        // A semicolon rather than && lets the next mounts go on after one fails.
        script += "mount --bind '" + own + "' /etc/" + file.name + "; ";
    }
    // sh -c takes the first argument after the script as $0 and the rest as $@: a program started
    // as ./test -v runs again as ./test with -v.
    script += "exec \"$0\" \"$@\"";
    ::setenv(variable, path, 1);
    std::vector<char *> arguments {const_cast<char *>("unshare"),
                                   const_cast<char *>("-m"),
                                   const_cast<char *>("--propagation"),
                                   const_cast<char *>("private"),
                                   const_cast<char *>("/bin/sh"),
                                   const_cast<char *>("-c"),
                                   script.data()};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv("/usr/bin/unshare", arguments.data());
    // Could not start: run as it is.
    ::unsetenv(variable);
    QDir(QString::fromLocal8Bit(path)).removeRecursively();
}

bool isActive()
{
    return s_active;
}

} // namespace EmptyResolver
