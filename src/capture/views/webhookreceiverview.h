// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/views/recordlistmodel.h"
#include "capture/views/searchtextcache.h"
#include "capture/views/webhookreplayprompt.h"
#include "capture/webhooks/webhookentry.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class CaptureRowList;
class CaptureSplit;
class QLabel;
class QLineEdit;
class QPushButton;
class WebhookDetail;
class WebhookReceiver;

// The webhook window: starting and stopping the listener, its port and endpoint, the sample
// delivery, the captured deliveries filtered and listed, one of them in detail and its replay
// to a local URL. Entries and the listener belong to the shared WebhookReceiver; the window
// keeps its selection, filter, port text and the replay prompt's state.
class WebhookReceiverView final : public QWidget
{
    Q_OBJECT

public:
    static QString defaultReplayTarget() { return QStringLiteral("http://127.0.0.1"); }
    // The prompt's message while a replay is under way.
    static QString sendingMessage() { return QStringLiteral("Sending..."); }

    explicit WebhookReceiverView(WebhookReceiver &receiver, QWidget *parent = nullptr);

    QUuid selectedId() const { return m_selectedId; }
    void setSelectedId(const QUuid &id);
    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    QString portText() const { return m_portText; }
    void setPortText(const QString &text);
    std::optional<int> parsedPort() const;
    const QList<WebhookEntry> &filteredWebhooks() const;
    // The entry whose detail is shown: the chosen one while the filter lets it through.
    std::optional<WebhookEntry> selectedEntry() const;
    // Under the header: the port text's problem, else the receiver's error.
    std::optional<QString> headerMessage() const;

    void toggleListening();
    void openReplayPrompt();
    void sendReplay();
    bool isShowingReplay() const;
    QString replayTargetURL() const { return m_replayTargetURL; }
    void setReplayTargetURL(const QString &url);
    const std::optional<QString> &replayStatus() const { return m_replayStatus; }
    bool isReplaying() const { return m_isReplaying; }

    CaptureRowList *list() const { return m_list; }
    WebhookDetail *detail() const { return m_detail; }
    WebhookReplayPrompt *replayPrompt() const { return m_prompt; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Where a replay started here reports back; nothing once the window is gone.
    void finishReplay(const QString &status);
    // Bound to neither the prompt nor the window: it ends by itself, after the window if need be.
    static QCoro::Task<> runReplay(QPointer<WebhookReceiverView> view, WebhookReceiver *receiver,
                                   WebhookEntry entry, QString target);

    void syncSearchTexts();
    void refreshList();
    void refreshHeader();
    void refreshDetail();
    void refreshPrompt();

    WebhookReceiver &m_receiver;
    QUuid m_selectedId;
    QString m_filterText;
    SearchTextCache m_searchCache;
    QString m_portText = QStringLiteral("9920");
    QString m_replayTargetURL = defaultReplayTarget();
    std::optional<QString> m_replayStatus;
    bool m_isReplaying = false;

    QWidget *m_headerBar = nullptr;
    QWidget *m_listeningGroup = nullptr;
    QLabel *m_portLabel = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_port = nullptr;
    QLabel *m_portWarning = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_startStop = nullptr;
    QLabel *m_headerMessage = nullptr;
    CaptureSplit *m_split = nullptr;
    CaptureRowList *m_list = nullptr;
    RecordListModel<WebhookEntry> *m_model = nullptr;
    WebhookDetail *m_detail = nullptr;
    QPointer<WebhookReplayPrompt> m_prompt;
};
