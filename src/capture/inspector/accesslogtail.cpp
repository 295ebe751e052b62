// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogtail.h"

#include "capture/inspector/accesslogparser.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads what a log gained since the last poll and turns its complete lines into records. poll
// opens the path, compares the open file's size and identity with the remembered offset and
// identity, and starts again at 0 through reset when they disagree. Blocks are appended to
// m_pending, from which whole lines are cut while an unfinished one waits for the next poll. When
// few lines are to be kept, they wait in the NewestLines ring and become records at the end.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and the second close could hit a file opened in
    // between.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::optional<struct stat> statPath(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

AccessLogTail::FileIdentity identityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

} // namespace

qint64 AccessLogTail::currentSize(const QString &path)
{
    const std::optional<struct stat> info = statPath(path);
    return info ? qint64(info->st_size) : 0;
}

std::optional<AccessLogTail::FileIdentity> AccessLogTail::currentIdentity(const QString &path)
{
    const std::optional<struct stat> info = statPath(path);
    if (!info)
        return std::nullopt;
    return identityOf(*info);
}

void AccessLogTail::reset(qint64 offset, std::optional<FileIdentity> identity)
{
    // Pending bytes come from just before the old offset; left in place, they would be glued to
    // the first line read from the new one.
    m_lastOffset = offset;
    m_pending.clear();
    m_lastIdentity = identity;
}

void AccessLogTail::NewestLines::add(QByteArrayView line)
{
    // Once the ring is full, m_next is the oldest line, which is overwritten. The bytes are copied
    // because the view points into m_pending, which poll changes.
    QByteArray &slot = m_slots[m_next];
    // Within its capacity, a resize keeps the slot's buffer: no allocation per line.
    slot.resize(line.size());
    std::memcpy(slot.data(), line.data(), size_t(line.size()));
    m_next = (m_next + 1) % m_slots.size();
    m_count = std::min(m_count + 1, m_slots.size());
}

template<typename Function>
void AccessLogTail::NewestLines::forEach(Function &&function) const
{
    // Adding the size first keeps the unsigned subtraction from wrapping. With 4 slots and 6 lines
    // added, m_next is 2 and m_count 4, so reading starts at slot 2, the third line.
    const size_t first = (m_next + m_slots.size() - m_count) % m_slots.size();
    for (size_t i = 0; i < m_count; ++i)
        function(QByteArrayView(m_slots[(first + i) % m_slots.size()]));
}

QList<HttpRequest> AccessLogTail::poll(const QString &path, qsizetype keep)
{
    QList<HttpRequest> batch;
    if (keep <= 0)
        return batch;
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return batch;
    // Size and identity of the file actually opened: a rename between open and stat cannot
    // pair one file's size with another's contents.
    struct stat info
    {
    };
    const bool measured = ::fstat(file.get(), &info) == 0;
    const qint64 size = measured ? qint64(info.st_size) : 0;
    const std::optional<FileIdentity> identity
        = measured ? std::optional<FileIdentity>(identityOf(info)) : std::nullopt;

    if (size < m_lastOffset || identity != m_lastIdentity)
        reset(0, identity);
    if (m_lastOffset >= size)
        return batch;

    // A poll that may read more lines than it keeps only remembers the newest that make
    // records, and builds those at the end; one that keeps everything builds as it goes.
    const bool mayDrop = keep < (size - m_lastOffset) / 16;
    std::optional<NewestLines> newest;
    // The ring allocates all its slots here. The default keep is too large to pass the test above,
    // so it never asks for that.
    if (mayDrop)
        newest.emplace(keep);

    QByteArray block;
    while (m_lastOffset < size) {
        const qint64 wanted = qMin(size - m_lastOffset, readBlockBytes);
        block.resize(wanted);
        ssize_t got;
        do {
            got = ::pread(file.get(), block.data(), size_t(wanted), off_t(m_lastOffset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            break;
        // The offset counts bytes read, not lines parsed: the unfinished line is already in
        // m_pending and must not be read again.
        m_lastOffset += got;
        m_pending.append(block.constData(), got);

        const char *const data = m_pending.constData();
        const qsizetype available = m_pending.size();
        qsizetype lineStart = 0;
        for (;;) {
            const auto *lineFeed = static_cast<const char *>(
                std::memchr(data + lineStart, '\n', size_t(available - lineStart)));
            if (!lineFeed)
                break;
            const QByteArrayView line(data + lineStart, lineFeed - (data + lineStart));
            lineStart = lineFeed - data + 1;
            if (line.isEmpty() || !line.isValidUtf8())
                continue;
            if (newest) {
                // Lines that make no record are kept out, or they would push real ones from the
                // ring.
                if (AccessLogParser::isRecordLine(line))
                    newest->add(line);
            } else if (std::optional<HttpRequest> request
                       = AccessLogParser::parseLine(line, &m_texts)) {
                batch.append(std::move(*request));
            }
        }
        // Cut only after the inner loop, since the line views point into this buffer.
        m_pending.remove(0, lineStart);
        if (m_pending.size() > maxPendingBytes)
            m_pending.clear();
    }

    if (newest) {
        newest->forEach([&](QByteArrayView line) {
            if (std::optional<HttpRequest> request = AccessLogParser::parseLine(line, &m_texts))
                batch.append(std::move(*request));
        });
    } else if (batch.size() > keep) {
        batch.remove(0, batch.size() - keep);
    }
    return batch;
}
