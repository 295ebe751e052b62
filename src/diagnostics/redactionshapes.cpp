// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionshapes.h"

#include "diagnostics/redactiontext.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace RedactionShapes {

namespace {

using RedactionText::compiled;

bool isSmall(QChar c)
{
    return c >= u'a' && c <= u'z';
}

bool isCapital(QChar c)
{
    return c >= u'A' && c <= u'Z';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isHexHash(QStringView run)
{
    return run.size() >= 7 && run.size() <= 64 && std::all_of(run.begin(), run.end(), isHexDigit);
}

// The last word before a position, skipping the blanks and punctuation between.
QString wordBefore(QStringView before)
{
    qsizetype end = before.size();
    while (end > 0 && !isSmall(before.at(end - 1)) && !isCapital(before.at(end - 1))
           && !isDigit(before.at(end - 1)) && before.size() - end < 4)
        --end;
    qsizetype start = end;
    while (start > 0 && (isSmall(before.at(start - 1)) || isCapital(before.at(start - 1))
                         || isDigit(before.at(start - 1))))
        --start;
    return before.mid(start, end - start).toString().toLower();
}

// A folder's name in a path: a word (small letters, or a capital and small letters) or a number.
bool isPathWord(QStringView segment)
{
    if (!segment.isEmpty() && std::all_of(segment.begin(), segment.end(), isDigit))
        return true;
    return segment.size() >= 3 && (isSmall(segment.front()) || isCapital(segment.front()))
        && std::all_of(segment.begin() + 1, segment.end(), isSmall);
}

// Whether a run is all its line holds, or all of the message a program quotes on that line
// (a worker's "said into stderr: "…"", also quoted once more by another), the line ends also
// where the debug log spelt them out as "\n": `before` and `after` are the text around it.
bool isWholeLine(QStringView before, QStringView after)
{
    while (!before.isEmpty() && (before.back() == u' ' || before.back() == u'\t'))
        before.chop(1);
    const bool quoted = before.endsWith(u'"');
    if (!before.isEmpty() && !quoted && !before.endsWith(u'\n') && !before.endsWith(u"\\n"))
        return false;
    qsizetype rest = 0;
    while (rest < after.size()
           && (after.at(rest) == u' ' || after.at(rest) == u'\t'
               || (quoted && after.at(rest) == u'"')))
        ++rest;
    return rest == after.size() || after.at(rest) == u'\n' || after.at(rest) == u'\r'
        || after.mid(rest).startsWith(u"\\n");
}

// A run of base64 that holds "/" is key material as a whole (a line of a key's body, whatever
// its marker lines, "/" standing anywhere in it) when it is long, or all its line holds, looks
// random, is no absolute path, names no file and has no folder's name in it.
bool isBase64Material(QStringView run, QStringView before, QStringView after)
{
    if (run.size() < (isWholeLine(before, after) ? 20 : 40) || run.startsWith(u'/')
        || !run.contains(u'/')
        || (after.size() >= 2 && after.at(0) == u'.'
            && (isSmall(after.at(1)) || isCapital(after.at(1))))
        || !std::all_of(run.begin(), run.end(), [](QChar c) {
               return isSmall(c) || isCapital(c) || isDigit(c) || c == u'+' || c == u'/';
           }))
        return false;
    for (const QStringView segment : run.split(u'/')) {
        if (isPathWord(segment))
            return false;
    }
    return looksRandom(run);
}

// What looks random and is meant to be shown: a digest of a script's integrity
// (integrity="sha384-…"), the body of a public key after its type ("ssh-ed25519 AAAA…"), and a
// publishable key that a page hands to every browser (pk_live_…).
bool isPublicMaterial(QStringView run, QStringView before)
{
    for (const char16_t *prefix : {u"sha256-", u"sha384-", u"sha512-", u"pk_live_", u"pk_test_"}) {
        if (run.startsWith(QStringView(prefix)))
            return true;
    }
    static const QRegularExpression keyType
        = compiled(R"re((?:^|[\s"'=]|\\n)(?:ssh-(?:ed25519|rsa|dss)|ecdsa-sha2-nistp\d{3}|sk-(?:ssh-ed25519|ecdsa-sha2-nistp256)@openssh\.com)[ \t]++$)re");
    return keyType.match(before.right(64)).hasMatch();
}

} // namespace

bool isRecordId(QStringView run)
{
    static const QRegularExpression recordId = compiled(
        R"re(^(?:[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|[0-7][0-9A-HJKMNP-TV-Z]{25})$)re");
    return recordId.match(run).hasMatch();
}

qsizetype leadingWordsLength(QStringView run)
{
    qsizetype kept = 0;
    qsizetype i = 0;
    while (i < run.size()) {
        qsizetype end = i;
        while (end < run.size() && (isSmall(run.at(end)) || isCapital(run.at(end))))
            ++end;
        if (end == i || end >= run.size() || (run.at(end) != u'-' && run.at(end) != u'_'))
            break;
        kept = i = end + 1;
    }
    return kept;
}

bool looksRandom(QStringView run)
{
    if (run.size() < 16 || isRecordId(run))
        return false;
    qsizetype characters = 0;
    qsizetype letters = 0;
    qsizetype pieces = 0;
    bool small = false;
    bool capital = false;
    bool digit = false;
    int previous = 0; // 0 a separator or the start, 1 small, 2 capital, 3 digit
    for (const QChar c : run) {
        const int kind = isSmall(c) ? 1 : isCapital(c) ? 2 : isDigit(c) ? 3 : 0;
        if (kind == 0) {
            previous = 0;
            continue;
        }
        ++characters;
        letters += kind != 3;
        small = small || kind == 1;
        capital = capital || kind == 2;
        digit = digit || kind == 3;
        // A capital followed by small letters is one word ("Controller").
        if (kind != previous && !(previous == 2 && kind == 1))
            ++pieces;
        previous = kind;
    }
    const int kinds = int(small) + int(capital) + int(digit);
    // Mostly digits with a letter here and there is a date or a number, not a key.
    return characters >= 16 && kinds >= 2 && letters * 4 >= characters
        && characters < 3 * pieces;
}

bool isHashWhereHashesStand(QStringView run, QStringView before, QStringView after)
{
    if (!isHexHash(run))
        return false;
    // A file's name: "app.3f9a….js", "4f3a….php".
    if (after.size() >= 2 && after.at(0) == u'.' && (isSmall(after.at(1)) || isCapital(after.at(1))))
        return true;
    static const QStringList folders = {
        QStringLiteral("/commit/"), QStringLiteral("/commits/"), QStringLiteral("/tree/"),
        QStringLiteral("/blob/"),   QStringLiteral("/compare/"), QStringLiteral("/raw/"),
        QStringLiteral("/rev/"),    QStringLiteral("/changeset/"),
    };
    for (const QString &folder : folders) {
        if (before.endsWith(folder, Qt::CaseInsensitive))
            return true;
    }
    static const QStringList words = {
        QStringLiteral("commit"), QStringLiteral("commits"),  QStringLiteral("revision"),
        QStringLiteral("rev"),    QStringLiteral("hash"),     QStringLiteral("sha"),
        QStringLiteral("sha1"),   QStringLiteral("sha256"),   QStringLiteral("sha384"),
        QStringLiteral("sha512"), QStringLiteral("md5"),      QStringLiteral("digest"),
        QStringLiteral("checksum"), QStringLiteral("etag"),     QStringLiteral("reference"),
    };
    return words.contains(wordBefore(before));
}

QString redactedRandomRuns(const QString &text)
{
    // Runs of base64 and base64url characters: those with "+" or padding are taken whole;
    // others are split at "/", which also separates a path's folders.
    static const QRegularExpression candidate
        = compiled(R"re((?<![A-Za-z0-9+/_=-])[A-Za-z0-9+/_-]{20,}={0,2})re");
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    const auto replace = [&](qsizetype start, qsizetype end) {
        out += QStringView(text).mid(copied, start - copied);
        out += QStringLiteral("[REDACTED]");
        copied = end;
    };
    while (from < text.size()) {
        const QRegularExpressionMatch match
            = candidate.match(text, from, QRegularExpression::NormalMatch,
                              QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        from = end;
        const QStringView run = match.capturedView();
        if (isPublicMaterial(run, QStringView(text).left(start)))
            continue;
        if (((run.contains(u'+') || run.endsWith(u'=')) && !run.startsWith(u'/'))
            || isBase64Material(run, QStringView(text).left(start), QStringView(text).mid(end))) {
            QStringView body = run;
            while (body.endsWith(u'='))
                body.chop(1);
            if (looksRandom(body))
                replace(start, end);
            continue;
        }
        qsizetype segmentStart = start;
        while (segmentStart < end) {
            qsizetype segmentEnd = text.indexOf(u'/', segmentStart);
            if (segmentEnd < 0 || segmentEnd > end)
                segmentEnd = end;
            QStringView segment = QStringView(text).mid(segmentStart, segmentEnd - segmentStart);
            while (segment.endsWith(u'='))
                segment.chop(1);
            const qsizetype words = leadingWordsLength(segment);
            const qsizetype bodyStart = segmentStart + words;
            const QStringView body = segment.mid(words);
            if (segment.size() >= 20 && looksRandom(body)
                && !isHashWhereHashesStand(body, QStringView(text).left(bodyStart),
                                           QStringView(text).mid(bodyStart + body.size())))
                replace(bodyStart, bodyStart + body.size());
            segmentStart = segmentEnd + 1;
        }
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString redactedSmtpLogins(const QString &text)
{
    // The command ends its line, or the message another program quotes around it, or a line
    // that the debug log wrote out as "\n".
    static const QRegularExpression command = compiled(
        R"re((?im)\bAUTH[ \t]+(?<mechanism>LOGIN|PLAIN|CRAM-MD5|XOAUTH2|OAUTHBEARER)(?<initial>[ \t]+[^\s"\\]+)?[ \t]*(?:"?\r?$|(?<spelt>\\n)))re");
    // An answer ends its line, or the message another program quotes around the exchange (the
    // closing quote and what that program writes after it); one an earlier rule took still
    // counts.
    static const QRegularExpression answer
        = compiled(R"re(([A-Za-z0-9+/]{2,}={0,2}|\*|\[REDACTED\])[ \t]*(?:"[^\r\n]*)?\r?$)re");
    if (!text.contains(u"AUTH", Qt::CaseInsensitive))
        return text;
    QString out;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : command.globalMatch(text)) {
        if (match.capturedStart() < copied)
            continue;
        const bool login = match.captured(u"mechanism").compare(u"LOGIN", Qt::CaseInsensitive) == 0;
        int answers = (login ? 2 : 1) - (match.capturedLength(u"initial") > 0 ? 1 : 0);
        const bool spelt = match.capturedLength(u"spelt") > 0;
        const qsizetype lineEnd = spelt ? match.capturedStart(u"spelt") : match.capturedEnd();
        const auto startOfLine = [&text, spelt](qsizetype at) {
            const qsizetype real = RedactionText::lineStart(text, at);
            if (!spelt)
                return real;
            const qsizetype written = QStringView(text).mid(real, at - real).lastIndexOf(u"\\n");
            return written < 0 ? real : real + written + 2;
        };
        const qsizetype lineStart = startOfLine(match.capturedStart());
        const QStringView prefix = QStringView(text).mid(lineStart, match.capturedStart() - lineStart);
        // The lines after it: real ones, or those the debug log wrote out on the same line.
        const auto nextLine = [&text, spelt](qsizetype end) -> std::pair<qsizetype, qsizetype> {
            const qsizetype real = RedactionText::lineEnd(text, end);
            qsizetype start = -1;
            if (spelt && QStringView(text).mid(end).startsWith(u"\\n"))
                start = end + 2;
            else if (!spelt && real < text.size())
                start = real + 1;
            if (start < 0)
                return {-1, -1};
            qsizetype stop = RedactionText::lineEnd(text, start);
            if (spelt) {
                const qsizetype written
                    = QStringView(text).mid(start, stop - start).indexOf(u"\\n");
                stop = written < 0 ? stop : start + written;
            }
            return {start, stop};
        };
        // A line of the exchange carries the command's head, or its end alone where a program
        // wrote its own head before the first line only (nginx, PHP's error log).
        const auto sharesHead = [prefix](QStringView head) {
            return head.size() <= prefix.size()
                && RedactionText::hasPrefixShape(prefix.mid(prefix.size() - head.size()), head);
        };
        // The server's challenges come between the answers; a few lines of anything else end
        // the exchange.
        qsizetype end = lineEnd;
        for (int lines = 0; answers > 0 && lines < 8; ++lines) {
            const auto [start, stop] = nextLine(end);
            if (start < 0)
                break;
            end = stop;
            const QStringView line = QStringView(text).mid(start, stop - start);
            const QRegularExpressionMatch token = answer.match(line);
            if (token.hasMatch() && sharesHead(line.left(token.capturedStart(1)))) {
                --answers;
                if (token.capturedView(1) == u"[REDACTED]")
                    continue;
                const qsizetype tokenStart = start + token.capturedStart(1);
                out += QStringView(text).mid(copied, tokenStart - copied);
                out += QStringLiteral("[REDACTED]");
                copied = tokenStart + token.capturedLength(1);
                continue;
            }
            if (!line.contains(u"334"))
                break;
        }
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace RedactionShapes
