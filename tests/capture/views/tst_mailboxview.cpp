// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox over a real catcher fed over SMTP: the list, its counts and badge, choosing and
// reading, marking read, confirmed deletion, search and the texts shown for missing fields. The
// HTML view is a stand-in that records what it is handed; the web engine has its own test.
#include "capture/smtptestclient.h"
#include "layoutaudit.h"
#include "sites/recordingdesktop.h"
#include "testenvironment.h"

#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailfile.h"
#include "capture/mail/mailstore.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/mailboxview.h"
#include "capture/views/maildetail.h"
#include "capture/views/mailrows.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "ui/appearance.h"
#include "ui/capsulelabel.h"
#include "ui/copybutton.h"
#include "ui/dateformat.h"
#include "ui/emptystateview.h"
#include "ui/searchfield.h"
#include "ui/systemcolors.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator; its header is not installed with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Qt::StringLiterals;

namespace {

// Records the documents it is handed instead of rendering them.
class RecordingHtmlView final : public MailHtmlView
{
public:
    using MailHtmlView::MailHtmlView;
    QString lastDocument;

protected:
    void loadDocument(const QString &document) override { lastDocument = document; }
};

MailHtmlViewFactory recordingViews()
{
    return [](QWidget *parent) -> MailHtmlView * {
        return new RecordingHtmlView(parent);
    };
}

QByteArray message(const QString &subject, const QByteArray &extraHeaders = {},
                   const QByteArray &body = "Hello there\r\n")
{
    return "From: app@blog.test\r\nTo: jane@example.test\r\nSubject: " + subject.toUtf8() + "\r\n"
        + extraHeaders + "\r\n" + body;
}

// The memory the program holds. Under the address sanitizer, freed blocks wait in its quarantine
// while staying resident: the bytes its allocator counts as in use are measured there instead.
qint64 heldBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
#endif
}

Email record(const QString &subject)
{
    Email email;
    email.id = QUuid::createUuid();
    email.subject = subject;
    email.from = u"app@blog.test"_s;
    email.to = {u"jane@example.test"_s};
    email.timestamp = QDateTime::currentDateTime();
    return email;
}

// A catcher with its own settings folder and port, the store it fills and a mailbox on it.
struct Harness
{
    Harness()
        : binaries(env.store())
        , store(env.store())
        , catcher(env.store(), store, binaries)
    {
        AppConfig config = env.store().config();
        config.mailSmtpPort = freeLoopbackPort();
        env.store().setConfig(config);
        catcher.start();
    }
    ~Harness() { catcher.stop(); }

    quint16 port() { return quint16(env.store().config().mailSmtpPort); }

    // Sends the messages in order over SMTP and waits until the store holds them.
    bool send(const QList<QByteArray> &messages)
    {
        const qsizetype before = store.emails().size();
        for (const QByteArray &text : messages) {
            SmtpTestClient client;
            if (!client.connectTo(port()) || !client.sendMessage(text))
                return false;
        }
        QDeadlineTimer deadline(10000);
        while (store.emails().size() < before + messages.size() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return store.emails().size() == before + messages.size();
    }

    MailboxView &open()
    {
        view = std::make_unique<MailboxView>(store, env.store(), desktop, recordingViews());
        view->resize(1000, 650);
        view->show();
        return *view;
    }

    QStringList shownSubjects() const
    {
        QStringList subjects;
        for (const Email &email : view->filteredEmails())
            subjects.append(email.subject);
        return subjects;
    }

    template<typename T>
    T *child(const QString &name) const
    {
        return view->findChild<T *>(name);
    }

    void clickRow(int row)
    {
        CaptureRowList *list = view->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
    }

    TempAppSupport env;
    BinaryManager binaries;
    MailStore store;
    MailCatcher catcher;
    RecordingDesktop desktop;
    std::unique_ptr<MailboxView> view;
};

} // namespace

class TstMailboxView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyMailbox();
    void storedMailStillLoadingIsNotShownAsNone();
    void newestShownUnreadOnOpening();
    void clickMarksRead();
    void deleteAfterConfirmation();
    void search_data();
    void search();
    void noMatches();
    void selectionLeftOutOfTheListIsNotShown();
    void largeBodiesAreSearchedAndShownFromTheFile();
    void aKeyIsTakenWhileLargeBodiesAreSearched();
    void rowTexts_data();
    void rowTexts();
    void dates_data();
    void dates();
    void detailFallbacks();
    void storeChangesDoNotReloadTheDocument();
    void memoryStaysBoundedAsMailArrives();
    void aStreamOfMailIsListedAtAPaceOfItsOwn();
    void fitsItsWindow_data();
    void fitsItsWindow();
    void fitsASection_data();
    void fitsASection();
    void actionSymbolsFollowASwitch();
    void keysChooseFromTheRingedRow();
    void grab();
};

