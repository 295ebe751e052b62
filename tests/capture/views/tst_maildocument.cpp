// SPDX-License-Identifier: GPL-3.0-or-later
// The document a caught mail is shown as: the content policy, where its element goes in
// markup of every shape, what counts as remote content, and when a document is the same.
#include "capture/views/maildocument.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Checks the pure string work of MailDocument, with no web engine involved. Mail markup goes in as
// text, and the results are compared with literal expected values, so a change of a single
// character fails. Except in policyText() and documentKey(), each check pairs a _data() function,
// whose rows hold markup and the expected outcome, with a slot that Qt Test runs once per row. The
// slots share no state and can run in any order.
class TstMailDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void policyText();
    void placement_data();
    void placement();
    void linkHints_data();
    void linkHints();
    void remoteContent_data();
    void remoteContent();
    void documentKey();
};

void TstMailDocument::policyText()
{
    // Blocked state: images come only from data: and cid:, fonts only from data:, and styles only
    // from the markup itself.
    QCOMPARE(MailDocument::contentSecurityPolicy(false),
             u"default-src 'none'; script-src 'none'; img-src data: cid:; "
             "style-src 'unsafe-inline'; font-src data:; media-src 'none'; frame-src 'none'; "
             "connect-src 'none'; form-action 'none'; base-uri 'none'"_s);
    // Allowing remote content adds http: and https: to images, styles and fonts alone; scripts,
    // media, frames, connections and forms stay at 'none'.
    QCOMPARE(MailDocument::contentSecurityPolicy(true),
             u"default-src 'none'; script-src 'none'; img-src data: cid: http: https:; "
             "style-src 'unsafe-inline' http: https:; font-src data: http: https:; "
             "media-src 'none'; frame-src 'none'; connect-src 'none'; form-action 'none'; "
             "base-uri 'none'"_s);
    // The policy can stand in a double-quoted attribute because its own keywords use single
    // quotes.
    QCOMPARE(MailDocument::policyElement(false),
             u"<meta http-equiv=\"Content-Security-Policy\" content=\""_s
                 + MailDocument::contentSecurityPolicy(false) + u"\">"_s);
}

void TstMailDocument::placement_data()
{
    QTest::addColumn<QString>("html");
    // Has to be an exact prefix of html, since placement() cuts html at its length. An empty value
    // means the element comes first.
    QTest::addColumn<QString>("before"); // what stands before the policy element

    QTest::newRow("head tag") << u"<html><head><title>t</title></head><body>x</body></html>"_s
                              << u"<html><head>"_s;
    QTest::newRow("head in capitals")
        << u"<HTML><HEAD><TITLE>t</TITLE></HEAD></HTML>"_s << u"<HTML><HEAD>"_s;
    // The ">" inside the quoted data-x value must not be taken for the end of the tag.
    QTest::newRow("head with attributes")
        << u"<!DOCTYPE html>\n<html lang=\"en\">\n<head data-x=\"a>b\">\n<title>t</title>"_s
        << u"<!DOCTYPE html>\n<html lang=\"en\">\n<head data-x=\"a>b\">"_s;
    QTest::newRow("fragment") << u"<p>Hello <b>Jane</b></p>"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("head without its >") << u"<p>x</p><head"_s << QString();
    // "header" begins with "head" but is another tag, so the element goes to the front, ahead of
    // the image.
    QTest::newRow("header, no head")
        << u"<header><img src=\"http://h/x.png\"></header>"_s << QString();
    QTest::newRow("head inside a comment")
        << u"<!-- <head> --><img src=\"http://h/x.png\">"_s << u"<!-- <head> -->"_s;
    QTest::newRow("head inside an attribute")
        << u"<p title=\"<head>\"><img src=\"http://h/x.png\"></p>"_s << QString();
    // A policy put into this late head would come after the image, which could already have been
    // requested.
    QTest::newRow("head after content")
        << u"<img src=\"http://h/x.png\"><head></head>"_s << QString();
    // The doctype has to stay first, or the browser would fall back to quirks mode.
    QTest::newRow("doctype, no head") << u"<!doctype html><body>x</body>"_s << u"<!doctype html>"_s;
}

void TstMailDocument::placement()
{
    QFETCH(QString, html);
    QFETCH(QString, before);
    const QString document = MailDocument::build(html, false);
    const QString element = MailDocument::policyElement(false);
    // Nothing of the mail may be lost or changed. In the "doctype, no head" row, before is 15
    // characters long, so the element is followed by html from index 15, "<body>x</body>".
    QCOMPARE(document, before + element + html.mid(before.size()));
    QCOMPARE(document.count(element), 1);
}

