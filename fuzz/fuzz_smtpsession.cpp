// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds a client's bytes to the SMTP dialogue in arbitrary pieces. Where the
// size limits cannot differ between pieces and whole, the replies and messages
// must not depend on how the bytes were cut (the CR before each LF is dropped
// as the lines are taken, wherever a piece ends); every message must end its
// last line, and what the session found of it as it copied it in must hold;
// small limits must refuse, never crash.
#include "capture/mail/jsonescapes.h"
#include "capture/mail/smtpsession.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome
{
    QByteArray replies;
    QList<QByteArray> messages;
};

Outcome run(SmtpSession &session, QByteArrayView input, quint32 seed)
{
    Outcome outcome;
    const auto reply = [&](QByteArrayView text) {
        outcome.replies += text.toByteArray();
    };
    const auto deliver = [&](QByteArray message, const QStringList &) {
        if (!message.endsWith('\n'))
            std::abort();
        // What the session counted as it copied the message in is what the message holds: the
        // store makes a large body's room in the file from it.
        const bool ascii = std::all_of(message.begin(), message.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (session.messageIsAscii() != ascii
            || session.messageJsonEscapes() != JsonEscapes::added(message.data(), message.size()))
            std::abort();
        outcome.messages.append(message);
        return SmtpSession::Delivery::kept;
    };
    qsizetype offset = 0;
    while (offset < input.size()) {
        qsizetype piece = input.size() - offset;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            piece = std::min<qsizetype>(piece, 1 + (seed >> 16) % 64);
        }
        if (!session.feed(input.sliced(offset, piece), reply, deliver))
            break;
        offset += piece;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 3, qsizetype(size - 3));
    const quint32 seed = data[2] | 1u;

    SmtpSession whole;
    SmtpSession pieces;
    const Outcome a = run(whole, input, 0);
    const Outcome b = run(pieces, input, seed);
    if (a.replies != b.replies || a.messages != b.messages)
        std::abort();

    SmtpSession small(16 + data[0], 4 + data[1] % 32);
    run(small, input, seed);
    return 0;
}
