// SPDX-License-Identifier: GPL-3.0-or-later
#include "testenvironment.h"

#include "missingtools.h"

#include "core/configstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TempAppSupport::TempAppSupport() = default;
TempAppSupport::~TempAppSupport() = default;

ConfigStore &TempAppSupport::store()
{
    if (!m_store)
        m_store = std::make_unique<ConfigStore>(m_dir.path());
    return *m_store;
}

void TempAppSupport::reload()
{
    m_store.reset();
}

namespace TestFiles {

QString sourcePath(const QString &relative)
{
    const QString root = qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR");
    if (root.isEmpty())
        qFatal("CALVORA_TEST_SOURCE_DIR is not set: run the tests through ctest");
    return root + u'/' + relative;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool makeGate(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool openGate(const QString &path)
{
    // Without a reader waiting, a writer's non-blocking open fails (ENXIO) instead of blocking.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

QFile::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
           | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
           | QFile::ExeOther);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

namespace {

// Every folder from the path up to the root lets another user pass through.
bool passableByOthers(const QString &path)
{
    for (QString folder = path;; folder = QFileInfo(folder).path()) {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0
            || (status.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == u"/")
            return true;
    }
}

// The test program's own folder for what another user must enter, made in the system's
// temporary folder (which every user may enter) on first use, and removed when the program ends:
// by itself, or by its supervisor when it ends early.
class PassableFolder
{
public:
    PassableFolder()
    {
        QByteArray pattern = "/tmp/calvora-shared-" + QByteArray::number(::getpid()) + "-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::chmod(pattern.constData(), 0711) != 0)
            return;
        m_path = QFile::decodeName(pattern);
        m_owner = ::getpid();
    }
    ~PassableFolder()
    {
        // A forked child that exits must not take its parent's folder with it.
        if (!m_path.isEmpty() && ::getpid() == m_owner)
            QDir(m_path).removeRecursively();
    }
    PassableFolder(const PassableFolder &) = delete;
    PassableFolder &operator=(const PassableFolder &) = delete;

    QString path() const { return m_path; }

private:
    QString m_path;
    pid_t m_owner = 0;
};

} // namespace

QString sharedTempPath()
{
    const QString temporary = QDir::cleanPath(QDir::tempPath());
    if (::geteuid() != 0 || passableByOthers(temporary))
        return temporary;
    // The run's temporary folder is private (the test command's scratch folder is): it and the
    // folders above it keep their rights, and this program gets a folder of its own instead.
    static const PassableFolder own;
    return own.path().isEmpty() ? QStringLiteral("/tmp") : own.path();
}

} // namespace TestFiles

bool missingToolsFail()
{
    const QByteArray required = qgetenv("CALVORA_TESTS_REQUIRE_TOOLS");
    return (!required.isEmpty() && required != "0") || qEnvironmentVariableIsSet("CI");
}

QList<RequiredProgram> requiredPrograms()
{
    QList<RequiredProgram> programs;
    const QString list = TestFiles::sourcePath(QStringLiteral("support/required-programs.txt"));
    const QByteArray text = TestFiles::read(list);
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty() || entry.startsWith('#'))
            continue;
        const QList<QByteArray> fields = entry.simplified().split(' ');
        if (fields.size() != 2)
            qFatal("%s: a line is a path and a package: %s", qPrintable(list), entry.constData());
        programs.append({QString::fromUtf8(fields.at(0)), QString::fromUtf8(fields.at(1))});
    }
    return programs;
}

bool requireProgram(const QString &path)
{
    static const QList<RequiredProgram> listed = requiredPrograms();
    if (std::none_of(listed.cbegin(), listed.cend(),
                     [&path](const RequiredProgram &program) { return program.path == path; }))
        qFatal("%s is not listed in tests/support/required-programs.txt: list it with the "
               "Debian package that installs it",
               qPrintable(path));
    // A PHP library's code is read, not run.
    const QFileInfo file(path);
    if (file.isExecutable() || (file.isFile() && path.endsWith(u".php")))
        return true;
    if (missingToolsFail())
        qFatal("%s is missing, and this test run requires every tool", qPrintable(path));
    return false;
}

quint16 TestPorts::freePort()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port) && claim(port))
            return port;
    }
    return 0;
}

quint16 TestPorts::freePortPair()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const quint16 port = freePort();
        QTcpServer probe;
        if (port != 0 && probe.listen(QHostAddress::LocalHost, port + 1) && claim(port + 1))
            return port;
    }
    return 0;
}

quint16 TestPorts::freeRedirectedPort()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(1, 1024));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port + 8000) && claim(port + 8000))
            return port;
    }
    return 0;
}

bool TestPorts::claim(quint16 port)
{
    // A name in the kernel's abstract socket namespace, bound by a socket left open: every test
    // process of the machine sees it, whatever its temporary folder (two checkouts' suites at
    // once each have their own), and the kernel lets go of it when the process ends, however it
    // ends. Nothing is left on the disk.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket that cannot be made makes claims impossible here: the bind check alone decides.
    if (fd < 0)
        return true;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = "calvora-test-port-" + QByteArray::number(port);
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return true; // held until the process ends
    ::close(fd);
    return false;
}
