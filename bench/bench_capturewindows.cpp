// SPDX-License-Identifier: GPL-3.0-or-later
// The capture windows' hot paths, with the figures they aim at:
//   - the request list with 1,100 records: a reset and one search keystroke (< 16 ms each);
//   - the lag from a served request to its row while wrk loads nginx, beside `tail -f` on the
//     same access log (<= 1 s; the log is read every half second);
//   - a mailbox search keystroke over 500 mails of 200 KB with as much HTML (< 50 ms), beside
//     `grep -il` over the same mails as .eml files;
//   - a dumps search keystroke over 500 dumps of 100 KB, a webhook filter keystroke over 400
//     bodies of 1 MiB (< 50 ms);
//   - an HTML mail from hand-over to loaded, cold (first in the process) and warm (1 s, 150 ms),
//     a 5 MiB mail, and the resident memory with the view open.
#include "services/servicestack.h"
#include "sites/recordingdesktop.h"

#include "capture/inspector/requestinspector.h"
#include "capture/views/dumpsview.h"
#include "capture/views/mailboxview.h"
#include "capture/views/mailwebengineloader.h"
#include "capture/views/requestinspectorview.h"
#include "capture/views/webhookreceiverview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace {

// The generator is seeded, so the same seed gives the same text on every run and timings stay
// comparable. The vocabulary is plain ASCII, so characters and UTF-8 bytes count alike. The loop
// ends with the first word that reaches the size: the longest word has eight letters and each is
// followed by one separator, so the result is at most eight characters too long, which the 16
// spare characters reserved here cover.
QString words(int approximateBytes, quint32 seed)
{
    static const char *const vocabulary[]
        = {"order",  "invoice",  "shipment", "customer", "payment", "account", "welcome",
           "reset",  "password", "delivery", "receipt",  "summary", "monthly", "report",
           "update", "support",  "ticket",   "billing",  "address", "confirm"};
    QRandomGenerator random(seed);
    QString text;
    text.reserve(approximateBytes + 16);
    while (text.size() < approximateBytes) {
        // The bound is exclusive and has to equal the number of words in the vocabulary; a word
        // added there is not drawn until this number grows too.
        text += QLatin1StringView(vocabulary[random.bounded(20)]);
        // About one separator in twelve is a line break, so a line holds some twelve words on
        // average.
        text += random.bounded(12) == 0 ? u'\n' : u' ';
    }
    return text;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Keeps every sample rather than a running sum, because the median needs them all.
struct Figures
{
    QList<double> values;
    void add(double value) { values.append(value); }
    // Sorts a copy, so the samples stay in the order they were taken. With an even count the upper
    // of the two middle values is taken: 20 samples give index 10, the eleventh smallest. Without
    // samples the result is 0, so a printed 0.00 ms can mean that nothing was measured.
    double median() const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    }
    double max() const
    {
        return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
    }
};

// Types the query key by key through `setText` and times each keystroke with the repaint.
template<typename SetText>
Figures typeQuery(QWidget &view, const QString &query, SetText setText)
{
    // The first search waits for the lower-cased texts the window prepares in the background
    // when it opens; it is reported apart from the keystrokes.
    QElapsedTimer first;
    first.start();
    setText(query.left(1));
    std::printf("%-58s %7.0f ms\n", "  first search (texts still being prepared)",
                elapsedMs(first));
    // Empties the search again, so that the first timed keystroke starts from the unfiltered view
    // like a user's would.
    setText(QString());
    Figures figures;
    // Each round passes the whole text typed so far, not the single new character: "items/10"
    // gives eight samples, from "i" to "items/10".
    for (qsizetype typed = 1; typed <= query.size(); ++typed) {
        QElapsedTimer timer;
        timer.start();
        setText(query.left(typed));
        // repaint() paints at once, where update() would only queue the painting; that brings the
        // cost of drawing the new result into the sample.
        view.repaint();
        figures.add(elapsedMs(timer));
    }
    setText(QString());
    return figures;
}