void TstMailboxView::emptyMailbox()
{
    Harness h;
    MailboxView &view = h.open();
    auto *empty = h.child<EmptyStateView>(u"mailEmptyState"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"No emails yet"_s);
    // The configured port, not the default one.
    QCOMPARE(empty->subtitle(),
             u"PHP mail() / SMTP port %1 output will appear here"_s.arg(h.port()));
    QCOMPARE(h.child<QLabel>(u"inboxCountLabel"_s)->text(), u"(0/500)"_s);
    QVERIFY(!h.child<QWidget>(u"unreadBadge"_s)->isVisible());
    for (const QString &button :
         {u"markSelectedReadButton"_s, u"markAllReadButton"_s, u"deleteSelectedButton"_s})
        QVERIFY2(!h.child<QToolButton>(button)->isEnabled(), qPrintable(button));
    QVERIFY(h.child<EmptyStateView>(u"noSelectionPlaceholder"_s)->isVisible());
    QVERIFY(!view.detail());
}

// The application reads the stored mail after its first window is drawn: until it is listed the
// mailbox says it is loading, never that there is no mail, and the messages show once read.
void TstMailboxView::storedMailStillLoadingIsNotShownAsNone()
{
    TempAppSupport env;
    const QList<Email> stored = {record(u"first"_s), record(u"second"_s)};
    QVERIFY(MailStore::writeToDisk(stored, env.store().mailDir(), env.store().dbPath()));
    MailStore store(env.store(), {}, MailStore::Load::whenStarted);
    RecordingDesktop desktop;
    MailboxView view(store, env.store(), desktop, recordingViews());
    view.resize(1000, 650);
    view.show();
    auto *empty = view.findChild<EmptyStateView *>(u"mailEmptyState"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"Loading mail…"_s);
    QCOMPARE(empty->subtitle(), std::nullopt);
    QCOMPARE(view.findChild<QLabel *>(u"inboxCountLabel"_s)->text(), QString());

    store.startLoad();
    QTRY_VERIFY(view.findChild<CaptureRowList *>(u"mailList"_s)->isVisible());
    QVERIFY(!empty->isVisible());
    QCOMPARE(view.filteredEmails().size(), 2);
    QCOMPARE(view.findChild<QLabel *>(u"inboxCountLabel"_s)->text(), u"(2/500)"_s);
}

