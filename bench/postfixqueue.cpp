// SPDX-License-Identifier: GPL-3.0-or-later
#include "postfixqueue.h"

#include "smtptestclient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <optional>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace MailBench {

namespace {

// Only what taking mail into the queue and discarding it needs; nothing runs in a chroot.
constexpr char masterServices[] = R"(pickup    unix  n - n 60    1 pickup
cleanup   unix  n - n -     0 cleanup
qmgr      unix  n - n 300   1 qmgr
rewrite   unix  - - n -     - trivial-rewrite
bounce    unix  - - n -     0 bounce
defer     unix  - - n -     0 bounce
trace     unix  - - n -     0 bounce
verify    unix  - - n -     1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -     - proxymap
discard   unix  - - n -     - discard
error     unix  - - n -     - error
retry     unix  - - n -     - error
anvil     unix  - - n -     1 anvil
scache    unix  - - n -     1 scache
postlog   unix-dgram n - n - 1 postlogd
)";

// The processor time of a process, in seconds, with that of the children it has reaped when
// `reaped`; and its parent.
struct ProcessTimes
{
    double seconds = 0;
    qint64 parent = 0;
};

std::optional<ProcessTimes> timesOf(qint64 pid, bool reaped)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts two characters after the last one. "42 (a b) S 7 …" gives "S" at index 0 and the
    // parent 7 at index 1.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The highest index read below is 14.
    if (fields.size() < 15)
        return std::nullopt;
    // After the name: state, parent, …, user time (12th), system time, and the same of the
    // children waited for.
    qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Time of children that have ended and been waited for; their own /proc entries are gone, so
    // it can only be had from the parent.
    if (reaped)
        ticks += fields.at(13).toLongLong() + fields.at(14).toLongLong();
    // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s.
    return ProcessTimes {double(ticks) / double(::sysconf(_SC_CLK_TCK)), fields.at(1).toLongLong()};
}

} // namespace