// The target is only printed beside the figures; nothing is compared with it and a missed target
// does not change the exit code.
void report(const char *what, const Figures &figures, const char *target)
{
    std::printf("%-58s median %7.2f ms  max %7.2f ms  (target %s)\n", what, figures.median(),
                figures.max(), target);
}

// Reads the resident size from the kernel's status file of the process. A line such as "VmRSS:
// 20480 kB" loses its six-character label, is trimmed and split at the space, which gives 20480.
// The result is 0 when the process has already ended or its file has no such line.
qint64 rssKilobytes(qint64 pid)
{
    const QByteArray status = [&] {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// This process and the engine's helper processes it started.
qint64 treeRssKilobytes()
{
    qint64 total = rssKilobytes(QCoreApplication::applicationPid());
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    // Walks all of /proc and picks the processes whose parent is this one, so a helper is found
    // without knowing its program name.
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs)) {
        QFile file(entry.filePath() + QStringLiteral("/stat"));
        // Entries that are not processes have no such file to open, and a process may end between
        // the listing and this line; both are passed over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        // The program name stands in brackets and may itself hold spaces and brackets, so the
        // split starts after the last closing one. From "12 (a b) S 7 ..." remains "S 7 ...",
        // where field 0 is the state and field 1 the parent's process id.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            total += rssKilobytes(entry.fileName().toLongLong());
    }
    return total;
}

// The records go through the inspector's own log parser, so they look like those of a real access
// log, but parsing is done before any timer starts. The figures cover the model and the view
// alone.
void requestList(ServiceStack &stack)
{
    RequestInspector inspector(stack.app.store());
    RequestInspectorView view(inspector, *stack.sites, stack.app.store());
    view.resize(1000, 650);
    view.show();
    QList<HttpRequest> batch;
    for (int i = 0; i < 1100; ++i) {
        // For i = 1 this gives second 01, path /api/items/1?page=1, status 200, 101 bytes and a
        // time of 0.011. The last number runs from 10 to 99, so it always has two digits and the
        // request time stays between 0.010 and 0.099. Every thirteenth record, starting with the
        // first, is a 404.
        const QString line
            = QStringLiteral(
                  "127.0.0.1 - - [13/Dec/2026:10:00:%1 +0000] \"GET /api/items/%2?page=%3 "
                  "HTTP/1.1\" %4 %5 \"-\" \"curl/7.88.1\" \"blog.test\" 0.0%6")
                  .arg(i % 60, 2, 10, QLatin1Char('0'))
                  .arg(i)
                  .arg(i % 7)
                  .arg(i % 13 == 0 ? 404 : 200)
                  .arg(100 + i)
                  .arg(i % 90 + 10);
        // A line the parser does not accept is left out, so a change of the log format shows as a
        // batch of fewer than 1,100 records and not as an error.
        if (const std::optional<HttpRequest> request = RequestInspector::parseLine(line))
            batch.append(*request);
    }
    Figures reset;
    for (int round = 0; round < 5; ++round) {
        // Clearing happens before the timer starts; each round therefore times the arrival of the
        // whole batch in an empty list.
        inspector.clear();
        QElapsedTimer timer;
        timer.start();
        inspector.appendRequests(batch);
        view.repaint();
        reset.add(elapsedMs(timer));
    }
    report("request list: 1,100 records arrive (reset + repaint)", reset, "< 16 ms");
    // The query narrows step by step: every path contains "items/", 211 contain "items/1" and 111
    // contain "items/10" (10, 100 to 109 and 1000 to 1099).
    report("request list: search keystroke over 1,100 records",
           typeQuery(view, QStringLiteral("items/10"),
                     [&](const QString &text) { inspector.setSearchText(text); }),
           "< 16 ms");
}

