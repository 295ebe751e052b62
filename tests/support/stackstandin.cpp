// SPDX-License-Identifier: GPL-3.0-or-later
#include "stackstandin.h"

#include "core/binarymanager.h"
#include "platform/processinfo.h"
#include "testenvironment.h"
#include "waiting.h"
#include "webstack/nginxconfig.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {

// The PHP-FPM of the distribution the tests run, which stands in for any version's.
const QString distributionFpm = QStringLiteral("/usr/sbin/php-fpm8.2");

} // namespace

// Replaces the way the nginx manager learns which site blocks are loaded. The managers are held by
// reference and must outlive this object.
StackStandIn::StackStandIn(NginxManager &nginx, PhpFpmManager &fpm)
    : m_nginx(nginx)
    , m_fpm(fpm)
{
    // Listening nowhere, it cannot be asked which blocks it answers with: it answers with those
    // on disk, as nginx does once a reload has taken over.
    const QString sitesDir = QFileInfo(nginx.siteConfigPath(QStringLiteral("any"))).path();
    // The folder is captured by value, and not `this`, because the reader stays with the manager
    // and may be called after this object is gone.
    nginx.setLoadedBlocksReader([sitesDir](const QHash<QString, QString> &hosts, quint16) {
        QHash<QString, QByteArray> blocks;
        for (auto it = hosts.cbegin(); it != hosts.cend(); ++it) {
            const QString path = sitesDir + u'/' + it.key() + QStringLiteral(".conf");
            // A host's key names its file, so the key "shop" is read from shop.conf in the sites
            // folder.
            blocks.insert(it.key(),
                          NginxConfig::blockFingerprint(QString::fromUtf8(TestFiles::read(path))));
        }
        return blocks;
    });
}

StackStandIn::~StackStandIn()
{
    // Both end their workers with them.
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // Asks first, so that the master can end its workers, and kills a process that has not
        // ended within ten seconds.
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

// Starts a program and waits up to 20 seconds until `running` holds and the process has a child.
// False when it does not start, ends early or is not ready in time.
bool StackStandIn::launch(const QString &program, const QStringList &arguments,
                          const std::function<bool()> &running)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // With the null device on all three streams there is no pipe that could fill up and block the
    // program while the test does not read it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(10000))
        return false;
    QProcess *started = process.get();
    // Handed over before the wait, so that the destructor ends the process even when the wait
    // fails. The plain pointer stays valid, since the vector moves the owning pointers and not the
    // process itself.
    m_processes.push_back(std::move(process));
    // Its worker is there before it is signalled, so that a reload finds one to replace.
    return QTest::qWaitFor(
               [&] {
                   // An ended process also stops the wait, rather than using up the full 20
                   // seconds, so the state is checked again afterwards to tell the two outcomes
                   // apart.
                   return started->state() == QProcess::NotRunning
                       || (running()
                           && !ProcessInfo::children(pid_t(started->processId())).isEmpty());
               },
               20000)
        && started->state() != QProcess::NotRunning;
}

// Runs a real nginx under the identity the manager expects (its program, its pid file, a log in
// its own folder), but with a small configuration from m_dir. The manager then takes that process
// for its own.
bool StackStandIn::runNginx()
{
    const LeftoverProcesses::Identity identity = m_nginx.processIdentity();
    const QString log = identity.ownFolder + QStringLiteral("/nginx-stand-in.log");
    const QString config = m_dir.filePath(QStringLiteral("nginx.conf"));
    // With the daemon off, the process started here is the master itself, so its children are the
    // workers and terminate() reaches it. There is no http block, so it opens no port.
    QByteArray text = "worker_processes 1;\ndaemon off;\nerror_log \"" + QFile::encodeName(log)
        + "\";\npid \"" + QFile::encodeName(m_nginx.pidFilePath()) + "\";\nevents {}\n";
    // nginx started as root would otherwise run its worker as an unprivileged user; for another
    // user the directive has no effect.
    if (::geteuid() == 0)
        text.prepend("user root;\n");
    if (!TestFiles::write(config, text))
        return false;
    const auto running = [this] {
        return m_nginx.ownMasterPid().has_value();
    };
    if (!launch(identity.program,
                {QStringLiteral("-p"), m_dir.path() + u'/', QStringLiteral("-e"), log,
                 QStringLiteral("-c"), config},
                running))
        return false;
    // The running process was given its own file with -c, so the main configuration written here
    // is the manager's and not the one the process started from.
    m_nginx.writeMainConfig();
    // A start finds it running, left by an earlier run, and asks it what it serves.
    if (!Waiting::succeeds(m_nginx.start()))
        return false;
    return m_nginx.observedRunning() == true;
}

// Starts one php-fpm master whose pid file is where the manager looks for this version and
// variant. Its pool listens on a socket in m_dir.
bool StackStandIn::runPool(PhpVersion version, bool xdebug)
{
    BinaryManager &binaries = m_fpm.binaryManager();
    // A binary already in place is used as it is. Otherwise a link to the distribution's php-fpm
    // is made below binDir(), for version 8.3 at php8.3/sbin/php-fpm, which lets one installed
    // program stand in for several versions.
    if (!QFileInfo::exists(binaries.phpFpmPath(version))) {
        const QString sbin = binaries.binDir() + QStringLiteral("/php") + version.toString()
            + QStringLiteral("/sbin");
        if (!QDir().mkpath(sbin)
            || !QFile::link(distributionFpm, sbin + QStringLiteral("/php-fpm")))
            return false;
    }
    const LeftoverProcesses::Identity identity = m_fpm.processIdentity(version, xdebug);
    // Names the configuration, the log and the socket, so that pools whose version or suffix
    // differs do not share them.
    const QString variant = version.toString() + PhpFpmManager::suffix(xdebug);
    const QString config
        = m_dir.filePath(QStringLiteral("php-fpm-") + variant + QStringLiteral(".conf"));
    // A static pool of one child has its worker from the start. An on-demand pool would have none
    // until a request came, and launch() would wait for it in vain.
    const QByteArray text
        = "[global]\npid = " + QFile::encodeName(m_fpm.pidFilePath(version, xdebug))
        + "\nerror_log = " + QFile::encodeName(identity.ownFolder) + "/php-fpm-stand-in-"
        + variant.toUtf8() + ".log\n" + "[stand-in]\nlisten = "
        + QFile::encodeName(m_dir.filePath(variant + QStringLiteral(".sock")))
        + "\npm = static\npm.max_children = 1\n";
    if (!TestFiles::write(config, text))
        return false;
    // In the foreground the started process stays the master, which launch() needs in order to see
    // its children and the destructor to end it.
    QStringList arguments {QStringLiteral("--fpm-config"), config, QStringLiteral("--nodaemonize")};
    // Without this flag php-fpm refuses to run a pool as root.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--allow-to-run-as-root");
    const auto running = [this, version, xdebug] {
        return m_fpm.ownMasterPid(version, xdebug).has_value();
    };
    // The manager is asked last, once its pid file leads to a live master.
    return launch(identity.program, arguments, running) && m_fpm.checkRunning(version, xdebug);
}

bool StackStandIn::run(const QList<PhpVersion> &versions)
{
    bool running = runNginx();
    // runPool() stands on the left of &&, so the remaining pools are still started after one has
    // failed; the result is true when nginx and all pools run.
    for (const PhpVersion version : versions)
        running = runPool(version) && running;
    return running;
}
