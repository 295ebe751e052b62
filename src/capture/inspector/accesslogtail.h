// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/httprequest.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

// Follows a growing log file by offset, like tail -f: each poll reads what was appended since
// the last one and parses the complete lines. Not thread-safe: one thread polls at a time.
class AccessLogTail
{
public:
    // Identifies a file on this machine (device and inode), so that a log replaced under the
    // same name is noticed.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
    };

    static constexpr qint64 readBlockBytes = 64 * 1024;
    // An incomplete line longer than this is dropped, so a log without line feeds cannot fill
    // memory.
    static constexpr qsizetype maxPendingBytes = 1024 * 1024;

    // The size of the file at path, 0 when it is missing or cannot be read.
    static qint64 currentSize(const QString &path);
    static std::optional<FileIdentity> currentIdentity(const QString &path);

    // Continue from `offset` of the file `identity`, with no incomplete line.
    void reset(qint64 offset, std::optional<FileIdentity> identity);
    // Reads up to the size the file has now and returns the parsed records of the complete
    // lines, in file order: the newest `keep` of them. A missing file changes nothing; a file
    // that shrank or was replaced is read from its start. Records are built only for the lines
    // returned, so catching up with a large log costs little more than reading it.
    QList<HttpRequest> poll(const QString &path,
                            qsizetype keep = std::numeric_limits<qsizetype>::max());

    qint64 offset() const { return m_lastOffset; }
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    // The newest `capacity` lines that make records, in a ring, each slot reusing its storage.
    class NewestLines
    {
    public:
        explicit NewestLines(qsizetype capacity)
            : m_slots(size_t(capacity))
        { }
        void add(QByteArrayView line);
        template<typename Function>
        void forEach(Function &&function) const;

    private:
        std::vector<QByteArray> m_slots;
        size_t m_next = 0;
        size_t m_count = 0;
    };

    qint64 m_lastOffset = 0;
    QByteArray m_pending;
    std::optional<FileIdentity> m_lastIdentity;
    AccessLogParser::TextPool m_texts;
};