void TstMailDocument::linkHints_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("kept");

    const QString sheet = u"<link rel=\"stylesheet\" href=\"https://cdn.example/a.css\">"_s;
    const QString rest = u"<p>x</p>"_s;
    QTest::newRow("style sheet stays") << sheet + rest << sheet + rest;
    QTest::newRow("alternate style sheet stays")
        << u"<LINK REL='Alternate StyleSheet' href=a.css>"_s
        << u"<LINK REL='Alternate StyleSheet' href=a.css>"_s;
    QTest::newRow("preconnect") << u"<link rel=\"preconnect\" href=\"https://t.example\">"_s + rest
                                << rest;
    QTest::newRow("capitals, no quotes")
        << u"<LINK REL=PreConnect HREF=https://t.example>"_s + rest << rest;
    // HTML parsers treat the slash after the tag name like a blank, so this is a real link
    // element.
    QTest::newRow("slash before the attributes")
        << u"<link/rel=preconnect href=https://t.example>"_s + rest << rest;
    // One hint among the rel words is enough to drop the whole element, style sheet included.
    QTest::newRow("style sheet and preconnect")
        << u"<link rel=\"stylesheet preconnect\" href=\"https://t.example\">"_s << QString();
    // &#112; is the letter p, so the value reads "preconnect" once decoded.
    QTest::newRow("character reference") << u"<link rel=\"&#112;reconnect\" href=x>"_s << QString();
    // HTML keeps the first of two equal attributes, so the later rel=stylesheet must not save this
    // link.
    QTest::newRow("first rel counts")
        << u"<link rel=preconnect rel=stylesheet href=https://t.example>"_s << QString();
    QTest::newRow("rel inside another value")
        << u"<link title=\"rel=stylesheet\" rel=preconnect href=x>"_s << QString();
    // A quote inside an unquoted value opens nothing: the tag ends at the first ">".
    QTest::newRow("stray quote before another link")
        << u"<link x=a\"b rel=stylesheet href=t.css> <link rel=preconnect href=https://t2>\""_s
        << u"<link x=a\"b rel=stylesheet href=t.css> \""_s;
    QTest::newRow("no rel stays") << u"<link href=x>"_s << u"<link href=x>"_s;
    QTest::newRow("linked text stays") << u"<linkage>a</linkage>"_s << u"<linkage>a</linkage>"_s;
}

void TstMailDocument::linkHints()
{
    QFETCH(QString, html);
    QFETCH(QString, kept);
    QCOMPARE(MailDocument::withoutLinkHints(html), kept);
}

void TstMailDocument::remoteContent_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("remote");

    QTest::newRow("quoted src in capitals") << u"<IMG SRC=\"HTTPS://cdn.example/x.png\">"_s << true;
    QTest::newRow("url() with a blank and a quote")
        << u"<div style=\"background:url( 'http://cdn.example/x.png')\">"_s << true;
    QTest::newRow("href to a style sheet") << u"<link href='https://cdn.example/a.css'>"_s << true;
    // The name only has to end in src, and blanks around the equals sign are accepted.
    QTest::newRow("attribute ending in src") << u"<img data-src = \"http://x/y\">"_s << true;
    QTest::newRow("unquoted src") << u"<img src=https://cdn.example/x.png>"_s << false;
    QTest::newRow("data image") << u"<img src=\"data:image/png;base64,AAAA\">"_s << false;
    // An address counts only where markup refers to it, not as readable text.
    QTest::newRow("address in the text") << u"<p>see https://example.com</p>"_s << false;
}

void TstMailDocument::remoteContent()
{
    QFETCH(QString, html);
    QFETCH(bool, remote);
    QCOMPARE(MailDocument::hasRemoteContent(html), remote);
}

void TstMailDocument::documentKey()
{
    const QUuid id = QUuid::createUuid();
    const QString html = u"<p>x</p>"_s;
    QCOMPARE(MailDocument::keyFor(id, html, false), MailDocument::keyFor(id, QString(html), false));
    // A view does not load a document with an equal key again, so allowing remote content has to
    // change the key.
    QVERIFY(MailDocument::keyFor(id, html, false) != MailDocument::keyFor(id, html, true));
    QVERIFY(MailDocument::keyFor(id, html, false)
            != MailDocument::keyFor(QUuid::createUuid(), html, false));
    QVERIFY(MailDocument::keyFor(id, html, false)
            != MailDocument::keyFor(id, u"<p>y</p>"_s, false));
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TstMailDocument)
#include "tst_maildocument.moc"