// Sends single requests with recognisable paths while wrk keeps the server busy, and measures for
// each how long after its response the path turns up in the inspector's records and in the output
// of tail. Needs the stack running and the blog.test site in place.
void requestLag(ServiceStack &stack)
{
    RequestInspector inspector(stack.app.store());
    RequestInspectorView view(inspector, *stack.sites, stack.app.store());
    view.show();
    inspector.startMonitoring();
    const quint16 port = quint16(NginxManager::httpListenPort(stack.config()));
    const QString log = stack.app.store().logDir() + QStringLiteral("/nginx-access.log");

    QProcess tail;
    // -n0 skips the lines already in the log, and -F follows the file by name, so it also copes
    // with a log that is created or replaced later.
    tail.start(QStringLiteral("tail"), {QStringLiteral("-n0"), QStringLiteral("-F"), log});
    tail.waitForStarted();
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t2"), QStringLiteral("-c50"), QStringLiteral("-d8s"),
               QStringLiteral("-H"), QStringLiteral("Host: blog.test"),
               QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    // Without the load the lag would say nothing about the target, so the whole measurement is
    // dropped. The QProcess destructor ends the tail started above.
    if (!wrk.waitForStarted()) {
        std::printf("request lag: wrk did not start, skipped\n");
        return;
    }
    QTest::qWait(1000);
    Figures rowLag;
    Figures tailLag;
    QByteArray tailed;
    for (int probe = 0; probe < 20; ++probe) {
        // A path of its own for each probe lets its line be told from wrk's requests for "/" and
        // from the other probes.
        const QString path = QStringLiteral("/probe-%1").arg(probe);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(2000);
        socket.write(
            QStringLiteral("GET %1 HTTP/1.1\r\nHost: blog.test\r\nConnection: close\r\n\r\n")
                .arg(path)
                .toLatin1());
        // The request asks for "Connection: close", so the server's closing ends this loop once
        // the response has been read. The timer starts only after that, which leaves the time to
        // serve the request out of the lag.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
            socket.readAll();
        QElapsedTimer timer;
        timer.start();
        bool inRows = false;
        bool inTail = false;
        // Both places are polled in one loop, so they share one start time. A probe not seen
        // within five seconds adds no sample for the place that lacks it, and the figures then
        // rest on fewer than 20 values.
        while ((!inRows || !inTail) && timer.elapsed() < 5000) {
            // The inspector's updates and the output of tail both arrive through the event loop;
            // without turning it here neither would appear.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The output is collected over all probes, because a line may arrive split over two
            // reads and would be missed in either piece alone.
            tailed += tail.readAllStandardOutput();
            // The spaces around the path keep "/probe-1" from matching the line of "/probe-10".
            if (!inTail && tailed.contains(QByteArray(' ' + path.toLatin1() + ' '))) {
                inTail = true;
                tailLag.add(elapsedMs(timer));
            }
            if (!inRows) {
                for (const HttpRequest &request : inspector.requests()) {
                    if (request.path == path) {
                        inRows = true;
                        rowLag.add(elapsedMs(timer));
                        break;
                    }
                }
            }
        }
        QTest::qWait(150);
    }
    // wrk prints its summary when it ends, so its output is read only after the wait.
    wrk.waitForFinished(20000);
    tail.kill();
    tail.waitForFinished();
    const QByteArray summary = wrk.readAllStandardOutput();
    const qsizetype at = summary.indexOf("Requests/sec:");
    // The temporary array made by mid() lives until the printf call is over, which keeps the
    // pointer from constData() valid. A "?" stands for a summary without a rate.
    std::printf("request lag under wrk -c 50 (%s)\n",
                at >= 0 ? summary.mid(at, summary.indexOf('\n', at) - at).constData() : "?");
    report("  served request to its row", rowLag, "<= 1000 ms");
    report("  served request to its line in tail -f", tailLag, "anchor");
}

