// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes a client sends must give a record (or none, for no bytes) that
// the mail file stores and reads back unchanged; whatever is on disk must be
// read or refused, never crash the loader.
#include "capture/mail/email.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Email> email = Email::fromRawMessage(raw);
    if (!email) {
        if (size != 0)
            std::abort();
        return 0;
    }
    const std::optional<QList<Email>> back = Email::decodeList(Email::encodeList({*email}));
    if (!back || back->size() != 1 || back->first() != *email)
        std::abort();
    Email::decodeList(raw.toByteArray());
    return 0;
}
