// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailfile.h"

#include "capture/mail/mailrecordjson.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <fcntl.h>

namespace MailFile {

namespace {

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
    // element. Returns how many of the bytes were taken: fewer than all when
    // `element` asks to stop (the bytes after that element are left) or a byte
    // breaks the array's shape (that byte is left).
    // `base` is where the bytes stand in the file.
    template<typename Handler>
    qsizetype feed(QByteArrayView bytes, qint64 base, Handler &&element)
    {
        const char *const data = bytes.data();
        const qsizetype size = bytes.size();
        // Where the element under way starts in these bytes, or -1.
        qsizetype start = m_state == State::inElement ? 0 : -1;
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            switch (m_state) {
            case State::beforeArray:
                // Zeros are the room made for newer records that a crash kept from being
                // written.
                if (isSpace(c) || c == '\0')
                    break;
                if (c != '[') {
                    m_state = State::broken;
                    return i;
                }
                m_arrayStart = base + i;
                m_state = State::betweenElements;
                break;
            case State::betweenElements:
                // Room made at the start of the file is filled with the bracket, then blanks,
                // then the records, over the old bracket: a kill part way leaves zeros where the
                // blanks were still to come, and the old bracket, before the first record. Both
                // stand only for room; no record is an array.
                if (isSpace(c) || (m_elements == 0 && !m_afterElement && (c == '\0' || c == '[')))
                    break;
                if (c == ']') {
                    if (m_elements > 0 && !m_afterElement)
                        m_damaged = true; // a comma before the end
                    m_arrayEnd = base + i;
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
                m_elementStart = base + i;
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
                            return i + 1;
                    }
                } else if (m_depth == 0 && (c == ',' || c == ']')) {
                    collect(data + start, i - start);
                    start = -1;
                    if (!finishElement(element))
                        return i; // the comma or bracket belongs to the array
                    --i;
                }
                break;
            case State::afterArray:
                if (!isSpace(c)) {
                    m_state = State::broken;
                    return i;
                }
                break;
            case State::broken:
                return i;
            }
        }
        if (m_state == State::inElement) {
            collect(data + start, size - start);
            if (m_element.size() > maxElementBytes)
                m_state = State::broken;
        }
        return size;
    }

    State state() const { return m_state; }
    // Where the array's bracket stands in the file.
    qint64 arrayStart() const { return m_arrayStart; }
    // Where its closing bracket stands, once read.
    qint64 arrayEnd() const { return m_arrayEnd; }
    // Where the element under way, or the last one handed out, starts in the file.
    qint64 elementStart() const { return m_elementStart; }
    // Commas out of place: the elements were still read.
    bool sawStrayComma() const { return m_damaged; }
    // The element under way, or the last one handed out; taking it leaves none.
    QByteArray takeElement() { return std::exchange(m_element, QByteArray()); }
    // Broken by an element too large to be a record, rather than by a byte out of place.
    bool brokeInElement() const
    {
        return m_state == State::broken && m_element.size() > maxElementBytes;
    }
    // Goes on after a record that was found some other way.
    void resumeAfterElement()
    {
        m_state = State::betweenElements;
        m_afterElement = true;
        m_elements = std::max<qsizetype>(m_elements, 1);
    }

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
    qint64 m_arrayStart = 0;
    qint64 m_arrayEnd = 0;
    QByteArray m_element;
    qint64 m_elementStart = 0;
    qsizetype m_elements = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_afterElement = false;
    bool m_damaged = false;
};

// Reads the records of a file in the order they come. Where the file is
// damaged (a record that does not read, a byte out of place, the end of the
// file inside a record) it looks for the next record from the byte after the
// damage on: every place where an object with a key starts is tried as a
// record, and the first one that reads as a whole is taken, so that damage
// costs only the records it touches, even when it has unbalanced the quotes
// or brackets that the splitter goes by.
class RecordScanner
{
public:
    // Records are placed when `placing`; those with bodies over `keepBodiesUpTo` bytes are then
    // listed without them.
    RecordScanner(qsizetype limit, const std::function<bool()> &abandon, bool placing = false,
                  qsizetype keepBodiesUpTo = -1)
        : m_limit(limit)
        , m_abandon(abandon)
        , m_placing(placing)
        , m_keepBodiesUpTo(keepBodiesUpTo)
    { }

