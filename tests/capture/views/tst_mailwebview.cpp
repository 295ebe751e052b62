// SPDX-License-Identifier: GPL-3.0-or-later
// Caught mail in the web engine, with a loopback server standing in for the remote hosts a
// mail refers to: nothing outside loads until remote content is allowed (and then only images,
// style sheets and fonts), however the markup is shaped; links are only reported; documents of
// any size render; and the detail pane asks before a link goes to the browser.
#include "fixtureserver.h"
#include "sites/recordingdesktop.h"
#include "waiting.h"

#include "capture/views/maildetail.h"
#include "capture/views/mailwebengineloader.h"
#include "capture/views/webview/mailwebengine.h"
#include "capture/views/webview/mailwebview.h"
#include "ui/copybutton.h"
#include "ui/segmentedcontrol.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineView>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Info = QWebEngineUrlRequestInfo;
using Navigation = MailEngine::Navigation;

namespace {

// Loads a mail's document as the detail pane has it built, and waits until the page is done.
bool loadAndWait(MailWebView &view, const QString &html, bool allowRemote)
{
    QSignalSpy finished(&view, &MailWebView::loadFinished);
    view.loadDocument(MailDocument::build(html, allowRemote), allowRemote);
    return finished.wait(20000);
}

// The engine view inside an HTML view the application made (through the loaded module).
QWebEngineView *engineIn(MailHtmlView *view)
{
    return view ? view->findChild<QWebEngineView *>() : nullptr;
}

// Shows the pane and gives its engine view once the page has loaded; null when it did not.
QWebEngineView *shownAndLoaded(MailDetail &detail)
{
    detail.resize(900, 700);
    detail.show();
    QWebEngineView *view = engineIn(detail.htmlView());
    if (!view)
        return nullptr;
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    return finished.wait(20000) ? view : nullptr;
}

bool showsItsOwnDocument(QWebEngineView *view)
{
    return view->page()->url().scheme() == u"calvora-mail";
}

// The page's text, or a null string when it did not come in time.
QString plainText(QWebEnginePage *page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString &result) {
        text = result;
        done = true;
    });
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return text;
}

const QString syncLink = u"https://sync.example/"_s;
const QPoint topBlock(40, 40);
const QPoint lowerBlock(40, 400);

// A block link covering the top of the page (a click at topBlock hits it) and under it a web
// link (at lowerBlock) whose report shows that the click before it has been handled.
QString linkPage(const QString &topElement)
{
    return u"<html><head></head><body style=\"margin:0\">%1<a href=\"%2\" "
           "style=\"display:block;width:100%;height:300px\">sync</a></body></html>"_s.arg(
               topElement, syncLink);
}

QString topLink(const QString &href, const QString &extra = QString())
{
    return u"<a href=\"%1\" %2 style=\"display:block;width:100%;height:300px\">link</a>"_s.arg(
        href, extra);
}

void clickAt(QWebEngineView *view, QPoint point)
{
    QWidget *target = view->focusProxy();
    QVERIFY(target);
    QTest::mouseMove(target, point);
    QTest::mouseClick(target, Qt::LeftButton, {}, point);
}

// Clicks the lower web link until the pane asks about it, so that the page is known to take
// clicks (a busy machine may still be laying it out after the load), then answers Cancel.
bool readyForClicks(MailDetail &detail, QWebEngineView *view)
{
    const auto asked = [&] {
        return detail.pendingExternalURL() == QUrl(syncLink);
    };
    if (!Waiting::until(
            [&] {
                clickAt(view, lowerBlock);
                return Waiting::until(asked, 1s);
            },
            40s))
        return false;
    detail.linkConfirmation()->findChild<QPushButton *>(u"cancelButton"_s)->click();
    return !detail.pendingExternalURL();
}

Email htmlMail(const QString &html, const QString &body = u"plain body"_s)
{
    Email email;
    email.id = QUuid::createUuid();
    email.from = u"app@example.test"_s;
    email.to = {u"jane@example.test"_s};
    email.subject = u"Welcome"_s;
    email.body = body;
    email.htmlBody = html;
    email.timestamp = QDateTime::currentDateTime();
    return email;
}

} // namespace

