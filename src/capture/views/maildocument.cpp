// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/maildocument.h"

#include <QHashFunctions>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace MailDocument {

namespace {

// Turns a mail's HTML into the document to be shown: link elements whose rel names anything but
// style sheets are cut out, then a content security policy element is inserted near the front.
// build runs both steps on one string; readTag scans attributes for them and startTagAt decides
// whether a name really opens a tag. Scanning goes by index into the text, and no tree is built.
// hasRemoteContent and keyFor stand beside this path: one searches markup for web addresses, the
// other makes the key that tells a repeated document from a new one.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The rel view points into the scanned text, so a Tag must not outlive that string.
struct Tag
{
    qsizetype end = -1; // the ">" that closes it; -1 when the text ends first
    std::optional<QStringView> rel; // the value of its first rel attribute
};

// Reads a start tag's attributes from `from` (just after its name) the way an HTML parser does:
// a quote only opens a value right after "=", an unquoted value ends at white space or ">".
Tag readTag(QStringView html, qsizetype from)
{
    Tag tag;
    const qsizetype size = html.size();
    qsizetype i = from;
    for (;;) {
        while (i < size && (isBlank(html.at(i)) || html.at(i) == u'/'))
            ++i;
        if (i >= size)
            return tag;
        if (html.at(i) == u'>') {
            tag.end = i;
            return tag;
        }
        // The first character is taken unseen, even a "=", so each pass moves forward and the loop
        // must end.
        const qsizetype nameStart = i++;
        while (i < size && !isBlank(html.at(i)) && html.at(i) != u'/' && html.at(i) != u'>'
               && html.at(i) != u'=')
            ++i;
        const QStringView name = html.mid(nameStart, i - nameStart);
        while (i < size && isBlank(html.at(i)))
            ++i;
        QStringView value;
        if (i < size && html.at(i) == u'=') {
            ++i;
            while (i < size && isBlank(html.at(i)))
                ++i;
            if (i < size && (html.at(i) == u'"' || html.at(i) == u'\'')) {
                const QChar quote = html.at(i);
                const qsizetype valueStart = ++i;
                while (i < size && html.at(i) != quote)
                    ++i;
                // The text ended inside a quoted value, so no ">" closes the tag and end stays -1.
                if (i >= size)
                    return tag;
                value = html.mid(valueStart, i - valueStart);
                ++i;
            } else {
                // A "/" belongs to an unquoted value: rel=stylesheet/> yields "stylesheet/", which
                // onlyStyleSheets then refuses.
                const qsizetype valueStart = i;
                while (i < size && !isBlank(html.at(i)) && html.at(i) != u'>')
                    ++i;
                value = html.mid(valueStart, i - valueStart);
            }
        }
        // Of repeated attributes the first counts, as in an HTML parser: rel=preload
        // rel=stylesheet reads as "preload". A bare rel still sets the optional, with an empty
        // value.
        if (!tag.rel && name.compare(u"rel", Qt::CaseInsensitive) == 0)
            tag.rel = value;
    }
}

qsizetype tagEnd(const QString &html, qsizetype from)
{
    return readTag(html, from).end;
}

// Whether a start tag of this name begins at `at` ("<name" then white space, "/" or ">").
bool startTagAt(const QString &html, qsizetype at, QStringView name)
{
    if (at + 1 + name.size() > html.size() || html.at(at) != u'<')
        return false;
    if (QStringView(html).mid(at + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    // A name that ends the text counts as a start; readTag then finds no end for it. Otherwise the
    // next character decides, so "<header>" is no "head".
    const qsizetype after = at + 1 + name.size();
    if (after == html.size())
        return true;
    const QChar next = html.at(after);
    return isBlank(next) || next == u'/' || next == u'>';
}

bool onlyStyleSheets(QStringView rel)
{
    // A character reference could spell anything; such a value is not trusted.
    if (rel.contains(u'&'))
        return false;
    // Only spaces split the value. Words parted by a tab or line break stay one word that matches
    // neither name, so the answer is false and the link goes.
    const QList<QStringView> words = rel.split(u' ', Qt::SkipEmptyParts);
    bool any = false;
    for (QStringView word : words) {
        const QStringView trimmed = word.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.compare(u"stylesheet", Qt::CaseInsensitive) != 0
            && trimmed.compare(u"alternate", Qt::CaseInsensitive) != 0)
            return false;
        any = true;
    }
    // An empty or blank rel names no style sheet and gives false.
    return any;
}

} // namespace

QString contentSecurityPolicy(bool allowsRemoteContent)
{
    // The leading space lets the sources be appended to a directive: "font-src data:" becomes
    // "font-src data: http: https:". When remote content is blocked, the string is empty and the
    // directives stay as written.
    const QString remote = allowsRemoteContent ? QStringLiteral(" http: https:") : QString();
    // form-action and base-uri do not fall back to default-src, so they must be listed for their
    // ban to hold.
    const QStringList directives = {
        QStringLiteral("default-src 'none'"),
        QStringLiteral("script-src 'none'"),
        QStringLiteral("img-src data: cid:") + remote,
        QStringLiteral("style-src 'unsafe-inline'") + remote,
        QStringLiteral("font-src data:") + remote,
        QStringLiteral("media-src 'none'"),
        QStringLiteral("frame-src 'none'"),
        QStringLiteral("connect-src 'none'"),
        QStringLiteral("form-action 'none'"),
        QStringLiteral("base-uri 'none'"),
    };
    return directives.join(QStringLiteral("; "));
}

// The policy quotes its keywords with single quotes only, so it fits the double-quoted attribute
// without escaping.
QString policyElement(bool allowsRemoteContent)
{
    return QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"")
        + contentSecurityPolicy(allowsRemoteContent) + QStringLiteral("\">");
}