void TstMailboxView::newestShownUnreadOnOpening()
{
    Harness h;
    QVERIFY(h.send({message(u"first"_s), message(u"second"_s), message(u"third"_s)}));
    MailboxView &view = h.open();
    QAbstractItemModelTester tester(view.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(h.shownSubjects(), (QStringList {u"third"_s, u"second"_s, u"first"_s}));
    QCOMPARE(h.child<QLabel>(u"inboxCountLabel"_s)->text(), u"(3/500)"_s);
    auto *badge = h.child<CapsuleLabel>(u"unreadBadge"_s);
    QVERIFY(badge->isVisible());

    // The newest is shown, not part of the selection, and not read: only a click reads.
    QVERIFY(view.selectedEmail());
    QCOMPARE(view.selectedEmail()->subject, u"third"_s);
    QVERIFY(view.selection().isEmpty());
    QCOMPARE(h.store.unreadCount(), 3);
    QVERIFY(!h.store.emails().first().isRead);
    QCOMPARE(badge->text(), u"3"_s);
    QVERIFY(view.list()
                ->model()
                ->index(0, 0)
                .data(Qt::AccessibleTextRole)
                .toString()
                .startsWith(u"Unread email from"_s));
    QCOMPARE(view.detail()->findChild<QLabel *>(u"subjectLabel"_s)->text(), u"third"_s);
    QVERIFY(h.child<QToolButton>(u"markSelectedReadButton"_s)->isEnabled());

    // "Mark selected as read" reads it, and leaves the choice where it is.
    h.child<QToolButton>(u"markSelectedReadButton"_s)->click();
    QCOMPARE(badge->text(), u"2"_s);
    QVERIFY(h.store.emails().first().isRead);
    QCOMPARE(view.selectedEmail()->subject, u"third"_s);

    // Mail arriving while the window is open joins the list at the top, within moments.
    QVERIFY(h.send({message(u"fourth"_s)}));
    QTRY_COMPARE(h.shownSubjects().first(), u"fourth"_s);
    QCOMPARE(badge->text(), u"3"_s);
    QCOMPARE(view.selectedEmail()->subject, u"third"_s);
}

void TstMailboxView::clickMarksRead()
{
    Harness h;
    QVERIFY(h.send({message(u"older"_s), message(u"newer"_s)}));
    MailboxView &view = h.open();
    auto *badge = h.child<CapsuleLabel>(u"unreadBadge"_s);
    auto *markAll = h.child<QToolButton>(u"markAllReadButton"_s);
    // The window opens on the newer without reading it; each waits for its click.
    QVERIFY(markAll->isEnabled());
    QCOMPARE(h.store.unreadCount(), 2);
    QCOMPARE(badge->text(), u"2"_s);

    h.clickRow(1);
    QCOMPARE(view.selectedEmail()->subject, u"older"_s);
    QCOMPARE(view.selection(), QSet<QUuid> {view.selectedEmail()->id});
    QCOMPARE(h.store.unreadCount(), 1);
    QCOMPARE(badge->text(), u"1"_s);
    QVERIFY(h.store.emails().at(1).isRead);
    QVERIFY(!h.store.emails().at(0).isRead);
    QVERIFY(view.list()
                ->model()
                ->index(1, 0)
                .data(Qt::AccessibleTextRole)
                .toString()
                .startsWith(u"Read email from"_s));

    h.clickRow(0);
    QVERIFY(!badge->isVisible());
    QVERIFY(!markAll->isEnabled());

    // One unread message enables "Mark all read" again; it marks everything.
    QVERIFY(h.send({message(u"unread"_s)}));
    QVERIFY(markAll->isEnabled());
    markAll->click();
    QCOMPARE(h.store.unreadCount(), 0);
    QVERIFY(!markAll->isEnabled());
    QCOMPARE(view.selectedEmail()->subject, u"newer"_s);
}

void TstMailboxView::deleteAfterConfirmation()
{
    Harness h;
    QVERIFY(h.send({message(u"a"_s), message(u"b"_s), message(u"c"_s)}));
    MailboxView &view = h.open();
    h.clickRow(0); // "c"
    auto *remove = h.child<QToolButton>(u"deleteSelectedButton"_s);

    remove->click();
    QTRY_VERIFY(view.deleteConfirmation() && view.deleteConfirmation()->isVisible());
    QCOMPARE(view.deleteConfirmation()->text(), u"Delete selected emails?"_s);
    view.deleteConfirmation()->findChild<QPushButton *>(u"cancelButton"_s)->click();
    QCOMPARE(h.store.emails().size(), 3);
    // The closed box deletes itself; the next press asks with a box of its own.
    QTRY_VERIFY(!view.deleteConfirmation());

    remove->click();
    QTRY_VERIFY(view.deleteConfirmation() && view.deleteConfirmation()->isVisible());
    view.deleteConfirmation()->findChild<QPushButton *>(u"deleteButton"_s)->click();
    QCOMPARE(h.shownSubjects(), (QStringList {u"b"_s, u"a"_s}));
    // The newest remaining message is shown but not read; the selection is empty.
    QCOMPARE(view.selectedEmail()->subject, u"b"_s);
    QVERIFY(view.selection().isEmpty());
    QCOMPARE(h.store.unreadCount(), 2);
    QVERIFY(!h.store.emails().first().isRead);

    view.deleteSelected();
    view.deleteSelected();
    QVERIFY(!view.selectedEmail());
    QVERIFY(h.child<EmptyStateView>(u"noSelectionPlaceholder"_s)->isVisible());
    QVERIFY(!remove->isEnabled());
}

void TstMailboxView::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("capitals find a lower-case sender") << u"SHOP@"_s << QStringList {u"one"_s};
    QTest::newRow("a blank") << u" "_s << QStringList {u"two"_s, u"one"_s};
    QTest::newRow("a header name only") << u"x-campaign"_s << QStringList {};
    QTest::newRow("a header value") << u"spring-sale"_s << QStringList {u"one"_s};
    QTest::newRow("only in the HTML") << u"<table"_s << QStringList {u"two"_s};
    QTest::newRow("second recipient") << u"bob@"_s << QStringList {u"two"_s};
    QTest::newRow("across the recipients' comma")
        << u"ann@example.test, bob"_s << QStringList {u"two"_s};
    QTest::newRow("in the plain body") << u"WELCOME aboard"_s << QStringList {u"one"_s};
    QTest::newRow("umlauts, any case") << u"GRÖSSE"_s << QStringList {u"two"_s};
}

void TstMailboxView::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    Harness h;
    QVERIFY(h.send({"From: Shop@Example.test\r\nTo: jane@example.test\r\nSubject: one\r\n"
                    "X-Campaign: spring-sale\r\n\r\nWelcome aboard!\r\n"}));
    Email html = record(u"two"_s);
    html.to = {u"ann@example.test"_s, u"bob@example.test"_s};
    html.body = u"gr\u00f6sse text"_s;
    html.subject = u"two"_s;
    html.htmlBody = u"<table><tr><td>x</td></tr></table>"_s;
    h.store.add(html);
    MailboxView &view = h.open();
    QAbstractItemModelTester tester(view.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTest::keyClicks(h.child<SearchField>(u"searchField"_s)->lineEdit(), query);
    QCOMPARE(view.searchText(), query);
    QCOMPARE(h.shownSubjects(), found);
    QCOMPARE(h.child<QLabel>(u"inboxCountLabel"_s)->text(), u"(%1/500)"_s.arg(found.size()));
}

void TstMailboxView::noMatches()
{
    Harness h;
    // Both stay unread: the window opens on the newer without reading it.
    QVERIFY(h.send({message(u"older"_s), message(u"one"_s)}));
    MailboxView &view = h.open();
    view.setSearchText(u"nothing like this"_s);
    auto *empty = h.child<EmptyStateView>(u"mailEmptyState"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"No results"_s);
    QCOMPARE(empty->subtitle(), std::nullopt);
    QCOMPARE(h.child<QLabel>(u"inboxCountLabel"_s)->text(), u"(0/500)"_s);
    QCOMPARE(h.child<CapsuleLabel>(u"unreadBadge"_s)->text(), u"2"_s);
}

