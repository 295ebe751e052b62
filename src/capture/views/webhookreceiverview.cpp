// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookreceiverview.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/webhookdetail.h"
#include "capture/views/webhookpresentation.h"
#include "capture/views/webhookreplayprompt.h"
#include "capture/views/webhookrows.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/domainerror.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/flowlayout.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/windowminimum.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// Connects the webhook window's widgets to a WebhookReceiver that it holds by reference and that
// must outlive it. Edits and clicks go to the receiver or to the window's setters, and the
// receiver's change signals lead to the refresh methods, which redraw from the current state. The
// list, the detail and the replay all work from the model's filtered records, so an entry hidden
// by the filter can be neither shown nor replayed. A replay runs as a coroutine apart from the
// window and reports to finishReplay if the window still exists.
QLineEdit *field(const QString &name, const QString &title, const QString &placeholder, int width,
                 const QFont &font, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // A placeholder is no name: it is gone once the field holds text.
    edit->setAccessibleName(title);
    edit->setPlaceholderText(placeholder);
    edit->setFixedWidth(width);
    edit->setFont(font);
    return edit;
}

// Used from the show event and the button's slot, where an exception must not travel up into Qt's
// event handling. Only DomainError is held back; other exceptions pass through.
void startIgnoringFailure(WebhookReceiver &receiver)
{
    try {
        receiver.start();
    } catch (const DomainError &) {
        // The receiver publishes the failure itself (lastError), under the header.
    }
}

} // namespace