qsizetype policyPosition(const QString &html)
{
    // Skip what may stand before the head without opening the body: blanks, comments, the
    // doctype and processing instructions, and the html start tag.
    qsizetype at = 0;
    // at runs over blanks too, while prefixEnd moves only past a finished construct. For a
    // 15-character doctype, a line break and "<p>", at reaches 16 and the result is 15.
    qsizetype prefixEnd = 0;
    while (at < html.size()) {
        if (isBlank(html.at(at))) {
            ++at;
            continue;
        }
        // Comments must be tested before the general "<!" case, which stops at the first ">" and
        // would end inside a comment that contains one.
        if (QStringView(html).mid(at).startsWith(u"<!--")) {
            const qsizetype close = html.indexOf(QStringLiteral("-->"), at + 4);
            if (close < 0)
                break;
            at = prefixEnd = close + 3;
            continue;
        }
        if (QStringView(html).mid(at).startsWith(u"<!")
            || QStringView(html).mid(at).startsWith(u"<?")) {
            const qsizetype close = html.indexOf(u'>', at + 2);
            if (close < 0)
                break;
            at = prefixEnd = close + 1;
            continue;
        }
        if (startTagAt(html, at, u"html")) {
            // The 5 steps over "<html", or "<head" below. In "<html><head>" the first tag closes
            // at 5, the second begins at 6 and closes at 11, and the result is 12.
            const qsizetype close = tagEnd(html, at + 5);
            if (close < 0)
                break;
            at = prefixEnd = close + 1;
            continue;
        }
        if (startTagAt(html, at, u"head")) {
            const qsizetype close = tagEnd(html, at + 5);
            if (close >= 0)
                return close + 1;
        }
        // Any other content, or a head tag that never closes, ends the prefix.
        break;
    }
    return prefixEnd;
}

QString withoutLinkHints(const QString &html)
{
    QString result;
    // Everything before copied is already in result or was dropped; text is appended only when a
    // link is cut.
    qsizetype copied = 0;
    qsizetype at = html.indexOf(QStringLiteral("<link"), 0, Qt::CaseInsensitive);
    while (at >= 0) {
        const qsizetype next = at + 5;
        const Tag tag = startTagAt(html, at, u"link") ? readTag(html, next) : Tag();
        const qsizetype end = tag.end;
        // Either a longer name such as "<links" or a tag that never closes: step past the name and
        // search on, leaving the text in place.
        if (end < 0) {
            at = html.indexOf(QStringLiteral("<link"), next, Qt::CaseInsensitive);
            continue;
        }
        // A link without a rel attribute stays, while one with an empty rel is cut.
        if (tag.rel && !onlyStyleSheets(*tag.rel)) {
            result += QStringView(html).mid(copied, at - copied);
            copied = end + 1;
        }
        at = html.indexOf(QStringLiteral("<link"), end + 1, Qt::CaseInsensitive);
    }
    // A cut sets copied to at least 6, so 0 means nothing was dropped and the input is returned as
    // it is.
    if (copied == 0)
        return html;
    result += QStringView(html).mid(copied);
    return result;
}

QString build(const QString &html, bool allowsRemoteContent)
{
    // Links go first, because cutting them shifts the indexes and the position must fit the string
    // that receives the policy. A policy element governs only what follows it, hence its place
    // ahead of the mail's content.
    QString document = withoutLinkHints(html);
    document.insert(policyPosition(document), policyElement(allowsRemoteContent));
    return document;
}

bool hasRemoteContent(const QString &html)
{
    // The pattern is compiled on the first call and reused. White space may surround the "=", and
    // the address must follow the opening quote directly; inside url() the quote is optional.
    static const QRegularExpression pattern(
        QStringLiteral("(?:src|href)\\s*=\\s*[\"']https?://|url\\(\\s*[\"']?https?://"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(html).hasMatch();
}

Key keyFor(const QUuid &messageId, const QString &html, bool allowsRemoteContent)
{
    // The digest covers the markup as passed in, before build changes it, so a repeat can be
    // recognised without building. The rule is a field of its own, so allowing remote content
    // gives a new key for the same markup.
    return {messageId, allowsRemoteContent, qHash(html)};
}

} // namespace MailDocument
