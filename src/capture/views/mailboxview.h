// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/views/mailhtmlview.h"
#include "capture/views/recordlistmodel.h"
#include "capture/views/searchtextcache.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <optional>

class CaptureRowList;
class CapsuleLabel;
class ConfigStore;
class Desktop;
class EmptyStateView;
class MailBodySearch;
class MailDetail;
class MailStore;
class QLabel;

class QStackedWidget;
class QToolButton;
class SearchField;

// The mailbox: the caught messages newest first with search, unread marks, mark read, mark all
// read and confirmed deletion, and the chosen message in the detail pane. The window keeps only
// its selection and search; messages change only through the store's operations.
class MailboxView final : public QWidget
{
    Q_OBJECT

public:
    // The longest the list waits to follow the store while mail streams in.
    static constexpr std::chrono::milliseconds storeRefreshInterval {100};

    MailboxView(MailStore &store, ConfigStore &config, Desktop &desktop,
                MailHtmlViewFactory htmlViews, QWidget *parent = nullptr);
    ~MailboxView() override;

    // The messages the list shows: the store's, narrowed by the search.
    const QList<Email> &filteredEmails() const;
    // The message in the detail pane: a copy made when it was chosen.
    const std::optional<Email> &selectedEmail() const { return m_selectedEmail; }
    const QSet<QUuid> &selection() const { return m_selection; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);

    // What a click on a row does: show the message and mark it read.
    void select(const Email &email);
    void markSelectedRead();
    // Asks first; the answer deletes or does nothing.
    void confirmDelete();
    void deleteSelected();

    MailDetail *detail() const { return m_detail; }
    CaptureRowList *list() const { return m_list; }
    QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }

    // What search looks at in a message: the texts, then the bodies, except large bodies, which
    // are searched on other threads as the list shows what it has found.
    static SearchTextCache::Texts searchableTexts(const Email &email);
    // Bodies are still being searched.
    bool isSearchingBodies() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onStoreChanged();
    // What search keeps of the texts, and the list, follow the store now.
    void refreshFromStore();
    // Refreshes now when a refresh was put off; the user's own changes show at once.
    void refreshIfPutOff();
    // The list anew: the texts searched again, and the bodies not yet searched for the text.
    void refreshList();
    // The messages the texts or the bodies matched, listed; the others returned.
    QList<Email> showHits();
    void setListed(const QList<Email> &emails);
    void showBodyHits();
    // The selection, count, empty state and header, after the list changed.
    void refreshListState();
    void refreshHeader();
    void refreshDetail();
    // The message as the detail pane shows it, bodies included.
    Email withBodies(const Email &listed) const;

    MailStore &m_store;
    ConfigStore &m_config;
    Desktop &m_desktop;
    MailHtmlViewFactory m_htmlViews;

    std::optional<Email> m_selectedEmail;
    QSet<QUuid> m_selection;
    QString m_searchText;
    SearchTextCache m_searchCache;
    // The messages whose texts hold the search text.
    QSet<QUuid> m_textHits;
    MailBodySearch *m_bodySearch = nullptr;

    CapsuleLabel *m_badge = nullptr;
    QToolButton *m_markSelected = nullptr;
    QToolButton *m_markAll = nullptr;
    QToolButton *m_delete = nullptr;
    SearchField *m_search = nullptr;
    QLabel *m_count = nullptr;
    QStackedWidget *m_listStack = nullptr;
    EmptyStateView *m_emptyList = nullptr;
    CaptureRowList *m_list = nullptr;
    RecordListModel<Email> *m_model = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    EmptyStateView *m_noSelection = nullptr;
    MailDetail *m_detail = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
    QTimer m_storeChangeLater;
    QElapsedTimer m_lastStoreRefresh;
};
