// SPDX-License-Identifier: GPL-3.0-or-later
//
// calvora-fake-server: a stand-in for the search and storage servers (and any other server the
// database services start) in tests. Installed under a server's name (typesense-server,
// meilisearch, minio, redis-server), it reads its port from the arguments that server takes,
// listens there on 127.0.0.1 and accepts connections until SIGTERM or SIGINT ends it with
// status 0. It answers the readiness questions of the servers it stands in for: an HTTP request
// (the search and storage servers' health routes) with 200, a Redis PING with +PONG.
//
// The environment steers it:
//   CALVORA_FAKE_SERVER_RECORD  a file; one line is appended per start: the program name, then
//                               each argument, then the MINIO_*, MEILI_*, TYPESENSE_* and
//                               LD_LIBRARY_PATH variables, all separated by tabs
//   CALVORA_FAKE_SERVER_MODE    "never-bind": runs without listening; "fail": prints an error to
//                               standard error and exits with status 1; "silent-fail": exits
//                               with status 1 and prints nothing; "flood": prints
//                               CALVORA_FAKE_SERVER_LINES lines to standard error, then serves;
//                               "unready": listens, but answers as a server still loading
//                               (HTTP 503, Redis -LOADING)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace {

volatile std::sig_atomic_t stopping = 0;

void onStop(int)
{
    stopping = 1;
}

std::string baseName(const char *path)
{
    const std::string text(path);
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The port after the last colon of "host:port", or the whole text.
int portOf(const std::string &value)
{
    const auto colon = value.rfind(':');
    return std::atoi((colon == std::string::npos ? value : value.substr(colon + 1)).c_str());
}

void record(const std::vector<std::string> &arguments)
{
    const char *path = std::getenv("CALVORA_FAKE_SERVER_RECORD");
    if (!path || !*path)
        return;
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        line += (i ? "\t" : "") + arguments[i];
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        if (variable.rfind("MINIO_", 0) == 0 || variable.rfind("MEILI_", 0) == 0
            || variable.rfind("TYPESENSE_", 0) == 0 || variable.rfind("LD_LIBRARY_PATH=", 0) == 0)
            line += "\t" + variable;
    }
    line += "\n";
    if (FILE *file = std::fopen(path, "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what a client asks (at most a second) and answers it as the real server would.
void answer(int client, bool ready)
{
    pollfd entry {client, POLLIN, 0};
    char request[512] = {};
    if (::poll(&entry, 1, 1000) != 1)
        return;
    const ssize_t n = ::read(client, request, sizeof request - 1);
    if (n <= 0)
        return;
    const std::string asked(request, std::size_t(n));
    std::string reply;
    if (asked.rfind("GET ", 0) == 0)
        reply = ready ? "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                      : "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    else if (asked.rfind("PING", 0) == 0)
        reply = ready ? "+PONG\r\n" : "-LOADING Redis is loading the dataset in memory\r\n";
    if (!reply.empty())
        (void)!::write(client, reply.data(), reply.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    const std::string name = baseName(argv[0]);
    std::vector<std::string> arguments {name};
    std::vector<int> ports;
    for (int i = 1; i < argc; ++i) {
        const std::string argument(argv[i]);
        arguments.push_back(argument);
        const bool hasValue = i + 1 < argc;
        if ((argument == "--port" || argument == "-p") && hasValue)
            ports.push_back(std::atoi(argv[i + 1]));
        else if (argument.rfind("--port=", 0) == 0)
            ports.push_back(std::atoi(argument.c_str() + 7));
        else if ((argument == "--http-addr" || argument == "--address"
                  || argument == "--console-address")
                 && hasValue)
            ports.push_back(portOf(argv[i + 1]));
    }
    record(arguments);

    const char *modeValue = std::getenv("CALVORA_FAKE_SERVER_MODE");
    const std::string mode = modeValue ? modeValue : "";
    if (mode == "fail") {
        std::fprintf(stderr, "fatal: %s cannot open its data directory\n", name.c_str());
        return 1;
    }
    if (mode == "silent-fail")
        return 1;
    if (mode == "flood") {
        const char *count = std::getenv("CALVORA_FAKE_SERVER_LINES");
        const long lines = count ? std::atol(count) : 0;
        for (long i = 0; i < lines; ++i)
            std::fprintf(stderr, "LOG:  checkpoint %ld complete: wrote 12 buffers (0.1%%)\n", i);
        std::fflush(stderr);
    }

    std::vector<pollfd> listeners;
    if (mode != "never-bind") {
        for (int port : ports) {
            const int fd = listenOn(port);
            if (fd < 0)
                return 2;
            listeners.push_back({fd, POLLIN, 0});
        }
    }
    // A test that crashes never stops the servers it started: once the process that started us
    // is gone, so are we, or a later test would find a stray server of this name running.
    const pid_t parent = ::getppid();
    while (!stopping && ::getppid() == parent) {
        if (listeners.empty()) {
            ::usleep(20000);
            continue;
        }
        if (::poll(listeners.data(), listeners.size(), 100) <= 0)
            continue;
        for (pollfd &listener : listeners) {
            if (listener.revents & POLLIN) {
                const int client = ::accept(listener.fd, nullptr, nullptr);
                if (client >= 0) {
                    answer(client, mode != "unready");
                    ::close(client);
                }
            }
        }
    }
    return 0;
}
