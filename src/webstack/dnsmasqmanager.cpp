// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/dnsmasqmanager.h"

#include "core/appconfig.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filecontent.h"
#include "core/filelogger.h"
#include "core/mainthread.h"
#include "core/processrunner.h"
#include "core/stackdaemons.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"
#include "webstack/portconflictdetector.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>

#include <unistd.h>

using namespace std::chrono_literals;

DnsmasqManager::DnsmasqManager(ConfigStore &store, BinaryManager &binaries, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_binaries(binaries)
{ }

DnsmasqManager::~DnsmasqManager()
{
    releaseProcess();
}

DnsmasqManager &DnsmasqManager::shared()
{
    static DnsmasqManager *const instance
        = adoptedByMainThread(new DnsmasqManager(ConfigStore::shared(), BinaryManager::shared()));
    return *instance;
}

QString DnsmasqManager::configPath() const
{
    return StackDaemons::dnsmasqConfigPath(m_store);
}

QString DnsmasqManager::pidFilePath() const
{
    return pidFile().path;
}

OwnProcesses::PidFile DnsmasqManager::pidFile() const
{
    return StackDaemons::dnsmasq(m_store, m_binaries);
}

QString DnsmasqManager::configText(const LocalDomain &tld, quint16 port)
{
    const QStringList lines = {
        QStringLiteral("port=") + QString::number(port),
        QStringLiteral("address=/.") + tld + QStringLiteral("/127.0.0.1"),
        QStringLiteral("address=/.") + tld + QStringLiteral("/::1"),
        QStringLiteral("local=/.") + tld + u'/',
        QStringLiteral("listen-address=127.0.0.1"),
        QStringLiteral("bind-interfaces"),
        QStringLiteral("no-resolv"),
    };
    return lines.join(u'\n');
}

void DnsmasqManager::writeConfig() const
{
    QDir().mkpath(m_store.configDir());
    const QByteArray text = configText(m_store.config().tld, m_port).toUtf8();
    if (FileContent::holds(configPath(), text))
        return;
    QSaveFile file(configPath());
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    file.write(text);
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

std::optional<qint32> DnsmasqManager::parsePid(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QStringView digits(trimmed);
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return std::nullopt;
    return qint32(value);
}

std::optional<qint32> DnsmasqManager::readPid() const
{
    QFile file(pidFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A pid file is a few bytes; anything longer is not one.
    const QByteArray bytes = file.read(256);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return parsePid(text);
}

std::optional<qint32> DnsmasqManager::ownPid() const
{
    const std::optional<qint32> pid = readPid();
    if (pid && OwnProcesses::isNamedBy(*pid, pidFile()))
        return pid;
    return std::nullopt;
}

bool DnsmasqManager::isOwnProcess(qint64 pid) const
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max()
        && OwnProcesses::matches(pid_t(pid), processIdentity());
}

QStringList DnsmasqManager::launchArguments() const
{
    // dnsmasq's --no-daemon is its debug mode: it then writes no pid file (so a
    // later run could never adopt it) and, under root, keeps root instead of
    // dropping to an unprivileged user. --keep-in-foreground alone keeps it a
    // child without either loss; its log then goes to standard error so that
    // the start-up check and the debug log still see it.
    QStringList arguments {QStringLiteral("--conf-file=") + configPath(),
                           QStringLiteral("--pid-file=") + pidFilePath(),
                           QStringLiteral("--keep-in-foreground"),
                           QStringLiteral("--log-facility=-")};
    // Named rather than left to how dnsmasq was built, so that it is known whose it runs as.
    if (const std::optional<QString> user = StackDaemons::dnsmasqUser())
        arguments << QStringLiteral("--user=") + *user;
    return arguments;
}

QByteArray DnsmasqManager::capturedStandardError() const
{
    return m_capturedError ? *m_capturedError : QByteArray();
}

namespace {

void appendCapped(QByteArray &buffer, const QByteArray &chunk)
{
    buffer.append(chunk);
    if (buffer.size() > DnsmasqManager::capturedErrorLimit)
        buffer.remove(0, buffer.size() - DnsmasqManager::capturedErrorLimit);
}

// What dnsmasq writes, one log line per line of it: a read may hold several lines, whose breaks
// the logger would otherwise show as "\n", or end inside one, which waits for the rest. A line
// that is not UTF-8 is left out.
void logLine(QByteArrayView line)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        logDebug(QStringLiteral("[dnsmasq] ") + trimmed);
}

void logChunk(QByteArray &pending, const QByteArray &chunk)
{
    pending += chunk;
    const qsizetype end = pending.lastIndexOf('\n');
    if (end < 0) {
        // A line this long is no log line of dnsmasq's; it is logged as it stands.
        if (pending.size() > DnsmasqManager::capturedErrorLimit) {
            logLine(pending);
            pending.clear();
        }
        return;
    }
    for (const QByteArray &line : pending.first(end).split('\n'))
        logLine(line);
    pending.remove(0, end + 1);
}

int launchErrorNumber(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return ENOENT;
    return info.isExecutable() ? ENOEXEC : EACCES;
}

} // namespace

// Lets go of the owned process without ending it: the QProcess object deletes
// itself once dnsmasq has ended, and until then keeps reading its output.
void DnsmasqManager::releaseProcess()
{
    QProcess *process = m_process.data();
    m_process.clear();
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QCoro::Task<void> DnsmasqManager::start()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        co_return;
    if (ownPid())
        co_return;

    // What a killed dnsmasq left behind (a child answering over TCP) would keep the port. Such a
    // leftover is in the recorded process group or holds the port, so with neither there is
    // nothing to look for, and the start need not wait for a scan of the process and socket
    // tables.
    const pid_t group = readPid().value_or(0);
    if (LeftoverProcesses::groupHasProcesses(group) || PortConflictDetector::isAddressInUse(m_port)
        || PortConflictDetector::isDatagramAddressInUse(m_port)) {
        const QPointer<DnsmasqManager> self(this);
        const LeftoverProcesses::Identity identity = processIdentity();
        const QList<quint16> ports = {m_port};
        QFuture<void> ended = QtConcurrent::run([identity, ports, group] {
            QList<pid_t> leftovers = LeftoverProcesses::inProcessGroup(group, identity);
            for (const pid_t holder : LeftoverProcesses::holdingPorts(ports, identity)) {
                if (!leftovers.contains(holder))
                    leftovers << holder;
            }
            if (!leftovers.isEmpty())
                LeftoverProcesses::end(leftovers, identity, 2s);
        });
        co_await std::move(ended);
        if (!self)
            co_return;
        if (m_process && m_process->state() != QProcess::NotRunning)
            co_return; // another start got there meanwhile
    }

    // Not stop(): the leftovers it would end are ended above, and its search for them would
    // only repeat that scan.
    releaseProcess();
    QFile::remove(pidFilePath());
    writeConfig();

    const QString program = m_binaries.dnsmasqPath();
    const QFileInfo programInfo(program);
    if (!programInfo.isFile() || !programInfo.isExecutable())
        throw DnsmasqError(DnsmasqError::BinaryNotFound,
                           QStringLiteral("Dnsmasq binary not found at ") + program);

    auto captured = std::make_shared<QByteArray>();
    auto pendingLine = std::make_shared<QByteArray>();
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(launchArguments());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // A group of its own: what it forks can be found by it if it is killed, and a terminal's
    // signals aimed at the application do not reach it.
    process->setChildProcessModifier([] { ::setsid(); });
    // The buffer belongs to this launch: output of a process released earlier
    // must not mix into the next launch's report.
    connect(process, &QProcess::readyReadStandardError, process, [process, captured, pendingLine]() {
        const QByteArray chunk = process->readAllStandardError();
        if (chunk.isEmpty())
            return;
        appendCapped(*captured, chunk);
        logChunk(*pendingLine, chunk);
    });
    // The last line may end without a line feed.
    connect(process, &QProcess::finished, process, [pendingLine]() {
        logLine(*pendingLine);
        pendingLine->clear();
    });

    // Owned before the wait below, so that a start() arriving during it returns at once.
    releaseProcess();
    m_process = process;
    m_capturedError = captured;
    process->start();
    // Returns as soon as exec() has succeeded or failed, a matter of milliseconds.
    // (Awaiting the started signal instead would sit out the whole time-out on a
    // failed exec, which emits no such signal.)
    const bool started = process->waitForStarted(5000);
    if (!started) {
        const QString reason = process->errorString();
        if (m_process == process)
            m_process.clear();
        process->deleteLater();
        throw ProcessLaunchError(launchErrorNumber(program), program, reason);
    }
    const qint64 childPid = process->processId();

    // dnsmasq writes its pid file only once its sockets are bound, and exits
    // within milliseconds when they cannot be (a taken port, a bad option).
    // Waiting for one or the other is what makes a successful start mean it serves.
    const QDeadlineTimer deadline(startupConfirmationMs);
    QPointer<QProcess> watched(process);
    while (watched && watched->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (readPid() == childPid)
            co_return;
        // Its sockets are bound within milliseconds and the whole start waits on this poll.
        co_await QCoro::sleepFor(2ms);
    }
    if (watched && watched->state() != QProcess::NotRunning)
        co_return;

    int status = -1;
    if (watched) {
        const QByteArray rest = watched->readAllStandardError();
        if (!rest.isEmpty()) {
            appendCapped(*captured, rest);
            logChunk(*pendingLine, rest);
        }
        logLine(*pendingLine);
        pendingLine->clear();
        status = watched->exitCode();
    }
    QString detail = QString::fromUtf8(*captured).trimmed();
    if (detail.isEmpty())
        detail = QStringLiteral("Process exited immediately with code ") + QString::number(status);
    logDebug(QStringLiteral("❌ Dnsmasq failed to start: ") + detail);
    throw DnsmasqError(status, QStringLiteral("Dnsmasq failed to start: ") + detail);
}

void DnsmasqManager::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->terminate();
    releaseProcess();

    const std::optional<qint32> pid = readPid();
    if (!pid)
        return;
    if (const std::optional<OwnProcesses::Held> own = OwnProcesses::holdNamed(pidFile())) {
        own->signal(SIGTERM);
        if (!own->hasEnded())
            own->signal(SIGKILL);
    } else if (*pid > 1) {
        const LeftoverProcesses::Identity identity = processIdentity();
        for (const pid_t leftover : LeftoverProcesses::inProcessGroup(*pid, identity))
            OwnProcesses::signal(leftover, identity, SIGTERM);
    }
    QFile::remove(pidFilePath());
}

LeftoverProcesses::Identity DnsmasqManager::processIdentity() const
{
    return pidFile().identity;
}
