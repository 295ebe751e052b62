// SPDX-License-Identifier: GPL-3.0-or-later
#include "databasetestbed.h"

#include "childprocess.h"
#include "databases/serverprocess.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace {

// As root, PostgreSQL runs as its own user, which must reach its data folder.
QString folderTemplate()
{
    // QTemporaryDir replaces the XXXXXX with characters of its own, so testbeds alive at the same
    // time get separate folders.
    return TestFiles::sharedTempPath() + QStringLiteral("/calvora-databases-XXXXXX");
}

} // namespace

// Makes the folders first, then the configuration store, and then each manager after the objects
// it is handed. m_base can be worked out from m_dir in the initializer list because m_dir is
// declared before it.
DatabaseTestbed::DatabaseTestbed(System system, const QString &applicationBelow)
    : m_dir(folderTemplate())
    , m_base(applicationBelow.isEmpty() ? m_dir.path() : m_dir.filePath(applicationBelow))
{
    // QTemporaryDir lets only the owner in. The added execute bits let other users pass through to
    // a path they know, without being able to list the folder.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ExeGroup | QFile::ExeOther);
    QDir().mkpath(m_base);
    m_systemRoot = system == System::real ? QStringLiteral("/") : m_dir.filePath(QStringLiteral("root"));
    QDir().mkpath(m_dir.filePath(QStringLiteral("root")));
    m_config = std::make_unique<ConfigStore>(m_base);
    // The application folder stays private, as it is for a user: a server running as a user of
    // its own keeps its data in the shared folder, which lies in this reachable one.
    m_config->ensureDirectories();
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.conf")));
    m_binaries = std::make_unique<BinaryManager>(*m_config, m_systemRoot);
    m_downloads = std::make_unique<BinaryDownloadManager>(*m_config, *m_binaries);
    m_manager = std::make_unique<DatabaseManager>(DatabaseManager::Collaborators {
        *m_config, *m_binaries, *m_downloads, *m_defaults, m_desktop, m_presenter, m_systemRoot});
    // Shared data stays in the temporary folder even when the system root is the real one.
    m_manager->setSharedDataRoot(m_dir.filePath(QStringLiteral("shared")));
    // Servers inherit this environment. It belongs to the whole test process, so with two testbeds
    // the one made last decides where starts are recorded.
    qputenv("CALVORA_FAKE_SERVER_RECORD", recordFile().toLocal8Bit());
    // A mode set by an earlier test would otherwise still steer this testbed's fake servers.
    qunsetenv("CALVORA_FAKE_SERVER_MODE");
}

DatabaseTestbed::~DatabaseTestbed()
{
    // Needs the manager to find the servers, so it runs before the manager is dropped.
    stopServers();
    m_manager.reset();
    for (const std::unique_ptr<QProcess> &process : m_standIns) {
        process->terminate();
        process->waitForFinished(5000);
    }
    // Whatever still runs from this testbed's folders was started here: nothing outlives it.
    killProcessesIn({m_dir.path()});
}

QProcess *DatabaseTestbed::startOwnMeilisearch(const QString &dataFolder)
{
    const QString program = bin() + QStringLiteral("/meilisearch");
    // A program already in place is used as it is; the fake one is linked only where there is
    // none.
    if (!QFileInfo::exists(program) && !placeFakeServer(program))
        return nullptr;
    const qint64 port = m_manager->port(DatabaseKind::meilisearch);
    auto process = std::make_unique<QProcess>();
    process->start(program, {QStringLiteral("--http-addr"),
                             QStringLiteral("127.0.0.1:") + QString::number(port),
                             QStringLiteral("--db-path"), dataFolder});
    if (!process->waitForStarted())
        return nullptr;
    QProcess *started = process.get();
    m_standIns.push_back(std::move(process));
    return Waiting::until([port] { return DatabaseManager::isPortInUse(quint16(port)); },
                          std::chrono::seconds(10))
        ? started
        : nullptr;
}

QString DatabaseTestbed::system(const QString &absolute) const
{
    // `absolute` must begin with a slash, as it is simply appended: root "/tmp/x/root" and
    // "/usr/bin/minio" give "/tmp/x/root/usr/bin/minio". With the real root the path is already
    // complete.
    return m_systemRoot == u"/" ? absolute : m_systemRoot + absolute;
}

QString DatabaseTestbed::dataDirectory(DatabaseKind kind) const
{
    return m_manager->dataDirectory(kind);
}

QString DatabaseTestbed::fakeServerProgram()
{
    // Beside the tests; programs elsewhere (the benchmarks) name it.
    const QString named = qEnvironmentVariable("CALVORA_FAKE_SERVER");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/calvora-fake-server");
}

bool DatabaseTestbed::placeFakeServer(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    // QFile::link() does not replace an existing file, so an old one has to go first. The link's
    // own name matters, because the fake server records the name it was started under.
    QFile::remove(path);
    return QFile::link(fakeServerProgram(), path);
}

bool DatabaseTestbed::placeScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!TestFiles::write(path, body))
        return false;
    return QFile::setPermissions(path, TestFiles::mode0755);
}

void DatabaseTestbed::useFreePorts()
{
    // A port is only known to be free at the moment of asking, so call this shortly before the
    // servers start.
    for (DatabaseKind kind : DatabaseKinds::all()) {
        // MinIO's console takes the next port as well.
        m_manager->setPort(kind, kind == DatabaseKind::minio ? TestPorts::freePortPair()
                                                             : TestPorts::freePort());
    }
}

QList<QStringList> DatabaseTestbed::recordedStarts() const
{
    QList<QStringList> starts;
    const QByteArray text = TestFiles::read(recordFile());
    // Each record ends with a newline, so the split leaves an empty last piece, which is skipped.
    // "minio\tserver\n" gives one start, {"minio", "server"}.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            starts << QString::fromLocal8Bit(line).split(u'\t');
    }
    return starts;
}

void DatabaseTestbed::stopServers()
{
    if (!m_manager)
        return;
    // Collected before the stop. A QPointer turns null when its process object is deleted, and the
    // checks below count null as ended.
    QList<QPointer<ServerProcess>> running;
    for (DatabaseKind kind : DatabaseKinds::all()) {
        if (ServerProcess *process = m_manager->process(kind))
            running << process;
    }
    // The 30 seconds that follow are for all servers together. The result of the wait is ignored
    // because the last loop kills whatever has not exited by then.
    m_manager->stopAllProcesses();
    (void)Waiting::until(
        [&running] {
            return std::all_of(running.cbegin(), running.cend(), [](const auto &process) {
                return !process || process->hasExited();
            });
        },
        std::chrono::seconds(30));
    for (const QPointer<ServerProcess> &process : std::as_const(running)) {
        if (process && !process->hasExited())
            process->kill();
    }
}