WebhookReceiverView::WebhookReceiverView(WebhookReceiver &receiver, QWidget *parent)
    : QWidget(parent)
    , m_receiver(receiver)
{
    setObjectName(QStringLiteral("webhookReceiverView"));
    Ui::setWindowMinimumSize(this, QSize(800, 500));
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);

    // Two rows: the title with the listener's actions, then its settings and the filter; a third
    // with the port's or the listener's problem while there is one.
    m_headerBar = new QWidget(this);
    auto *rows = new QVBoxLayout(m_headerBar);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);
    // A narrow window puts the actions under the title and the filter under the settings.
    auto *header = new FlowLayout(nullptr, 12, 6);
    rows->addLayout(header);
    m_listeningGroup = new QWidget(m_headerBar);
    m_listeningGroup->setObjectName(QStringLiteral("listeningIndicator"));
    auto *listening = new QHBoxLayout(m_listeningGroup);
    listening->setContentsMargins(0, 0, 0, 0);
    listening->setSpacing(12);
    auto *dot = new ColorDot(7, m_listeningGroup);
    dot->setColor(SystemColors::color(SystemColor::green, pal));
    listening->addWidget(dot);
    m_portLabel = textLabel(QString(), AppFont::regular11(), secondary, m_listeningGroup);
    m_portLabel->setObjectName(QStringLiteral("listeningPortLabel"));
    listening->addWidget(m_portLabel);
    header->addWidget(group(
        {symbolLabel(QStringLiteral("hook"), SystemColors::color(SystemColor::orange, pal), 14),
         Ui::groupTitle(QStringLiteral("Webhooks")), m_listeningGroup},
        12, m_headerBar));
    // Has no text yet: refreshHeader names it Start or Stop at the end of the constructor.
    m_startStop = smallButton(QString(), QStringLiteral("startStopButton"));
    m_startStop->setDefault(true);
    QPushButton *test
        = smallButton(QStringLiteral("Send Test Webhook"), QStringLiteral("sendTestButton"));
    QPushButton *clear = smallButton(QStringLiteral("Clear"), QStringLiteral("clearButton"));
    header->addWidget(group({m_startStop, test, clear}, 12, m_headerBar), Qt::AlignRight);

    auto *settings = new FlowLayout(nullptr, 12, 6);
    rows->addLayout(settings);
    m_endpoint = field(QStringLiteral("endpointField"), QStringLiteral("Endpoint"),
                       QStringLiteral("/webhooks"), 160,
                       AppFont::monoRegular11(), nullptr);
    settings->addWidget(
        group({textLabel(QStringLiteral("Endpoint:"), AppFont::regular11(), secondary), m_endpoint},
              4, m_headerBar));
    m_port = field(QStringLiteral("portField"), QStringLiteral("Port"), QStringLiteral("9920"), 70,
                   AppFont::monoRegular11(), nullptr);
    m_portWarning = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                SystemColors::color(SystemColor::red, pal), 11);
    m_portWarning->setObjectName(QStringLiteral("portWarning"));
    m_portWarning->setToolTip(WebhookPresentation::invalidPortMessage());
    settings->addWidget(group({textLabel(QStringLiteral("Port:"), AppFont::regular11(), secondary),
                               m_port, m_portWarning},
                              4, m_headerBar));
    m_filter = field(QStringLiteral("filterField"), QStringLiteral("Filter"),
                     QStringLiteral("Filter..."), 180,
                     AppFont::regular11(), m_headerBar);
    settings->addWidget(m_filter, Qt::AlignRight);

    m_headerMessage = textLabel(QString(), AppFont::regular10(),
                                SystemColors::color(SystemColor::red, pal), m_headerBar);
    m_headerMessage->setObjectName(QStringLiteral("headerMessage"));
    m_headerMessage->setWordWrap(true);
    rows->addWidget(m_headerMessage);

    m_split = new CaptureSplit(300,
                               {QStringLiteral("webhookList"), QStringLiteral("webhooksEmptyState"),
                                QStringLiteral("hook"), QStringLiteral("No webhooks received"),
                                QString(), QStringLiteral("arrow.left.square"),
                                QStringLiteral("Select a webhook")},
                               this);
    m_list = m_split->list();
    m_list->setAccessibleName(QStringLiteral("Webhooks"));
    m_model = WebhookRows::makeModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(WebhookRows::makeDelegate(m_list));
    m_detail = new WebhookDetail;
    m_split->setDetail(m_detail, true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_headerBar);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_split, 1);

    // textEdited reports the user's typing but not setText, so writing the receiver's endpoint
    // into the field does not send it back.
    connect(m_endpoint, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_receiver.setEndpoint(text); });
    // textChanged also reports setText, so m_portText and m_filterText follow the fields however
    // they change. The setters compare before writing to a field, which ends the round.
    connect(m_port, &QLineEdit::textChanged, this, &WebhookReceiverView::setPortText);
    connect(m_filter, &QLineEdit::textChanged, this, &WebhookReceiverView::setFilterText);
    connect(m_startStop, &QPushButton::clicked, this, &WebhookReceiverView::toggleListening);
    connect(test, &QPushButton::clicked, this, [this] { m_receiver.sendTestRequest(); });
    // Empties the receiver's own list, not just the rows shown here.
    connect(clear, &QPushButton::clicked, this, [this] { m_receiver.setWebhooks({}); });
    connect(m_list, &CaptureRowList::rowClicked, this, [this](int row) {
        // record() needs a row the model has, so a click outside the rows is dropped.
        if (row >= 0 && row < m_model->rowCount())
            setSelectedId(m_model->record(row).id);
    });
    connect(m_detail, &WebhookDetail::replayRequested, this,
            &WebhookReceiverView::openReplayPrompt);

    connect(&m_receiver, &WebhookReceiver::webhooksChanged, this, [this] {
        // The cache takes in the new entries first, because refreshList searches it when a filter
        // is set.
        syncSearchTexts();
        refreshList();
    });
    connect(&m_receiver, &WebhookReceiver::isListeningChanged, this,
            &WebhookReceiverView::refreshHeader);
    connect(&m_receiver, &WebhookReceiver::lastErrorChanged, this,
            &WebhookReceiverView::refreshHeader);
    connect(&m_receiver, &WebhookReceiver::endpointChanged, this, [this] {
        // Writing the same text again would move the cursor to the end while the user is typing in
        // the middle.
        if (m_endpoint->text() != m_receiver.endpoint())
            m_endpoint->setText(m_receiver.endpoint());
        refreshList();
    });
    connect(&m_receiver, &WebhookReceiver::portChanged, this, [this] {
        // A text such as 0080 that moved the port to 80 becomes 80.
        const QString digits = QString::number(m_receiver.port());
        if (m_portText != digits)
            m_port->setText(digits);
        // The port appears in the header's label and in the empty list's hint, so both are drawn
        // again.
        refreshHeader();
        refreshList();
    });

    syncSearchTexts();
    m_endpoint->setText(m_receiver.endpoint());
    m_portText = QString::number(m_receiver.port());
    // The signals are connected by now, so a changed text runs setPortText, which gives the
    // receiver the port it already has.
    m_port->setText(m_portText);
    refreshList();
    refreshHeader();
}

void WebhookReceiverView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Leaving them out keeps a listener the user stopped from starting again, and keeps
    // a half-typed port in its field.
    if (event->spontaneous())
        return;
    // A show by the program replaces whatever unusable text was left in the field with the
    // receiver's port.
    m_port->setText(QString::number(m_receiver.port()));
    if (!m_receiver.isListening())
        startIgnoringFailure(m_receiver);
}

