// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/symfonydump.h"

#include "capture/dumps/phpserialized.h"
#include "platform/randomids.h"

#include <QHash>
#include <QUrl>

#include <algorithm>

#include <utility>

namespace SymfonyDump {

namespace {

using PhpSerialized::Node;
using PhpSerialized::Tree;

// The kinds of the cloner's items, and of its arrays.
enum StubType : qint64 {
    hardReference = 1,
    stringItem = 2,
    arrayItem = 3,
    objectItem = 4,
    resourceItem = 5
};
// In string and array items the class field holds an integer kind instead of a name; these two are
// the values compared against.
constexpr qint64 binaryString = 1;
constexpr qint64 associativeArray = 1;
// The parser's depth limit does not bound this nesting: items name their children by position, so
// a shallow text can describe a very deep value.
constexpr int maxNesting = 64;
constexpr int maxReferenceChain = 8;

// One item as the cloner describes it; fields it left at their defaults are not in the text.
struct Stub
{
    // The default matters: an item whose text has no type is taken as a hard reference.
    qint64 type = hardReference;
    // A name for objects and resources, an integer kind for strings and arrays. Both pointers lead
    // into the tree, which must outlive the stub.
    const Node *className = nullptr;
    const Node *value = nullptr;
    qint64 cut = 0;
    qint64 handle = 0;
    // The key of the item's child list among the cloner's lists; 0 means it has none.
    qint64 position = 0;
    // For an array: associative or indexed.
    qint64 arrayKind = 0;
};

// An absent or non-integer field reads as 0, which is also the default of cut, handle and
// position.
qint64 integerOf(const Node *node)
{
    return node && node->kind == Node::Kind::integer ? node->integer : 0;
}

QString textOf(const Node *node)
{
    if (!node)
        return {};
    if (node->kind == Node::Kind::string)
        return QString::fromUtf8(node->bytes);
    if (node->kind == Node::Kind::integer)
        return QString::number(node->integer);
    return {};
}

// Control characters become visible escapes, so a string stays on one line of the dump: byte 7
// gives \x07 and 27 gives \x1B.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x")
                    + QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper();
            else
                out += c;
        }
    }
    return out;
}

// Works byte by byte with no UTF-8 decoding, so the bytes C3 A9 come out as \xC3\xA9 and not as
// one letter.
QString binaryText(const QByteArray &bytes)
{
    QString out;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as C3 would be negative and its hexadecimal form would
        // gain leading f digits.
        const auto b = static_cast<unsigned char>(byte);
        if (b >= 0x20 && b < 0x7f)
            out += QLatin1Char(char(b));
        else
            out += QStringLiteral("\\x") + QString::number(b, 16).rightJustified(2, u'0').toUpper();
    }
    return out;
}

