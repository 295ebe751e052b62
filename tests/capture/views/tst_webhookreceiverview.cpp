// SPDX-License-Identifier: GPL-3.0-or-later
// The webhook window on a real receiver: opening starts it, the port text and the receiver's
// port follow each other without an unusable text ever reaching it, the sample delivery, the
// filter, the detail of captured requests, and replays to a PHP page of the running stack and
// to places the receiver refuses.
#include "capture/dumpwebhookclient.h"
#include "drawntext.h"
#include "layoutaudit.h"
#include "services/servicestack.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/webhookdetail.h"
#include "capture/views/webhookpresentation.h"
#include "capture/views/webhookreceiverview.h"
#include "capture/views/webhookreplayprompt.h"
#include "ui/emptystateview.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstWebhookReceiverView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void openingStartsTheListener();
    void takenPortShowsTheError();
    void portText_data();
    void portText();
    void portTypedKeyByKeyListens();
    void endpointAndHint();
    void sampleAndFilter();
    void capturedDetail();
    void replayPrompt();
    void fitsItsWindow_data();
    void fitsItsWindow();
    void rowsAndBodyKeepTheirTokens_data();
    void rowsAndBodyKeepTheirTokens();
    void grab();

private:
    WebhookReceiverView &open();
    QLineEdit *field(const QString &name) const { return m_view->findChild<QLineEdit *>(name); }
    QPushButton *button(const QString &name) const
    {
        return m_view->findChild<QPushButton *>(name);
    }
    QString headerMessage() const
    {
        auto *label = m_view->findChild<QLabel *>(u"headerMessage"_s);
        return label->isVisible() ? label->text() : QString();
    }
    // Posts a raw request to the receiver and waits for its capture.
    void deliver(const QByteArray &request);
    void clickRow(int row);
    // Presses Replay; true when the prompt shows the default target and the explanation.
    bool openFreshPrompt();
    // Types the target into the open prompt, sends, and waits for the outcome to show in the
    // prompt; false when the prompt did not behave.
    bool sendFromPrompt(const QString &target);

    std::unique_ptr<ServiceStack> m_stack;
    WebhookReceiver *m_receiver = nullptr;
    std::unique_ptr<WebhookReceiverView> m_view;
};

void TstWebhookReceiverView::initTestCase()
{
    m_stack = std::make_unique<ServiceStack>();
    QVERIFY(TestFiles::write(m_stack->sitesDir() + u"/blog/hook.php"_s,
                             "<?php http_response_code(201); echo 'hook ', "
                             "$_SERVER['REQUEST_METHOD'], ' ', file_get_contents('php://input');"));
    m_stack->start();
    QVERIFY(m_stack->startStack());
    m_receiver = &m_stack->webhooks;
}

void TstWebhookReceiverView::init()
{
    m_receiver->stop();
    m_receiver->setWebhooks({});
    m_receiver->setEndpoint(u"/webhooks"_s);
    QVERIFY(m_receiver->setPort(LoopbackClient::freePort()));
}

void TstWebhookReceiverView::cleanup()
{
    m_view.reset();
}

void TstWebhookReceiverView::cleanupTestCase()
{
    m_stack.reset();
}

WebhookReceiverView &TstWebhookReceiverView::open()
{
    m_view = std::make_unique<WebhookReceiverView>(*m_receiver);
    m_view->resize(1000, 600);
    m_view->show();
    return *m_view;
}

void TstWebhookReceiverView::deliver(const QByteArray &request)
{
    QSignalSpy changed(m_receiver, &WebhookReceiver::webhooksChanged);
    QVERIFY(
        LoopbackClient::exchange(quint16(m_receiver->port()), request).startsWith("HTTP/1.1 200"));
    QVERIFY(changed.size() > 0 || changed.wait(10000));
}

void TstWebhookReceiverView::clickRow(int row)
{
    CaptureRowList *list = m_view->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
}

bool TstWebhookReceiverView::openFreshPrompt()
{
    m_view->detail()->replayButton()->click();
    WebhookReplayPrompt *prompt = m_view->replayPrompt();
    return prompt && m_view->isShowingReplay() && prompt->targetURL() == u"http://127.0.0.1"
        && prompt->message() == WebhookReplayPrompt::explanation();
}

