// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes a client sends must give a record (or none, for no bytes) that
// the mail file stores and reads back unchanged; whatever is on disk must be
// read or refused, never crash the loader.
#include "capture/mail/email.h"
#include "capture/mail/jsonescapes.h"
#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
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
    // Line ends made LF in place beforehand read the same.
    QByteArray normalized = raw.toByteArray();
    Email::normalizeLineEnds(normalized);
    // A sender's count of the message gives its body's escaped length right, or none.
    const bool ascii = std::all_of(normalized.begin(), normalized.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    qsizetype bodyLength = -1;
    std::optional<Email> again = Email::fromLfMessage(
        normalized, {ascii, JsonEscapes::added(normalized.data(), normalized.size())}, &bodyLength);
    if (!again || (bodyLength >= 0 && bodyLength != MailRecordJson::measureBodies(*again).body))
        std::abort();
    again->id = email->id;
    again->timestamp = email->timestamp;
    if (*again != *email)
        std::abort();

    const std::optional<QList<Email>> back = Email::decodeList(Email::encodeList({*email}));
    if (!back || back->size() != 1 || back->first() != *email)
        std::abort();
    Email::decodeList(raw.toByteArray());

    // The file's own writer and reader agree, and any bytes on disk load or are set aside.
    QByteArray file = "[" + MailRecordJson::encode(*email) + "]";
    QBuffer written(&file);
    written.open(QIODevice::ReadOnly);
    const MailFile::LoadResult loaded = MailFile::read(written, 10);
    if (loaded.damaged || loaded.emails.size() != 1 || loaded.emails.first() != *email)
        std::abort();
    // The direct reading of a record agrees with QJsonDocument's on any bytes.
    const QByteArray element = raw.toByteArray();
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(element, &error);
    const std::optional<Email> viaDocument
        = error.error == QJsonParseError::NoError && document.isObject()
        ? Email::fromJson(document.object())
        : std::nullopt;
    const std::optional<Email> direct = MailRecordJson::decode(element);
    // Except that the file's reader refuses a raw control character in a string as damage,
    // which the general reader takes as text.
    const auto rawControlInString = [](QByteArrayView json) {
        bool inString = false;
        for (qsizetype i = 0; i < json.size(); ++i) {
            const auto c = static_cast<unsigned char>(json[i]);
            if (inString && c < 0x20)
                return true;
            if (inString && c == '\\') {
                if (++i < json.size() && static_cast<unsigned char>(json[i]) < 0x20)
                    return true;
            } else if (c == '"') {
                inString = !inString;
            }
        }
        return false;
    };
    if (viaDocument && direct != viaDocument && (direct || !rawControlInString(element)))
        std::abort();
    QByteArray bytes = raw.toByteArray();
    QBuffer onDisk(&bytes);
    onDisk.open(QIODevice::ReadOnly);
    (void)MailFile::read(onDisk, 500);
    return 0;
}
