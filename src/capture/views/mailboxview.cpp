// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailboxview.h"

#include "capture/mail/mailstore.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/mailbodysearch.h"
#include "capture/views/maildetail.h"
#include "capture/views/mailrows.h"
#include "capture/views/parallelfilter.h"
#include "core/configstore.h"
#include "ui/appfont.h"
#include "ui/capsulelabel.h"
#include "ui/emptystateview.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/searchfield.h"
#include "ui/systemcolors.h"
#include "ui/windowminimum.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

QToolButton *iconButton(const QString &symbol, const QString &tooltip, const QString &name,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // Tinted as drawn, so that a switch of scheme reaches it.
    button->setIcon(Icons::icon(symbol, QPalette::ButtonText));
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

MailboxView::MailboxView(MailStore &store, ConfigStore &config, Desktop &desktop,
                         MailHtmlViewFactory htmlViews, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_config(config)
    , m_desktop(desktop)
    , m_htmlViews(std::move(htmlViews))
{
    setObjectName(QStringLiteral("mailboxView"));
    Ui::setWindowMinimumSize(this, QSize(900, 560));
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);

    // The title with its unread badge, the actions and the search on one line while they fit;
    // a narrow section or a larger font puts the search on a line of its own, still at the right,
    // and narrower still lets it give way down to a width that still shows its prompt.
    auto *header = new QWidget(this);
    auto *bar = new FlowLayout(header, 12, 6);
    bar->setContentsMargins(14, 9, 14, 9);
    m_badge = new CapsuleLabel(header);
    m_badge->setObjectName(QStringLiteral("unreadBadge"));
    m_badge->setFont(AppFont::semibold11());
    m_badge->setContentsMargins(6, 2, 6, 2);
    m_badge->setFill(SystemColors::color(SystemColor::blue, pal));
    SystemColors::setTextColor(m_badge, Qt::white);
    bar->addWidget(group({symbolLabel(QStringLiteral("envelope.fill"),
                                      SystemColors::color(SystemColor::blue, pal), 14),
                          textLabel(QStringLiteral("Mailbox"), AppFont::semibold12()), m_badge},
                         6, header));
    m_markSelected
        = iconButton(QStringLiteral("envelope.open"), QStringLiteral("Mark selected as read"),
                     QStringLiteral("markSelectedReadButton"), header);
    m_markAll = iconButton(QStringLiteral("checklist"), QStringLiteral("Mark all read"),
                           QStringLiteral("markAllReadButton"), header);
    m_delete = iconButton(QStringLiteral("trash"), QStringLiteral("Delete selected"),
                          QStringLiteral("deleteSelectedButton"), header);
    bar->addWidget(group({m_markSelected, m_markAll, m_delete}, 4, header));
    m_search = new SearchField(QStringLiteral("Search emails..."), 220, header);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setLeastWidth(150);
    bar->addWidget(m_search, Qt::AlignRight);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("split"));
    split->setChildrenCollapsible(false);

    auto *listColumn = new QWidget(split);
    listColumn->setMinimumWidth(320);
    listColumn->setMaximumWidth(420);
    auto *listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto *listHeader = new QHBoxLayout;
    listHeader->setContentsMargins(12, 8, 12, 8);
    listHeader->addWidget(
        textLabel(QStringLiteral("Inbox"), AppFont::semibold12(), QColor(), listColumn));
    m_count = textLabel(QString(), AppFont::regular11(), secondary, listColumn);
    m_count->setObjectName(QStringLiteral("inboxCountLabel"));
    listHeader->addWidget(m_count);
    listHeader->addStretch(1);
    listLayout->addLayout(listHeader);
    listLayout->addWidget(horizontalDivider(listColumn));
    m_listStack = new QStackedWidget(listColumn);
    m_emptyList = new EmptyStateView(QStringLiteral("tray"), QString(), std::nullopt, std::nullopt,
                                     {}, m_listStack);
    m_emptyList->setObjectName(QStringLiteral("mailEmptyState"));
    m_list = new CaptureRowList(m_listStack);
    m_list->setObjectName(QStringLiteral("mailList"));
    m_list->setAccessibleName(QStringLiteral("Messages"));
    m_model = MailRowText::makeModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(MailRowText::makeDelegate(m_list));
    m_listStack->addWidget(m_emptyList);
    m_listStack->addWidget(m_list);
    listLayout->addWidget(m_listStack, 1);

    m_detailStack = new QStackedWidget(split);
    m_noSelection = new EmptyStateView(QStringLiteral("envelope.open.fill"),
                                       QStringLiteral("Select an email to read"), std::nullopt,
                                       std::nullopt, {}, m_detailStack);
    m_noSelection->setObjectName(QStringLiteral("noSelectionPlaceholder"));
    m_detailStack->addWidget(m_noSelection);
    split->addWidget(listColumn);
    split->addWidget(m_detailStack);
    split->setStretchFactor(1, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(horizontalDivider(this));
    column->addWidget(split, 1);

    m_bodySearch = new MailBodySearch(this);
    connect(m_bodySearch, &MailBodySearch::hitsFound, this, &MailboxView::showBodyHits);
    // A list left empty by the search says so only once every body has been read.
    connect(m_bodySearch, &MailBodySearch::finished, this, &MailboxView::showBodyHits);
    connect(m_search, &SearchField::textChanged, this, &MailboxView::setSearchText);
    connect(m_markSelected, &QToolButton::clicked, this, &MailboxView::markSelectedRead);
    connect(m_markAll, &QToolButton::clicked, this, [this] {
        m_store.markAllRead();
        refreshIfPutOff();
    });
    connect(m_delete, &QToolButton::clicked, this, &MailboxView::confirmDelete);
    connect(m_list, &CaptureRowList::rowClicked, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount())
            select(m_model->record(row));
    });
    connect(&m_store, &MailStore::emailsChanged, this, &MailboxView::onStoreChanged);
    connect(&m_store, &MailStore::loadingChanged, this, &MailboxView::refreshList);
    connect(&m_store, &MailStore::unreadCountChanged, this, &MailboxView::refreshHeader);
    connect(&m_config, &ConfigStore::configChanged, this, &MailboxView::refreshList);
    // "5 min ago" grows older while the window stays open.
    auto *clock = new QTimer(this);
    clock->setInterval(30'000);
    connect(clock, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));
    clock->start();

    m_storeChangeLater.setSingleShot(true);
    connect(&m_storeChangeLater, &QTimer::timeout, this, &MailboxView::refreshFromStore);
    refreshFromStore();
    refreshDetail();
}