// The pane shows what the list does: a message the search leaves out, or one newer mail pushed
// out of the mailbox, is no longer shown, nor acted on by the buttons.
void TstMailboxView::selectionLeftOutOfTheListIsNotShown()
{
    Harness h;
    QVERIFY(h.send({message(u"older"_s), message(u"newer"_s)}));
    MailboxView &view = h.open();
    auto *placeholder = h.child<EmptyStateView>(u"noSelectionPlaceholder"_s);
    auto *remove = h.child<QToolButton>(u"deleteSelectedButton"_s);
    const auto nothingShown = [&] {
        return !view.selectedEmail() && view.selection().isEmpty() && !view.detail()
            && placeholder->isVisible() && !remove->isEnabled();
    };

    h.clickRow(1);
    // A search that keeps the message keeps it shown...
    view.setSearchText(u"OLD"_s);
    QCOMPARE(h.shownSubjects(), QStringList {u"older"_s});
    QCOMPARE(view.selectedEmail()->subject, u"older"_s);
    QVERIFY(view.detail()->isVisible());
    // ...one that leaves it out does not.
    view.setSearchText(u"newer"_s);
    QCOMPARE(h.shownSubjects(), QStringList {u"newer"_s});
    QTRY_VERIFY(nothingShown());

    view.setSearchText(QString());
    h.clickRow(1);
    QCOMPARE(view.selectedEmail()->subject, u"older"_s);
    QList<Email> flood;
    for (int i = 0; i < int(MailStore::retentionCap) - 2; ++i)
        flood.append(record(u"flood %1"_s.arg(i)));
    h.store.addAll(flood);
    QTRY_COMPARE(h.shownSubjects().size(), MailStore::retentionCap);
    QCOMPARE(h.shownSubjects().constLast(), u"older"_s);
    QVERIFY(!nothingShown());
    h.store.add(record(u"the last straw"_s));
    QTRY_COMPARE(h.shownSubjects().constLast(), u"newer"_s);
    QVERIFY(nothingShown());
}

