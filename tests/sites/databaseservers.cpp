// SPDX-License-Identifier: GPL-3.0-or-later
#include "databaseservers.h"

#include "childprocess.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int readinessTimeoutMs = 60000;
// Creating a data folder writes and syncs some hundred files: seconds on an idle machine,
// minutes where other suites write to the same disk.
constexpr int initialisationTimeoutMs = 240000;

// A small InnoDB without syncs: the test's data is thrown away with the folder, and a smaller
// redo log is far less to write while the data folder is made.
const QStringList mariaDbStorage = {
    QStringLiteral("--innodb-buffer-pool-size=16M"), QStringLiteral("--innodb-log-file-size=4M"),
    QStringLiteral("--innodb-flush-method=nosync"),
    QStringLiteral("--innodb-flush-log-at-trx-commit=0"), QStringLiteral("--innodb-doublewrite=0")};

// What a server or its installer said of its failure, in full: its error lines when it wrote
// any (MariaDB's come amid pages of other output, PostgreSQL's fatal ones too), else everything
// it wrote.
QString errorsIn(const QByteArray &output)
{
    QByteArrayList errors;
    for (const QByteArray &line : output.split('\n')) {
        if (line.contains("ERROR") || line.contains("FATAL"))
            errors << line;
    }
    return QString::fromUtf8(errors.isEmpty() ? output.trimmed() : errors.join('\n'));
}

QString failureOutput(const ChildRun &run)
{
    if (run.failedToStart)
        return run.errorString;
    QString said = errorsIn(run.stdOut + '\n' + run.stdErr);
    if (run.timedOut)
        said.prepend(QStringLiteral("timed out; "));
    else
        said.prepend(QStringLiteral("exit status %1; ").arg(run.exitCode));
    return said;
}

} // namespace

TestDatabaseServer::~TestDatabaseServer() = default;

QString TestDatabaseServer::folderTemplate()
{
    // As root, PostgreSQL runs as its own user, which must reach its data folder.
    return TestFiles::sharedTempPath() + QStringLiteral("/calvora-database-XXXXXX");
}

quint16 TestDatabaseServer::freePort()
{
    return TestPorts::freePort();
}

QString TestDatabaseServer::firstExecutable(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

bool TestDatabaseServer::start(QString *error, bool *missingProgram)
{
    *missingProgram = false;
    QString missing;
    if (!locatePrograms(&missing)) {
        *missingProgram = true;
        *error = missing + QStringLiteral(" is not installed on this machine");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!initialise(error))
        return false;
    // A port found free can be taken before the server binds it: a server that ends is
    // started again on another port while there is time.
    const QDeadlineTimer deadline(std::chrono::milliseconds {readinessTimeoutMs});
    do {
        m_port = freePort();
        const QStringList command = launchCommand();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
        // A test that dies leaves no server behind (a change of user clears this again).
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process->start(command.constFirst(), command.mid(1));
        if (!m_process->waitForStarted()) {
            *error = QStringLiteral("could not start ") + command.constFirst();
            return false;
        }
        if (waitUntilReady(error))
            return true;
        stop();
    } while (!deadline.hasExpired());
    return false;
}

bool TestDatabaseServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool TestDatabaseServer::waitUntilReady(QString *error)
{
    bool answered = false;
    (void)Waiting::until(
        [this, &answered] {
            answered = isRunning() && query(QStringLiteral("SELECT 1"));
            return answered || !isRunning();
        },
        std::chrono::milliseconds(readinessTimeoutMs));
    if (answered)
        return true;
    if (!isRunning()) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *error = QStringLiteral("the server ended: ") + errorsIn(log.readAll());
        return false;
    }
    *error = QStringLiteral("the server did not answer in time");
    return false;
}

void TestDatabaseServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(20000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

// MariaDB -------------------------------------------------------------------------------------

bool TestMariaDbServer::locatePrograms(QString *missing)
{
    m_server = firstExecutable(
        {QStringLiteral("/usr/sbin/mariadbd"), QStringLiteral("/usr/sbin/mysqld")});
    m_installer = firstExecutable({QStringLiteral("/usr/bin/mariadb-install-db"),
                                   QStringLiteral("/usr/bin/mysql_install_db")});
    m_clientPath
        = firstExecutable({QStringLiteral("/usr/bin/mariadb"), QStringLiteral("/usr/bin/mysql")});
    if (m_server.isEmpty())
        *missing = QStringLiteral("mariadbd");
    else if (m_installer.isEmpty())
        *missing = QStringLiteral("mariadb-install-db");
    else if (m_clientPath.isEmpty())
        *missing = QStringLiteral("the mariadb client");
    return missing->isEmpty();
}

bool TestMariaDbServer::initialise(QString *error)
{
    // Root may sign in over TCP with an empty password, as the application's own data folder
    // allows.
    QStringList arguments = {QStringLiteral("--no-defaults"),
                             QStringLiteral("--datadir=") + m_dir.filePath(QStringLiteral("data")),
                             QStringLiteral("--auth-root-authentication-method=normal"),
                             QStringLiteral("--skip-test-db")};
    arguments << mariaDbStorage;
    if (::geteuid() == 0)
        arguments << QStringLiteral("--user=root");
    // Servers started at once by tests running side by side would share the system's temporary
    // folder and remove each other's temporary tables there: each has its own, as the
    // application gives them (the bootstrap server takes it from the environment).
    if (!QDir().mkpath(temporaryFolder())) {
        *error = QStringLiteral("could not make ") + temporaryFolder();
        return false;
    }
    const ChildRun run
        = runChild(m_installer, arguments, {}, {{QStringLiteral("TMPDIR"), temporaryFolder()}},
                   initialisationTimeoutMs);
    if (!run.succeeded()) {
        *error = QStringLiteral("mariadb-install-db failed: ") + failureOutput(run);
        return false;
    }
    return true;
}

QString TestMariaDbServer::temporaryFolder() const
{
    return m_dir.filePath(QStringLiteral("tmp"));
}

QStringList TestMariaDbServer::launchCommand() const
{
    QStringList command
        = {m_server,
           QStringLiteral("--no-defaults"),
           QStringLiteral("--datadir=") + m_dir.filePath(QStringLiteral("data")),
           QStringLiteral("--socket=") + m_dir.filePath(QStringLiteral("mysqld.sock")),
           QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("mysqld.pid")),
           QStringLiteral("--tmpdir=") + temporaryFolder(),
           QStringLiteral("--port=") + QString::number(m_port),
           QStringLiteral("--bind-address=127.0.0.1"),
           QStringLiteral("--skip-name-resolve")};
    command << mariaDbStorage;
    if (::geteuid() == 0)
        command << QStringLiteral("--user=root");
    return command;
}