MailboxView::~MailboxView() = default;

const QList<Email> &MailboxView::filteredEmails() const
{
    return m_model->records();
}

SearchTextCache::Texts MailboxView::searchableTexts(const Email &email)
{
    SearchTextCache::Texts texts({email.subject, email.from, email.to.join(QStringLiteral(", "))});
    for (auto it = email.rawHeaders.cbegin(); it != email.rawHeaders.cend(); ++it)
        texts.strings.append(it.value());
    if (MailBodySearch::searches(email))
        return texts;
    // The bodies stay in UTF-8: they are lowered off this thread without being decoded here.
    texts.utf8.append(email.body.toUtf8());
    if (email.htmlBody)
        texts.utf8.append(email.htmlBody->toUtf8());
    return texts;
}

bool MailboxView::isSearchingBodies() const
{
    return m_bodySearch->isSearching();
}

Email MailboxView::withBodies(const Email &listed) const
{
    // A message the list shows without the bodies the store still holds.
    const QList<Email> &stored = m_store.emails();
    const auto held = std::find_if(stored.cbegin(), stored.cend(), [&](const Email &email) {
        return email.id == listed.id && !email.bodiesInFile;
    });
    if (held != stored.cend()) {
        Email shown = *held;
        shown.isRead = listed.isRead;
        return shown;
    }
    if (std::optional<Email> whole = m_store.bodies().complete(listed))
        return *whole;
    // The file no longer holds them: the message is shown without.
    Email shown = listed;
    shown.bodiesInFile.reset();
    return shown;
}

void MailboxView::setSearchText(const QString &text)
{
    if (m_search->text() != text)
        m_search->setText(text);
    if (text == m_searchText)
        return;
    m_searchText = text;
    // What the bodies held for the text before says nothing of this one.
    m_bodySearch->clear();
    refreshFromStore();
}

