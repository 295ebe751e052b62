// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/mailtext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One caught message as the mailbox shows it, and the reading of a raw message
// into it. The reader works on the bytes the catcher collected: every text part
// is decoded by its own charset, text without one (headers outside encoded
// words, parts that name none) as UTF-8 when it is valid and as windows-1252
// otherwise, and nothing that has any text at all is rejected. The bodies, by
// far the largest part of a record, are kept in UTF-8 and decoded where they
// are shown. Everything here is free of state and may run on several threads
// at once.
struct Email
{
    using HeaderMap = QMap<QString, QString>;

    QUuid id;
    QString from;
    QStringList to;
    QString subject;
    MailText body;
    std::optional<MailText> htmlBody;
    QDateTime timestamp;
    bool isRead = false;
    HeaderMap rawHeaders;

    // What the list needs of the bodies of a message whose bodies are left in the mail file, to
    // be read from it when they are shown or searched (MailStore::Bodies); `body` and `htmlBody`
    // are empty then.
    struct BodiesInFile
    {
        QString preview;
        bool hasHtml = false;
        bool operator==(const BodiesInFile &other) const = default;
    };
    std::optional<BodiesInFile> bodiesInFile;

    bool operator==(const Email &other) const = default;

    // How many characters of the text a list shows of a message.
    static constexpr int previewLength = 120;
    // The plain body on one line, cut to its first previewLength characters; the body of an
    // HTML-only message without the text of the document's head. Empty when there is no text.
    QString preview() const;
    // The same of bodies of which only the start is at hand: at least previewWindow characters
    // of each, or all of a shorter one.
    static constexpr qsizetype previewWindow = 64 * 1024 + 512;
    static QString previewOf(QStringView bodyStart, std::optional<QStringView> htmlStart);
    bool hasHtml() const { return bodiesInFile ? bodiesInFile->hasHtml : htmlBody.has_value(); }
    // The bodies' size in UTF-8, as they are held.
    qsizetype bodyBytes() const;
    // The same message with its bodies left out, as the list keeps it once they are in the file.
    Email withoutBodies() const;
    // A message whose headers name no recipient (no To, or a blank one) is listed as sent to
    // the envelope's recipients, when there are any: mail handed over with its recipients on a
    // command line need not name them in the message.
    void addressToEnvelope(const QStringList &recipients);

    static constexpr int deepestNesting = 19;

    // The element of the mail file. Timestamps are seconds since
    // 2001-01-01 00:00:00 UTC; ids are upper-case.
    QJsonObject toJson() const;
    // Nothing when a required key is missing or of the wrong type.
    static std::optional<Email> fromJson(const QJsonValue &value);
    // The readings of the file's id and timestamp fields: an id is 36
    // characters, a time finite and within some 300,000 years.
    static std::optional<QUuid> idFromText(const QString &text);
    static std::optional<QDateTime> timestampFromSeconds(double seconds);
    // The timestamp as the file keeps it.
    double timestampSeconds() const;
    // Compact JSON array of records.
    static QByteArray encodeList(const QList<Email> &emails);
    // Nothing when the document is not an array of readable records.
    static std::optional<QList<Email>> decodeList(const QByteArray &json);

    // The whole conversion of a raw message into a new unread record; nothing
    // for an empty message.
    static std::optional<Email> fromRawMessage(QByteArrayView raw);
    // CR LF to LF in place, as the reading does it anyway: a message read
    // after this with fromLfMessage needs no copy of its own for it.
    static void normalizeLineEnds(QByteArray &raw);
    // What the reader of a message found of it as it copied it in.
    struct Copied
    {
        // Every byte is below 0x80: a plain body needs no check of its UTF-8.
        bool allAscii = false;
        // What writing the whole message as a JSON string would add to its length
        // (JsonEscapes); negative when not counted.
        qsizetype jsonEscapes = -1;
    };
    // fromRawMessage of a message whose line ends normalizeLineEnds made LF. Reading it with
    // fromRawMessage would convert again, and "\r\r\n" would lose a second CR. A plain body
    // may keep the message's bytes as its own. With `bodyEscapedLength`, the body's length
    // written as a JSON string, quotes included, when `copied` gave the message's count and the
    // body is the message's own bytes (found without a pass over the body), else -1.
    static std::optional<Email> fromLfMessage(QByteArray text, Copied copied,
                                              qsizetype *bodyEscapedLength = nullptr);
    static std::optional<Email> fromLfMessage(QByteArray text)
    {
        return fromLfMessage(std::move(text), Copied());
    }

    struct ParsedMessage
    {
        HeaderMap headers;
        QString body;
        std::optional<QString> htmlBody;
    };

    struct ContentType
    {
        QString mediaType;
        QMap<QString, QString> parameters;
    };

    // The MIME reading: headers of the top-level block, the plain-text body and
    // the HTML body. Nothing for an empty message.
    static std::optional<ParsedMessage> parse(QByteArrayView raw);
    // The same for a text whose line ends are LF already.
    static std::optional<ParsedMessage> parseLf(QByteArrayView text);
    // A new unread record of what was read.
    static std::optional<Email> recordOf(std::optional<ParsedMessage> parsed);
    static HeaderMap parseHeaders(QByteArrayView block);
    static ContentType parseContentType(const std::optional<QString> &value);
    static void walkPart(const HeaderMap &headers, QByteArrayView body, QStringList &plainParts,
                         QStringList &htmlParts, int depth);
    static QList<QByteArray> splitMultipart(QByteArrayView body, const QString &boundary);
    static QString decodeBody(QByteArrayView body, const std::optional<QString> &transferEncoding,
                              const std::optional<QString> &charset);
    static QByteArray decodeQuotedPrintable(QByteArrayView text);
    // Never fails. Without a charset (or with ASCII, which cannot name 8-bit
    // bytes) the bytes are read as UTF-8 when valid, else as windows-1252; any
    // other charset the platform's converter knows is read as that charset, and
    // a name nobody knows as UTF-8, with replacement characters for what is not
    // UTF-8.
    static QString decodeText(QByteArrayView bytes, const std::optional<QString> &charset);
    static QString decodeEncodedWords(const QString &value);
    static QString htmlToText(const QString &html);

    // "EEE, d MMM yyyy HH:mm:ss Z" in English, matched as a whole.
    static std::optional<QDateTime> parseDate(const QString &value);
    // Splits a To value at the commas that stand outside quoted text and
    // outside angle brackets, so that `"Doe, John" <j@x>` stays one recipient.
    // Pieces are trimmed of blanks; empty pieces are kept.
    static QStringList splitRecipients(const QString &value);
};

size_t qHash(const Email &email, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(Email)