    // Takes the next bytes of the file; false once no more are wanted.
    bool feed(QByteArrayView bytes)
    {
        // Only bytes read straight from the file stand where the count says; after damage the
        // records found are not placed.
        qint64 base = m_fileOffset;
        m_fileOffset += bytes.size();
        QByteArray rest; // what followed a record found while looking
        while (!bytes.isEmpty() && !m_done) {
            if (m_looking) {
                m_damage.append(bytes);
                bytes = {};
                if (look(false, rest))
                    bytes = rest;
                continue;
            }
            bool unreadable = false;
            const qsizetype taken = m_splitter.feed(bytes, base, [&](QByteArrayView element) {
                // A record that will be placed needs no more of its large bodies than the list
                // keeps of them.
                std::optional<Email> email = m_placing && m_keepBodiesUpTo >= 0
                    ? MailRecordJson::decodeListed(element, m_keepBodiesUpTo)
                    : MailRecordJson::decode(element);
                if (email) {
                    if (m_placing) {
                        // A second record of a message keeps its bodies: it is not placed.
                        if (email->bodiesInFile && m_places.contains(email->id))
                            email = MailRecordJson::decode(element);
                        place(*email, m_splitter.elementStart(), element.size());
                    }
                    return keep(std::move(*email));
                }
                unreadable = true;
                return false;
            });
            bytes = bytes.sliced(taken);
            base += taken;
            // A file whose first byte is not the array's bracket is damaged there like anywhere
            // else: the records after it are looked for.
            if (unreadable || m_splitter.brokeInElement()) {
                startLooking(m_splitter.takeElement(), m_splitter.elementStart(), true);
            } else if (m_splitter.state() == ElementSplitter::State::broken) {
                startLooking({}, base, false);
            }
        }
        return !m_done;
    }

    // The file has ended.
    void finish()
    {
        m_reachedEnd = true;
        QByteArray rest;
        while (!m_done) {
            if (!m_looking) {
                if (m_splitter.state() == ElementSplitter::State::inElement) {
                    startLooking(m_splitter.takeElement(), m_splitter.elementStart(), true);
                    continue;
                }
                if (m_splitter.sawStrayComma())
                    m_result.damaged = true;
                // Nothing but blanks is an empty file; anything else must close its array.
                if (m_splitter.state() != ElementSplitter::State::beforeArray
                    && m_splitter.state() != ElementSplitter::State::afterArray)
                    m_result.damaged = true;
                return;
            }
            if (!look(true, rest)) {
                m_stretchRecords += recordsIn(m_damage.size());
                noteRecordStarts(m_damage.size());
                endStretch(m_damageBase + m_damage.size());
                return;
            }
            feed(rest);
        }
    }

    // The file read to its end without damage, every record of it placed: what it holds besides.
    std::optional<Stored::Whole> whole() const
    {
        if (!m_reachedEnd || m_result.damaged || !m_placing
            || m_splitter.state() != ElementSplitter::State::afterArray
            || m_places.size() != m_result.emails.size())
            return std::nullopt;
        return Stored::Whole {m_splitter.arrayStart(), m_splitter.arrayEnd(), m_fileOffset};
    }

    LoadResult take() { return std::move(m_result); }
    QHash<QUuid, RecordPlace> takePlaces() { return std::move(m_places); }

private:
    // Notes where the record lies and leaves a large body there. A second record of the same id
    // keeps its bodies: the place of an id is its first record's.
    void place(Email &email, qint64 offset, qsizetype length)
    {
        if (m_places.contains(email.id))
            return;
        m_places.insert(email.id, {offset, length, email.isRead, m_places.size()});
        if (m_keepBodiesUpTo >= 0 && email.bodyBytes() > m_keepBodiesUpTo)
            email = email.withoutBodies();
    }