void MailboxView::onStoreChanged()
{
    // Mail arriving by the hundred changes the store hundreds of times a second: the list follows
    // at once after a quiet while, and otherwise at most every storeRefreshInterval, so that the
    // window's work does not grow with the rate mail comes in.
    if (m_storeChangeLater.isActive())
        return;
    const qint64 since = m_lastStoreRefresh.isValid() ? m_lastStoreRefresh.elapsed()
                                                      : storeRefreshInterval.count();
    if (since >= storeRefreshInterval.count()) {
        refreshFromStore();
        return;
    }
    m_storeChangeLater.start(int(storeRefreshInterval.count() - since));
}

void MailboxView::refreshIfPutOff()
{
    // The store tells of the user's own change at once; a stream of mail may have put the list's
    // refresh off, and the change must show now.
    if (m_storeChangeLater.isActive())
        refreshFromStore();
}

void MailboxView::refreshFromStore()
{
    m_storeChangeLater.stop();
    m_lastStoreRefresh.start();
    const QList<Email> &emails = m_store.emails();
    m_searchCache.sync(
        emails.size(), [&emails](qsizetype i) { return emails.at(i).id; },
        [&emails](qsizetype i) { return searchableTexts(emails.at(i)); });
    refreshList();
}

void MailboxView::refreshList()
{
    const QList<Email> &all = m_store.emails();
    if (m_searchText.isEmpty()) {
        m_bodySearch->clear();
        m_textHits.clear();
        setListed(all);
    } else {
        const QList<qsizetype> hits = m_searchCache.matching(
            all.size(), [&all](qsizetype i) { return all.at(i).id; }, m_searchText);
        m_textHits.clear();
        for (const qsizetype i : hits)
            m_textHits.insert(all.at(i).id);
        m_bodySearch->search(m_searchText, showHits(), m_store.bodies());
    }
    refreshListState();
}

QList<Email> MailboxView::showHits()
{
    const QList<Email> &all = m_store.emails();
    QList<Email> visible;
    visible.reserve(m_textHits.size());
    QList<Email> unmatched;
    for (const Email &email : all) {
        if (m_textHits.contains(email.id) || m_bodySearch->isHit(email.id))
            visible.append(email);
        else
            unmatched.append(email);
    }
    setListed(visible);
    return unmatched;
}

void MailboxView::setListed(const QList<Email> &emails)
{
    // The rows need no bodies: a large one the store has not saved yet is listed without it, so
    // that the list's copy never keeps one after the store has let it go.
    const auto holdsLargeBodies = [](const Email &email) {
        return !email.bodiesInFile && email.bodyBytes() > MailStore::bodiesKeptInMemory;
    };
    if (std::none_of(emails.cbegin(), emails.cend(), holdsLargeBodies)) {
        m_model->setRecords(emails);
        return;
    }
    QList<Email> listed;
    listed.reserve(emails.size());
    for (const Email &email : emails)
        listed.append(holdsLargeBodies(email) ? email.withoutBodies() : email);
    m_model->setRecords(listed);
}

void MailboxView::showBodyHits()
{
    // What the texts matched stands: the hits of the bodies join it, a slice at a time.
    if (m_searchText.isEmpty())
        return;
    showHits();
    refreshListState();
}

void MailboxView::refreshListState()
{
    // A message newer mail pushed out of the mailbox, or one the search leaves out, is no longer
    // shown either, nor acted on by the buttons: the pane shows what the list does. While bodies
    // are still searched the message may yet be found.
    if (m_selectedEmail && !(!m_searchText.isEmpty() && m_bodySearch->isSearching())) {
        const QList<Email> &listed = m_model->records();
        const QUuid id = m_selectedEmail->id;
        if (std::none_of(listed.cbegin(), listed.cend(),
                         [&id](const Email &email) { return email.id == id; })) {
            m_selectedEmail.reset();
            m_selection.clear();
            refreshDetail();
        }
    }
    m_model->setSelectedId(m_selectedEmail ? m_selectedEmail->id : QUuid());

    const qsizetype shown = m_model->rowCount();
    // Until the stored mail is read, none listed does not mean there is none.
    const bool loading = shown == 0 && m_store.isLoading();
    m_count->setText(loading ? QString()
                             : QStringLiteral("(%1/%2)").arg(shown).arg(MailStore::retentionCap));
    if (shown == 0) {
        if (loading) {
            m_emptyList->setTitle(QStringLiteral("Loading mail…"));
            m_emptyList->setSubtitle(std::nullopt);
        } else if (m_searchText.isEmpty()) {
            m_emptyList->setTitle(QStringLiteral("No emails yet"));
            m_emptyList->setSubtitle(
                QStringLiteral("PHP mail() / SMTP port %1 output will appear here")
                    .arg(m_config.config().mailSmtpPort));
        } else if (m_bodySearch->isSearching()) {
            m_emptyList->setTitle(QStringLiteral("Searching…"));
            m_emptyList->setSubtitle(std::nullopt);
        } else {
            m_emptyList->setTitle(QStringLiteral("No results"));
            m_emptyList->setSubtitle(std::nullopt);
        }
        m_listStack->setCurrentWidget(m_emptyList);
    } else {
        m_listStack->setCurrentWidget(m_list);
    }
    refreshHeader();
}