class TstMailWebView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void requestRules_data();
    void requestRules();
    void navigationRules_data();
    void navigationRules();
    void remoteGate_data();
    void remoteGate();
    void gateHoldsWithoutPolicy();
    void preconnectOpensNoConnection();
    void sameDocumentLoadsOnce();
    void largeMailRenders();
    void linksWaitForConfirmation();
    void otherLinksLaunchNothing_data();
    void otherLinksLaunchNothing();
    void detailModesAndGate();

private:
    QString base() const { return m_server.url(QString()).toString(); }

    FixtureServer m_server;
};

void TstMailWebView::initTestCase()
{
    QVERIFY(m_server.start());
}

void TstMailWebView::requestRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("allowed");

    const QString doc = u"calvora-mail://document/abc"_s;
    QTest::newRow("own document") << doc << int(Info::ResourceTypeMainFrame) << true << true;
    QTest::newRow("own scheme as a frame")
        << doc << int(Info::ResourceTypeSubFrame) << false << false;
    QTest::newRow("own scheme as an image")
        << doc << int(Info::ResourceTypeImage) << false << false;
    QTest::newRow("data image") << u"data:image/png;base64,AA"_s << int(Info::ResourceTypeImage)
                                << true << true;
    QTest::newRow("data page") << u"data:text/html,x"_s << int(Info::ResourceTypeMainFrame) << false
                               << false;
    QTest::newRow("http image") << u"http://cdn.test/x.png"_s << int(Info::ResourceTypeImage)
                                << false << true;
    QTest::newRow("HTTPS style sheet")
        << u"HTTPS://cdn.test/a.css"_s << int(Info::ResourceTypeStylesheet) << false << true;
    QTest::newRow("https font") << u"https://cdn.test/f.woff"_s
                                << int(Info::ResourceTypeFontResource) << false << true;
    for (auto [name, type] :
         {std::pair {"script", Info::ResourceTypeScript},
          std::pair {"frame", Info::ResourceTypeSubFrame},
          std::pair {"media", Info::ResourceTypeMedia}, std::pair {"fetch", Info::ResourceTypeXhr},
          std::pair {"prefetch", Info::ResourceTypePrefetch},
          std::pair {"ping", Info::ResourceTypePing},
          std::pair {"page", Info::ResourceTypeMainFrame}})
        QTest::newRow((u"http "_s + QLatin1StringView(name)).toLatin1())
            << u"http://cdn.test/x"_s << int(type) << false << false;
    QTest::newRow("file image") << u"file:///etc/passwd"_s << int(Info::ResourceTypeImage) << false
                                << false;
    QTest::newRow("ftp image") << u"ftp://cdn.test/x.png"_s << int(Info::ResourceTypeImage) << false
                               << false;
}

void TstMailWebView::requestRules()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(bool, blocked);
    QFETCH(bool, allowed);
    const auto kind = Info::ResourceType(type);
    QCOMPARE(MailEngine::allowsRequest(QUrl(url), kind, false), blocked);
    QCOMPARE(MailEngine::allowsRequest(QUrl(url), kind, true), allowed);
}