// Bodies too large to stay in the list are read from the mail file: a search finds words in them
// as the list shows its other hits, and the chosen message shows its whole body.
void TstMailboxView::largeBodiesAreSearchedAndShownFromTheFile()
{
    Harness h;
    QString filler;
    while (filler.size() < 50'000)
        filler += u"Line of text with \"quotes\" and \u00e4\u00f6\u00fc.\n"_s;
    for (const QString &word : {u"alpha"_s, u"beta"_s, u"gamma"_s}) {
        Email email = record(word);
        email.body = QString(filler + u"The secret word is Caf\u00e9-"_s + word + u".\n"_s);
        if (word == u"gamma")
            email.htmlBody = QString(u"<p>"_s + filler + u"Only the page says <b>hello</b>.</p>"_s);
        h.store.add(email);
    }
    QTRY_VERIFY(std::all_of(h.store.emails().cbegin(), h.store.emails().cend(),
                            [](const Email &e) { return e.bodiesInFile.has_value(); }));
    MailboxView &view = h.open();
    QCOMPARE(h.shownSubjects(), (QStringList {u"gamma"_s, u"beta"_s, u"alpha"_s}));

    view.setSearchText(u"CAF\u00c9-BETA"_s);
    QTRY_COMPARE(h.shownSubjects(), QStringList {u"beta"_s});
    QTRY_VERIFY(!view.isSearchingBodies());
    QCOMPARE(h.shownSubjects(), QStringList {u"beta"_s});
    view.setSearchText(u"secret word is"_s);
    QTRY_COMPARE(h.shownSubjects(), (QStringList {u"gamma"_s, u"beta"_s, u"alpha"_s}));
    // The HTML body is searched as the plain one is; the names of the record's fields are not,
    // nor the letters of its escapes (a line end stands as a backslash and an 'n').
    for (const auto &[text, found] :
         {std::pair {u"SAYS <B>HELLO"_s, QStringList {u"gamma"_s}},
          std::pair {u"isread"_s, QStringList()}, std::pair {u"htmlbody"_s, QStringList()},
          std::pair {u"nline of text"_s, QStringList()}}) {
        view.setSearchText(text);
        QTRY_VERIFY(!view.isSearchingBodies());
        QCOMPARE(h.shownSubjects(), found);
    }
    // Until the bodies are read, an empty list is no verdict.
    view.setSearchText(u"delta"_s);
    auto *empty = h.child<EmptyStateView>(u"mailEmptyState"_s);
    QVERIFY(view.isSearchingBodies());
    QCOMPARE(empty->title(), u"Searching…"_s);
    QTRY_VERIFY(!view.isSearchingBodies());
    QVERIFY(h.shownSubjects().isEmpty());
    QCOMPARE(empty->title(), u"No results"_s);

    view.setSearchText(QString());
    h.clickRow(1);
    QCOMPARE(view.selectedEmail()->subject, u"beta"_s);
    const QString shown
        = view.detail()->findChild<QPlainTextEdit *>(u"plainText"_s)->toPlainText();
    QVERIFY(shown.startsWith(filler));
    QVERIFY(shown.contains(u"The secret word is Caf\u00e9-beta."_s));
}

// A search over hundreds of large bodies runs beside the window: a key typed while they are read
// is taken at once, not once they all are.
void TstMailboxView::aKeyIsTakenWhileLargeBodiesAreSearched()
{
    TempAppSupport env;
    // Bodies the store leaves in its file, every one holding the text searched, which is not
    // ASCII: each body is read and decoded whole.
    QString text;
    while (text.size() < 300'000)
        text += u"Ihr Paket ist unterwegs, sch\u00f6n. "_s;
    const MailText body(text);
    QList<Email> emails;
    for (int i = 0; i < int(MailStore::retentionCap); ++i) {
        Email email = record(u"message %1"_s.arg(i));
        email.body = body;
        emails.append(email);
    }
    QCOMPARE(MailFile::write(emails, env.store().mailDir(), env.store().dbPath()),
             MailFile::WriteResult::written);
    emails.clear();
    MailStore store(env.store());
    store.waitForLoad();
    QVERIFY(std::all_of(store.emails().cbegin(), store.emails().cend(),
                        [](const Email &e) { return e.bodiesInFile.has_value(); }));
    RecordingDesktop desktop;
    MailboxView view(store, env.store(), desktop, recordingViews());
    view.resize(1000, 650);
    view.show();
    QLineEdit *field = view.findChild<SearchField *>(u"searchField"_s)->lineEdit();

    // The last key is typed as the first hits are listed, and waits in the queue behind the
    // slices of results still coming.
    using Clock = std::chrono::steady_clock;
    Clock::time_point typed;
    Clock::time_point taken;
    QObject::connect(view.list()->model(), &QAbstractItemModel::modelReset, &view, [&] {
        if (typed != Clock::time_point() || view.filteredEmails().isEmpty())
            return;
        typed = Clock::now();
        QCoreApplication::postEvent(
            field, new QKeyEvent(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, u"n"_s));
    });
    QObject::connect(field, &QLineEdit::textChanged, &view, [&](const QString &now) {
        if (now == u"sch\u00f6n"_s)
            taken = Clock::now();
    });
    QTest::keyClicks(field, u"sch"_s);
    QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Odiaeresis, Qt::NoModifier, u"\u00f6"_s);
    QCoreApplication::sendEvent(field, &umlaut);
    QTRY_VERIFY_WITH_TIMEOUT(taken != Clock::time_point(), 60'000);
    QVERIFY(view.isSearchingBodies());
    QTRY_VERIFY_WITH_TIMEOUT(!view.isSearchingBodies(), 60'000);
    const Clock::time_point searched = Clock::now();
    QCOMPARE(view.filteredEmails().size(), MailStore::retentionCap);
    // Measured against the search in the same run, so that a busy machine slows both alike.
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    QVERIFY2(4 * (taken - typed) < searched - taken,
             qPrintable(u"the key was taken %1 ms after it was typed; the search took %2 ms"_s
                            .arg(ms(taken - typed))
                            .arg(ms(searched - taken))));
}

void TstMailboxView::rowTexts_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("html"); // empty: none
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("shownSubject");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("accessible");

    QTest::newRow("all present") << u"a@b"_s << u"Hi"_s << u"Body"_s << QString() << u"a@b"_s
                                 << u"Hi"_s << u"Body"_s << u"Unread email from a@b, subject Hi"_s;
    QTest::newRow("empty sender and subject")
        << QString() << QString() << u"x"_s << QString() << u"Unknown Sender"_s << u"(No Subject)"_s
        << u"x"_s << u"Unread email from , subject "_s;
    QTest::newRow("three lines") << u"a"_s << u"s"_s << u"one\ntwo\nthree"_s << QString() << u"a"_s
                                 << u"s"_s << u"one two three"_s
                                 << u"Unread email from a, subject s"_s;
    QTest::newRow("long body") << u"a"_s << u"s"_s << QString(300, u'x') << QString() << u"a"_s
                               << u"s"_s << QString(120, u'x')
                               << u"Unread email from a, subject s"_s;
    QTest::newRow("no plain text") << u"a"_s << u"s"_s << QString() << QString() << u"a"_s << u"s"_s
                                   << u"(No text preview)"_s << u"Unread email from a, subject s"_s;
}

void TstMailboxView::rowTexts()
{
    QFETCH(QString, from);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, html);
    Email email = record(subject);
    email.from = from;
    email.body = body;
    if (!html.isEmpty())
        email.htmlBody = html;
    QTEST(MailRowText::sender(email), "sender");
    QTEST(MailRowText::subject(email), "shownSubject");
    QTEST(MailRowText::preview(email), "preview");
    QTEST(MailRowText::accessible(email), "accessible");
}

void TstMailboxView::dates_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("relative");

    QTest::newRow("just now") << 0LL << u"now"_s;
    QTest::newRow("seconds") << 59LL << u"59 sec ago"_s;
    QTest::newRow("minutes") << 5 * 60LL << u"5 min ago"_s;
    QTest::newRow("hours") << 2 * 3600LL + 59 * 60 << u"2 hr ago"_s;
    QTest::newRow("one day") << 86400LL << u"1 day ago"_s;
    QTest::newRow("days") << 3 * 86400LL << u"3 days ago"_s;
    QTest::newRow("weeks") << 15 * 86400LL << u"2 wk ago"_s;
    QTest::newRow("months") << 125 * 86400LL << u"4 mo ago"_s;
    QTest::newRow("years") << 800 * 86400LL << u"2 yr ago"_s;
    QTest::newRow("ahead") << -5 * 60LL << u"in 5 min"_s;
}

