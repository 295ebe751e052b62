// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/phpserialized.h"

#include <limits>

namespace PhpSerialized {

namespace {

// Bounds how far a chain of references is followed, so that references naming each other cannot
// loop for ever.
constexpr int referenceHops = 8;

} // namespace

// Reads the text once from front to back, with m_at as the only position, and appends what it
// finds to the tree's flat node list. Nodes refer to each other by index, because the list may
// move while it grows. A failure anywhere travels up as -1 or an empty optional and ends the whole
// parse.
class Parser
{
public:
    Parser(QByteArrayView text, const Limits &limits, Tree &tree)
        : m_text(text)
        , m_limits(limits)
        , m_tree(tree)
    { }

    bool parseWhole()
    {
        if (value(0, true) < 0)
            return false;
        // The text must be exactly one value: "i:1;x" fails because reading stops at offset 4 of
        // 5.
        return m_at == m_text.size();
    }

private:
    bool expect(char c)
    {
        // Moves on only after a match, so a failed test consumes nothing.
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    // Decimal digits with an optional sign, up to `end`, within 64 bits.
    std::optional<qint64> integerUntil(char end)
    {
        const qsizetype start = m_at;
        bool negative = false;
        if (m_at < m_text.size() && (m_text[m_at] == '-' || m_text[m_at] == '+')) {
            negative = m_text[m_at] == '-';
            ++m_at;
        }
        quint64 magnitude = 0;
        // The negative range reaches one further than the positive one, so the limit depends on
        // the sign.
        const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                       : quint64(std::numeric_limits<qint64>::max());
        qsizetype digits = 0;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            const quint64 digit = quint64(m_text[m_at] - '0');
            // Tested before multiplying, so the magnitude cannot pass the limit. For a positive
            // number at 922337203685477580, a further 7 is accepted, since (limit - 7) / 10 is
            // that same value, while 8 gives one less and is refused.
            if (magnitude > (limit - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
            ++m_at;
            ++digits;
        }
        if (digits == 0 || !expect(end)) {
            m_at = start;
            return std::nullopt;
        }
        // The smallest 64-bit value has no positive counterpart, so it is returned directly
        // instead of being negated.
        if (negative)
            return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                ? std::numeric_limits<qint64>::min()
                : -qint64(magnitude);
        return qint64(magnitude);
    }

    // A count or length: not negative, and no larger than what the rest of the text can hold.
    std::optional<qsizetype> sizeUntil(char end, qsizetype bytesEach)
    {
        const std::optional<qint64> n = integerUntil(end);
        // The rest is measured behind the terminator. With 20 bytes left and 4 per member, a count
        // of 5 passes and 6 is refused, so an absurd count fails before anything is read for it.
        if (!n || *n < 0 || *n > (m_text.size() - m_at) / bytesEach)
            return std::nullopt;
        return qsizetype(*n);
    }

    // "<length>:\"<bytes>\"" after the kind's colon.
    std::optional<QByteArray> quoted()
    {
        const std::optional<qsizetype> length = sizeUntil(':', 1);
        // The extra byte leaves room for the closing quote. The length alone decides where the
        // bytes end, so quotes and semicolons inside them are plain content.
        if (!length || !expect('"') || m_text.size() - m_at < *length + 1)
            return std::nullopt;
        // A deep copy, so the tree does not depend on the input text staying alive.
        QByteArray bytes = m_text.sliced(m_at, *length).toByteArray();
        m_at += *length;
        if (!expect('"'))
            return std::nullopt;
        return bytes;
    }

    int add(Node node)
    {
        // Keys count towards this limit too, as they are stored as nodes like any value.
        if (m_tree.m_nodes.size() >= m_limits.nodes)
            return -1;
        m_tree.m_nodes.append(std::move(node));
        return int(m_tree.m_nodes.size() - 1);
    }

    // Members of an array or object: `count` pairs between braces, keys given as i: or s:.
    bool members(int index, qsizetype count, int depth)
    {
        if (!expect('{'))
            return false;
        for (qsizetype i = 0; i < count; ++i) {
            // Keys are read without a number, as PHP does not count them as targets of references.
            const int key = value(depth + 1, false);
            if (key < 0)
                return false;
            const Node::Kind keyKind = m_tree.m_nodes[key].kind;
            if (keyKind != Node::Kind::integer && keyKind != Node::Kind::string)
                return false;
            const int element = value(depth + 1, true);
            if (element < 0)
                return false;
            // The container is looked up by index only now, because reading the key and element
            // may have moved the node list. Duplicate keys are all kept, in input order.
            m_tree.m_nodes[index].members.append({key, element});
        }
        return expect('}');
    }

    // The index of the value read, or -1. Values (not keys) are numbered as PHP numbers them,
    // so that a reference finds the value it names.
    int value(int depth, bool numbered)
    {
        // The depth test bounds the recursion through members(). Two bytes are the least a value
        // can take, as in "N;".
        if (depth > m_limits.depth || m_text.size() - m_at < 2)
            return -1;
        const char kind = m_text[m_at];
        m_at += 1;
        // Null is the only kind without a colon, and a node left at its defaults stands for it.
        if (kind == 'N')
            return expect(';') ? numberedNode({}, numbered) : -1;
        if (!expect(':'))
            return -1;
        Node node;
        switch (kind) {
        case 'b': {
            const std::optional<qint64> v = integerUntil(';');
            if (!v || (*v != 0 && *v != 1))
                return -1;
            node.kind = Node::Kind::boolean;
            node.boolean = *v == 1;
            return numberedNode(std::move(node), numbered);
        }
        case 'i': {
            const std::optional<qint64> v = integerUntil(';');
            if (!v)
                return -1;
            node.kind = Node::Kind::integer;
            node.integer = *v;
            return numberedNode(std::move(node), numbered);
        }
        case 'd': {
            // The number is kept as text, so no digits are lost to a conversion. The length cap
            // keeps a missing semicolon from taking in a long stretch of other data.
            const qsizetype end = m_text.indexOf(';', m_at);
            if (end < 0 || end == m_at || end - m_at > 64)
                return -1;
            node.kind = Node::Kind::floating;
            node.bytes = m_text.sliced(m_at, end - m_at).toByteArray();
            // The letters let INF, -INF and NAN through. Characters are checked here, not the
            // shape of the number.
            for (const char c : std::as_const(node.bytes)) {
                const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'
                    || c == 'e' || c == 'E' || c == 'I' || c == 'N' || c == 'F' || c == 'A';
                if (!allowed)
                    return -1;
            }
            m_at = end + 1;
            return numberedNode(std::move(node), numbered);
        }
        case 's': {
            std::optional<QByteArray> bytes = quoted();
            if (!bytes || !expect(';'))
                return -1;
            node.kind = Node::Kind::string;
            node.bytes = std::move(*bytes);
            return numberedNode(std::move(node), numbered);
        }
        case 'r':
        case 'R': {
            const std::optional<qint64> slot = integerUntil(';');
            // Only the lower bound is checked here; resolved() checks the upper one against the
            // finished slot list.
            if (!slot || *slot < 1)
                return -1;
            node.kind = Node::Kind::reference;
            node.integer = *slot;
            // A lower-case r takes a number of its own and an upper-case R does not. In
            // "a:2:{i:0;N;i:1;R:2;}" the array is 1 and the null is 2, and the reference adds
            // none.
            return numberedNode(std::move(node), numbered && kind == 'r');
        }
        case 'a': {
            // Each member takes at least four bytes ("i:0;N;").
            const std::optional<qsizetype> count = sizeUntil(':', 4);
            if (!count)
                return -1;
            node.kind = Node::Kind::array;
            // Added before its members, so that the container gets the lower number: an array is 1
            // and its first element 2.
            const int index = numberedNode(std::move(node), numbered);
            if (index < 0 || !members(index, *count, depth))
                return -1;
            return index;
        }
        case 'O': {
            std::optional<QByteArray> className = quoted();
            if (!className || !expect(':'))
                return -1;
            const std::optional<qsizetype> count = sizeUntil(':', 4);
            if (!count)
                return -1;
            node.kind = Node::Kind::object;
            node.bytes = std::move(*className);
            // As with arrays, the object takes its number before its members are read. Its bytes
            // hold the class name.
            const int index = numberedNode(std::move(node), numbered);
            if (index < 0 || !members(index, *count, depth))
                return -1;
            return index;
        }
        case 'C': {
            // An object that wrote its own form: only its class is kept.
            std::optional<QByteArray> className = quoted();
            if (!className || !expect(':'))
                return -1;
            const std::optional<qsizetype> length = sizeUntil(':', 1);
            if (!length || !expect('{') || m_text.size() - m_at < *length + 1)
                return -1;
            // The object's own data is stepped over unread, so the node has no members and lookups
            // in it find nothing.
            m_at += *length;
            if (!expect('}'))
                return -1;
            node.kind = Node::Kind::object;
            node.bytes = std::move(*className);
            return numberedNode(std::move(node), numbered);
        }
        case 'E': {
            // An enumeration case, "Class:Case".
            std::optional<QByteArray> name = quoted();
            if (!name || !expect(';'))
                return -1;
            // Stored as a string node, so later code sees the case as the text "Class:Case".
            node.kind = Node::Kind::string;
            node.bytes = std::move(*name);
            return numberedNode(std::move(node), numbered);
        }
        default:
            // An unknown kind fails the whole text, since its length is unknown and reading could
            // not go on behind it.
            return -1;
        }
    }

    int numberedNode(Node node, bool numbered)
    {
        // Node indexes and slot numbers drift apart because keys get no slot. In
        // "a:1:{s:1:"k";i:5;}" the nodes are array 0, key 1 and value 2, while slot 1 names node 0
        // and slot 2 names node 2.
        const int index = add(std::move(node));
        if (index >= 0 && numbered)
            m_tree.m_slots.append(index);
        return index;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    const Limits m_limits;
    Tree &m_tree;
};

std::optional<Tree> Tree::parse(QByteArrayView text, const Limits &limits)
{
    Tree tree;
    Parser parser(text, limits, tree);
    // A half-filled tree is dropped on failure, so callers get all of the text or nothing.
    if (!parser.parseWhole())
        return std::nullopt;
    return tree;
}

const Node &Tree::resolved(const Node &node) const
{
    const Node *current = &node;
    // The result can still be a reference, when the slot does not exist or the hops run out. The
    // text "r:1;" is its own slot 1: it leads back to itself eight times and is then returned as
    // it is.
    for (int hop = 0; hop < referenceHops && current->kind == Node::Kind::reference; ++hop) {
        const qint64 slot = current->integer;
        if (slot < 1 || slot > m_slots.size())
            break;
        // Slots count from 1 and the list from 0.
        current = &m_nodes.at(m_slots.at(qsizetype(slot - 1)));
    }
    return *current;
}

const Node *Tree::member(const Node &node, QByteArrayView name) const
{
    for (const auto &[key, value] : node.members) {
        const Node &k = m_nodes.at(key);
        // Private and protected properties match by their plain name. The first match wins, and
        // the pointer returned leads into this tree, so it must not outlive it.
        if (k.kind == Node::Kind::string && bareName(k.bytes) == name)
            return &resolved(m_nodes.at(value));
    }
    return nullptr;
}

const Node *Tree::element(const Node &node, qint64 index) const
{
    for (const auto &[key, value] : node.members) {
        const Node &k = m_nodes.at(key);
        // Only integer keys count; an element stored under the string "0" is not found as 0.
        if (k.kind == Node::Kind::integer && k.integer == index)
            return &resolved(m_nodes.at(value));
    }
    return nullptr;
}

QByteArrayView bareName(QByteArrayView name)
{
    // PHP writes a protected property as NUL, "*", NUL, name, and a private one with the class
    // name in place of the star. Names without a leading NUL are returned unchanged.
    if (name.size() < 2 || name.front() != '\0')
        return name;
    const qsizetype second = name.indexOf('\0', 1);
    // For a protected "id" the second NUL is at offset 2, so the name starts at 3. Without a
    // second NUL the whole name is returned. The result is a view into the argument's bytes.
    return second < 0 ? name : name.sliced(second + 1);
}

} // namespace PhpSerialized