void TstMailWebView::navigationRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<int>("decision");

    const QString doc = u"calvora-mail://document/abc"_s;
    QTest::newRow("first load") << doc << int(QWebEnginePage::NavigationTypeTyped) << true
                                << int(Navigation::follow);
    QTest::newRow("reload") << doc << int(QWebEnginePage::NavigationTypeReload) << true
                            << int(Navigation::follow);
    QTest::newRow("jump within") << doc + u"#part"_s
                                 << int(QWebEnginePage::NavigationTypeLinkClicked) << true
                                 << int(Navigation::follow);
    QTest::newRow("web link") << u"https://example.com/a"_s
                              << int(QWebEnginePage::NavigationTypeLinkClicked) << true
                              << int(Navigation::reportLink);
    QTest::newRow("web link in capitals")
        << u"HTTPS://example.com/a"_s << int(QWebEnginePage::NavigationTypeLinkClicked) << true
        << int(Navigation::reportLink);
    QTest::newRow("mailto link") << u"mailto:jane@example.test"_s
                                 << int(QWebEnginePage::NavigationTypeLinkClicked) << true
                                 << int(Navigation::refuse);
    QTest::newRow("editor link") << u"vscode://file/etc/passwd"_s
                                 << int(QWebEnginePage::NavigationTypeLinkClicked) << true
                                 << int(Navigation::refuse);
    QTest::newRow("form submission") << doc << int(QWebEnginePage::NavigationTypeFormSubmitted)
                                     << true << int(Navigation::refuse);
    QTest::newRow("refresh elsewhere")
        << u"http://example.com/"_s << int(QWebEnginePage::NavigationTypeRedirect) << true
        << int(Navigation::refuse);
    QTest::newRow("another mail document")
        << u"calvora-mail://document/other"_s << int(QWebEnginePage::NavigationTypeOther) << true
        << int(Navigation::refuse);
    QTest::newRow("own document in a frame")
        << doc << int(QWebEnginePage::NavigationTypeOther) << false << int(Navigation::refuse);
}

void TstMailWebView::navigationRules()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(bool, mainFrame);
    QFETCH(int, decision);
    QCOMPARE(int(MailEngine::navigationDecision(QUrl(url), QWebEnginePage::NavigationType(type),
                                                mainFrame, QUrl(u"calvora-mail://document/abc"_s))),
             decision);
}

void TstMailWebView::remoteGate_data()
{
    QTest::addColumn<QString>("html"); // %1: the server's address, %2: the watched path
    QTest::addColumn<bool>("loadsWhenAllowed");

    const QString img = u"<img src=\"%1%2\" width=\"10\" height=\"10\">"_s;
    QTest::newRow("image in a head document")
        << u"<html><head><title>t</title></head><body>"_s + img + u"</body></html>"_s << true;
    QTest::newRow("header but no head") << u"<header>"_s + img + u"</header>"_s << true;
    QTest::newRow("head inside a comment") << u"<!-- <head> -->"_s + img << true;
    QTest::newRow("head inside an attribute")
        << u"<p title=\"<head>\">"_s + img + u"</p>"_s << true;
    QTest::newRow("css url()")
        << u"<div style=\"width:20px;height:20px;background-image:url('%1%2')\">x</div>"_s << true;
    QTest::newRow("css @import") << u"<style>@import url(\"%1%2\");</style><p>x</p>"_s << true;
    QTest::newRow("web font")
        << u"<style>@font-face{font-family:F;src:url(%1%2)}p{font-family:F}</style><p>x</p>"_s
        << true;
    QTest::newRow("iframe") << u"<iframe src=\"%1%2\"></iframe>"_s << false;
    QTest::newRow("video") << u"<video src=\"%1%2\" autoplay muted></video>"_s << false;
    QTest::newRow("script") << u"<script src=\"%1%2\"></script><p>x</p>"_s << false;
    QTest::newRow("meta refresh") << u"<meta http-equiv=\"refresh\" content=\"0;url=%1%2\">"_s
                                  << false;
    QTest::newRow("base address") << u"<base href=\"%1\"><img src=\"%2\">"_s << false;
}

void TstMailWebView::remoteGate()
{
    QFETCH(QString, html);
    QFETCH(bool, loadsWhenAllowed);
    const QString path
        = u"/gate/"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    m_server.serve(path, "x");
    const QString mail = html.arg(base(), path);

    MailWebView view;
    view.resize(600, 400);
    view.show();
    QVERIFY(loadAndWait(view, mail, false));
    QCOMPARE(m_server.requestCount(path), 0);

    // "Load Remote Content"
    QVERIFY(loadAndWait(view, mail, true));
    if (loadsWhenAllowed)
        QTRY_COMPARE(m_server.requestCount(path), 1);
    else
        QCOMPARE(m_server.requestCount(path), 0);

    // "Block Again"
    const int before = m_server.requestCount(path);
    QVERIFY(loadAndWait(view, mail, false));
    QCOMPARE(m_server.requestCount(path), before);
}

