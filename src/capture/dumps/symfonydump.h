// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace PhpSerialized {
class Tree;
struct Node;
} // namespace PhpSerialized

// What the dump client of Symfony's VarDumper (which Laravel's dump() and dd() use) sends to a
// dump server: over one connection it keeps open, one frame per dump, each a line of base64 of
// PHP's serialized form of [the cloned value, its context]. The value is a tree of items that
// refer to each other by position; the context tells the source file and line, and the request
// or command that dumped.
namespace SymfonyDump {

inline constexpr qsizetype maxShownCharacters = 1'000'000;

// The entry of one frame (its line without the line break); none when the line is not one.
std::optional<DumpEntry> entryFromFrame(QByteArrayView line);

// The cloned value of a decoded frame (the first element of its array), written out the way a
// PHP developer reads a dump: nested arrays and objects indented, strings quoted. None when the
// node is not a cloned value.
std::optional<QString> renderedValue(const PhpSerialized::Tree &tree,
                                     const PhpSerialized::Node &data);

// The frames of one connection as they arrive: each complete line is read at once, so that a
// client holding its connection open sees its dumps shown as it makes them.
class FrameStream
{
public:
    explicit FrameStream(qint64 maxFrameBytes)
        : m_maxFrameBytes(maxFrameBytes)
    { }

    // The entries of the frames the bytes complete. A line that is no frame files nothing.
    QList<DumpEntry> append(QByteArrayView bytes);
    // The connection ended: a last frame sent without its line break.
    QList<DumpEntry> finish();
    // A frame grew past the limit without ending.
    bool tooLarge() const { return m_tooLarge; }

private:
    QByteArray m_pending;
    qint64 m_maxFrameBytes;
    bool m_tooLarge = false;
};

} // namespace SymfonyDump
