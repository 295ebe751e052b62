// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/dumpsview.h"

#include "capture/dumps/dumpserver.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/dumpdetail.h"
#include "capture/views/dumprows.h"
#include "capture/views/sampledump.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "platform/desktop.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/filterpill.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/searchfield.h"
#include "ui/statusdot.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/windowminimum.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <limits>

using namespace CaptureViewParts;

namespace {

// Shows the captured dumps as a filtered list beside the chosen dump. The server holds the entries
// and the chosen categories; clicks on a pill or on the clear button change the server, and its
// signals bring the view up to date. recomputeFilteredEntries puts the server's category filter
// and then the search into the model, and refreshDetail looks the selected id up there. The search
// reads texts cached by syncSearchTexts, so after a change of entries that must run first. Opening
// a source resolves its path against the sites and falls back to revealing the file.
const QString revealedInstead
    = QStringLiteral("The source file was revealed in File Manager instead.");

} // namespace

// Builds the widgets, connects the signals and then fills in the state by hand. The objects in
// `deps` are used for as long as the view lives and must outlive it.
DumpsView::DumpsView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_server(deps.server)
    , m_sites(deps.sites)
    , m_config(deps.config)
    , m_presenter(deps.presenter)
    , m_desktop(deps.desktop)
{
    setObjectName(QStringLiteral("dumpsView"));
    Ui::setWindowMinimumSize(this, QSize(840, 520));
    const QPalette pal = palette();
    const QColor purple = SystemColors::color(SystemColor::purple, pal);

    // Two rows: the title with the server's state and the actions, then the category filters
    // and the search; a third with the server's error while there is one. A narrow window puts
    // the actions under the title and the search under the filters.
    auto *toolbar = new QWidget(this);
    auto *rows = new QVBoxLayout(toolbar);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);
    // Made without a parent widget because `rows` takes it in as a nested layout; the toolbar can
    // have just one layout of its own.
    auto *bar = new FlowLayout(nullptr, 10, 6);
    rows->addLayout(bar);
    bar->addWidget(group({symbolLabel(QStringLiteral("ladybug.fill"), purple, 14),
                          Ui::groupTitle(QStringLiteral("Dumps"))},
                         6, toolbar));
    // The colour is a blank one until refreshStatus, at the end of this constructor, sets it.
    m_statusDot = new StatusDot(QColor(), false);
    m_status = textLabel(QString(), AppFont::regular11(), SystemColors::secondary(pal));
    m_status->setObjectName(QStringLiteral("statusLabel"));
    QPushButton *test = smallButton(QStringLiteral("Test Dump"), QStringLiteral("testDumpButton"),
                                    QStringLiteral("paperplane.fill"), purple);
    QPushButton *clear
        = smallButton(QString(), QStringLiteral("clearButton"), QStringLiteral("trash"),
                      SystemColors::color(SystemColor::red, pal));
    // The button shows a symbol alone, so its words have to come from the tooltip and the
    // accessible name.
    clear->setToolTip(QStringLiteral("Clear Dumps"));
    clear->setAccessibleName(QStringLiteral("Clear Dumps"));
    bar->addWidget(group({m_statusDot, m_status, nullptr, test, clear}, 6, toolbar),
                   Qt::AlignRight);

    auto *filters = new FlowLayout(nullptr, 6, 6);
    rows->addLayout(filters);
    for (DumpCategory category : DumpCategories::allCases()) {
        // The count of 0 and the unselected state last until refreshCounts runs below.
        auto *pill = new FilterPill(DumpCategories::rawValue(category), 0, false,
                                    DumpStyle::categoryColor(category, pal), toolbar);
        pill->setObjectName(QStringLiteral("pill") + DumpCategories::rawValue(category));
        connect(pill, &FilterPill::clicked, this, [this, category] { toggleCategory(category); });
        m_pills.insert(category, pill);
        filters->addWidget(pill);
    }
    // A category's colour is the scheme's; the secondary one of the logs most of all.
    SystemColors::followPalette(toolbar, [this, toolbar] {
        for (auto it = m_pills.cbegin(); it != m_pills.cend(); ++it)
            it.value()->setTint(DumpStyle::categoryColor(it.key(), toolbar->palette()));
    });
    m_search = new SearchField(QStringLiteral("Search dumps..."), 200, toolbar);
    m_search->setObjectName(QStringLiteral("searchField"));
    filters->addWidget(m_search, Qt::AlignRight);

    m_error = textLabel(QString(), AppFont::regular11(), SystemColors::color(SystemColor::red, pal),
                        toolbar);
    m_error->setObjectName(QStringLiteral("serverErrorLabel"));
    // A long error breaks into lines instead of forcing the window wider.
    m_error->setWordWrap(true);
    rows->addWidget(m_error);

    // The texts are matched to the fields of CaptureSplit::Texts by position. Nearly all are
    // strings, so two in the wrong order would still compile.
    m_split = new CaptureSplit(280,
                               {QStringLiteral("dumpList"), QStringLiteral("dumpsEmptyState"),
                                QStringLiteral("ladybug"), QStringLiteral("No dumps captured"),
                                QStringLiteral("Use dump() or dd() in your PHP code"),
                                QStringLiteral("rectangle.lefthalf.inset.filled.arrow.left"),
                                QStringLiteral("Select an entry to view variable dump")},
                               this);
    m_list = m_split->list();
    m_list->setAccessibleName(QStringLiteral("Dumps"));
    m_model = DumpStyle::makeModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(DumpStyle::makeDelegate(m_list));
    m_detail = new DumpDetail(m_desktop);
    // No scroll area around it: the text area inside the pane scrolls by itself, and the header
    // stays in place.
    m_split->setDetail(m_detail, false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_split, 1);

    connect(test, &QPushButton::clicked, this, &DumpsView::sendTestDump);
    connect(clear, &QPushButton::clicked, this, &DumpsView::clearDumps);
    connect(m_search, &SearchField::textChanged, this, &DumpsView::setSearchText);
    connect(m_list, &CaptureRowList::rowClicked, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount())
            setSelectedId(m_model->record(row).id());
    });
    // The signal names just the editor; the dump is the one the pane holds.
    connect(m_detail, &DumpDetail::openInEditorRequested, this, [this](SupportedIDE editor) {
        if (m_detail->entry())
            openSourceInIDE(*m_detail->entry(), editor);
    });
    connect(m_detail, &DumpDetail::revealRequested, this, [this] {
        if (m_detail->entry())
            revealSourceInFileManager(*m_detail->entry());
    });
    // Every change of the list, not only of its length: at the cap a new dump replaces the
    // oldest and the length stays.
    connect(&m_server, &DumpServer::entriesChanged, this, &DumpsView::handleEntriesChanged);
    connect(&m_server, &DumpServer::selectedCategoriesChanged, this,
            &DumpsView::handleCategoryChange);
    connect(&m_server, &DumpServer::isListeningChanged, this, &DumpsView::refreshStatus);
    connect(&m_server, &DumpServer::lastErrorChanged, this, &DumpsView::refreshStatus);
    connect(&m_config, &ConfigStore::configChanged, this, &DumpsView::refreshStatus);

    // The signals tell of later changes only, so what the server already holds is read here. The
    // list itself is filled when the window is shown or the entries change.
    syncSearchTexts();
    refreshCounts();
    refreshStatus();
    refreshDetail();
}

