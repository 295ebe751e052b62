// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUuid>

#include <cstddef>

// The document a caught mail's HTML is shown as: the mail's own markup with a content security
// policy element placed in its head. The policy forbids scripts, frames, media, connections,
// form targets and base addresses, and lets images, style sheets and fonts come over http and
// https only while remote content is allowed. The web view enforces the same rules on every
// request as well, so a policy element that the parser ignores lets nothing through.
namespace MailDocument {

QString contentSecurityPolicy(bool allowsRemoteContent);
// <meta http-equiv="Content-Security-Policy" content="...">
QString policyElement(bool allowsRemoteContent);

// Where the policy element goes: right after a head start tag that opens the document (after
// any doctype, comments and the html start tag), else before everything but that leading
// doctype, comments and html tag, where the parser takes it into the head it opens by itself.
// A "<head" that is part of "<header>", of a comment or of an attribute never counts.
qsizetype policyPosition(const QString &html);
// The mail's markup without its policy-proof connection hints: every link element is dropped
// unless its rel names only style sheets ("stylesheet", "alternate"). A preconnect hint opens a
// connection that no content rule and no request gate sees.
QString withoutLinkHints(const QString &html);
// The policy element placed in the markup freed of link hints.
QString build(const QString &html, bool allowsRemoteContent);

// Whether the HTML refers to an http or https address in a quoted src or href attribute or in
// a style sheet's url() function; letter case is ignored.
bool hasRemoteContent(const QString &html);

// What a loaded document is recognised by: the message, the content rule it was built under
// and a digest of its markup. Equal keys mean the same document, so it is not loaded again.
struct Key
{
    QUuid messageId;
    bool allowsRemoteContent = false;
    size_t htmlDigest = 0;

    friend bool operator==(const Key &, const Key &) = default;
};
Key keyFor(const QUuid &messageId, const QString &html, bool allowsRemoteContent);

} // namespace MailDocument
