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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

QString sharedTempPath()
{
    const QString temporary = QDir::cleanPath(QDir::tempPath());
    if (::geteuid() != 0)
        return temporary;
    // The run's folder and those above it that the run made inside the system's temporary
    // folder (the test command's scratch folder) get the right to pass through, nothing more:
    // names in them stay unlisted. A folder elsewhere is never opened; then only the system's
    // temporary folder is left, which every user may enter.
    const QString system = QStringLiteral("/tmp");
    if (temporary == system)
        return temporary;
    if (!temporary.startsWith(system + u'/'))
        return system;
    for (QString folder = temporary; folder != system; folder = QFileInfo(folder).path()) {
        const QByteArray name = QFile::encodeName(folder);
        struct stat status
        {
        };
        if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return system;
        if ((status.st_mode & S_IXOTH) == 0
            && ::chmod(name.constData(), (status.st_mode & 07777) | S_IXOTH) != 0)
            return system;
    }
    return temporary;
}

} // namespace TestFiles

bool missingToolsFail()
{
    const QByteArray required = qgetenv("CALVORA_TESTS_REQUIRE_TOOLS");
    return (!required.isEmpty() && required != "0") || qEnvironmentVariableIsSet("CI");
}

bool requireProgram(const QString &path)
{
    if (QFileInfo(path).isExecutable())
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

bool TestPorts::claim(quint16 port)
{
    // A lock on a file named after the port, held by a descriptor left open: the kernel lets go
    // of it when the process ends, however it ends.
    const QString folder = QDir::tempPath() + QStringLiteral("/calvora-test-ports");
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + u'/' + QString::number(port));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // no claims possible here: the bind check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}