// Each step that fails leaves its reason in m_problem and returns; m_port is set only after the
// server has greeted a probe.
PostfixQueue::PostfixQueue()
{
    // With a folder given, findExecutable looks there and not in PATH, which matches the fixed
    // path the destructor uses to stop it.
    const QString postfix
        = QStandardPaths::findExecutable(QStringLiteral("postfix"), {QStringLiteral("/usr/sbin")});
    if (postfix.isEmpty()) {
        m_problem = QStringLiteral("not installed (Debian's postfix package)");
        return;
    }
    // getpwnam returns a record that a later user lookup may overwrite, and `owner` is still read
    // at the chown below, so add no other such lookup in between.
    const passwd *owner = ::getpwnam("postfix");
    if (::geteuid() != 0 || !owner || !::getgrnam("postdrop")) {
        m_problem = QStringLiteral("its master needs root and the postfix user");
        return;
    }
    const QString root = m_folder.path();
    // From here on m_config is not empty, which makes the destructor run the stop command even
    // when a later step fails.
    m_config = root + QStringLiteral("/etc");
    const QString data = root + QStringLiteral("/data");
    for (const QString &folder : {m_config, QString(root + QStringLiteral("/spool")), data})
        QDir().mkpath(folder);
    // Postfix's own processes enter the folder and write their data there.
    QFile::setPermissions(root,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Only the data folder changes hands; the folder above it and the configuration keep their
    // owner.
    if (::chown(QFile::encodeName(data).constData(), owner->pw_uid, owner->pw_gid) != 0) {
        m_problem = QStringLiteral("cannot give its data folder to the postfix user");
        return;
    }
    const quint16 port = freeLoopbackPort();
    QFile main(m_config + QStringLiteral("/main.cf"));
    QFile master(m_config + QStringLiteral("/master.cf"));
    if (!main.open(QIODevice::WriteOnly) || !master.open(QIODevice::WriteOnly)) {
        m_problem = QStringLiteral("cannot write its configuration");
        return;
    }
    // Mail is accepted from loopback clients only, and all three transports discard it, so nothing
    // is delivered or sent on. The empty mydestination leaves no domain local, and a size limit of
    // 0 means none. Queue, data and log all lie under `root`, apart from any Postfix the system
    // runs.
    main.write(QStringLiteral("compatibility_level = 3.6\n"
                              "queue_directory = %1/spool\n"
                              "data_directory = %1/data\n"
                              "meta_directory = /etc/postfix\n"
                              "mail_owner = postfix\n"
                              "setgid_group = postdrop\n"
                              "inet_interfaces = 127.0.0.1\n"
                              "inet_protocols = ipv4\n"
                              "myhostname = bench.test\n"
                              "mydestination =\n"
                              "mynetworks = 127.0.0.0/8\n"
                              "smtpd_relay_restrictions = permit_mynetworks, reject\n"
                              "default_transport = discard\n"
                              "relay_transport = discard\n"
                              "local_transport = discard\n"
                              "message_size_limit = 0\n"
                              "maillog_file = %1/maillog\n"
                              "maillog_file_prefixes = %1\n")
                   .arg(root)
                   .toUtf8());
    // The listening service gets the port picked above, the same one the probe below connects to.
    master.write("127.0.0.1:" + QByteArray::number(port) + " inet n - n - - smtpd\n"
                 + masterServices);
    // Closing writes out what QFile still buffers; Postfix, started next, could otherwise read
    // incomplete files.
    main.close();
    master.close();
    QProcess start;
    start.start(postfix, {QStringLiteral("-c"), m_config, QStringLiteral("start")});
    if (!start.waitForFinished(60'000) || start.exitCode() != 0) {
        m_problem = QStringLiteral("did not start (%1/maillog says why)").arg(root);
        return;
    }
    // The start command can return before the port answers, so a connection is tried until one
    // gets the 220 greeting. The deadline is looked at only after a failed try, and a try may
    // itself wait up to 5 s for its reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        SmtpTestClient probe;
        if (probe.connectTo(port) && probe.readReply(5000).startsWith("220")) {
            m_port = port;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_problem = QStringLiteral("did not answer on its port");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PostfixQueue::~PostfixQueue()
{
    // Empty when the constructor gave up before creating anything, so there is nothing to stop.
    if (m_config.isEmpty())
        return;
    // Read before the stop, while the master should still be running; the wait below needs the pid
    // to watch it go.
    const qint64 master = masterPid();
    QProcess stop;
    stop.start(QStringLiteral("/usr/sbin/postfix"),
               {QStringLiteral("-c"), m_config, QStringLiteral("stop")});
    stop.waitForFinished(60'000);
    // Its processes end before their folder goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Without a known pid (0) there is no wait. Otherwise the master's /proc entry is watched
    // until it vanishes, for 20 s at most.
    while (master > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(master))
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Gives 0 when the file cannot be opened or holds no number; callers take 0 as "no master". The
// trim drops whitespace around the number.
qint64 PostfixQueue::masterPid() const
{
    QFile pid(m_folder.path() + QStringLiteral("/spool/pid/master.pid"));
    if (!pid.open(QIODevice::ReadOnly))
        return 0;
    return pid.readAll().trimmed().toLongLong();
}

// Adds the master's own time, the time of children it has reaped, and that of its living children.
// The total runs from the instance's start, so the cost of a phase is the difference between two
// calls. It is 0 when the master cannot be read.
double PostfixQueue::cpuSeconds() const
{
    const qint64 master = masterPid();
    const std::optional<ProcessTimes> own = master > 0 ? timesOf(master, true) : std::nullopt;
    if (!own)
        return 0;
    // The master is read before its children: one that ends in between may be missed in this call,
    // but none is counted twice.
    double seconds = own->seconds;
    // Every process of the instance is a child of its master.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        bool number = false;
        const qint64 pid = processes.next().section(u'/', -1).toLongLong(&number);
        // /proc also holds entries that are not processes, and the master's time is already in the
        // sum.
        if (!number || pid == master)
            continue;
        // A process that ended since the listing gives nothing and is skipped; the parent's pid
        // tells this instance's processes from all others.
        if (const std::optional<ProcessTimes> child = timesOf(pid, false);
            child && child->parent == master)
            seconds += child->seconds;
    }
    return seconds;
}

} // namespace MailBench