    bool keep(Email email)
    {
        if (m_abandon && m_abandon()) {
            m_done = true;
            return false;
        }
        m_result.emails.append(std::move(email));
        // Records past the limit are not looked at.
        m_done = m_result.emails.size() >= m_limit;
        return !m_done;
    }

    // Damage found at `at` in the file: the bytes from there on are searched for the next
    // record. `element` is the unreadable element starting there, whose first byte is known not
    // to start one.
    void startLooking(QByteArray element, qint64 at, bool recordLost)
    {
        m_placing = false;
        m_looking = true;
        m_result.damaged = true;
        m_stretchLost = recordLost;
        m_stretchRecords = 0;
        m_stretchStart = at;
        m_damageBase = at;
        m_recordStarts.clear();
        m_damage = std::move(element);
        if (!m_damage.isEmpty()) {
            m_damage.remove(0, 1);
            ++m_damageBase;
        }
        m_searchFrom = 0;
        m_retrySize = 0;
    }

    // Searches the damaged bytes for a record. When one is found it is kept, the bytes after it
    // go to `rest`, and reading goes on as usual; otherwise what cannot start a record is let go.
    bool look(bool atEnd, QByteArray &rest)
    {
        // A start that ran out of bytes is tried again once twice as many have come.
        if (!atEnd && m_damage.size() < m_retrySize)
            return false;
        for (;;) {
            const qsizetype at = m_damage.indexOf(objectStart, m_searchFrom);
            if (at < 0) {
                // Only a last "{" could still start one.
                drop(std::max<qsizetype>(0, m_damage.size() - 1));
                return false;
            }
            const MailRecordJson::Leading leading
                = MailRecordJson::decodeLeading(QByteArrayView(m_damage).sliced(at));
            if (leading.email) {
                m_stretchRecords += recordsIn(at);
                noteRecordStarts(at);
                endStretch(m_damageBase + at);
                rest = m_damage.sliced(at + leading.length);
                m_damage = QByteArray();
                m_looking = false;
                m_splitter.resumeAfterElement();
                keep(std::move(*leading.email));
                return true;
            }
            if (leading.needsMore && !atEnd) {
                drop(at);
                m_retrySize = 2 * m_damage.size();
                return false;
            }
            m_searchFrom = at + 1;
        }
    }

    // Lets the first `count` damaged bytes go, counting the records they named.
    void drop(qsizetype count)
    {
        m_stretchRecords += recordsIn(count);
        noteRecordStarts(count);
        m_damage.remove(0, count);
        m_damageBase += count;
        m_searchFrom = std::max<qsizetype>(0, m_searchFrom - count);
    }

    // Every record names "isRead" once, outside its strings (where a quote is always escaped),
    // so the keys that start in the first `count` damaged bytes tell how many records were there.
    int recordsIn(qsizetype count) const
    {
        const QByteArrayView searched
            = QByteArrayView(m_damage).first(std::min(m_damage.size(), count + readKey.size() - 1));
        int records = 0;
        for (qsizetype at = searched.indexOf(readKey); at >= 0 && at < count;
             at = searched.indexOf(readKey, at + 1))
            ++records;
        return records;
    }

    // Where the records that start in the first `count` damaged bytes start in the file: every
    // record opens with its body's key, which stands nowhere else outside a string.
    void noteRecordStarts(qsizetype count)
    {
        const QByteArrayView searched = QByteArrayView(m_damage).first(
            std::min(m_damage.size(), count + recordStart.size() - 1));
        for (qsizetype at = searched.indexOf(recordStart); at >= 0 && at < count;
             at = searched.indexOf(recordStart, at + 1))
            m_recordStarts.append(m_damageBase + at);
    }