bool TstWebhookReceiverView::sendFromPrompt(const QString &target)
{
    WebhookReplayPrompt *prompt = m_view->replayPrompt();
    prompt->targetField()->selectAll();
    QTest::keyClick(prompt->targetField(), Qt::Key_Backspace);
    if (prompt->sendButton()->isEnabled())
        return false;
    QTest::keyClicks(prompt->targetField(), target);
    if (!prompt->sendButton()->isEnabled())
        return false;
    prompt->sendButton()->click();
    // The prompt stays open and shows the outcome there.
    return QTest::qWaitFor([this] { return !m_view->isReplaying(); }, 30000)
        && m_view->isShowingReplay() && m_view->replayStatus()
        && prompt->message() == *m_view->replayStatus()
        && prompt->cancelButton()->text() == u"Close";
}

void TstWebhookReceiverView::openingStartsTheListener()
{
    const int port = m_receiver->port();
    WebhookReceiverView &view = open();
    QVERIFY(m_receiver->isListening());
    QCOMPARE(view.portText(), QString::number(port));
    QCOMPARE(field(u"portField"_s)->text(), QString::number(port));
    QVERIFY(view.findChild<QWidget *>(u"listeningIndicator"_s)->isVisible());
    QCOMPARE(view.findChild<QLabel *>(u"listeningPortLabel"_s)->text(), u":%1"_s.arg(port));
    QCOMPARE(button(u"startStopButton"_s)->text(), u"Stop"_s);
    QVERIFY(LoopbackClient::connectTo(quint16(port)) >= 0);

    button(u"startStopButton"_s)->click();
    QVERIFY(!m_receiver->isListening());
    QCOMPARE(button(u"startStopButton"_s)->text(), u"Start"_s);
    QVERIFY(!view.findChild<QWidget *>(u"listeningIndicator"_s)->isVisible());
    button(u"startStopButton"_s)->click();
    QVERIFY(m_receiver->isListening());

    // Closing the window stops nothing.
    m_view.reset();
    QVERIFY(m_receiver->isListening());
}

void TstWebhookReceiverView::takenPortShowsTheError()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(m_receiver->port())));
    WebhookReceiverView &view = open();
    QVERIFY(!m_receiver->isListening());
    QCOMPARE(button(u"startStopButton"_s)->text(), u"Start"_s);
    QVERIFY(m_receiver->lastError());
    QCOMPARE(headerMessage(), *m_receiver->lastError());
    QVERIFY(view.headerMessage());
}

void TstWebhookReceiverView::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: unusable
    QTest::addColumn<QString>("shown"); // the field afterwards

    for (const QString &bad : {u"0"_s, u"65536"_s, u"-5"_s, u" 80"_s, u"80 "_s, QString(), u"80a"_s,
                               u"+"_s, u"99999999999999999999999"_s})
        QTest::newRow(qPrintable(u"'"_s + bad + u"'"_s)) << bad << 0 << bad;
    QTest::newRow("1") << u"1"_s << 1 << u"1"_s;
    QTest::newRow("65535") << u"65535"_s << 65535 << u"65535"_s;
    QTest::newRow("leading zeros") << u"0080"_s << 80 << u"80"_s;
    QTest::newRow("plus sign") << u"+8080"_s << 8080 << u"8080"_s;
}

void TstWebhookReceiverView::portText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, shown);
    WebhookReceiverView &view = open();
    // Stopped, so that accepted ports are not bound.
    m_receiver->stop();
    m_receiver->setPort(4711);
    QSignalSpy portChanges(m_receiver, &WebhookReceiver::portChanged);
    field(u"portField"_s)->setText(text);
    QCOMPARE(field(u"portField"_s)->text(), shown);
    auto *startStop = button(u"startStopButton"_s);
    if (port == 0) {
        QCOMPARE(portChanges.size(), 0);
        QCOMPARE(m_receiver->port(), 4711);
        QVERIFY(!startStop->isEnabled());
        QVERIFY(view.findChild<QLabel *>(u"portWarning"_s)->isVisible());
        QCOMPARE(headerMessage(), u"Use a port from 1 to 65535."_s);
    } else {
        QCOMPARE(m_receiver->port(), port);
        QVERIFY(startStop->isEnabled());
        QVERIFY(!view.findChild<QLabel *>(u"portWarning"_s)->isVisible());
        QCOMPARE(headerMessage(), QString());
    }
}