void TstMailWebView::gateHoldsWithoutPolicy()
{
    // A document whose policy element the parser ignored (or that never had one): the request
    // gate alone keeps the image out until remote content is allowed.
    m_server.serve(u"/no-policy.png"_s, "x");
    const QByteArray html = u"<html><body><img src=\"%1\"></body></html>"_s
                                .arg(m_server.url(u"/no-policy.png"_s).toString())
                                .toUtf8();
    MailWebPage page;
    const QUrl document = MailDocumentServer::shared().publish(html);
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.loadDocument(document);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_server.requestCount(u"/no-policy.png"_s), 0);
    QCOMPARE(page.gate().blockedCount(), 1);

    page.gate().setAllowsRemoteContent(true);
    page.triggerAction(QWebEnginePage::ReloadAndBypassCache);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(u"/no-policy.png"_s), 1, 20000);
    MailDocumentServer::shared().withdraw(document);
}

void TstMailWebView::preconnectOpensNoConnection()
{
    // Two servers: one only named in hints, one whose image marks that parsing got past them.
    FixtureServer hinted;
    QVERIFY(hinted.start());
    m_server.serve(u"/after-hints.png"_s, "x");
    const QString mail
        = u"<html><head><link rel=\"preconnect\" href=\"%1\">"
          "<link rel=\"dns-prefetch\" href=\"%1\"><link rel=\"prefetch\" href=\"%1/p\">"
          "<link rel=\"preload\" as=\"image\" href=\"%1/i.png\"></head>"
          "<body><img src=\"%2\"></body></html>"_s.arg(
              hinted.url(QString()).toString(), m_server.url(u"/after-hints.png"_s).toString());
    for (bool allowRemote : {false, true}) {
        MailWebView view;
        view.show();
        QVERIFY(loadAndWait(view, mail, allowRemote));
        if (allowRemote)
            QTRY_VERIFY(m_server.requestCount(u"/after-hints.png"_s) >= 1);
        QCOMPARE(hinted.connectionCount(), 0);
    }
}

void TstMailWebView::sameDocumentLoadsOnce()
{
    // The application's own way: the module loaded on first use, a view made by it.
    std::unique_ptr<MailHtmlView> view(MailWebEngineLoader::factory()(nullptr));
    QWebEngineView *engine = engineIn(view.get());
    QVERIFY2(engine, "the web engine module did not load");
    view->show();
    const QUuid id = QUuid::createUuid();
    const QString html = u"<p>same</p>"_s;
    QSignalSpy finished(engine, &QWebEngineView::loadFinished);
    view->setDocument(id, html, false);
    QVERIFY(finished.wait(20000));
    QCOMPARE(plainText(engine->page()), u"same"_s);
    view->setDocument(id, html, false);
    view->setDocument(id, QString(html), false);
    QCOMPARE(view->loadCount(), 1);
    // Another message with the same markup is another document.
    view->setDocument(QUuid::createUuid(), html, false);
    QCOMPARE(view->loadCount(), 2);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 2);
}

void TstMailWebView::largeMailRenders()
{
    // Past the two megabytes a page can be handed as a string. The bulk is not laid out (that
    // is the engine's work, timed by the benchmark); the text after it shows that all of it
    // arrived and was read.
    QString html = u"<html><head></head><body><p>\u00e4\u00f6\u00fc \u2709</p>"
                   "<div style=\"display:none\">"_s;
    const QString paragraph = u"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit. "
                              "\u00e4\u00f6\u00fc</p>\n"_s;
    while (html.size() < 5 * 1024 * 1024)
        html += paragraph;
    html += u"</div><p>END-OF-LARGE-MAIL</p></body></html>"_s;
    MailWebView view;
    view.show();
    QSignalSpy finished(&view, &MailWebView::loadFinished);
    view.loadDocument(MailDocument::build(html, false), false);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toBool(), true);
    const QString text = plainText(view.page());
    QVERIFY(text.endsWith(u"END-OF-LARGE-MAIL"_s));
    QVERIFY(text.contains(u"\u00e4\u00f6\u00fc \u2709"_s));
}

