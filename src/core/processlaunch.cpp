// SPDX-License-Identifier: GPL-3.0-or-later
// Starting a command: its argument and environment vectors, its two output pipes and the spawn
// settings that put it in a process group of its own with nothing of the application's but them.
#include "core/processlaunch.h"

#include "core/processrunner.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace {

[[noreturn]] void throwLaunchError(int error, const QString &executablePath,
                                   const QString &currentDirectory)
{
    QString message
        = QStringLiteral("Cannot start %1: %2").arg(executablePath, qt_error_string(error));
    if (!currentDirectory.isEmpty())
        message += QStringLiteral(" (working folder %1)").arg(currentDirectory);
    throw ProcessLaunchError(error, executablePath, message);
}

// An application started with a standard stream closed would get that number back from pipe2();
// dup2() onto the same number keeps close-on-exec set and the child would lose the stream.
int moveAboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return moved;
}

struct Pipe
{
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Returns 0 or the errno value.
int openPipe(Pipe &pipe)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    UniqueFd readEnd(moveAboveStandardStreams(fds[0]));
    UniqueFd writeEnd(moveAboveStandardStreams(fds[1]));
    if (!readEnd.isValid() || !writeEnd.isValid())
        return errno;
    pipe.readEnd = std::move(readEnd);
    pipe.writeEnd = std::move(writeEnd);
    return 0;
}

// The argument and environment vectors for posix_spawn, which must stay alive until it returns.
class SpawnVectors
{
public:
    SpawnVectors(const QString &executablePath, const QStringList &arguments,
                 const QMap<QString, QString> &environment, const QString &currentDirectory)
        : m_path(QFile::encodeName(executablePath))
        , m_directory(QFile::encodeName(currentDirectory))
    {
        // The kernel would silently cut a string at a NUL character and run something other
        // than what was asked for.
        if (m_path.contains('\0') || m_directory.contains('\0'))
            throw ProcessLaunchError(EINVAL, executablePath,
                                     QStringLiteral("Cannot start %1: the path contains a NUL "
                                                    "character")
                                         .arg(executablePath));
        m_strings.reserve(std::size_t(arguments.size() + environment.size()));
        m_argv.reserve(std::size_t(arguments.size()) + 2);
        m_argv.push_back(m_path.data());
        for (const QString &argument : arguments)
            m_argv.push_back(keep(argument.toUtf8(), executablePath, "an argument"));
        m_argv.push_back(nullptr);
        if (!environment.isEmpty())
            buildEnvironment(environment, executablePath);
    }

    const char *path() const { return m_path.constData(); }
    const char *directory() const
    {
        return m_directory.isEmpty() ? nullptr : m_directory.constData();
    }
    char *const *argv() const { return m_argv.data(); }
    char *const *envp() const { return m_envp.empty() ? environ : m_envp.data(); }

private:
    char *keep(QByteArray bytes, const QString &executablePath, const char *what)
    {
        if (bytes.contains('\0'))
            throw ProcessLaunchError(EINVAL, executablePath,
                                     QStringLiteral("Cannot start %1: %2 contains a NUL character")
                                         .arg(executablePath, QLatin1StringView(what)));
        m_strings.push_back(std::move(bytes));
        return m_strings.back().data();
    }

    void buildEnvironment(const QMap<QString, QString> &environment, const QString &executablePath)
    {
        const std::size_t firstOverride = m_strings.size();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            if (it.key().isEmpty() || it.key().contains(u'='))
                throw ProcessLaunchError(EINVAL, executablePath,
                                         QStringLiteral("Cannot start %1: invalid environment "
                                                        "variable name \"%2\"")
                                             .arg(executablePath, it.key()));
            keep(it.key().toUtf8() + '=' + it.value().toUtf8(), executablePath,
                 "an environment variable");
        }
        for (char **entry = environ; *entry; ++entry) {
            if (!isOverridden(*entry, firstOverride))
                m_envp.push_back(*entry);
        }
        for (std::size_t i = firstOverride; i < m_strings.size(); ++i)
            m_envp.push_back(m_strings[i].data());
        m_envp.push_back(nullptr);
    }

    bool isOverridden(const char *entry, std::size_t firstOverride) const
    {
        for (std::size_t i = firstOverride; i < m_strings.size(); ++i) {
            const QByteArray &assignment = m_strings[i];
            const qsizetype nameAndEquals = assignment.indexOf('=') + 1;
            if (std::strncmp(entry, assignment.constData(), std::size_t(nameAndEquals)) == 0)
                return true;
        }
        return false;
    }

    QByteArray m_path;
    QByteArray m_directory;
    // A vector of QByteArray never moves the character data of its elements when it grows, but
    // reserving keeps it to one allocation anyway.
    std::vector<QByteArray> m_strings;
    std::vector<char *> m_argv;
    std::vector<char *> m_envp;
};

class SpawnSettings
{
public:
    SpawnSettings()
    {
        ::posix_spawnattr_init(&m_attributes);
        ::posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    // Returns 0 or the errno value.
    int configure(int stdoutFd, int stderrFd, const char *directory)
    {
        // Own process group: a time-out signals the whole group, descendants included.
        // Signal mask and SIGPIPE are reset because an application may block or ignore signals
        // that a command expects in their default state.
        sigset_t empty;
        sigset_t pipeOnly;
        sigemptyset(&empty);
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        int error = ::posix_spawnattr_setflags(
            &m_attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (!error)
            error = ::posix_spawnattr_setpgroup(&m_attributes, 0);
        if (!error)
            error = ::posix_spawnattr_setsigmask(&m_attributes, &empty);
        if (!error)
            error = ::posix_spawnattr_setsigdefault(&m_attributes, &pipeOnly);
        // The child runs in a process group of its own; reading the terminal from there would
        // stop it for good, so standard input is empty instead of the application's.
        if (!error)
            error = ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null",
                                                       O_RDONLY, 0);
        if (!error)
            error = ::posix_spawn_file_actions_adddup2(&m_actions, stdoutFd, STDOUT_FILENO);
        if (!error)
            error = ::posix_spawn_file_actions_adddup2(&m_actions, stderrFd, STDERR_FILENO);
        // Descriptors some library opened without close-on-exec (sockets, lock files) must not
        // end up in the command, let alone in a server it leaves running.
        if (!error)
            error = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
        if (!error && directory)
            error = ::posix_spawn_file_actions_addchdir_np(&m_actions, directory);
        return error;
    }

    const posix_spawnattr_t *attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t *actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

} // namespace

namespace ProcessLaunch {

Child start(const QString &executablePath, const QStringList &arguments,
            const QMap<QString, QString> &environment, const QString &currentDirectory)
{
    const SpawnVectors vectors(executablePath, arguments, environment, currentDirectory);
    Pipe out;
    Pipe err;
    int error = openPipe(out);
    if (!error)
        error = openPipe(err);
    SpawnSettings settings;
    if (!error)
        error = settings.configure(out.writeEnd.get(), err.writeEnd.get(), vectors.directory());
    pid_t pid = -1;
    if (!error)
        error = ::posix_spawn(&pid, vectors.path(), settings.actions(), settings.attributes(),
                              vectors.argv(), vectors.envp());
    if (error)
        throwLaunchError(error, executablePath, currentDirectory);

    // Only the child may hold the write ends, or the pipes would never reach their end.
    out.writeEnd.reset();
    err.writeEnd.reset();
    return {pid, std::move(out.readEnd), std::move(err.readEnd)};
}

} // namespace ProcessLaunch
