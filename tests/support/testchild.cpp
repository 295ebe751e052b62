// SPDX-License-Identifier: GPL-3.0-or-later
//
// calvora-test-child: a stand-in for the external programs the application runs, so that tests
// of process supervision can provoke exit codes, output floods, hangs, ignored signals and
// lingering descendants on demand.
//
//   calvora-test-child COMMAND [ARG] [COMMAND [ARG]]...
//
// Commands run left to right; after the last one the program exits with status 0.
//
//   print TEXT           TEXT and a newline to standard output
//   stderr TEXT          TEXT and a newline to standard error
//   bytes HEX            the raw bytes spelled by HEX (pairs of hex digits) to standard output
//   flood BYTES [out|err|both]
//                        BYTES bytes to standard output (out, the default), standard error (err)
//                        or each of them (both, written in alternating 64 KiB pieces so that
//                        both pipes fill at once). Byte i is 'a' + i % 26 on standard output and
//                        'A' + i % 26 on standard error.
//   env NAME             the value of NAME and a newline; nothing at all when NAME is unset
//   pwd                  the working folder and a newline
//   cat                  copies standard input to standard output until its end
//   sleep SECONDS        sleeps (fractions allowed)
//   ignore-term SECONDS  ignores SIGTERM from now on, then sleeps SECONDS
//   default-term         gives SIGTERM its default action again (after ignore-term, so that
//                        only descendants forked in between ignore it)
//   linger SECONDS       forks a descendant that keeps standard output and error open and sleeps
//                        SECONDS; this process goes on (and, as the last command, exits) at once
//   tag TEXT             does nothing: TEXT marks the command line for pgrep -f
//   pidfile PATH         writes the process id and a newline to PATH
//   fds                  the numbers of its open descriptors, one a line, ascending
//   signal N             ends the process with signal N
//   exit N               exits with status N
//
// A malformed command line prints a message to standard error and exits with status 64.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int usageError = 64;
// A multiple of the 26-letter pattern, so one prepared piece repeats seamlessly.
constexpr std::size_t floodPiece = 26 * 2520;

[[noreturn]] void fail(const std::string &message, int status = usageError)
{
    const std::string line = "calvora-test-child: " + message + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(status);
}

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("write failed: ") + std::strerror(errno), 74);
        }
        data += written;
        size -= std::size_t(written);
    }
}

void writeLine(int fd, std::string_view text)
{
    std::string line(text);
    line += '\n';
    writeAll(fd, line.data(), line.size());
}

long long parseInteger(const char *text, const char *command)
{
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        fail(std::string(command) + ": not a whole number: " + text);
    return value;
}

double parseSeconds(const char *text, const char *command)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0)
        fail(std::string(command) + ": not a number of seconds: " + text);
    return value;
}

void sleepFor(double seconds)
{
    timespec remaining {};
    remaining.tv_sec = time_t(seconds);
    remaining.tv_nsec = long((seconds - double(remaining.tv_sec)) * 1e9);
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
}

std::string decodeHex(const char *hex)
{
    const std::string_view text(hex);
    if (text.size() % 2 != 0)
        fail("bytes: odd number of hex digits");
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string pair(text.substr(i, 2));
        if (!std::isxdigit(static_cast<unsigned char>(pair[0]))
            || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            fail("bytes: not hex: " + pair);
        const long value = std::strtol(pair.c_str(), nullptr, 16);
        bytes += char(value);
    }
    return bytes;
}

std::string floodPattern(char first)
{
    std::string piece(floodPiece, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = char(first + int(i % 26));
    return piece;
}

void flood(long long bytes, std::string_view streams)
{
    const bool toOut = streams == "out" || streams == "both";
    const bool toErr = streams == "err" || streams == "both";
    const std::string outPiece = floodPattern('a');
    const std::string errPiece = floodPattern('A');
    for (long long done = 0; done < bytes;) {
        const std::size_t size = std::size_t(std::min<long long>(bytes - done, floodPiece));
        if (toOut)
            writeAll(STDOUT_FILENO, outPiece.data(), size);
        if (toErr)
            writeAll(STDERR_FILENO, errPiece.data(), size);
        done += (long long)size;
    }
}

void copyInputToOutput()
{
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count == 0)
            return;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("cat: read failed: ") + std::strerror(errno), 74);
        }
        writeAll(STDOUT_FILENO, buffer.data(), std::size_t(count));
    }
}