void TstMailWebView::linksWaitForConfirmation()
{
    RecordingDesktop desktop;
    const QString target = u"https://example.com/welcome?a=1&b=%20"_s;
    for (const QString &extra : {QString(), u"target=\"_blank\""_s}) {
        MailDetail detail(htmlMail(linkPage(topLink(target, extra))), desktop,
                          MailWebEngineLoader::factory());
        QWebEngineView *view = shownAndLoaded(detail);
        QVERIFY(view);
        QVERIFY(readyForClicks(detail, view));

        // Cancel: nothing opens.
        clickAt(view, topBlock);
        QTRY_VERIFY_WITH_TIMEOUT(
            detail.linkConfirmation() && detail.linkConfirmation()->isVisible(), 20000);
        QCOMPARE(detail.pendingExternalURL(), std::optional(QUrl(target)));
        QCOMPARE(detail.linkConfirmation()->informativeText(), QUrl(target).toString());
        detail.linkConfirmation()->findChild<QPushButton *>(u"cancelButton"_s)->click();
        QVERIFY(!detail.pendingExternalURL());
        QVERIFY(desktop.opened.isEmpty());
        QVERIFY(showsItsOwnDocument(view));

        // Open in Browser: opened once, and only now.
        clickAt(view, topBlock);
        QTRY_VERIFY_WITH_TIMEOUT(
            detail.linkConfirmation() && detail.linkConfirmation()->isVisible(), 20000);
        QVERIFY(desktop.opened.isEmpty());
        detail.linkConfirmation()->findChild<QPushButton *>(u"openInBrowserButton"_s)->click();
        QCOMPARE(desktop.opened, QList<QUrl> {QUrl(target)});
        QVERIFY(!detail.pendingExternalURL());
        desktop.opened.clear();
    }
}

void TstMailWebView::otherLinksLaunchNothing_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("watchedPath"); // must see no request; empty: none to watch

    QTest::newRow("mailto") << linkPage(topLink(u"mailto:jane@example.test"_s)) << QString();
    QTest::newRow("editor scheme")
        << linkPage(topLink(u"vscode://file/etc/passwd:1"_s)) << QString();
    QTest::newRow("file") << linkPage(topLink(u"file:///etc/passwd"_s)) << QString();
    QTest::newRow("in-page anchor") << linkPage(topLink(u"#end"_s)) << QString();
    QTest::newRow("form submission")
        << linkPage(u"<form action=\"%1/submit\" method=\"get\"><input type=\"submit\" "
                    "value=\"Go\" style=\"display:block;width:100%;height:300px\"></form>"_s)
        << u"/submit"_s;
}

void TstMailWebView::otherLinksLaunchNothing()
{
    QFETCH(QString, html);
    QFETCH(QString, watchedPath);
    if (!watchedPath.isEmpty())
        m_server.serve(watchedPath, "x");
    RecordingDesktop desktop;
    MailDetail detail(htmlMail(html.contains(u"%1"_s) ? html.arg(base()) : html), desktop,
                      MailWebEngineLoader::factory());
    QWebEngineView *view = shownAndLoaded(detail);
    QVERIFY(view);
    QVERIFY(readyForClicks(detail, view));
    QSignalSpy reported(detail.htmlView(), &MailHtmlView::externalNavigationRequested);
    clickAt(view, topBlock);
    // The click on the web link below is reported; the one before it has been handled (and
    // refused) by then, since the page takes its input in order.
    clickAt(view, lowerBlock);
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 20000);
    QCOMPARE(reported.first().first().toUrl(), QUrl(syncLink));
    QCOMPARE(detail.pendingExternalURL(), std::optional(QUrl(syncLink)));
    QVERIFY(desktop.opened.isEmpty());
    if (!watchedPath.isEmpty())
        QCOMPARE(m_server.requestCount(watchedPath), 0);
    QVERIFY(showsItsOwnDocument(view));
}