// The records as of the last recompute, not a fresh query. The reference is to the model's own
// list, whose content changes with the next recompute.
const QList<DumpEntry> &DumpsView::filteredEntriesCache() const
{
    return m_model->records();
}

void DumpsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window; the list has
    // been kept up to date meanwhile.
    if (event->spontaneous())
        return;
    // Retention goes first, so that the list is built from what it leaves.
    m_server.enforceRetention();
    recomputeFilteredEntries();
    selectFirstWhenNothingSelected();
}

// Keeps three things in step: the id here, the highlighted row in the model and the detail pane.
// An id that is not in the list is kept all the same, and the pane shows its placeholder.
void DumpsView::setSelectedId(const QUuid &id)
{
    m_selectedId = id;
    m_model->setSelectedId(id);
    refreshDetail();
}

void DumpsView::setSearchText(const QString &text)
{
    // Serves both typing and calls from code. If the field reports setText through textChanged,
    // the nested call does the work, and the comparison with m_searchText below ends the outer
    // one.
    if (m_search->text() != text)
        m_search->setText(text);
    if (text == m_searchText)
        return;
    m_searchText = text;
    recomputeFilteredEntries();
}

// Rebuilds the rows from the server's category filter and the search text, then brings the list's
// empty state and the detail pane into line.
void DumpsView::recomputeFilteredEntries()
{
    const QList<DumpEntry> selected = m_server.filteredEntries();
    if (m_searchText.isEmpty()) {
        m_model->setRecords(selected);
    } else {
        // The cache is asked by id, as it already holds the texts. The hits are positions in
        // `selected`, not in the server's full list: hits 1 and 4 become rows 0 and 1.
        const QList<qsizetype> hits = m_searchCache.matching(
            selected.size(), [&selected](qsizetype i) { return selected.at(i).id(); },
            m_searchText);
        QList<DumpEntry> kept;
        kept.reserve(hits.size());
        for (qsizetype i : hits)
            kept.append(selected.at(i));
        m_model->setRecords(kept);
    }
    // The empty state also appears when dumps exist but none passes the filters.
    m_split->showList(m_model->rowCount() > 0);
    // The selected dump may have been filtered out. Its id stays set, so the dump comes back to
    // the pane once the filters admit it again.
    refreshDetail();
}