std::optional<int> WebhookReceiverView::parsedPort() const
{
    return WebhookPresentation::parsedPort(m_portText);
}

void WebhookReceiverView::setPortText(const QString &text)
{
    // For a call from outside, setText emits textChanged and runs this method once more, this time
    // with the field already matching.
    if (m_port->text() != text)
        m_port->setText(text);
    // Stored before setPort, because the portChanged handler compares m_portText with the new port
    // and would otherwise rewrite the field from an outdated text.
    m_portText = text;
    // An unusable text, such as an empty one or 70000, stays in the field while the receiver keeps
    // its last port; refreshHeader then shows the problem.
    if (const std::optional<int> port = parsedPort())
        m_receiver.setPort(*port);
    refreshHeader();
}

void WebhookReceiverView::setFilterText(const QString &text)
{
    if (m_filter->text() != text)
        m_filter->setText(text);
    // When setText above has already run this method through textChanged, the text is stored and
    // the list refreshed, so the outer call stops here.
    if (text == m_filterText)
        return;
    m_filterText = text;
    refreshList();
}

// The id is not checked against the list: one that is unknown or filtered out simply shows no
// detail.
void WebhookReceiverView::setSelectedId(const QUuid &id)
{
    m_selectedId = id;
    m_model->setSelectedId(id);
    refreshDetail();
}

const QList<WebhookEntry> &WebhookReceiverView::filteredWebhooks() const
{
    return m_model->records();
}

// Returns a copy, so the caller's entry survives a later change of the list. m_selectedId is kept
// when the filter hides its entry, and the detail comes back once the filter lets it through.
std::optional<WebhookEntry> WebhookReceiverView::selectedEntry() const
{
    if (m_selectedId.isNull())
        return std::nullopt;
    for (const WebhookEntry &entry : filteredWebhooks()) {
        if (entry.id == m_selectedId)
            return entry;
    }
    return std::nullopt;
}

std::optional<QString> WebhookReceiverView::headerMessage() const
{
    // A port text that cannot be used hides the receiver's error until it is corrected.
    if (!parsedPort())
        return WebhookPresentation::invalidPortMessage();
    return m_receiver.lastError();
}

// Offers the cache the ids and, through the second callback, the texts to search. The matching
// call in refreshList passes only ids and the filter, so the texts must have been synced from the
// same list beforehand.
void WebhookReceiverView::syncSearchTexts()
{
    const QList<WebhookEntry> &all = m_receiver.webhooks();
    m_searchCache.sync(
        all.size(), [&all](qsizetype i) { return all.at(i).id; },
        [&all](qsizetype i) {
            return QStringList {all.at(i).bodyText(), all.at(i).path};
        });
}

void WebhookReceiverView::refreshList()
{
    // Body first, then path, ignoring case; blanks are a filter too.
    const QList<WebhookEntry> &all = m_receiver.webhooks();
    if (m_filterText.isEmpty()) {
        m_model->setRecords(all);
    } else {
        QList<WebhookEntry> shown;
        // The matches are positions in the receiver's full list, so they are looked up there and
        // not in the model.
        for (qsizetype i : m_searchCache.matching(
                 all.size(), [&all](qsizetype i) { return all.at(i).id; }, m_filterText))
            shown.append(all.at(i));
        m_model->setRecords(shown);
    }
    // The hint names the port and endpoint, which is why changes to either also lead here.
    m_split->emptyList()->setSubtitle(
        WebhookPresentation::emptyHint(m_receiver.port(), m_receiver.endpoint()));
    m_split->showList(m_model->rowCount() > 0);
    // Comes after setRecords, since selectedEntry searches the records just put in the model.
    refreshDetail();
}

void WebhookReceiverView::refreshHeader()
{
    const bool listening = m_receiver.isListening();
    m_listeningGroup->setVisible(listening);
    // This is the receiver's port, not the typed text: with 70000 in the field it still shows the
    // last port accepted.
    m_portLabel->setText(u':' + QString::number(m_receiver.port()));
    const bool portUsable = parsedPort().has_value();
    m_portWarning->setVisible(!portUsable);
    m_startStop->setText(listening ? QStringLiteral("Stop") : QStringLiteral("Start"));
    m_startStop->setEnabled(portUsable);
    const std::optional<QString> message = headerMessage();
    // Hidden when there is nothing to say, so the third row takes no height.
    m_headerMessage->setVisible(message.has_value());
    m_headerMessage->setText(message.value_or(QString()));
}