void TstMailWebView::detailModesAndGate()
{
    RecordingDesktop desktop;
    m_server.serve(u"/detail.png"_s, "x");
    const QString html
        = u"<html><head></head><body><img src=\"%1\"><p>Hello</p></body></html>"_s.arg(
            m_server.url(u"/detail.png"_s).toString());
    const Email first = htmlMail(html);
    MailDetail detail(first, desktop, MailWebEngineLoader::factory());
    detail.resize(900, 800);
    detail.show();

    // Rich HTML at desktop width, remote content blocked.
    QCOMPARE(detail.viewMode(), MailDetail::ViewMode::rich);
    QCOMPARE(detail.findChild<SegmentedControl *>(u"modeSwitch"_s)->currentTitle(), u"Rich HTML"_s);
    QCOMPARE(detail.deviceViewport(), MailDetail::DeviceViewport::desktop);
    QVERIFY(detail.hasRemoteContent());
    QVERIFY(!detail.loadsRemoteContent());
    auto *remote = detail.findChild<QPushButton *>(u"remoteContentButton"_s);
    QVERIFY(remote->isVisible());
    QCOMPARE(remote->text(), u"Load Remote Content"_s);
    QCOMPARE(detail.findChild<QLabel *>(u"remoteStatusLabel"_s)->text(),
             u"Remote content blocked"_s);
    MailHtmlView *view = detail.htmlView();
    QVERIFY(engineIn(view));
    QSignalSpy finished(engineIn(view), &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_server.requestCount(u"/detail.png"_s), 0);

    remote->click();
    QCOMPARE(remote->text(), u"Block Again"_s);
    QCOMPARE(detail.findChild<QLabel *>(u"remoteStatusLabel"_s)->text(),
             u"Remote content loaded"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(u"/detail.png"_s), 1, 20000);

    // The phone frame: a new view of exactly 375 x 580 where the pane has the room for it.
    detail.resize(900, 900);
    detail.findChild<QPushButton *>(u"mobileButton"_s)->click();
    QCOMPARE(detail.deviceViewport(), MailDetail::DeviceViewport::mobile);
    QVERIFY(detail.htmlView() && detail.htmlView() != view);
    QCOMPARE(detail.htmlView()->size(), QSize(375, 580));
    QVERIFY(detail.htmlView()->documentKey()->allowsRemoteContent);
    const QString shot = QDir::currentPath() + u"/mail-detail-phone.png"_s;
    QSignalSpy phoneFinished(engineIn(detail.htmlView()), &QWebEngineView::loadFinished);
    QVERIFY(phoneFinished.wait(20000));
    QVERIFY(detail.grab().save(shot));
    qInfo("phone frame: %s", qPrintable(shot));

    // HTML Source: the markup and its copy button.
    detail.setViewMode(MailDetail::ViewMode::source);
    QVERIFY(!detail.htmlView());
    QVERIFY(!detail.findChild<QWidget *>(u"renderingBar"_s)->isVisible());
    auto *copy = detail.findChild<CopyButton *>(u"copyHtmlButton"_s);
    QVERIFY(copy->isVisible());
    copy->click();
    QCOMPARE(QApplication::clipboard()->text(), html);

    // Another message: the gate closes again and the mode is chosen afresh; the phone stays.
    Email second = htmlMail(u"<p>second</p>"_s);
    detail.setEmail(second);
    QVERIFY(!detail.loadsRemoteContent());
    QCOMPARE(detail.viewMode(), MailDetail::ViewMode::rich);
    QCOMPARE(detail.deviceViewport(), MailDetail::DeviceViewport::mobile);
    QVERIFY(!detail.hasRemoteContent());
    QVERIFY(!detail.findChild<QPushButton *>(u"remoteContentButton"_s)->isVisible());
    QVERIFY(!detail.htmlView()->documentKey()->allowsRemoteContent);

    // A message without HTML opens in Plain Text.
    Email plain = htmlMail(QString());
    plain.htmlBody.reset();
    detail.setEmail(plain);
    QCOMPARE(detail.viewMode(), MailDetail::ViewMode::plain);
    QVERIFY(!detail.htmlView());
}

int main(int argc, char *argv[])
{
    MailWebEngineLoader::prepareApplication();
    // The engine code this test holds itself (beside the module the application loads) needs
    // what the module does when it loads.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    MailEngine::registerScheme();
    QApplication app(argc, argv);
    TstMailWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mailwebview.moc"