    // The damaged stretch ends at `end` in the file: it counts as at least the one record whose
    // damage began it, and each record lost is noted with where it lay: the first begins where
    // the damage does, each later one where its start is still found. Records whose starts the
    // damage took are told with the one before them.
    void endStretch(qint64 end)
    {
        const int lost = std::max(m_stretchRecords, m_stretchLost ? 1 : 0);
        m_result.skipped += lost;
        if (lost > 0) {
            QList<qint64> starts {m_stretchStart};
            for (const qint64 start : std::as_const(m_recordStarts)) {
                if (start > starts.last() && start < end && starts.size() < lost)
                    starts.append(start);
            }
            for (qsizetype i = 0; i < starts.size(); ++i) {
                const qint64 next = i + 1 < starts.size() ? starts.at(i + 1) : end;
                const int records = i + 1 < starts.size() ? 1 : lost - int(starts.size()) + 1;
                m_result.dropped.append({starts.at(i), next - starts.at(i), records});
            }
        }
        m_recordStarts.clear();
        m_stretchRecords = 0;
        m_stretchLost = false;
    }

    static constexpr QByteArrayView objectStart {"{\""};
    static constexpr QByteArrayView readKey {"\"isRead\":"};
    static constexpr QByteArrayView recordStart {"{\"body\":"};

    const qsizetype m_limit;
    const std::function<bool()> &m_abandon;
    bool m_placing;
    const qsizetype m_keepBodiesUpTo;
    qint64 m_fileOffset = 0;
    QHash<QUuid, RecordPlace> m_places;
    ElementSplitter m_splitter;
    LoadResult m_result;
    bool m_done = false;
    bool m_reachedEnd = false;

    // Looking for the next record after damage.
    bool m_looking = false;
    QByteArray m_damage; // the bytes not yet searched, and a start that ran out of bytes
    qsizetype m_searchFrom = 0;
    qsizetype m_retrySize = 0;
    int m_stretchRecords = 0;
    bool m_stretchLost = false;
    // Where the damaged stretch began in the file, where the damaged bytes kept now begin, and
    // where the records found in it begin.
    qint64 m_stretchStart = 0;
    qint64 m_damageBase = 0;
    QList<qint64> m_recordStarts;
};

void readInto(RecordScanner &scanner, QIODevice &file)
{
    constexpr qint64 chunkBytes = 1024 * 1024;
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunkBytes);
        if (n <= 0) {
            scanner.finish();
            break;
        }
        if (!scanner.feed(QByteArrayView(chunk.constData(), n)))
            break;
    }
}

} // namespace

LoadResult read(const QString &path, qsizetype limit, const std::function<bool()> &abandon,
                qsizetype keepBodiesUpTo)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file written before it was kept private becomes so now.
    if (file.permissions() != fileMode)
        file.setPermissions(fileMode);
    QFile::setPermissions(QFileInfo(path).absolutePath(), folderMode);
    RecordScanner scanner(limit, abandon, true, keepBodiesUpTo);
    readInto(scanner, file);
    const std::optional<Stored::Whole> whole = scanner.whole();
    LoadResult result = scanner.take();
    QHash<QUuid, RecordPlace> places = scanner.takePlaces();
    // A whole file without records is held too: its blanks take the first records.
    if (!places.isEmpty() || whole) {
        UniqueFd held(::fcntl(int(file.handle()), F_DUPFD_CLOEXEC, 0));
        if (held.isValid()) {
            result.stored
                = std::make_shared<const Stored>(std::move(held), std::move(places), whole);
        } else {
            // Without the file held, nothing may be left in it.
            file.seek(0);
            RecordScanner again(limit, abandon);
            readInto(again, file);
            return again.take();
        }
    }
    return result;
}

LoadResult read(QIODevice &file, qsizetype limit, const std::function<bool()> &abandon)
{
    RecordScanner scanner(limit, abandon);
    readInto(scanner, file);
    return scanner.take();
}

} // namespace MailFile
