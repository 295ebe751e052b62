// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filelogger.h"

#include "core/configstore.h"
#include "core/livelog.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Lines queued for the live log. Shared with the queued main-thread call so
// that a pending call outlives a logger destroyed before it runs.
struct MirrorQueue
{
    std::mutex mutex;
    QStringList entries;
    bool scheduled = false;
};

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// One log file kept open between batches. It is reopened when the user
// deleted or replaced it, so the next line creates a fresh file.
class LogFile
{
public:
    LogFile(const QString &path, qint64 maxSize, int maxBackups)
        : m_path(path)
        , m_maxSize(maxSize)
        , m_maxBackups(maxBackups)
    { }
    ~LogFile() { close(); }

    QString path() const { return m_path; }

    void append(const std::vector<QByteArray> &lines)
    {
        QByteArray buffer;
        qint64 size = -1; // unknown until the file is open
        for (const QByteArray &line : lines) {
            if (size < 0) {
                if (!ensureOpen())
                    return;
                size = currentSize();
            }
            buffer += line;
            if (size + buffer.size() > m_maxSize) {
                // Rotate right after the line that took the file past the
                // limit; the next line creates a fresh file.
                writeAll(m_fd, buffer.constData(), size_t(buffer.size()));
                buffer.clear();
                rotate();
                size = -1;
            }
        }
        if (!buffer.isEmpty())
            writeAll(m_fd, buffer.constData(), size_t(buffer.size()));
    }

private:
    QString copyPath(int number) const
    {
        QString base = m_path;
        if (base.endsWith(QStringLiteral(".log")))
            base.chop(4);
        return base + u'.' + QString::number(number) + QStringLiteral(".log");
    }

    bool ensureOpen()
    {
        const QByteArray native = QFile::encodeName(m_path);
        struct stat st
        {
        };
        if (m_fd >= 0 && ::stat(native.constData(), &st) == 0 && st.st_dev == m_dev
            && st.st_ino == m_ino)
            return true;
        close();
        // Lines name projects and hold query strings: for the user's eyes only.
        m_fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // The folder may have been removed; make it again once.
            PlatformPaths::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
            m_fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        }
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            close();
            return false;
        }
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(m_fd, st.st_mode & 0700);
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        return true;
    }

    qint64 currentSize() const
    {
        struct stat st
        {
        };
        return ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    }

    void rotate()
    {
        close();
        QFile::remove(copyPath(m_maxBackups));
        for (int n = m_maxBackups - 1; n >= 1; --n)
            QFile::rename(copyPath(n), copyPath(n + 1));
        QFile::rename(m_path, copyPath(1));
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QString m_path;
    qint64 m_maxSize;
    int m_maxBackups;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

} // namespace

class FileLogger::Private
{
public:
    explicit Private(const Options &options)
        : options(options)
        , mirror(std::make_shared<MirrorQueue>())
        , liveLog(options.liveLog)
    {
        if (!options.primaryFile.isEmpty())
            files.emplace_back(std::make_unique<LogFile>(
                options.primaryFile, options.maxLogFileSize, options.maxBackupCount));
        if (!options.secondaryFile.isEmpty())
            files.emplace_back(std::make_unique<LogFile>(
                options.secondaryFile, options.maxLogFileSize, options.maxBackupCount));
    }

    void writerLoop()
    {
        // Signals belong to the other threads; a closed standard output must
        // give EPIPE here, not end the process.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);

        std::vector<QByteArray> batch;
        std::vector<bool> batchEchoed;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                writerIdle = true;
                wake.wait(lock, [this] { return !pending.empty() || stopping; });
                writerIdle = false;
                if (pending.empty() && stopping)
                    return;
                batch.assign(std::make_move_iterator(pending.begin()),
                             std::make_move_iterator(pending.end()));
                batchEchoed.assign(pendingEchoed.begin(), pendingEchoed.end());
                pending.clear();
                pendingEchoed.clear();
            }
            writeBatch(batch, batchEchoed);
            {
                std::lock_guard lock(mutex);
                written += batch.size();
            }
            flushed.notify_all();
            batch.clear();
        }
    }

    void writeBatch(const std::vector<QByteArray> &batch, const std::vector<bool> &echoed)
    {
        if (options.writeStandardOutput) {
            QByteArray joined;
            for (size_t i = 0; i < batch.size(); ++i) {
                if (echoed[i])
                    joined += batch[i];
            }
            writeAll(STDOUT_FILENO, joined.constData(), size_t(joined.size()));
        }
        for (const auto &file : files)
            file->append(batch);
    }

    void publish(const QString &entry)
    {
        if (!liveLog)
            return;
        bool schedule = false;
        {
            std::lock_guard lock(mirror->mutex);
            mirror->entries.append(entry);
            // The live log keeps a window of the newest entries whose size
            // depends only on the count modulo the trim step, so dropping
            // whole steps here leaves the same result and bounds memory while
            // the main thread is busy.
            if (mirror->entries.size() > LiveLog::trimThreshold + LiveLog::trimCount)
                mirror->entries.remove(0, LiveLog::trimCount);
            schedule = !std::exchange(mirror->scheduled, true);
        }
        if (!schedule)
            return;
        // One main-thread call drains everything queued until it runs.
        QMetaObject::invokeMethod(
            liveLog,
            [queue = mirror, target = liveLog] {
                QStringList entries;
                {
                    std::lock_guard lock(queue->mutex);
                    entries.swap(queue->entries);
                    queue->scheduled = false;
                }
                if (target)
                    target->append(entries);
            },
            Qt::QueuedConnection);
    }

    Options options;
    std::vector<std::unique_ptr<LogFile>> files;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable flushed;
    std::vector<QByteArray> pending;
    std::vector<bool> pendingEchoed; // per pending line: also written to standard output
    quint64 submitted = 0;
    quint64 written = 0;
    bool stopping = false;
    bool writerIdle = false;
    bool standardOutputLeft = false; // see leaveStandardOutputToCommand()
    std::thread writer;

    std::shared_ptr<MirrorQueue> mirror;
    QPointer<LiveLog> liveLog;
};