void TstMailboxView::dates()
{
    QFETCH(qint64, secondsAgo);
    const QDateTime now(QDate(2026, 12, 11), QTime(12, 0));
    QTEST(DateFormat::relative(now.addSecs(-secondsAgo), now), "relative");
    // The time of day carries its seconds in the locale's own form.
    const QDateTime at(QDate(2026, 12, 11), QTime(15, 4, 5));
    QCOMPARE(DateFormat::timeWithSeconds(at, QLocale(QLocale::German, QLocale::Germany)),
             u"15:04:05"_s);
    QVERIFY(DateFormat::timeWithSeconds(at, QLocale(QLocale::English, QLocale::UnitedStates))
                .startsWith(u"3:04:05"_s));
}

void TstMailboxView::detailFallbacks()
{
    RecordingDesktop desktop;
    Email email = record(QString());
    email.from.clear();
    email.to = {QString()};
    email.body.clear();
    email.htmlBody.reset();
    MailDetail detail(email, desktop, recordingViews());
    detail.show();
    QCOMPARE(detail.findChild<QLabel *>(u"subjectLabel"_s)->text(), u"(No Subject)"_s);
    QCOMPARE(detail.findChild<QLabel *>(u"fromLabel"_s)->text(), u"Unknown Sender"_s);
    QCOMPARE(detail.findChild<QLabel *>(u"toLabel"_s)->text(), u"Unknown Recipient"_s);
    QCOMPARE(detail.viewMode(), MailDetail::ViewMode::plain);
    QCOMPARE(detail.findChild<QPlainTextEdit *>(u"plainText"_s)->toPlainText(), u"(Empty body)"_s);
    QVERIFY(detail.findChild<QLabel *>(u"plainCaption"_s)->isVisible());
    QVERIFY(!detail.findChild<QWidget *>(u"renderingBar"_s)->isVisible());

    // Rich HTML without HTML: the plain text without its caption, and no web view.
    detail.setViewMode(MailDetail::ViewMode::rich);
    QVERIFY(!detail.findChild<QLabel *>(u"plainCaption"_s)->isVisible());
    QVERIFY(!detail.htmlView());
    QVERIFY(detail.findChild<QWidget *>(u"renderingBar"_s)->isVisible());

    detail.setViewMode(MailDetail::ViewMode::source);
    QCOMPARE(detail.findChild<QPlainTextEdit *>(u"sourceText"_s)->toPlainText(),
             u"(No HTML body present in this email)"_s);
    QVERIFY(!detail.findChild<CopyButton *>(u"copyHtmlButton"_s)->isVisible());

    // An empty HTML body is present but empty: an empty source, no copy button, plain mode.
    Email empty = record(u"empty html"_s);
    empty.to = {QString(), QString()};
    empty.htmlBody = QString();
    detail.setEmail(empty);
    QCOMPARE(detail.findChild<QLabel *>(u"toLabel"_s)->text(), u", "_s);
    QCOMPARE(detail.viewMode(), MailDetail::ViewMode::plain);
    detail.setViewMode(MailDetail::ViewMode::source);
    QCOMPARE(detail.findChild<QPlainTextEdit *>(u"sourceText"_s)->toPlainText(), QString());
    QVERIFY(!detail.findChild<CopyButton *>(u"copyHtmlButton"_s)->isVisible());
}

void TstMailboxView::storeChangesDoNotReloadTheDocument()
{
    Harness h;
    Email html = record(u"html"_s);
    html.htmlBody = u"<p>Hello <b>Jane</b></p>"_s;
    h.store.add(html);
    QVERIFY(h.send({message(u"plain"_s)}));
    MailboxView &view = h.open();
    const QPoint place = view.pos();
    QVERIFY(!view.testAttribute(Qt::WA_Moved));
    h.clickRow(1);
    QCOMPARE(view.selectedEmail()->subject, u"html"_s);
    // The first HTML view gives the window a new native window: it keeps its place as its own,
    // so that no window manager places it anew.
    QVERIFY(view.testAttribute(Qt::WA_Moved));
    QCOMPARE(view.pos(), place);
    auto *shown = static_cast<RecordingHtmlView *>(view.detail()->htmlView());
    QVERIFY(shown);
    QCOMPARE(shown->loadCount(), 1);
    QVERIFY(shown->lastDocument.contains(u"<p>Hello <b>Jane</b></p>"_s));
    QVERIFY(shown->lastDocument.contains(u"Content-Security-Policy"_s));

    // Mail arriving, marks and searches redraw the window; the document stays loaded once.
    QVERIFY(h.send({message(u"later"_s)}));
    h.store.markAllRead();
    view.setSearchText(u"h"_s);
    view.setSearchText(QString());
    QCOMPARE(view.detail()->htmlView(), shown);
    QCOMPARE(shown->loadCount(), 1);
}