void MailboxView::refreshHeader()
{
    const int unread = m_store.unreadCount();
    m_badge->setVisible(unread > 0);
    m_badge->setText(QString::number(unread));
    const bool anySelected = m_selectedEmail.has_value() || !m_selection.isEmpty();
    m_markSelected->setEnabled(anySelected);
    m_delete->setEnabled(anySelected);
    bool anyUnread = false;
    for (const Email &email : m_store.emails()) {
        if (!email.isRead) {
            anyUnread = true;
            break;
        }
    }
    m_markAll->setEnabled(anyUnread);
}

void MailboxView::refreshDetail()
{
    if (!m_selectedEmail) {
        m_detailStack->setCurrentWidget(m_noSelection);
        delete m_detail;
        m_detail = nullptr;
        return;
    }
    if (m_detail) {
        // The message shown already keeps its bodies.
        m_detail->setEmail(m_detail->email().id == m_selectedEmail->id
                               ? *m_selectedEmail
                               : withBodies(*m_selectedEmail));
    } else {
        m_detail = new MailDetail(withBodies(*m_selectedEmail), m_desktop, m_htmlViews,
                                  m_detailStack);
        m_detailStack->addWidget(m_detail);
    }
    m_detailStack->setCurrentWidget(m_detail);
}

void MailboxView::select(const Email &email)
{
    m_selectedEmail = email;
    m_selection = {email.id};
    m_model->setSelectedId(email.id);
    refreshDetail();
    // Only the user's own choice reads a message: the one the opening or a deletion shows keeps
    // its mark until it is clicked.
    if (!email.isRead) {
        m_selectedEmail->isRead = true;
        m_store.markRead(email.id);
        refreshIfPutOff();
    }
    refreshHeader();
}

void MailboxView::markSelectedRead()
{
    if (m_selectedEmail)
        m_store.markRead(m_selectedEmail->id);
    for (const QUuid &id : std::as_const(m_selection))
        m_store.markRead(id);
    refreshIfPutOff();
}

void MailboxView::confirmDelete()
{
    if (!m_deleteConfirmation) {
        QPushButton *remove = nullptr;
        m_deleteConfirmation
            = confirmation(this, QStringLiteral("deleteEmailsAlert"), QMessageBox::Warning,
                           QStringLiteral("Delete"), QMessageBox::DestructiveRole,
                           QStringLiteral("deleteButton"), &remove);
        m_deleteConfirmation->setWindowTitle(QStringLiteral("Delete selected emails?"));
        m_deleteConfirmation->setText(QStringLiteral("Delete selected emails?"));
        connect(m_deleteConfirmation, &QMessageBox::buttonClicked, this,
                [this, remove](QAbstractButton *button) {
                    if (button == remove)
                        deleteSelected();
                });
    }
    m_deleteConfirmation->open();
}

void MailboxView::deleteSelected()
{
    QSet<QUuid> ids = m_selection;
    if (m_selectedEmail)
        ids.insert(m_selectedEmail->id);
    m_store.remove(ids);
    m_selectedEmail.reset();
    m_selection.clear();
    refreshFromStore();
    for (const Email &email : m_model->records()) {
        if (!ids.contains(email.id)) {
            m_selectedEmail = email;
            break;
        }
    }
    m_model->setSelectedId(m_selectedEmail ? m_selectedEmail->id : QUuid());
    refreshDetail();
    refreshHeader();
}

void MailboxView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    m_store.enforceRetention();
    m_store.schedulePersist();
    if (!m_selectedEmail && m_model->rowCount() > 0) {
        m_selectedEmail = m_model->record(0);
        m_model->setSelectedId(m_selectedEmail->id);
        refreshDetail();
        refreshHeader();
    }
}
