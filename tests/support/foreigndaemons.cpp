// SPDX-License-Identifier: GPL-3.0-or-later
#include "foreigndaemons.h"

#include "testenvironment.h"

#include "platform/processinfo.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUdpSocket>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts three real daemons one after another in one temporary folder and records for each its
// process, identity, workers and log as they were once it had settled; later checks compare the
// present state with that record. start() writes each configuration and hands it to launch(),
// which appends to m_running. The launches must keep the order of the Daemon enum, because pid()
// uses its value as an index. writePid() and untouched() tell something useful only after start()
// has returned an empty string.
QString folderTemplate()
{
    // As root they run as nobody, who must reach their folder.
    return TestFiles::sharedTempPath() + QStringLiteral("/calvora-foreign-XXXXXX");
}

// A loopback port free for both TCP and UDP, which dnsmasq answers on.
quint16 freeDnsPort()
{
    // Binding the probe tests the UDP side of the port. The probe is destroyed on return, which
    // releases the port for dnsmasq; after 100 failed rounds the result is 0, which start()
    // reports as an error.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint16 port = TestPorts::freePort();
        QUdpSocket probe;
        if (port != 0 && probe.bind(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace

ForeignDaemons::ForeignDaemons()
    : m_dir(folderTemplate())
{ }

// Ends the daemons in turn, each with up to 10 seconds to stop by itself before it is killed. This
// runs before the members are destroyed, so the folder still exists while they shut down.
ForeignDaemons::~ForeignDaemons()
{
    for (Running &running : m_running) {
        QProcess &process = *running.process;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
}

bool ForeignDaemons::launch(const QString &name, const QString &program,
                            const QStringList &arguments, const QString &log,
                            const QByteArray &settled, bool logTells, QString *error)
{
    Running running;
    running.name = name;
    running.log = log;
    running.logTells = logTells;
    running.process = std::make_unique<QProcess>();
    QProcess &process = *running.process;
    if (::geteuid() == 0) {
        // setpriv becomes the daemon, so the child is the daemon itself.
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            *error = QStringLiteral("there is no user nobody");
            return false;
        }
        process.setProgram(QStringLiteral("/usr/bin/setpriv"));
        // The ids are copied into the arguments at once, as getpwnam() returns static storage.
        // setpriv refuses to change the group without being told what to do with the supplementary
        // groups.
        process.setArguments(QStringList {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                          QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                          QStringLiteral("--clear-groups"), program}
                             + arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(m_dir.filePath(name + QStringLiteral(".stderr")));
    process.start();
    if (!process.waitForStarted(10000)) {
        *error = name + QStringLiteral(": ") + process.errorString();
        return false;
    }
    // Stored before it is known to be ready, so that the destructor also ends a daemon that fails
    // below. From here on `running` is moved from and only `started` may be used.
    m_running.push_back(std::move(running));
    Running &started = m_running.back();
    // Settled once its log says it is ready: what it logs from then on is what was done to it.
    const bool ready = QTest::qWaitFor(
        [&] {
            // An early exit ends the wait too, so a rejected configuration is reported at once and
            // not after 20 seconds. The wait can therefore succeed for a dead process, and the
            // state is asked again below.
            return started.process->state() == QProcess::NotRunning
                || TestFiles::read(log).contains(settled);
        },
        20000);
    if (!ready || started.process->state() == QProcess::NotRunning) {
        *error = name + QStringLiteral(" did not start: ") + QString::fromUtf8(TestFiles::read(log))
            + QString::fromUtf8(TestFiles::read(m_dir.filePath(name + QStringLiteral(".stderr"))));
        return false;
    }
    const std::optional<ProcessIdentity> identity
        = ProcessIdentity::of(pid_t(started.process->processId()));
    if (!identity) {
        *error = name + QStringLiteral(" ended at once");
        return false;
    }
    // These three are the baseline for untouched(): whatever was logged up to this read counts as
    // part of the start.
    started.identity = *identity;
    started.settledLog = TestFiles::read(log);
    started.workers = ProcessInfo::children(identity->pid);
    return true;
}

QString ForeignDaemons::start()
{
    // QTemporaryDir gives access to its owner only, while the daemons may run as nobody and must
    // create logs, pid files and a socket here.
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777) != 0)
        return QStringLiteral("no folder for the daemons");
    const QString dir = m_dir.path();
    QString error;

    // With the daemon mode off nginx does not fork away, so the process launched is the master
    // whose pid is recorded.
    const QByteArray nginxConfig = "worker_processes 1;\ndaemon off;\nerror_log \""
        + QFile::encodeName(dir) + "/nginx.log\" notice;\npid \"" + QFile::encodeName(dir)
        + "/nginx.pid\";\nevents {}\n";
    if (!TestFiles::write(m_dir.filePath(QStringLiteral("nginx.conf")), nginxConfig))
        return QStringLiteral("the nginx configuration could not be written");
    // The trailing space matters: nginx first logs "start worker processes" and then "start worker
    // process" with a pid. Waiting for the second means the worker exists when launch() lists the
    // children.
    if (!launch(QStringLiteral("nginx"), QStringLiteral("/usr/sbin/nginx"),
                {QStringLiteral("-p"), dir + u'/', QStringLiteral("-e"),
                 m_dir.filePath(QStringLiteral("nginx.log")), QStringLiteral("-c"),
                 m_dir.filePath(QStringLiteral("nginx.conf"))},
                m_dir.filePath(QStringLiteral("nginx.log")), "start worker process ", true, &error))
        return error;

    // A static pool of one child keeps the worker list constant, which untouched() relies on since
    // this daemon's log is not compared.
    const QByteArray fpmConfig = "[global]\npid = " + QFile::encodeName(dir)
        + "/php-fpm.pid\nerror_log = " + QFile::encodeName(dir)
        + "/php-fpm.log\nlog_level = notice\n[foreign]\nlisten = " + QFile::encodeName(dir)
        + "/php-fpm.sock\npm = static\npm.max_children = 1\n";
    if (!TestFiles::write(m_dir.filePath(QStringLiteral("php-fpm.conf")), fpmConfig))
        return QStringLiteral("the PHP-FPM configuration could not be written");
    if (!launch(QStringLiteral("php-fpm"), QStringLiteral("/usr/sbin/php-fpm8.2"),
                {QStringLiteral("--fpm-config"), m_dir.filePath(QStringLiteral("php-fpm.conf")),
                 QStringLiteral("--nodaemonize")},
                m_dir.filePath(QStringLiteral("php-fpm.log")), "ready to handle connections", false,
                &error))
        return error;

    // Its hosts file of its own is read again at a hang-up, which the log then says.
    const quint16 port = freeDnsPort();
    const QString hosts = m_dir.filePath(QStringLiteral("hosts"));
    const QByteArray dnsmasqConfig = "port=" + QByteArray::number(port)
        + "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\naddn-hosts="
        + QFile::encodeName(hosts) + "\n";
    if (port == 0 || !TestFiles::write(hosts, "127.0.0.1 elsewhere.foreign\n")
        || !TestFiles::write(m_dir.filePath(QStringLiteral("dnsmasq.conf")), dnsmasqConfig))
        return QStringLiteral("the dnsmasq configuration could not be written");
    if (!launch(QStringLiteral("dnsmasq"), QStringLiteral("/usr/sbin/dnsmasq"),
                {QStringLiteral("--conf-file=") + m_dir.filePath(QStringLiteral("dnsmasq.conf")),
                 QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("dnsmasq.pid")),
                 QStringLiteral("--keep-in-foreground"),
                 QStringLiteral("--log-facility=") + m_dir.filePath(QStringLiteral("dnsmasq.log"))},
                m_dir.filePath(QStringLiteral("dnsmasq.log")), "read " + QFile::encodeName(hosts),
                true, &error))
        return error;
    return {};
}

qint64 ForeignDaemons::pid(Daemon daemon) const
{
    // A daemon that was not launched gives 0: with only nginx and PHP-FPM stored, dnsmasq has
    // index 2, which is not below the size of 2.
    return size_t(daemon) < m_running.size() ? m_running.at(size_t(daemon)).identity.pid : 0;
}

bool ForeignDaemons::writePid(Daemon daemon, const QString &pidFile) const
{
    return pid(daemon) > 0 && TestFiles::write(pidFile, QByteArray::number(pid(daemon)) + '\n');
}

QString ForeignDaemons::untouched() const
{
    QStringList touched;
    // Each daemon adds at most one finding. Its end is tested first, since a process that is gone
    // has no children and would otherwise be reported as having replaced its workers. For a log
    // that grew from 300 to 340 bytes, only the last 40 are quoted.
    for (const Running &running : m_running) {
        const QByteArray log = TestFiles::read(running.log);
        if (!running.identity.isRunning())
            touched << running.name + QStringLiteral(" ended");
        else if (ProcessInfo::children(running.identity.pid) != running.workers)
            touched << running.name + QStringLiteral(" replaced its workers");
        else if (running.logTells && log != running.settledLog)
            touched << running.name + QStringLiteral(" logged: ")
                    + QString::fromUtf8(log.mid(running.settledLog.size())).trimmed();
    }
    return touched.join(QStringLiteral("; "));
}