// Acts only on a null id. A selected dump that is merely filtered out still counts as selected, so
// the pane does not jump to another one while the user types.
void DumpsView::selectFirstWhenNothingSelected()
{
    if (m_selectedId.isNull() && m_model->rowCount() > 0)
        setSelectedId(m_model->record(0).id());
}

// Covers all entries, not just those of the chosen categories, so a change of category needs no
// new sync. A search looks at the content, the file and the site name.
void DumpsView::syncSearchTexts()
{
    const QList<DumpEntry> &entries = m_server.entries();
    m_searchCache.sync(
        entries.size(), [&entries](qsizetype i) { return entries.at(i).id(); },
        [&entries](qsizetype i) {
            const DumpEntry &entry = entries.at(i);
            return QStringList {entry.content, entry.file, entry.siteName};
        });
}

// The order matters: the search texts before the recompute that looks them up, and the selection
// last, since it takes the first row of the rebuilt model.
void DumpsView::handleEntriesChanged()
{
    syncSearchTexts();
    refreshCounts();
    recomputeFilteredEntries();
    selectFirstWhenNothingSelected();
}

void DumpsView::handleCategoryChange()
{
    // The marks follow the server's set and not the click, so a change made elsewhere shows as
    // well.
    for (auto it = m_pills.cbegin(); it != m_pills.cend(); ++it)
        it.value()->setSelected(m_server.selectedCategories().contains(it.key()));
    m_server.enforceRetention();
    recomputeFilteredEntries();
}

// Changes a copy of the set and hands it back to the server. The pill is left alone here;
// handleCategoryChange marks it when the server reports the change.
void DumpsView::toggleCategory(DumpCategory category)
{
    QSet<DumpCategory> categories = m_server.selectedCategories();
    if (categories.contains(category))
        categories.remove(category);
    else
        categories.insert(category);
    m_server.setSelectedCategories(categories);
}

// Counts every entry, whatever the filters hide, so a pill tells how many dumps choosing it would
// concern.
void DumpsView::refreshCounts()
{
    QHash<DumpCategory, int> counts;
    for (const DumpEntry &entry : m_server.entries())
        ++counts[entry.category];
    for (auto it = m_pills.cbegin(); it != m_pills.cend(); ++it) {
        // A category without entries is missing from `counts` and reads as 0, which also brings a
        // pill back to 0 after a clear.
        it.value()->setCount(counts.value(it.key()));
        it.value()->setSelected(m_server.selectedCategories().contains(it.key()));
    }
}

