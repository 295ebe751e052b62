// SPDX-License-Identifier: GPL-3.0-or-later
// Anything on this computer may connect to the dump port and send any bytes in any chunks: the
// reader must agree with itself however the bytes are cut, the outcome must be a known reply, and
// every filed entry must survive its own JSON form.
#include "capture/dumps/dumppayload.h"
#include "capture/dumps/phpserialized.h"
#include "capture/dumps/symfonydump.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

using Reader = DumpPayload::RequestReader;

struct Run
{
    Reader::Step step = Reader::Step::more;
    qsizetype consumed = 0;
    bool http = false;
};

// Feeds the bytes in chunks of the given size until the reader stops asking.
Run feed(const QByteArray &bytes, qsizetype chunk, qint64 limit)
{
    Reader reader(limit);
    Run run;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        const qsizetype size = std::min(chunk, bytes.size() - at);
        run.step = reader.append(bytes.constData() + at, size);
        run.consumed = at + size;
        if (run.step != Reader::Step::more)
            break;
    }
    run.http = reader.isHttp();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    // A small limit lets short inputs reach the size checks.
    const qint64 limit = 16 + data[1] * 4;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // Where a request ends must not depend on how the bytes were cut; a
    // whole-input append can only notice the end later, never earlier.
    const Run chunks = feed(bytes, chunk, limit);
    const Run whole = feed(bytes, bytes.size() ? bytes.size() : 1, limit);
    if (chunks.step != Reader::Step::more && whole.step == Reader::Step::more)
        std::abort();
    if (chunks.step == Reader::Step::complete && whole.step == Reader::Step::tooLarge
        && bytes.size() <= limit)
        std::abort();

    const DumpPayload::Outcome outcome
        = DumpPayload::finish(bytes.first(chunks.consumed), chunks.http);
    if (outcome.replyStatus != 0 && outcome.replyStatus != 202 && outcome.replyStatus != 400)
        std::abort();
    if (chunks.http && (outcome.replyStatus == 202) != outcome.entry.has_value())
        std::abort();
    if (outcome.entry) {
        if (outcome.entry->content.isEmpty())
            std::abort();
        const std::optional<DumpEntry> decoded = DumpEntry::fromJson(outcome.entry->toJson());
        if (!decoded || !(*decoded == *outcome.entry))
            std::abort();
    }

    const QString text = QString::fromUtf8(bytes);
    (void)DumpPayload::parsePayload(text);
    for (const QString &line : text.split(u'\n'))
        (void)DumpPayload::contentLength(line);
    (void)DumpPayload::httpResponse(outcome.replyStatus);

    // The same bytes as the serialized value of a frame of Symfony's dump client: read into a
    // tree, written out, and sent as frames in the same chunks.
    if (const std::optional<PhpSerialized::Tree> tree = PhpSerialized::Tree::parse(bytes)) {
        for (int i = 0; i < tree->size(); ++i)
            (void)SymfonyDump::renderedValue(*tree, tree->at(i));
    }
    SymfonyDump::FrameStream frames(limit * 4);
    const QByteArray line = bytes.toBase64() + '\n';
    for (qsizetype at = 0; at < line.size(); at += chunk) {
        for (const DumpEntry &entry :
             frames.append(QByteArrayView(line).sliced(at, std::min(chunk, line.size() - at)))) {
            if (entry.content.isEmpty())
                std::abort();
        }
    }
    (void)frames.finish();
    return 0;
}