// "1" becomes "1.0", while "0.5" and "1.0E+25" are kept as they were written.
QString floatText(const QByteArray &written)
{
    // These have neither point nor exponent, so they must leave before the test below or they
    // would gain ".0".
    if (written == "INF" || written == "-INF" || written == "NAN")
        return QString::fromLatin1(written);
    QString text = QString::fromLatin1(written);
    // PHP writes a whole float without its point; a dump shows it as a float.
    if (!text.contains(u'.') && !text.contains(u'E') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// Writes one value by recursion: item() chooses by node kind, stubItem() by the cloner's type, and
// array() and hash() build the header and key style that members() uses to write the children,
// calling item() again. Text, path and fullness are kept between calls, so an instance serves for
// one take().
class Renderer
{
public:
    Renderer(const Tree &tree, const Node &items)
        : m_tree(tree)
    {
        // Looked up once for every value written: by position, not by a walk of the list.
        m_children.reserve(items.members.size());
        // Entries with another kind of key or value are skipped, and a position naming one then
        // counts as having no children. The pointers are into the tree.
        for (const auto &[key, value] : items.members) {
            const Node &k = tree.at(key);
            const Node &list = tree.resolved(tree.at(value));
            if (k.kind == Node::Kind::integer && list.kind == Node::Kind::array)
                m_children.insert(k.integer, &list);
        }
    }

    QString take(const Node &root)
    {
        item(root, 0);
        // Added directly, since write() refuses everything once the output is full.
        if (m_full)
            m_out += QStringLiteral("\n\u2026");
        return m_out;
    }

private:
    // The piece that crosses the limit is kept whole, so the text may end somewhat over it; later
    // pieces are dropped. False tells loops to stop.
    bool write(const QString &text)
    {
        if (m_full)
            return false;
        m_out += text;
        if (m_out.size() > maxShownCharacters)
            m_full = true;
        return !m_full;
    }

    static Stub stubOf(const Tree &tree, const Node &object)
    {
        Stub stub;
        // Tested apart from the other fields: integerOf() would turn a missing type into 0, which
        // is no known type, instead of leaving the default.
        if (const Node *type = tree.member(object, "type"))
            stub.type = integerOf(type);
        stub.className = tree.member(object, "class");
        stub.value = tree.member(object, "value");
        stub.cut = integerOf(tree.member(object, "cut"));
        stub.handle = integerOf(tree.member(object, "handle"));
        stub.position = integerOf(tree.member(object, "position"));
        return stub;
    }

    // The cloner's short form of an array item: {kind => position}, with {0 => cut} first when
    // items were cut.
    Stub compactArray(const Node &array) const
    {
        Stub stub;
        stub.type = arrayItem;
        for (const auto &[key, value] : array.members) {
            const Node &k = m_tree.at(key);
            if (k.kind != Node::Kind::integer)
                continue;
            const qint64 v = integerOf(&m_tree.resolved(m_tree.at(value)));
            if (k.integer == 0)
                stub.cut = v;
            // Set for every integer key, so the last pair decides: {0 => 3, 1 => 7} first stores
            // cut 3, then ends as kind 1 with its children at position 7. The cut must therefore
            // come first.
            stub.arrayKind = k.integer;
            stub.position = v;
        }
        return stub;
    }

    // Null for position 0 and for a position no list was stored under; callers check for it.
    const Node *children(qint64 position) const
    {
        return position > 0 ? m_children.value(position) : nullptr;
    }

    qsizetype childCount(qint64 position) const
    {
        const Node *list = children(position);
        return list ? list->members.size() : 0;
    }

    // The depth counts the arrays and objects around the value and sets the indentation. Results
    // of write() can be ignored here, because fullness is remembered.
    void item(const Node &given, int depth)
    {
        const Node &node = m_tree.resolved(given);
        switch (node.kind) {
        case Node::Kind::null:
            write(QStringLiteral("null"));
            return;
        case Node::Kind::boolean:
            write(node.boolean ? QStringLiteral("true") : QStringLiteral("false"));
            return;
        case Node::Kind::integer:
            write(QString::number(node.integer));
            return;
        case Node::Kind::floating:
            write(floatText(node.bytes));
            return;
        case Node::Kind::string:
            write(u'"' + escaped(QString::fromUtf8(node.bytes)) + u'"');
            return;
        case Node::Kind::array:
            if (node.members.isEmpty()) {
                write(QStringLiteral("[]"));
                return;
            }
            array(compactArray(node), depth);
            return;
        case Node::Kind::object:
            stubItem(node, depth);
            return;
        // Still a reference after resolved(), so there is no value to show.
        case Node::Kind::reference:
            write(QStringLiteral("\u2026"));
            return;
        }
    }

    void stubItem(const Node &object, int depth)
    {
        const Stub stub = stubOf(m_tree, object);
        switch (stub.type) {
        case hardReference:
            // A PHP reference: the value it holds.
            if (!stub.value) {
                write(QStringLiteral("null"));
            } else if (m_referenceChain >= maxReferenceChain) {
                write(QStringLiteral("\u2026"));
            } else {
                // Following a reference does not raise the depth, so a reference leading back to
                // itself would recurse without end. Eight are followed in a row; the ninth is
                // written as an ellipsis.
                ++m_referenceChain;
                item(*stub.value, depth);
                --m_referenceChain;
            }
            return;
        case stringItem: {
            const QByteArray bytes = stub.value && stub.value->kind == Node::Kind::string
                ? stub.value->bytes
                : QByteArray();
            QString text = integerOf(stub.className) == binaryString
                ? QString(u"b\"" + binaryText(bytes) + u'"')
                : QString(u'"' + escaped(QString::fromUtf8(bytes)) + u'"');
            // The count of what was cut follows the closing quote: "abc"…12.
            if (stub.cut > 0)
                text += u'\u2026' + QString::number(stub.cut);
            write(text);
            return;
        }
        case arrayItem: {
            Stub array = stub;
            // This long form carries its kind in the class field, whereas compactArray() has
            // already filled arrayKind, the field array() reads.
            array.arrayKind = integerOf(stub.className);
            this->array(array, depth);
            return;
        }
        case objectItem:
        case resourceItem:
            hash(stub, depth);
            return;
        default:
            write(QStringLiteral("\u2026"));
            return;
        }
    }

    void array(const Stub &stub, int depth)
    {
        // The header counts cut items too: 2 children with 3 cut give "array:5 [". A negative cut
        // counts as 0.
        const qsizetype count = std::max<qint64>(stub.cut, 0) + childCount(stub.position);
        if (count == 0) {
            write(QStringLiteral("[]"));
            return;
        }
        const bool associative = stub.arrayKind == associativeArray;
        members(QStringLiteral("array:") + QString::number(count) + QStringLiteral(" ["),
                QStringLiteral("]"), stub, depth, [associative](const Node &key) -> QString {
                    if (key.kind == Node::Kind::string && associative)
                        return u'"' + escaped(QString::fromUtf8(key.bytes))
                            + QStringLiteral("\" => ");
                    return textOf(&key) + QStringLiteral(" => ");
                });
    }

    // An object opens as its name and "{#12", a resource as its name, the word resource and "{@5";
    // the handle is left out when it is not positive.
    void hash(const Stub &stub, int depth)
    {
        const QString name = textOf(stub.className);
        const bool resource = stub.type == resourceItem;
        QString open
            = resource ? name + QStringLiteral(" resource {") : name + QStringLiteral(" {");
        if (stub.handle > 0)
            open += (resource ? u'@' : u'#') + QString::number(stub.handle);
        members(open, QStringLiteral("}"), stub, depth, [resource](const Node &key) -> QString {
            if (resource || key.kind != Node::Kind::string)
                return textOf(&key) + QStringLiteral(": ");
            const QByteArray &raw = key.bytes;
            QString marker = QStringLiteral("+");
            // In "\0*\0name" the second NUL is at index 2, so the scope is the one byte "*" and
            // the result "#name". A class name as scope gives "-name", and a name with no leading
            // NUL gives "+name".
            if (raw.startsWith('\0')) {
                const qsizetype second = raw.indexOf('\0', 1);
                const QByteArray scope = second < 0 ? QByteArray() : raw.mid(1, second - 1);
                marker = scope == "*" ? QStringLiteral("#")
                    : scope == "~"    ? QStringLiteral("~")
                    : scope == "+"    ? QStringLiteral("+")
                                      : QStringLiteral("-");
            }
            return marker + escaped(QString::fromUtf8(PhpSerialized::bareName(raw).toByteArray()))
                + QStringLiteral(": ");
        });
    }

    template<typename KeyText>
    void members(const QString &open, const QString &close, const Stub &stub, int depth,
                 const KeyText &keyText)
    {
        // The path holds just the lists now open, so a cycle is cut short while a value shared by
        // two siblings is written out both times.
        const Node *list = children(stub.position);
        // A value met again inside itself, or nested past what anyone reads.
        if (!list || list->members.isEmpty() || m_path.contains(stub.position)
            || depth >= maxNesting) {
            write(open + QStringLiteral(" \u2026") + close);
            return;
        }
        // Returns before the path is touched, so nothing has to be undone.
        if (!write(open + u'\n'))
            return;
        m_path.append(stub.position);
        // The count starts anew inside a container, where the depth limit bounds the recursion,
        // and is put back afterwards so that the decrement in stubItem() matches its increment.
        const int chain = std::exchange(m_referenceChain, 0);
        const QString indent(2 * (depth + 1), u' ');
        for (const auto &[key, value] : list->members) {
            // Stopping when full bounds the work as well as the text, since shared lists are
            // written again at each place that names them. It breaks rather than returns so that
            // the path and chain are restored below.
            if (!write(indent + keyText(m_tree.at(key))))
                break;
            item(m_tree.at(value), depth + 1);
            if (!write(QStringLiteral("\n")))
                break;
        }
        m_path.removeLast();
        m_referenceChain = chain;
        if (stub.cut > 0)
            write(indent + u'\u2026' + QString::number(stub.cut) + u'\n');
        write(QString(2 * depth, u' ') + close);
    }

    // Held by reference, as are the nodes in m_children: the tree must outlive the renderer.
    const Tree &m_tree;
    QHash<qint64, const Node *> m_children;
    QString m_out;
    bool m_full = false;
    // Positions of the lists being written, outermost first. The nesting limit keeps it short
    // enough for a linear search.
    QList<qint64> m_path;
    // References followed one after another, with no array or object between them.
    int m_referenceChain = 0;
};

} // namespace

// The object's "data" property is a list of lists: list 0 holds the root item at index 0, and the
// later ones are children named by position. The object's class name is not checked.
std::optional<QString> renderedValue(const Tree &tree, const Node &data)
{
    if (data.kind != Node::Kind::object)
        return std::nullopt;
    const Node *items = tree.member(data, "data");
    if (!items || items->kind != Node::Kind::array)
        return std::nullopt;
    const Node *first = tree.element(*items, 0);
    if (!first || first->kind != Node::Kind::array)
        return std::nullopt;
    const Node *root = tree.element(*first, 0);
    if (!root)
        return std::nullopt;
    return Renderer(tree, *items).take(*root);
}

std::optional<DumpEntry> entryFromFrame(QByteArrayView line)
{
    if (line.isEmpty())
        return std::nullopt;
    // By default Qt skips characters outside the alphabet, so a line of ordinary text could decode
    // to something; aborting rejects it.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        line.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::optional<Tree> tree = Tree::parse(decoded.decoded);
    if (!tree || tree->root().kind != Node::Kind::array)
        return std::nullopt;
    const Node *data = tree->element(tree->root(), 0);
    if (!data)
        return std::nullopt;
    const std::optional<QString> content = renderedValue(*tree, *data);
    if (!content || content->isEmpty())
        return std::nullopt;

    QString file = QStringLiteral("unknown");
    qint64 lineNumber = 0;
    QString site = QStringLiteral("unknown");
    const Node *context = tree->element(tree->root(), 1);
    if (context && context->kind == Node::Kind::array) {
        if (const Node *source = tree->member(*context, "source")) {
            const Node *path = tree->member(*source, "file");
            if (path && path->kind == Node::Kind::string && !path->bytes.isEmpty())
                file = QString::fromUtf8(path->bytes);
            lineNumber = integerOf(tree->member(*source, "line"));
            // A number beyond the entry's range is treated as if no line had been given.
            if (lineNumber > DumpEntry::maximumLine || lineNumber < -DumpEntry::maximumLine)
                lineNumber = 0;
        }
        // The site is the host the page was asked for, as a plain-text payload's SITE: line
        // names it.
        if (const Node *request = tree->member(*context, "request")) {
            // Without a request or a usable address the host is empty and the site stays
            // "unknown".
            const QString host = QUrl(textOf(tree->member(*request, "uri"))).host();
            if (!host.isEmpty())
                site = host;
        }
    }
    // The time is that of reading the frame, not one taken from it.
    return DumpEntry(RandomIds::next(), QDateTime::currentDateTimeUtc(), DumpCategory::dump, file,
                     lineNumber, *content, site);
}

// Bytes of an unfinished line wait in m_pending between calls: "ab" followed by "c\nd" reads the
// frame "abc" and keeps "d".
QList<DumpEntry> FrameStream::append(QByteArrayView bytes)
{
    QList<DumpEntry> entries;
    // Going past the limit is final for the stream: later bytes are ignored.
    if (m_tooLarge)
        return entries;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', from);
        if (end < 0) {
            m_pending.append(bytes.sliced(from));
            if (m_pending.size() > m_maxFrameBytes) {
                m_tooLarge = true;
                m_pending.clear();
            }
            break;
        }
        m_pending.append(bytes.sliced(from, end - from));
        from = end + 1;
        // Checked here too, because a line that arrives with its break never reaches the check
        // above. Entries completed earlier in this call are still returned.
        if (m_pending.size() > m_maxFrameBytes) {
            m_tooLarge = true;
            m_pending.clear();
            break;
        }
        // Taken off the joined line, since the carriage return may have come in an earlier call
        // than the line feed.
        if (m_pending.endsWith('\r'))
            m_pending.chop(1);
        if (std::optional<DumpEntry> entry = entryFromFrame(m_pending))
            entries.append(std::move(*entry));
        m_pending.clear();
    }
    return entries;
}

// The pending bytes are cleared, so a second call returns nothing; tooLarge() keeps its answer.
QList<DumpEntry> FrameStream::finish()
{
    QList<DumpEntry> entries;
    if (!m_tooLarge && !m_pending.isEmpty()) {
        if (std::optional<DumpEntry> entry = entryFromFrame(m_pending))
            entries.append(std::move(*entry));
    }
    m_pending.clear();
    return entries;
}

} // namespace SymfonyDump