// A test suite mailing while its developer watches the mailbox: every arrival changes the list,
// and what search keeps of the texts must stay one copy of them, however many arrive unsearched.
void TstMailboxView::memoryStaysBoundedAsMailArrives()
{
    TempAppSupport env;
    MailStore store(env.store());
    store.waitForLoad();
    const QString body
        = u"Lorem ipsum dolor sit amet, consectetur adipiscing elit. "_s.repeated(90);
    const auto arrive = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Email email = record(u"message %1"_s.arg(i));
            email.body = MailText(body);
            store.add(email);
        }
    };
    arrive(int(MailStore::retentionCap));
    const qint64 texts = qint64(MailStore::retentionCap) * body.toUtf8().size();
    RecordingDesktop desktop;
    MailboxView view(store, env.store(), desktop, recordingViews());
    view.resize(1000, 650);
    view.show();
    const auto settled = [&] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        return heldBytes();
    };
    arrive(1);
    const qint64 before = settled();

    for (int round = 0; round < 10; ++round) {
        arrive(10);
        QCoreApplication::processEvents();
    }
    const qint64 after = settled();
    QVERIFY2(after - before < 2 * texts,
             qPrintable(u"%1 MiB more after 100 arrivals over %2 MiB of texts"_s
                            .arg((after - before) >> 20)
                            .arg(texts >> 20)));
    // Searching still finds the newest, whose copies were made while nobody searched.
    view.setSearchText(u"message 9"_s);
    QVERIFY(view.filteredEmails().size() >= 10);
}

// A test suite mailing by the hundred while the window is open: the list follows at a pace of its
// own, not once for every message, so that the window's work does not grow with the rate of mail.
void TstMailboxView::aStreamOfMailIsListedAtAPaceOfItsOwn()
{
    Harness h;
    MailboxView &view = h.open();
    QSignalSpy listed(view.list()->model(), &QAbstractItemModel::modelReset);
    QElapsedTimer streaming;
    streaming.start();
    constexpr int messages = 200;
    for (int i = 0; i < messages; ++i) {
        h.store.add(record(u"message %1"_s.arg(i)));
        QCoreApplication::processEvents();
    }
    const qint64 ms = streaming.elapsed();
    const qint64 most = ms / MailboxView::storeRefreshInterval.count() + 2;
    QVERIFY2(listed.size() <= most,
             qPrintable(u"listed %1 times in %2 ms"_s.arg(listed.size()).arg(ms)));
    QTRY_COMPARE(view.filteredEmails().size(), messages);
    QCOMPARE(view.filteredEmails().first().subject, u"message 199"_s);
}

void TstMailboxView::fitsItsWindow_data()
{
    LayoutAudit::addFontRows();
}

void TstMailboxView::fitsItsWindow()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    Harness h;
    Email html = record(u"Your order #1042 has shipped and is on its way to you"_s);
    html.from = u"Shop Notifications <orders@notifications.shop.example.test>"_s;
    html.to = {u"jane.doe@example.test"_s, u"accounts-payable@example.test"_s};
    html.body = u"Your order is on its way."_s;
    // A remote image: the rendering bar shows that it was blocked, and the button that loads it.
    html.htmlBody
        = u"<p>Your order is on its way.</p><img src=\"https://cdn.shop.example.test/logo.png\">"_s;
    h.store.add(html);
    MailboxView &view = h.open();
    // The smallest the window gets.
    view.resize(view.minimumSize());
    h.clickRow(0);
    MailDetail *detail = view.detail();
    QCOMPARE(detail->viewMode(), MailDetail::ViewMode::rich);
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
    // Addresses too long for the pane end in an ellipsis and show whole in the tooltip.
    QCOMPARE(detail->findChild<QLabel *>(u"toLabel"_s)->toolTip(),
             u"jane.doe@example.test, accounts-payable@example.test"_s);

    // The phone's page stays inside the phone's body, however short the pane.
    detail->findChild<QPushButton *>(u"mobileButton"_s)->click();
    auto *phone = detail->findChild<QWidget *>(u"phoneFrame"_s);
    auto *screen = detail->findChild<QWidget *>(u"phoneScreen"_s);
    QTRY_VERIFY(screen->isVisible() && screen->height() >= MailDetail::phoneMinimumHeight);
    // The drawn body leaves 10 px of shadow at the sides and 14 px at the bottom.
    const QRect body = phone->rect().adjusted(10, 0, -10, -14);
    QVERIFY2(body.contains(screen->geometry()),
             qPrintable(u"screen %1,%2 %3x%4 in a frame of %5x%6"_s.arg(screen->x())
                            .arg(screen->y())
                            .arg(screen->width())
                            .arg(screen->height())
                            .arg(phone->width())
                            .arg(phone->height())));
    QVERIFY(phone->parentWidget()->rect().contains(phone->geometry()));
    QVERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
}