// Serves the listening, error and configuration signals alike by reading everything afresh, so it
// does not matter which one came.
void DumpsView::refreshStatus()
{
    const bool listening = m_server.isListening();
    const QPalette pal = palette();
    m_statusDot->setColor(
        SystemColors::color(listening ? SystemColor::green : SystemColor::red, pal));
    m_status->setText(listening ? QStringLiteral("Port %1").arg(m_server.port())
                                : QStringLiteral("Stopped"));
    const QString error = m_server.lastErrorText();
    // While hidden the label takes no room, and the toolbar shrinks back to its other rows.
    m_error->setVisible(m_server.lastError().has_value());
    m_error->setText(error);
    m_error->setToolTip(error);
}

// Looks among the shown records only. Without a match the pane is covered by the placeholder but
// keeps its last entry.
void DumpsView::refreshDetail()
{
    for (const DumpEntry &entry : m_model->records()) {
        // A null id means no selection and must not match, even if an entry had a null id itself.
        if (!m_selectedId.isNull() && entry.id() == m_selectedId) {
            m_detail->setEntry(entry);
            m_split->showDetail(true);
            return;
        }
    }
    m_split->showDetail(false);
}

void DumpsView::sendTestDump()
{
    // Appended before it is selected, because setSelectedId looks for the id among the model's
    // records. A sample that the filters hide leaves the placeholder up.
    const DumpEntry sample = SampleDump::make(QDateTime::currentDateTime());
    m_server.append(sample);
    setSelectedId(sample.id());
}

// Only the server is told; the rows, counts and pane are refreshed in handleEntriesChanged.
void DumpsView::clearDumps()
{
    m_server.clear();
}

// Ends in one of four ways, each with a message: the path cannot be resolved, the editor is
// missing, the editor opened the file, or it failed to. In the second and fourth the file is
// revealed, so the user still gets to it.
void DumpsView::openSourceInIDE(const DumpEntry &entry, SupportedIDE editor)
{
    const std::optional<QString> file
        = SupportedIDEs::resolveSourceFile(entry.file, entry.siteName, m_sites.sites());
    if (!file) {
        m_presenter.showError(QStringLiteral("Dump Source Not Found"),
                              QStringLiteral("Could not resolve ") + entry.file
                                  + QStringLiteral(" against ") + entry.siteName
                                  + QStringLiteral(" or any linked site."),
                              QStringLiteral("View Logs"));
        return;
    }
    const QString name = SupportedIDEs::displayName(editor);
    if (!SupportedIDEs::isInstalled(editor, m_desktop)) {
        m_desktop.revealInFileManager(*file);
        m_presenter.showWarning(name + QStringLiteral(" Is Not Installed"), revealedInstead);
        return;
    }
    // The entry's line has 64 bits and the editor call takes an int. A plain cast would turn
    // 3000000000 into a negative number; bounded first, it becomes 2147483647.
    const int line = int(qBound(qint64(std::numeric_limits<int>::min()), entry.line,
                                qint64(std::numeric_limits<int>::max())));
    if (SupportedIDEs::open(editor, *file, line, m_desktop)) {
        m_presenter.showSuccess(QStringLiteral("Opened in ") + name,
                                QFileInfo(*file).fileName() + u':'
                                    + QString::number(qMax<qint64>(entry.line, 1)));
        return;
    }
    m_desktop.revealInFileManager(*file);
    m_presenter.showWarning(QStringLiteral("Could Not Open ") + name, revealedInstead);
}

// Resolves the path just as openSourceInIDE does, but needs no editor, so an unresolved path is
// the one case it reports.
void DumpsView::revealSourceInFileManager(const DumpEntry &entry)
{
    const std::optional<QString> file
        = SupportedIDEs::resolveSourceFile(entry.file, entry.siteName, m_sites.sites());
    if (!file) {
        m_presenter.showError(QStringLiteral("Dump Source Not Found"),
                              QStringLiteral("Could not resolve ") + entry.file
                                  + QStringLiteral(" against a known site root."),
                              QStringLiteral("View Logs"));
        return;
    }
    m_desktop.revealInFileManager(*file);
}