// Fills the shared mail store, writes the same texts as files for grep, and empties the store at
// the end so the later measurements do not carry some 200 million characters of mail along.
void mailboxSearch(ServiceStack &stack)
{
    MailStore &store = stack.mailStore;
    QTemporaryDir emlFolder;
    for (int i = 0; i < 500; ++i) {
        Email email;
        email.id = QUuid::createUuid();
        email.from = QStringLiteral("shop%1@example.test").arg(i);
        email.to = {QStringLiteral("jane@example.test")};
        email.subject = QStringLiteral("Your order %1").arg(i);
        email.body = words(200'000, quint32(i));
        // Seeds from 7000 up do not overlap with the plain bodies' 0 to 499, so the HTML part has
        // a text of its own.
        email.htmlBody
            = QString(QStringLiteral("<html><body><p>") + words(200'000, quint32(i + 7000))
                      + QStringLiteral("</p></body></html>"));
        email.rawHeaders = {{QStringLiteral("Subject"), email.subject}};
        email.timestamp = QDateTime::currentDateTime();
        QFile eml(emlFolder.filePath(QStringLiteral("%1.eml").arg(i)));
        if (eml.open(QIODevice::WriteOnly))
            eml.write(QByteArray("Subject: ") + email.subject.toUtf8() + "\r\n\r\n"
                      + email.body.toUtf8() + "\r\n" + email.htmlBody->toUtf8());
        store.add(email);
    }
    RecordingDesktop desktop;
    QElapsedTimer opening;
    opening.start();
    MailboxView view(store, stack.app.store(), desktop, MailWebEngineLoader::factory());
    view.resize(1100, 700);
    view.show();
    QCoreApplication::processEvents();
    std::printf("mailbox: opened over 500 large mails in %.0f ms (search texts prepared once)\n",
                elapsedMs(opening));
    // No vocabulary word holds a "z", so from the ninth character on ("invoice z") the typed text
    // occurs in none of the generated bodies.
    const QString query = QStringLiteral("invoice zebra");
    report("mailbox: search keystroke over 500 x (200 KB + 200 KB HTML)",
           typeQuery(view, query, [&](const QString &text) { view.setSearchText(text); }),
           "< 50 ms");
    QElapsedTimer grep;
    grep.start();
    // With -l grep may stop at the first match in a file, but the full phrase occurs in none, so
    // it reads every file to its end. The query sits in single quotes for the shell and must not
    // contain one itself.
    QProcess::execute(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("grep -il '%1' '%2'/*.eml > /dev/null").arg(query, emlFolder.path())});
    std::printf("%-58s %7.2f ms (anchor)\n", "  grep -il over the same mails as .eml files",
                elapsedMs(grep));
    // The ids are gathered into a set first, so the list of mails is not walked while the store
    // removes from it.
    store.remove([&] {
        QSet<QUuid> ids;
        for (const Email &email : store.emails())
            ids.insert(email.id);
        return ids;
    }());
}

// The dumps are appended before the view exists, so it opens over the full list and their arrival
// is not part of any figure.
void dumpsSearch(ServiceStack &stack)
{
    for (int i = 0; i < 500; ++i)
        stack.dumpServer.append(
            DumpEntry(QUuid::createUuid(), QDateTime::currentDateTime(), DumpCategory::dump,
                      QStringLiteral("/srv/app/f%1.php").arg(i), i,
                      words(100'000, quint32(i + 100)), QStringLiteral("blog.test")));
    RecordingDesktop desktop;
    DumpsView view({stack.dumpServer, *stack.sites, stack.app.store(), stack.presenter, desktop});
    view.resize(1100, 600);
    view.show();
    report("dumps: search keystroke over 500 x 100 KB",
           typeQuery(view, QStringLiteral("invoice zebra"),
                     [&](const QString &text) { view.setSearchText(text); }),
           "< 50 ms");
}

void webhookFilter(ServiceStack &stack)
{
    QList<WebhookEntry> entries;
    for (int i = 0; i < 400; ++i) {
        WebhookEntry entry;
        entry.id = QUuid::createUuid();
        entry.timestamp = QDateTime::currentDateTime();
        entry.method = QStringLiteral("POST");
        entry.path = QStringLiteral("/webhooks");
        // The text is ASCII, so its UTF-8 form has one byte per character and each body is 1 MiB
        // plus at most eight bytes.
        entry.body = words(1024 * 1024, quint32(i + 900)).toUtf8();
        entry.sourceIP = QStringLiteral("127.0.0.1");
        entries.append(entry);
    }
    stack.webhooks.setWebhooks(entries);
    WebhookReceiverView view(stack.webhooks);
    view.resize(1000, 600);
    view.show();
    report("webhooks: filter keystroke over 400 x 1 MiB",
           typeQuery(view, QStringLiteral("invoice zebra"),
                     [&](const QString &text) { view.setFilterText(text); }),
           "< 50 ms");
    stack.webhooks.setWebhooks({});
}

// Hands a new message to the view and waits until its page has loaded.
double loadInto(MailHtmlView &view, const QString &html)
{
    // The engine view is looked up among the children of the mail view; without one there is no
    // signal to wait for, and -1 tells the caller that nothing was loaded.
    QWebEngineView *engine = view.findChild<QWebEngineView *>();
    if (!engine)
        return -1;
    // The spy is connected before the document is handed over, so that a quick load cannot finish
    // unnoticed.
    QSignalSpy finished(engine, &QWebEngineView::loadFinished);
    QElapsedTimer timer;
    timer.start();
    // A new id each time makes this another message to the view, even when the HTML is the same as
    // before.
    view.setDocument(QUuid::createUuid(), html, false);
    // The result of the wait is not looked at: a load that never finishes comes back as about
    // 60,000 ms.
    finished.wait(60000);
    return elapsedMs(timer);
}

// Has to run before anything else creates a web engine view in this process, or the cold figure
// would be a warm one.
void htmlMail()
{
    const QString mail = QStringLiteral(
        "<!DOCTYPE html><html><head><style>body{font-family:sans-serif;background:#f4f4f7}"
        ".card{max-width:560px;margin:24px auto;background:#fff;border-radius:8px;padding:24px}"
        "a.button{display:inline-block;background:#3869d4;color:#fff;padding:10px 18px;"
        "border-radius:6px;text-decoration:none}</style></head><body><div class=\"card\">"
        "<h1>Welcome to Blog \u2709</h1><p>Thanks for signing up, <b>Jane</b>.</p>"
        "<table width=\"100%\"><tr><td>Plan</td><td>Pro</td></tr></table>"
        "<img src=\"https://cdn.example.test/logo.png\" alt=\"logo\">"
        "<p><a class=\"button\" "
        "href=\"https://blog.test/verify\">Verify</a></p></div></body></html>");
    // Cold: the module is loaded and the engine started for the first mail.
    QElapsedTimer cold;
    cold.start();
    std::unique_ptr<MailHtmlView> view(MailWebEngineLoader::factory()(nullptr));
    view->resize(900, 700);
    view->show();
    // Only the sign of this value is used. The printed cold time comes from the outer timer, which
    // also covers creating and showing the view.
    const double firstLoad = loadInto(*view, mail);
    std::printf("%-58s %7.0f ms (target 1000 ms)\n", "HTML mail to loaded, cold",
                firstLoad < 0 ? -1.0 : elapsedMs(cold));
    // Warm: the next messages in the same view, as the mailbox hands them over.
    Figures warm;
    for (int i = 0; i < 7; ++i)
        warm.add(loadInto(*view, mail));
    report("HTML mail to loaded, warm (next message)", warm, "150 ms");
    {
        // The same mail handed to a plain engine view as a string, for comparison.
        QWebEngineView plain;
        plain.resize(900, 700);
        plain.show();
        QSignalSpy finished(&plain, &QWebEngineView::loadFinished);
        plain.setHtml(mail);
        // This first load brings the plain view's page up and is not timed, so the seven that
        // follow are as warm as those above.
        finished.wait(60000);
        Figures anchor;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer timer;
            timer.start();
            // One to seven trailing spaces make every string differ from the one before without
            // changing what is shown.
            plain.setHtml(mail + QString(i + 1, u' '));
            finished.wait(60000);
            anchor.add(elapsedMs(timer));
        }
        report("  the same in a plain engine view (setHtml)", anchor, "anchor");
    }
    Figures fresh;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The timer is already running, so creating the view counts; its destruction at the end of
        // the round comes after the sample.
        std::unique_ptr<MailHtmlView> another(MailWebEngineLoader::factory()(nullptr));
        another->resize(900, 700);
        another->show();
        loadInto(*another, mail);
        fresh.add(elapsedMs(timer));
    }
    report("HTML mail to loaded, in a new view (mode or frame change)", fresh, "-");
    std::printf("%-58s %7.0f MB\n", "resident memory with the view open (with helpers)",
                double(treeRssKilobytes()) / 1024);

    QString paragraphs = QStringLiteral("<html><head></head><body>");
    // A paragraph has about 2,012 characters with its tags, so 5,242,880 characters take some
    // 2,600 of them. The length reached so far is the seed, which gives each paragraph a different
    // text.
    while (paragraphs.size() < 5 * 1024 * 1024)
        paragraphs += QStringLiteral("<p>") + words(2000, quint32(paragraphs.size()))
            + QStringLiteral("</p>\n");
    paragraphs += QStringLiteral("</body></html>");
    std::printf("%-58s %7.0f ms\n", "a 5 MiB HTML mail to loaded (2,600 paragraphs)",
                loadInto(*view, paragraphs));
    {
        // The same markup from a file in a plain engine view, for comparison.
        QTemporaryDir folder;
        // setHtml() cannot show content above 2 MB, so the plain view gets this mail from a file.
        QFile file(folder.filePath(QStringLiteral("mail.html")));
        if (file.open(QIODevice::WriteOnly))
            file.write(paragraphs.toUtf8());
        // Closing writes out what is still buffered before the engine opens the file by its path.
        file.close();
        QWebEngineView plain;
        plain.resize(900, 700);
        plain.show();
        QSignalSpy finished(&plain, &QWebEngineView::loadFinished);
        QElapsedTimer timer;
        timer.start();
        plain.load(QUrl::fromLocalFile(file.fileName()));
        finished.wait(60000);
        std::printf("%-58s %7.0f ms (anchor)\n", "  the same from a file in a plain engine view",
                    elapsedMs(timer));
    }
}

} // namespace

// The order matters: the web engine comes first for its cold start, then one stack is started and
// shared by the remaining measurements.
int main(int argc, char *argv[])
{
    // The offscreen platform is chosen only when there is neither a display nor an explicit
    // choice, so a run on a desktop uses real windows.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The sites and services live in a private folder of this run.
    qputenv("XCTestConfigurationFilePath", "bench");
    // Stands before the QApplication is constructed, because Qt WebEngine needs its
    // application-wide setup done by then.
    MailWebEngineLoader::prepareApplication();
    QApplication app(argc, argv);
    std::printf("bench_capturewindows (Qt %s)\n", qVersion());
    std::printf("rss before the web engine: %.0f MB\n",
                double(rssKilobytes(app.applicationPid())) / 1024);
    htmlMail();

    ServiceStack stack;
    // The site folder and its page exist before the stack starts, so blog.test, the host the lag
    // probes and wrk ask for, has something to serve.
    QDir().mkpath(stack.sitesDir() + QStringLiteral("/blog"));
    QFile index(stack.sitesDir() + QStringLiteral("/blog/index.php"));
    if (index.open(QIODevice::WriteOnly))
        index.write("<?php echo 'ok';");
    index.close();
    stack.start();
    // A failed start does not end the run; the list and search figures need no server.
    if (!stack.startStack())
        std::printf("the stack did not start; the lag figures are missing\n");
    requestList(stack);
    requestLag(stack);
    mailboxSearch(stack);
    dumpsSearch(stack);
    webhookFilter(stack);
    return 0;
}
