// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

// PHP's serialize() text read into a tree of plain values: nothing in it is ever run or made into
// an object of this program. Objects are their class name and their properties; references are
// kept as the number of the value they name. Built for text from outside: every count is checked
// against the bytes that are left, and the depth and the number of values are bounded.
namespace PhpSerialized {

struct Node
{
    enum class Kind : quint8 {
        null,
        boolean,
        integer,
        floating,
        string,
        array,
        object,
        // r: or R:, naming an earlier value by its number (`integer`).
        reference,
    };

    Kind kind = Kind::null;
    bool boolean = false;
    qint64 integer = 0;
    // A string's bytes, an object's class name, or a float as it was written.
    QByteArray bytes;
    // Keys and values, as indices into the tree: an array's keys are integers or strings, an
    // object's are its property names (with PHP's markers of visibility).
    QList<std::pair<int, int>> members;
};

struct Limits
{
    int depth = 64;
    int nodes = 500'000;
};

class Tree
{
public:
    // The tree of one whole serialized value; none when the text is not one, has anything after
    // it, or goes past the limits.
    static std::optional<Tree> parse(QByteArrayView text, const Limits &limits = {});

    const Node &root() const { return m_nodes.front(); }
    const Node &at(int index) const { return m_nodes.at(index); }
    int size() const { return int(m_nodes.size()); }

    // The value a reference names (following a few references in a row), or the node itself.
    const Node &resolved(const Node &node) const;
    // An array's element or an object's property: a property matches by its bare name, whatever
    // its visibility. Resolved; none when absent.
    const Node *member(const Node &node, QByteArrayView name) const;
    const Node *element(const Node &node, qint64 index) const;

private:
    friend class Parser;
    QList<Node> m_nodes;
    // The node of each value number (PHP counts every value but keys and R: from 1).
    QList<int> m_slots;
};

// A property name without PHP's visibility markers ("\0*\0name", "\0Class\0name").
QByteArrayView bareName(QByteArrayView name);

} // namespace PhpSerialized