void WebhookReceiverView::refreshDetail()
{
    const std::optional<WebhookEntry> entry = selectedEntry();
    // With no entry the detail keeps its previous content and is only switched out of view.
    // Choosing the same entry again then finds it already filled.
    if (entry)
        m_detail->setEntry(*entry);
    m_split->showDetail(entry.has_value());
}

// Changes no widget itself; the button's text and the indicator follow from isListeningChanged.
void WebhookReceiverView::toggleListening()
{
    if (m_receiver.isListening())
        m_receiver.stop();
    else
        startIgnoringFailure(m_receiver);
}

bool WebhookReceiverView::isShowingReplay() const
{
    // The prompt is null until it is first opened, and the QPointer becomes null again if the
    // prompt is destroyed.
    return m_prompt && m_prompt->isVisible();
}

void WebhookReceiverView::setReplayTargetURL(const QString &url)
{
    m_replayTargetURL = url;
    if (m_prompt)
        m_prompt->setTargetURL(url);
    // Send depends on the target being filled in, so every change of it updates the button.
    refreshPrompt();
}

void WebhookReceiverView::openReplayPrompt()
{
    // Made on first use and kept afterwards, so the connections are made once for each prompt and
    // not at each opening.
    if (!m_prompt) {
        m_prompt = new WebhookReplayPrompt(m_split);
        connect(m_prompt, &WebhookReplayPrompt::targetURLEdited, this,
                &WebhookReceiverView::setReplayTargetURL);
        connect(m_prompt, &WebhookReplayPrompt::sendRequested, this,
                &WebhookReceiverView::sendReplay);
    }
    // Each opening starts from the default target, not from the one last typed.
    m_replayTargetURL = defaultReplayTarget();
    m_prompt->setTargetURL(m_replayTargetURL);
    // The last outcome is dropped, but m_isReplaying is left alone: a prompt reopened during a
    // replay shows "Sending..." and keeps Send disabled.
    m_replayStatus.reset();
    refreshPrompt();
    // open() returns at once, unlike exec(), so the window goes on handling events and the
    // replay's result can arrive.
    m_prompt->open();
}

void WebhookReceiverView::refreshPrompt()
{
    if (!m_prompt)
        return;
    // An outcome comes first, then a replay under way, then the explanation.
    if (m_replayStatus)
        m_prompt->setMessage(*m_replayStatus);
    else
        m_prompt->setMessage(m_isReplaying ? sendingMessage() : WebhookReplayPrompt::explanation());
    m_prompt->setShowsOutcome(m_replayStatus.has_value());
    m_prompt->setSendEnabled(!m_isReplaying && !m_replayTargetURL.isEmpty());
}

void WebhookReceiverView::sendReplay()
{
    const std::optional<WebhookEntry> entry = selectedEntry();
    if (!entry)
        return;
    // Set before runReplay, because a QCoro task runs at once up to its first suspension. A replay
    // that fails straight away calls finishReplay before runReplay returns, and setting the flag
    // later would leave it stuck at true.
    m_isReplaying = true;
    m_replayStatus.reset();
    refreshPrompt();
    // The returned task is dropped on purpose: this does not cancel the coroutine, which runs on
    // to its end.
    runReplay(QPointer<WebhookReceiverView>(this), &m_receiver, *entry, m_replayTargetURL);
}

// The entry and target are taken by value because they must live in the coroutine's frame across
// the wait, when the caller's variables are gone. The method is static so that no this pointer is
// used after a suspension.
QCoro::Task<> WebhookReceiverView::runReplay(QPointer<WebhookReceiverView> view,
                                             WebhookReceiver *receiver, WebhookEntry entry,
                                             QString target)
{
    QString status;
    try {
        const int code = co_await receiver->replay(std::move(entry), std::move(target));
        // The code is reported as it is, so a reply of 500 reads "Sent. Response: 500"; only an
        // exception gives an "Error: " text.
        status = QStringLiteral("Sent. Response: ") + QString::number(code);
    } catch (const DomainError &error) {
        status = QStringLiteral("Error: ") + error.message();
    } catch (const std::exception &error) {
        status = QStringLiteral("Error: ") + QString::fromUtf8(error.what());
    }
    // The window may have been destroyed during the wait, in which case the pointer is null and
    // the result is dropped.
    if (view)
        view->finishReplay(status);
}

// Both fields change before refreshPrompt, which reads them together to show the outcome and
// enable Send again.
void WebhookReceiverView::finishReplay(const QString &status)
{
    m_replayStatus = status;
    m_isReplaying = false;
    refreshPrompt();
}
