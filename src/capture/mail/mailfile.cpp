// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailfile.h"

#include "capture/mail/mailrecordjson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace MailFile {

namespace {

constexpr QFile::Permissions fileMode = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The elements of the top-level array, found without parsing them: strings
// are passed over with their escapes and nesting is counted, so each element's
// bytes can be read alone, and one bad element costs only itself.
class ElementSplitter
{
public:
    enum class State { beforeArray, betweenElements, inElement, afterArray, broken };

    // No record comes near this; past it the file is not what it claims.
    static constexpr qsizetype maxElementBytes = 512 * 1024 * 1024;

    // Feeds the next bytes; calls `element` with the bytes of each complete
    // element. Returns false when `element` asks to stop.
    template<typename Handler>
    bool feed(QByteArrayView bytes, Handler &&element)
    {
        const char *const data = bytes.data();
        const qsizetype size = bytes.size();
        // Where the element under way starts in these bytes, or -1.
        qsizetype start = m_state == State::inElement ? 0 : -1;
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            switch (m_state) {
            case State::beforeArray:
                if (!isSpace(c))
                    m_state = c == '[' ? State::betweenElements : State::broken;
                break;
            case State::betweenElements:
                if (isSpace(c))
                    break;
                if (c == ']') {
                    if (m_elements > 0 && !m_afterElement)
                        m_damaged = true; // a comma before the end
                    m_state = State::afterArray;
                    break;
                }
                if (c == ',') {
                    if (!m_afterElement)
                        m_damaged = true;
                    m_afterElement = false;
                    break;
                }
                if (m_afterElement)
                    m_damaged = true; // no comma between two elements
                m_state = State::inElement;
                m_element.resize(0); // keeps the room of the last element
                m_depth = 0;
                m_inString = false;
                m_escaped = false;
                start = i;
                [[fallthrough]];
            case State::inElement:
                if (m_inString) {
                    i = endOfString(data, i, size);
                    break;
                }
                if (c == '"') {
                    m_inString = true;
                } else if (c == '{' || c == '[') {
                    ++m_depth;
                } else if ((c == '}' || c == ']') && m_depth > 0) {
                    // An object or array ends with its closing bracket, even when the
                    // comma after it is missing.
                    if (--m_depth == 0) {
                        collect(data + start, i + 1 - start);
                        start = -1;
                        if (!finishElement(element))
                            return false;
                    }
                } else if (m_depth == 0 && (c == ',' || c == ']')) {
                    collect(data + start, i - start);
                    start = -1;
                    if (!finishElement(element))
                        return false;
                    --i; // the comma or bracket belongs to the array
                }
                break;
            case State::afterArray:
                if (!isSpace(c))
                    m_state = State::broken;
                break;
            case State::broken:
                return true;
            }
        }
        if (m_state == State::inElement) {
            collect(data + start, size - start);
            if (m_element.size() > maxElementBytes)
                m_state = State::broken;
        }
        return true;
    }

    State state() const { return m_state; }
    // Commas out of place: the elements were still read.
    bool sawStrayComma() const { return m_damaged; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    // Inside a string from `i`: the index of its closing quote, or of the last byte when the
    // string goes on past these bytes. Runs to the next quote or backslash at memchr speed.
    qsizetype endOfString(const char *data, qsizetype i, qsizetype size)
    {
        qsizetype quote = -1; // the next quote at or after i (size when there is none)
        while (i < size) {
            if (m_escaped) {
                m_escaped = false;
                ++i;
                continue;
            }
            if (quote < i) {
                const void *found = std::memchr(data + i, '"', size_t(size - i));
                quote = found ? static_cast<const char *>(found) - data : size;
            }
            if (const void *slash = std::memchr(data + i, '\\', size_t(quote - i))) {
                i = static_cast<const char *>(slash) - data + 1;
                m_escaped = true;
                continue;
            }
            if (quote == size)
                return size - 1;
            m_inString = false;
            return quote;
        }
        return size - 1;
    }

    // A large record arrives over many reads: its buffer grows by doubling.
    void collect(const char *bytes, qsizetype count)
    {
        const qsizetype needed = m_element.size() + count;
        if (needed > m_element.capacity())
            m_element.reserve(std::max(needed, 2 * m_element.capacity()));
        m_element.append(bytes, count);
    }

    template<typename Handler>
    bool finishElement(Handler &&element)
    {
        m_state = State::betweenElements;
        m_afterElement = true;
        ++m_elements;
        return element(QByteArrayView(m_element));
    }

    State m_state = State::beforeArray;
    QByteArray m_element;
    qsizetype m_elements = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_afterElement = false;
    bool m_damaged = false;
};

} // namespace

WriteResult write(const QList<Email> &emails, const QString &folder, const QString &file,
                  const std::function<bool()> &abandon)
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, folderMode);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return WriteResult::failed;
    // Before the first byte: the temporary file never holds mail others may read.
    out.setPermissions(fileMode);

    // Records go out in batches of about a megabyte: few write calls, and
    // little held at once.
    constexpr qsizetype batchBytes = 1024 * 1024;
    QByteArray batch;
    batch.reserve(batchBytes);
    batch.append('[');
    for (qsizetype i = 0; i < emails.size(); ++i) {
        if (abandon && abandon()) {
            out.cancelWriting();
            return WriteResult::abandoned;
        }
        if (i > 0)
            batch.append(',');
        MailRecordJson::append(batch, emails.at(i));
        if (batch.size() >= batchBytes) {
            if (out.write(batch) != batch.size())
                return WriteResult::failed;
            batch.resize(0); // keeps the room for the next batch
        }
    }
    batch.append(']');
    if (out.write(batch) != batch.size())
        return WriteResult::failed;
    return out.commit() ? WriteResult::written : WriteResult::failed;
}

LoadResult read(const QString &path, qsizetype limit, const std::function<bool()> &abandon)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file written before it was kept private becomes so now.
    if (file.permissions() != fileMode)
        file.setPermissions(fileMode);
    QFile::setPermissions(QFileInfo(path).absolutePath(), folderMode);
    return read(file, limit, abandon);
}

LoadResult read(QIODevice &file, qsizetype limit, const std::function<bool()> &abandon)
{
    LoadResult result;
    ElementSplitter splitter;
    bool stopped = false;
    const auto take = [&](QByteArrayView element) {
        if (abandon && abandon()) {
            stopped = true;
            return false;
        }
        if (std::optional<Email> email = MailRecordJson::decode(element)) {
            result.emails.append(std::move(*email));
        } else {
            ++result.skipped;
            result.damaged = true;
        }
        if (result.emails.size() >= limit) {
            stopped = true;
            return false;
        }
        return true;
    };

    constexpr qint64 chunkBytes = 1024 * 1024;
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    while (!stopped) {
        const qint64 n = file.read(chunk.data(), chunkBytes);
        if (n <= 0)
            break;
        if (!splitter.feed(QByteArrayView(chunk.constData(), n), take))
            break;
        if (splitter.state() == ElementSplitter::State::broken)
            break;
    }
    if (stopped)
        return result;
    if (splitter.sawStrayComma())
        result.damaged = true;
    switch (splitter.state()) {
    case ElementSplitter::State::beforeArray: // nothing but blanks: nothing to lose
    case ElementSplitter::State::afterArray:
        break;
    default:
        result.damaged = true;
    }
    return result;
}

} // namespace MailFile