void linger(double seconds)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        fail(std::string("linger: fork failed: ") + std::strerror(errno), 71);
    if (pid == 0) {
        sleepFor(seconds);
        std::_Exit(0);
    }
}

void writePidFile(const char *path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(std::string("pidfile: ") + path + ": " + std::strerror(errno), 73);
    writeLine(fd, std::to_string(::getpid()));
    ::close(fd);
}

void printOpenDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        fail(std::string("fds: ") + std::strerror(errno), 71);
    std::vector<int> fds;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        writeLine(STDOUT_FILENO, std::to_string(fd));
}

class CommandLine
{
public:
    CommandLine(int argc, char **argv)
        : m_argc(argc)
        , m_argv(argv)
    { }

    bool atEnd() const { return m_next >= m_argc; }
    const char *take(const char *command)
    {
        if (atEnd())
            fail(std::string(command) + ": missing argument");
        return m_argv[m_next++];
    }
    // The optional stream word of flood.
    const char *takeIfOneOf(std::initializer_list<std::string_view> words, const char *fallback)
    {
        if (!atEnd()) {
            for (std::string_view word : words) {
                if (word == m_argv[m_next])
                    return m_argv[m_next++];
            }
        }
        return fallback;
    }

private:
    int m_argc;
    char **m_argv;
    int m_next = 1;
};

void runCommand(const std::string_view command, CommandLine &line)
{
    if (command == "print") {
        writeLine(STDOUT_FILENO, line.take("print"));
    } else if (command == "stderr") {
        writeLine(STDERR_FILENO, line.take("stderr"));
    } else if (command == "bytes") {
        const std::string bytes = decodeHex(line.take("bytes"));
        writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
    } else if (command == "flood") {
        const long long bytes = parseInteger(line.take("flood"), "flood");
        if (bytes < 0)
            fail("flood: negative size");
        flood(bytes, line.takeIfOneOf({"out", "err", "both"}, "out"));
    } else if (command == "env") {
        if (const char *value = std::getenv(line.take("env")))
            writeLine(STDOUT_FILENO, value);
    } else if (command == "pwd") {
        std::vector<char> path(4096);
        if (!::getcwd(path.data(), path.size()))
            fail(std::string("pwd: ") + std::strerror(errno), 71);
        writeLine(STDOUT_FILENO, path.data());
    } else if (command == "cat") {
        copyInputToOutput();
    } else if (command == "sleep") {
        sleepFor(parseSeconds(line.take("sleep"), "sleep"));
    } else if (command == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        sleepFor(parseSeconds(line.take("ignore-term"), "ignore-term"));
    } else if (command == "default-term") {
        std::signal(SIGTERM, SIG_DFL);
    } else if (command == "linger") {
        linger(parseSeconds(line.take("linger"), "linger"));
    } else if (command == "tag") {
        line.take("tag");
    } else if (command == "pidfile") {
        writePidFile(line.take("pidfile"));
    } else if (command == "fds") {
        printOpenDescriptors();
    } else if (command == "signal") {
        const int signalNumber = int(parseInteger(line.take("signal"), "signal"));
        std::signal(signalNumber, SIG_DFL);
        ::kill(::getpid(), signalNumber);
        fail("signal: still alive after signal " + std::to_string(signalNumber), 70);
    } else if (command == "exit") {
        std::_Exit(int(parseInteger(line.take("exit"), "exit")));
    } else {
        fail("unknown command: " + std::string(command));
    }
}

} // namespace

int main(int argc, char **argv)
{
    CommandLine line(argc, argv);
    if (line.atEnd())
        fail("usage: calvora-test-child COMMAND [ARG] [COMMAND [ARG]]...");
    while (!line.atEnd()) {
        const char *command = line.take("");
        runCommand(command, line);
    }
    return 0;
}