void TstMailboxView::fitsASection_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    // Of the room the main window gives a section; 0: the least the mailbox's layout takes.
    QTest::addColumn<int>("width");
    // The main window on a 1280×800 screen at 125 %, beside its sidebar; and a window shrunk as
    // far as its sections let it.
    for (int width : {813, 0}) {
        const QByteArray room
            = width ? QByteArray::number(width) + " px" : QByteArray("least width");
        QTest::addRow("%s", room.constData()) << 0 << width;
        QTest::addRow("%s, 2 points larger", room.constData()) << 2 << width;
    }
}

// As a section of the main window the mailbox takes the width it is given, narrower than it asks
// for as a window of its own, and lays its header out in it: the title, the actions and the
// search all lie inside the section, whole.
void TstMailboxView::fitsASection()
{
    QFETCH(int, larger);
    QFETCH(int, width);
    LayoutAudit::LargerFont font(larger);
    Harness h;
    // Unread mail: the title carries its badge. The window opens on the newer, which it reads.
    h.store.add(record(u"Older news"_s));
    h.store.add(record(u"Welcome to Blog"_s));
    QWidget section;
    auto *column = new QVBoxLayout(&section);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new MailboxView(h.store, h.env.store(), h.desktop, recordingViews());
    column->addWidget(view);
    // The window holding the section, at the size of the screen, grows no larger for it.
    section.setFixedSize(width ? width : 813, 600);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    QTRY_VERIFY(view->findChild<CapsuleLabel *>(u"unreadBadge"_s)->isVisible());
    // The least width is the one with the message open: the detail needs more than the
    // placeholder it replaces.
    QTRY_VERIFY(view->detail() && view->detail()->isVisible());
    if (!width)
        section.setFixedSize(view->minimumSizeHint().width(), 600);
    QTRY_VERIFY2(LayoutAudit::report(&section).isEmpty(),
                 qPrintable(LayoutAudit::report(&section)));
    const auto *search = view->findChild<SearchField *>(u"searchField"_s);
    QVERIFY(QRect(QPoint(0, 0), section.size())
                .contains(QRect(search->mapTo(&section, QPoint(0, 0)), search->size())));
}

// The header's action symbols are drawn in the scheme's button text colour, also after a switch
// from light to dark with the window open: drawn once in the light one, they vanish on the dark
// header.
void TstMailboxView::actionSymbolsFollowASwitch()
{
    Appearance::apply(AppAppearance::light);
    const auto system = qScopeGuard([] { Appearance::apply(AppAppearance::system); });
    Harness h;
    MailboxView &view = h.open();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Appearance::apply(AppAppearance::dark);
    QTRY_VERIFY(SystemColors::isDark(view.palette()));
    const QColor expected = view.palette().color(QPalette::ButtonText);
    for (const QString &name :
         {u"markSelectedReadButton"_s, u"markAllReadButton"_s, u"deleteSelectedButton"_s}) {
        auto *button = h.child<QToolButton>(name);
        QVERIFY2(button, qPrintable(name));
        // The most opaque pixel of the symbol is its colour, undiluted by the edges.
        const QImage image = button->icon().pixmap(button->iconSize()).toImage();
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
            }
        }
        QVERIFY2(strongest.rgb() == expected.rgb(),
                 qPrintable(name + u": "_s + strongest.name() + u", not "_s + expected.name()));
    }
}

void TstMailboxView::grab()
{
    Harness h;
    Email html = record(u"Your order has shipped"_s);
    html.body = u"Your order #1042 is on its way.\nTrack it any time."_s;
    html.htmlBody = u"<p>Your order</p>"_s;
    h.store.add(html);
    QVERIFY(h.send({message(u"Welcome to Blog \u2709"_s), message(u"Password reset"_s)}));
    MailboxView &view = h.open();
    h.clickRow(1);
    const QString shot = QDir::currentPath() + u"/mailbox.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("mailbox: %s", qPrintable(shot));
}

// The catchers' lists: Tab puts the ring on the first row without choosing it; Down chooses that
// row first, then goes on, and after a click it goes on from the clicked row.
void TstMailboxView::keysChooseFromTheRingedRow()
{
    QStringListModel rows({u"one"_s, u"two"_s, u"three"_s});
    CaptureRowList list;
    list.setModel(&rows);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QSignalSpy chosen(&list, &CaptureRowList::rowClicked);
    list.setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list.hasFocus());
    QCOMPARE(list.currentIndex().row(), 0);
    QCOMPARE(chosen.size(), 0);

    QList<int> rowsChosen;
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&list, key);
        QCOMPARE(chosen.size(), 1);
        rowsChosen << chosen.takeFirst().at(0).toInt();
    };
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rowRect(2).center());
    chosen.clear();
    press(Qt::Key_Up);
    QCOMPARE(rowsChosen, (QList<int> {0, 1, 1}));
}

QTEST_MAIN(TstMailboxView)
#include "tst_mailboxview.moc"