void TstWebhookReceiverView::portTypedKeyByKeyListens()
{
    open();
    QVERIFY(m_receiver->isListening());
    const QString target = QString::number(LoopbackClient::freePort());
    QLineEdit *port = field(u"portField"_s);
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(m_receiver->isListening(), true); // an empty text changes nothing
    for (qsizetype typed = 1; typed <= target.size(); ++typed) {
        QTest::keyClick(port, target.at(typed - 1).toLatin1());
        const int expected = target.left(typed).toInt();
        QCOMPARE(m_receiver->port(), expected);
        // Each restart either listens or fails (a low port needs root); the next edit still
        // brings the listener back.
        QTRY_VERIFY(m_receiver->isListening() || m_receiver->lastError());
    }
    QTRY_VERIFY(m_receiver->isListening());
    QCOMPARE(m_receiver->port(), target.toInt());
    QVERIFY(LoopbackClient::connectTo(quint16(target.toInt())) >= 0);
}

void TstWebhookReceiverView::endpointAndHint()
{
    WebhookReceiverView &view = open();
    auto *empty = view.findChild<EmptyStateView *>(u"webhooksEmptyState"_s);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"No webhooks received"_s);
    QCOMPARE(empty->subtitle(), u"Send POST to localhost:%1/webhooks"_s.arg(m_receiver->port()));
    QLineEdit *endpoint = field(u"endpointField"_s);
    endpoint->selectAll();
    QTest::keyClick(endpoint, Qt::Key_Backspace);
    QCOMPARE(m_receiver->endpoint(), QString());
    QCOMPARE(empty->subtitle(), u"Send POST to localhost:%1"_s.arg(m_receiver->port()));
    QTest::keyClicks(endpoint, u"/in"_s);
    QCOMPARE(m_receiver->endpoint(), u"/in"_s);
    QTRY_VERIFY(m_receiver->isListening());
}

