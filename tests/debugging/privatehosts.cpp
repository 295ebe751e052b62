// SPDX-License-Identifier: GPL-3.0-or-later
#include "privatehosts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
// Runs the test program a second time through unshare, with a hosts file it has written itself.
// The environment variable names that file and also marks the second run, where enter() compares
// the file with /etc/hosts and keeps the result in s_private for hasPrivateHosts().
constexpr const char *variable = "CALVORA_TEST_PRIVATE_HOSTS";
bool s_private = false;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

namespace PrivateHosts {

void enter(int argc, char **argv, const QStringList &names)
{
    // Comes before the root check, since the second run is root too and would otherwise start
    // itself again without end.
    if (qEnvironmentVariableIsSet(variable)) {
        // Started again: the mount worked when /etc/hosts now reads as our file.
        const QString own = qEnvironmentVariable(variable);
        const QByteArray ours = contents(own);
        // contents() also gives an empty array for an unreadable file, so two empty results must
        // not count as a match.
        s_private = !ours.isEmpty() && contents(QStringLiteral("/etc/hosts")) == ours;
        QFile::remove(own);
        return;
    }
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/unshare")))
        return;
    // In the run's own temporary folder, like everything else a test writes.
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/calvora-test-hosts-XXXXXX";
    char *path = pattern.data();
    // mkstemp() fills in the X's in place, so path now names the created file.
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return;
    const QByteArray text = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 "
        + names.join(QLatin1Char(' ')).toUtf8() + "\n";
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    if (!written)
        return;
    ::setenv(variable, path, 1);
    // After -c and its script, sh takes argv[0] as $0 and the rest as "$@".
    std::vector<char *> arguments {
        const_cast<char *>("unshare"),
        const_cast<char *>("-m"),
        const_cast<char *>("--propagation"),
        const_cast<char *>("private"),
        const_cast<char *>("/bin/sh"),
        const_cast<char *>("-c"),
        const_cast<char *>("mount --bind \"$CALVORA_TEST_PRIVATE_HOSTS\" "
                           "/etc/hosts; exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv("/usr/bin/unshare", arguments.data());
    // Could not start: run without names.
    ::unsetenv(variable);
}

bool hasPrivateHosts()
{
    return s_private;
}

} // namespace PrivateHosts