std::optional<QString> TestMariaDbServer::query(const QString &statement) const
{
    const ChildRun run = runChild(
        m_clientPath,
        {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=") + QString::number(m_port),
         QStringLiteral("--user=root"), QStringLiteral("--batch"),
         QStringLiteral("--skip-column-names"), QStringLiteral("-e"), statement},
        {}, {}, 30000);
    if (!run.succeeded())
        return std::nullopt;
    return QString::fromUtf8(run.stdOut);
}

// PostgreSQL ----------------------------------------------------------------------------------

bool TestPostgresServer::locatePrograms(QString *missing)
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : entries) {
        const QString bin = versions.filePath(version) + QStringLiteral("/bin");
        if (!firstExecutable({bin + QStringLiteral("/postgres")}).isEmpty()
            && !firstExecutable({bin + QStringLiteral("/initdb")}).isEmpty()) {
            m_binFolder = bin;
            break;
        }
    }
    m_clientPath = firstExecutable({QStringLiteral("/usr/bin/psql")});
    if (m_binFolder.isEmpty())
        *missing = QStringLiteral("PostgreSQL's server (postgres, initdb)");
    else if (m_clientPath.isEmpty())
        *missing = QStringLiteral("psql");
    else if (::geteuid() == 0
             && (!::getpwnam("postgres") || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))))
        *missing = QStringLiteral("the postgres system user or setpriv");
    return missing->isEmpty();
}

QStringList TestPostgresServer::asServerUser(const QStringList &command) const
{
    if (::geteuid() != 0)
        return command;
    // setpriv replaces itself with the command, so the child is the server itself and gets
    // the stop signal directly.
    return QStringList {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=postgres"),
                        QStringLiteral("--regid=postgres"), QStringLiteral("--init-groups")}
    + command;
}

bool TestPostgresServer::initialise(QString *error)
{
    if (::geteuid() == 0) {
        const passwd *user = ::getpwnam("postgres");
        if (::chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *error = QStringLiteral("could not hand the data folder to postgres");
            return false;
        }
    }
    const QStringList command = asServerUser(
        {m_binFolder + QStringLiteral("/initdb"), QStringLiteral("-D"),
         m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"), QStringLiteral("postgres"),
         QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
         QStringLiteral("--locale=C.UTF-8")});
    const ChildRun run
        = runChild(command.constFirst(), command.mid(1), {}, {}, initialisationTimeoutMs);
    if (!run.succeeded()) {
        *error = QStringLiteral("initdb failed: ")
            + QString::fromUtf8(run.stdOut + run.stdErr).right(2000);
        return false;
    }
    return true;
}

QStringList TestPostgresServer::launchCommand() const
{
    return asServerUser({m_binFolder + QStringLiteral("/postgres"), QStringLiteral("-D"),
                         m_dir.filePath(QStringLiteral("data")), QStringLiteral("-k"), m_dir.path(),
                         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-c"),
                         QStringLiteral("listen_addresses=127.0.0.1")});
}

void TestPostgresServer::stop()
{
    // SIGINT is the fast shutdown: open client sessions do not hold it up.
    if (m_process && m_process->state() != QProcess::NotRunning)
        ::kill(pid_t(m_process->processId()), SIGINT);
    if (m_process && !m_process->waitForFinished(20000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

std::optional<QString> TestPostgresServer::query(const QString &statement) const
{
    const ChildRun run = runChild(
        m_clientPath,
        {QStringLiteral("-X"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
         QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"),
         QStringLiteral("--tuples-only"), QStringLiteral("--no-align"),
         QStringLiteral("--set=ON_ERROR_STOP=1"), QStringLiteral("--command"), statement},
        {}, {}, 30000);
    if (!run.succeeded())
        return std::nullopt;
    return QString::fromUtf8(run.stdOut);
}