void TstWebhookReceiverView::sampleAndFilter()
{
    WebhookReceiverView &view = open();
    QAbstractItemModelTester tester(view.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The sample arrives whether the listener runs or not.
    m_receiver->stop();
    button(u"sendTestButton"_s)->click();
    QTRY_COMPARE(view.filteredWebhooks().size(), 1);
    const WebhookEntry sample = view.filteredWebhooks().first();
    clickRow(0);
    QCOMPARE(view.selectedEntry(), std::optional(sample));
    QVERIFY(view.detail()->isVisible());

    // Body first, then path; never headers or method; blanks are a filter too.
    const struct
    {
        QString filter;
        bool kept;
    } cases[] = {{u"CHARGE.SUCCEEDED"_s, true},
                 {sample.path, true},
                 {u"Stripe-Signature"_s, false},
                 {sample.method, false},
                 {QString(10, u' '), false}};
    for (const auto &[filter, kept] : cases) {
        view.setFilterText(filter);
        QCOMPARE(view.filteredWebhooks().size(), kept ? 1 : 0);
        QCOMPARE(view.detail()->isVisible(), kept);
        QCOMPARE(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible(), !kept);
    }
    // The choice comes back with the entry, without a new click.
    view.setFilterText(QString());
    QVERIFY(view.detail()->isVisible());

    // Clear empties the list; the filter and the listener's state stay.
    view.setFilterText(u"charge"_s);
    button(u"clearButton"_s)->click();
    QVERIFY(m_receiver->webhooks().isEmpty());
    QCOMPARE(view.filterText(), u"charge"_s);
    QVERIFY(!m_receiver->isListening());
    QVERIFY(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
}

void TstWebhookReceiverView::capturedDetail()
{
    WebhookReceiverView &view = open();
    deliver("POST /webhooks?source=shop HTTP/1.1\r\naccept: */*\r\nX-Request-Id: 7\r\n"
            "Content-Type: application/json\r\nX-Empty:\r\nContent-Length: 0\r\n\r\n");
    deliver("POST /webhooks HTTP/1.1\r\nContent-Length: 3\r\n\r\n   ");
    QTRY_COMPARE(view.filteredWebhooks().size(), 2);

    clickRow(1);
    QCOMPARE(view.detail()->findChild<QLabel *>(u"pathLabel"_s)->text(),
             u"/webhooks?source=shop"_s);
    QStringList names;
    for (const auto &[name, value] : view.detail()->headerRows())
        names << name;
    QCOMPARE(names,
             (QStringList {u"Content-Length:"_s, u"Content-Type:"_s, u"X-Empty:"_s,
                           u"X-Request-Id:"_s, u"accept:"_s}));
    QCOMPARE(view.detail()->bodyText()->toPlainText(), u"(empty)"_s);

    clickRow(0);
    QCOMPARE(view.detail()->bodyText()->toPlainText(), u"   "_s);
    QVERIFY(view.detail()->bodyText()->height() <= WebhookDetail::bodyMaximumHeight);
    // A one-line body still takes the room the pane has below the headers, up to the limit:
    // the window is 600 tall, far more than the headers and two lines need.
    QTRY_COMPARE(view.detail()->bodyText()->height(), WebhookDetail::bodyMaximumHeight);
}

void TstWebhookReceiverView::replayPrompt()
{
    WebhookReceiverView &view = open();
    button(u"sendTestButton"_s)->click();
    QTRY_COMPARE(view.filteredWebhooks().size(), 1);
    clickRow(0);
    const QUuid sample = view.selectedId();

    // A blank is a target, refused by the receiver.
    QVERIFY(openFreshPrompt());
    QVERIFY(sendFromPrompt(u" "_s));
    QCOMPARE(view.replayStatus(),
             u"Error: "_s + WebhookReceiverError::invalidReplayURL(u" "_s).message());
    QCOMPARE(m_receiver->webhooks().size(), 1);

    // Another try from the same prompt replaces the outcome.
    QVERIFY(sendFromPrompt(u"http://example.com/hook"_s));
    QCOMPARE(view.replayStatus(),
             u"Error: "_s
                 + WebhookReceiverError::nonLocalReplayDestination(u"example.com"_s).message());
    QCOMPARE(m_receiver->webhooks().size(), 1);

    // Opening again forgets the earlier target and outcome. A PHP page of the stack answers 201
    // at the site's address, which no resolver here knows; the outcome is listed first, the
    // detail stays.
    view.replayPrompt()->cancelButton()->click();
    QVERIFY(!view.isShowingReplay());
    QVERIFY(openFreshPrompt());
    QCOMPARE(view.replayPrompt()->cancelButton()->text(), u"Cancel"_s);
    QVERIFY(sendFromPrompt(u"http://blog.test:%1/hook.php"_s.arg(m_stack->config().nginxPort)));
    QCOMPARE(view.replayStatus(), std::optional(u"Sent. Response: 201"_s));
    QCOMPARE(m_receiver->webhooks().size(), 2);
    QCOMPARE(m_receiver->webhooks().first().sourceIP, u"replay"_s);
    QVERIFY(m_receiver->webhooks().first().body.contains("hook POST {"));
    QCOMPARE(view.selectedId(), sample);
    QCOMPARE(view.selectedEntry()->id, sample);

    // Closed and reopened while a replay runs: Send waits for it, the prompt says it is under
    // way and then shows the outcome.
    view.replayPrompt()->cancelButton()->click();
    QVERIFY(openFreshPrompt());
    WebhookReplayPrompt *prompt = view.replayPrompt();
    prompt->targetField()->setText(
        u"http://blog.test:%1/hook.php"_s.arg(m_stack->config().nginxPort));
    view.setReplayTargetURL(prompt->targetURL());
    prompt->sendButton()->click();
    QVERIFY(view.isReplaying());
    QCOMPARE(prompt->message(), WebhookReceiverView::sendingMessage());
    prompt->cancelButton()->click();
    QVERIFY(!view.isShowingReplay());
    view.detail()->replayButton()->click();
    QVERIFY(view.isShowingReplay());
    QCOMPARE(prompt->message(), WebhookReceiverView::sendingMessage());
    QVERIFY(!prompt->sendButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!view.isReplaying(), 30000);
    QCOMPARE(prompt->message(), u"Sent. Response: 201"_s);
    QVERIFY(prompt->sendButton()->isEnabled());
    prompt->cancelButton()->click();
    QVERIFY(!view.isShowingReplay());
}

void TstWebhookReceiverView::fitsItsWindow_data()
{
    LayoutAudit::addFontRows();
}

void TstWebhookReceiverView::fitsItsWindow()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    WebhookReceiverView &view = open();
    // Everything the header shows at once: the listener, the port's warning and its message.
    QVERIFY(m_receiver->isListening());
    field(u"portField"_s)->setText(u"80a"_s);
    QVERIFY(!headerMessage().isEmpty());
    // The smallest the window gets, which is also its first size.
    view.resize(view.minimumSize());
    QCOMPARE(view.size(), QSize(800, 500));
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
}

void TstWebhookReceiverView::rowsAndBodyKeepTheirTokens_data()
{
    LayoutAudit::addFontRows();
}

// Methods show whole in their column at either font, and a JSON body is laid out a member to a
// line, its order kept, with no token broken across lines.
void TstWebhookReceiverView::rowsAndBodyKeepTheirTokens()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    const QString token = u"tok_"_s + QString(300, u'a');
    QList<WebhookEntry> entries;
    for (const QString &method : {u"OPTIONS"_s, u"DELETE"_s, u"POST"_s}) {
        WebhookEntry entry;
        entry.id = QUuid::createUuid();
        entry.timestamp = QDateTime::currentDateTimeUtc();
        entry.method = method;
        entry.path = u"/webhooks/orders"_s;
        entry.body = u"{\"zeta\":1,\"token\":\"%1\",\"items\":[],\"alpha\":{\"n\":12345678901234567890}}"_s
                         .arg(token)
                         .toUtf8();
        entry.sourceIP = u"127.0.0.1"_s;
        entries << entry;
    }
    m_receiver->setWebhooks(entries);
    WebhookReceiverView &view = open();
    QTRY_COMPARE(view.list()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = view.list()->model()->index(row, 0);
        const QStringList drawn = DrawnText::ofRow(view.list(), index);
        QVERIFY2(drawn.contains(m_receiver->webhooks().at(row).method),
                 qPrintable(drawn.join(u" | "_s)));
        QVERIFY2(DrawnText::cutOfRow(view.list(), index).isEmpty(),
                 qPrintable(DrawnText::cutOfRow(view.list(), index).join(u" | "_s)));
    }

    clickRow(0);
    QPlainTextEdit *body = view.detail()->bodyText();
    QTRY_VERIFY(body->isVisible());
    QCOMPARE(body->toPlainText(),
             u"{\n  \"zeta\": 1,\n  \"token\": \"%1\",\n  \"items\": [],\n  \"alpha\": {\n"
             "    \"n\": 12345678901234567890\n  }\n}"_s.arg(token));
    const QTextBlock block = body->document()->findBlockByNumber(2);
    QVERIFY(block.text().contains(token));
    QTRY_VERIFY(block.layout() && block.layout()->lineCount() > 0);
    const int start = int(block.text().indexOf(token));
    const QTextLine line = block.layout()->lineForTextPosition(start);
    QVERIFY(line.isValid());
    QVERIFY2(line.textStart() + line.textLength() >= start + token.size(),
             qPrintable(u"broken after %1 letters"_s.arg(line.textStart() + line.textLength() - start)));
}

void TstWebhookReceiverView::grab()
{
    WebhookReceiverView &view = open();
    deliver("POST /webhooks?topic=orders HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 13\r\n\r\n{\"id\":\"o_42\"}");
    button(u"sendTestButton"_s)->click();
    QTRY_COMPARE(view.filteredWebhooks().size(), 2);
    clickRow(0);
    QCoreApplication::processEvents();
    const QString shot = QDir::currentPath() + u"/webhooks.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("webhooks: %s", qPrintable(shot));
}

QTEST_MAIN(TstWebhookReceiverView)
#include "tst_webhookreceiverview.moc"