FileLogger::FileLogger(Options options)
    : d(std::make_unique<Private>(options))
{
    const QByteArray banner = QByteArrayLiteral("\n==================== Calvora Session Started [")
        + timestamp().toUtf8() + QByteArrayLiteral("] ====================\n");
    for (const auto &file : d->files)
        file->append({banner});
    d->writer = std::thread([this] { d->writerLoop(); });
}

FileLogger::~FileLogger()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_one();
    d->writer.join();
}

FileLogger &FileLogger::shared()
{
    static FileLogger instance([] {
        ConfigStore &store = ConfigStore::shared();
        const QString secondDir
            = PlatformPaths::isTestMode() ? store.logDir() : PlatformPaths::userLogsDir();
        store.ensureAppSupportDir();
        QDir().mkpath(store.configDir());
        if (!PlatformPaths::isTestMode())
            PlatformPaths::ensurePrivateFolder(QFileInfo(secondDir).absolutePath());
        PlatformPaths::ensurePrivateFolder(secondDir);
        Options options;
        options.primaryFile = store.configDir() + QStringLiteral("/calvora_debug.log");
        options.secondaryFile = secondDir + QStringLiteral("/calvora_debug.log");
        options.liveLog = &LiveLog::shared();
        return options;
    }());
    return instance;
}

void FileLogger::log(const QString &message)
{
    append(message, true);
}

void FileLogger::logToFiles(const QString &message)
{
    append(message, false);
}

void FileLogger::leaveStandardOutputToCommand()
{
    std::lock_guard lock(d->mutex);
    d->standardOutputLeft = true;
}

void FileLogger::append(const QString &text, bool echo)
{
    // Messages carry folder names and other outside text: a line break or a terminal escape in
    // one must neither forge a line nor reach the terminal of whoever reads the log.
    const QString message = printable(text);
    const QString time = timestamp();
    QByteArray line;
    line.reserve(message.size() + 32);
    line += '[';
    line += time.toLatin1();
    line += "] ";
    line += message.toUtf8();
    line += '\n';
    bool wakeWriter = false;
    {
        std::lock_guard lock(d->mutex);
        d->pending.push_back(std::move(line));
        d->pendingEchoed.push_back(echo && !d->standardOutputLeft);
        ++d->submitted;
        wakeWriter = d->writerIdle;
    }
    if (wakeWriter)
        d->wake.notify_one();
    d->publish(u'[' + time + QStringLiteral("] ") + message);
}

void FileLogger::flush()
{
    std::unique_lock lock(d->mutex);
    const quint64 target = d->submitted;
    d->wake.notify_one();
    d->flushed.wait(lock, [&] { return d->written >= target; });
}

QString FileLogger::logFilePath() const
{
    return d->options.primaryFile;
}

QString FileLogger::logFileLogsPath() const
{
    return d->options.secondaryFile;
}

QString FileLogger::printable(const QString &text)
{
    // The bidirectional embeddings, overrides and isolates reorder what follows them on the
    // screen: a name could make a line read as something it does not say.
    const auto isControl = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e)
            || (u >= 0x2066 && u <= 0x2069);
    };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isControl(c)) {
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c.unicode() > 0xff) {
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0');
        } else {
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        }
    }
    return out;
}

QString FileLogger::timestamp()
{
    // Formatting the calendar part is the expensive step; it changes once a
    // second, so each thread keeps the last one.
    thread_local time_t cachedSecond = -1;
    thread_local char cachedPrefix[32] = {};
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cachedSecond) {
        tm local {};
        localtime_r(&now.tv_sec, &local);
        strftime(cachedPrefix, sizeof cachedPrefix, "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = now.tv_sec;
    }
    char text[48];
    const int n = snprintf(text, sizeof text, "%s.%03ld", cachedPrefix, now.tv_nsec / 1000000);
    return QString::fromLatin1(text, n);
}
