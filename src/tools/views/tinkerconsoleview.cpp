// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/tinkerconsoleview.h"

#include "core/configstore.h"
#include "sites/sitemanager.h"
#include "sites/siteprojecttype.h"
#include "tools/tinkermanager.h"
#include "tools/views/savesnippetsheet.h"
#include "tools/views/smallbuttons.h"
#include "tools/views/snippetlist.h"
#include "tools/views/tinkerresultgrid.h"
#include "ui/accessibleroles.h"
#include "ui/appfont.h"
#include "ui/filterpill.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/searchfield.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/windowminimum.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {

// Builds the Tinker console: a header with site picker and run controls, a snippet sidebar, a code
// editor and a results area. Running hands the code and the selected site to the manager in a
// coroutine; the manager's signals then drive the refresh methods, which copy its state into the
// widgets. Snippets load into the editor, and edits are stored as the selected site's draft. Two
// flags, m_updatingPicker and m_loadingDraft, keep changes made by the code from being taken for
// the user's. The widgets have to be built before the first refresh.
QFrame *divider(Qt::Orientation orientation)
{
    auto *line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *label(const QString &text, const QFont &font, bool secondary = false)
{
    auto *l = new QLabel(text);
    l->setFont(font);
    if (secondary)
        SystemColors::setTextColor(l, SystemColors::secondary(l->palette()));
    return l;
}

// A panel with rounded corners and a thin separator-coloured border.
QFrame *panel(QWidget *content, QPalette::ColorRole background, const QString &name)
{
    auto *frame = new QFrame;
    frame->setObjectName(name);
    SystemColors::followPalette(frame, [frame, background, name] {
        const QPalette pal = SystemColors::surroundingPalette(frame);
        // The selector names this one frame, because a plain QFrame rule would also put the border
        // on frames inside it, such as the text editors. The colours are written into the sheet as
        // text, so it is rebuilt from the current palette.
        frame->setStyleSheet(
            u"QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 6px; }"_s.arg(
                name, pal.color(background).name(QColor::HexArgb),
                pal.color(QPalette::Mid).name(QColor::HexArgb)));
    });
    auto *layout = new QVBoxLayout(frame);
    // The one-pixel margin keeps the content from covering the border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(content);
    return frame;
}

// As designed at the usual font, wider where the library's titles beside their category badges
// or the search field's prompt need more at the font in use. A title of a user's own that is
// longer still is cut with an ellipsis, within a bound.
int sidebarWidth(const QList<SnippetItem> &snippets)
{
    const QFontMetrics titles(AppFont::semibold11());
    const QFontMetrics badges(AppFont::regular10());
    // An empty library leaves this at 0, and the 250 floor below then decides the width.
    int widest = 0;
    for (const SnippetItem &item : snippets) {
        // The 8 here and the 6 below repeat the badge padding and the gap used by
        // SnippetRowDelegate; if they drift apart, titles are cut although the sidebar was sized
        // for them.
        const int badge = badges.horizontalAdvance(SnippetCategories::rawValue(item.category)) + 8;
        widest = qMax(widest, titles.horizontalAdvance(item.title) + 6 + badge);
    }
    // The bound is 48 average characters for title, gap and badge together, so one very long title
    // cannot push the editor aside.
    widest = qMin(widest, 48 * titles.averageCharWidth());
    // The row's padding and the list's scroll bar.
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With a widest row of 260 and a scroll bar of 14, this gives 260 + 12 + 14 + 4 = 290. A
    // widest row of 180 would give 210 and is raised to 250.
    return qMax(250, widest + 2 * SnippetRowDelegate::sidePadding + scrollBar + 4);
}

// The sidebar at the width its texts ask for where the window has the room, and down to the
// designed width where it has not (the main window's section on a small screen): the editor
// beside it keeps what it needs.
class SidebarColumn final : public QWidget
{
public:
    explicit SidebarColumn(int width)
        : m_width(width)
    {
        // sidebarWidth() returns at least 250, so the column can shrink from its preferred width
        // to 250 but not below, and it never grows past what its texts need.
        setMinimumWidth(std::min(250, width));
        setMaximumWidth(width);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // The preferred width is the measured one; the height still comes from the layout inside.
    QSize sizeHint() const override { return {m_width, QWidget::sizeHint().height()}; }

private:
    int m_width;
};

// The search field as designed, or as wide as its prompt needs at the font in use.
int searchWidth(const QString &prompt)
{
    // The magnifier, the spacing, the field's margins and the line edit's own.
    constexpr int around = 12 + 5 + 2 * 7 + 8;
    // The fixed parts add up to 39, so a prompt of 160 pixels gives 199, while one of 120 stays at
    // the designed 180.
    return qMax(180, QFontMetrics(AppFont::regular11()).horizontalAdvance(prompt) + around);
}

// The run task outlives neither the manager nor, for its last step, the view.
QCoro::Task<void> runTask(QPointer<TinkerConsoleView> view, QPointer<TinkerManager> manager,
                          QString code, Site site)
{
    // The parameters are taken by value because they live on in the coroutine while it is
    // suspended; references to the caller's temporaries would dangle.
    if (!manager)
        co_return;
    QCoro::Task<void> run = manager->execute(code, site);
    co_await std::move(run);
    // Both pointers are tested again after the wait, since the console may have been closed in the
    // meantime. A run without table data leaves the chosen mode alone.
    if (view && manager && manager->hasTableData())
        view->setResultViewMode(TinkerConsoleView::ResultViewMode::table);
}

} // namespace

TinkerConsoleView::TinkerConsoleView(TinkerManager &manager, SiteManager &sites,
                                     ConfigStore &config, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_sites(sites)
    , m_config(config)
{
    setObjectName(u"tinkerConsole"_s);
    Ui::setWindowMinimumSize(this, QSize(880, 560));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The build methods create the widgets that the refresh methods write to without null checks,
    // so building comes before the signal connections and the first refreshes.
    root->addWidget(buildHeader());
    root->addWidget(divider(Qt::Horizontal));
    auto *split = new QHBoxLayout;
    split->setSpacing(0);
    split->addWidget(buildSidebar());
    split->addWidget(divider(Qt::Vertical));
    split->addWidget(buildEditorColumn(), 1);
    root->addLayout(split, 1);

    m_sheet = new SaveSnippetSheet(this);
    connect(m_sheet, &SaveSnippetSheet::saveRequested, this,
            [this](const QString &title, SnippetCategory category) {
                // The sheet supplies title and category only; the code is read from the editor at
                // the moment of saving.
                m_manager.saveSnippet(title, codeInput(), category);
            });

    // The shortcut follows the button: disabled with it.
    auto *shortcut = new QShortcut(QKeySequence(u"Ctrl+R"_s), this);
    // The shortcut works while the focus is in the console or one of its children, the editor
    // included, and leaves Ctrl+R alone elsewhere in the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_run->isEnabled())
            runCode();
    });

    connect(&m_manager, &TinkerManager::isExecutingChanged, this,
            &TinkerConsoleView::refreshRunState);
    connect(&m_manager, &TinkerManager::executionTimeMsChanged, this,
            &TinkerConsoleView::refreshRunState);
    connect(&m_manager, &TinkerManager::outputChanged, this, &TinkerConsoleView::refreshOutput);
    connect(&m_manager, &TinkerManager::tableChanged, this, &TinkerConsoleView::refreshResults);
    connect(&m_sites, &SiteManager::sitesChanged, this, &TinkerConsoleView::refreshSitePicker);
    connect(&m_config, &ConfigStore::configChanged, this, &TinkerConsoleView::refreshSitePicker);

    // The manager exists before the console and may already hold output, a table or a running
    // execution, so its present state is shown without waiting for a signal.
    refreshSitePicker();
    refreshRunState();
    refreshOutput();
    refreshResults();
}

QWidget *TinkerConsoleView::buildHeader()
{
    // The title with the site, and the run controls: one line while they fit, the controls
    // on a line of their own under the title when they do not.
    auto *bar = new QWidget;
    auto *flow = new FlowLayout(bar, 12, 6);
    flow->setContentsMargins(14, 8, 14, 8);
    const QColor purple = SystemColors::color(SystemColor::purple, palette());

    auto *titleGroup = new QWidget;
    auto *row = new QHBoxLayout(titleGroup);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(u"terminal.fill"_s, purple, 14, devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(Ui::groupTitle(u"Visual Tinker"_s));

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(4);
    pickerRow->addWidget(label(u"Site Context:"_s, AppFont::regular11()));
    m_sitePicker = new QComboBox;
    m_sitePicker->setObjectName(u"sitePicker"_s);
    m_sitePicker->setFont(AppFont::regular11());
    // Room for a usual site name whatever the font; a longer one is cut short by the box.
    m_sitePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sitePicker->setMinimumContentsLength(14);
    pickerRow->addWidget(m_sitePicker);
    row->addLayout(pickerRow);
    flow->addWidget(titleGroup);
    connect(m_sitePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Refilling the box in refreshSitePicker() moves its index several times; without this
        // test the clear() alone would be taken as a new choice.
        if (m_updatingPicker)
            return;
        const QUuid id = m_sitePicker->itemData(index).toUuid();
        std::optional<Site> site;
        for (const Site &candidate : m_sites.servedSites()) {
            // The first entry, "Select site", carries a null id. It matches nothing, so site stays
            // empty and the selection is cleared.
            if (!id.isNull() && candidate.id == id)
                site = candidate;
        }
        setSelectedSite(site);
    });
    auto *controls = new QWidget;
    row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    m_executing = new QWidget;
    m_executing->setObjectName(u"executingStatus"_s);
    auto *executingRow = new QHBoxLayout(m_executing);
    executingRow->setContentsMargins(0, 0, 0, 0);
    executingRow->setSpacing(6);
    executingRow->addWidget(new Spinner(14));
    executingRow->addWidget(label(u"Executing..."_s, AppFont::regular11(), true));
    row->addWidget(m_executing);

    m_timeBadge = label(QString(), AppFont::monoRegular10(), true);
    m_timeBadge->setObjectName(u"timeBadge"_s);
    // The style sheet holds fixed colour values, so they are worked out again from the surrounding
    // palette inside the callback.
    SystemColors::followPalette(m_timeBadge, [badge = m_timeBadge] {
        const QColor secondary = SystemColors::secondary(SystemColors::surroundingPalette(badge));
        badge->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 4px;"
                             " padding: 2px 6px; }"_s.arg(
                                 SystemColors::withOpacity(secondary, 0.12).name(QColor::HexArgb),
                                 secondary.name(QColor::HexArgb)));
    });
    row->addWidget(m_timeBadge);

    QPushButton *save = SmallButtons::bordered(u"Save Snippet"_s, u"bookmark.badge.plus"_s);
    save->setObjectName(u"saveSnippetButton"_s);
    connect(save, &QPushButton::clicked, this, &TinkerConsoleView::showSaveSheet);
    row->addWidget(save);

    m_run = SmallButtons::prominent(u"Run (Ctrl+R)"_s, purple, u"play.fill"_s);
    m_run->setObjectName(u"runButton"_s);
    connect(m_run, &QPushButton::clicked, this, &TinkerConsoleView::runCode);
    row->addWidget(m_run);
    flow->addWidget(controls, Qt::AlignRight);
    return bar;
}

QWidget *TinkerConsoleView::buildSidebar()
{
    // The width is measured once, from the snippets present at construction; a longer title saved
    // later is cut by the delegate.
    auto *sidebar = new SidebarColumn(sidebarWidth(m_manager.snippets()));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QString prompt = u"Search snippets..."_s;
    m_search = new SearchField(prompt, searchWidth(prompt));
    m_search->setObjectName(u"snippetSearch"_s);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 0);
    searchRow->addWidget(m_search);
    searchRow->addStretch(1);
    column->addLayout(searchRow);

    // The chips wrap into as many lines as the sidebar's width needs.
    auto *chips = new QWidget;
    auto *chipRow = new FlowLayout(chips, 4, 4);
    chipRow->setContentsMargins(8, 6, 8, 6);
    const QColor purple = SystemColors::color(SystemColor::purple, palette());
    // The chips are appended in the order of allCases(), and setCategoryFilter() pairs chip and
    // category by position.
    for (SnippetCategory category : SnippetCategories::allCases()) {
        const QString title = SnippetCategories::rawValue(category);
        // The chip for all starts selected, in step with the model's initial category.
        auto *chip = new FilterPill(title, std::nullopt, category == SnippetCategory::all, purple);
        chip->setObjectName(u"chip"_s + title);
        connect(chip, &FilterPill::clicked, this,
                [this, category] { setCategoryFilter(category); });
        chipRow->addWidget(chip);
        m_chips.append(chip);
    }
    chips->setObjectName(u"snippetChips"_s);
    column->addWidget(chips);
    column->addWidget(divider(Qt::Horizontal));

    m_snippetModel = new SnippetListModel(m_manager, this);
    m_snippetList = new QListView;
    m_snippetList->setAccessibleName(u"Snippets"_s);
    m_snippetList->setObjectName(u"snippetList"_s);
    m_snippetList->setModel(m_snippetModel);
    // A view does not take ownership of its delegate, so the list is passed as the parent to have
    // it deleted along with it.
    m_snippetList->setItemDelegate(new SnippetRowDelegate(m_snippetList));
    m_snippetList->setFrameShape(QFrame::NoFrame);
    m_snippetList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_snippetList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_snippetList, 1);

    connect(m_search, &SearchField::textChanged, m_snippetModel, &SnippetListModel::setSearchText);
    connect(m_snippetList, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Loading goes by id, so the lookup does not depend on how the filtered rows map to the
        // library.
        loadSnippet(index.data(SnippetListModel::IdRole).toUuid());
    });
    connect(m_snippetList, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_snippetList->indexAt(at);
        if (!index.isValid())
            return;
        // The id is read before the menu opens. exec() runs an event loop of its own, in which the
        // model may be reset and the index become stale.
        const QUuid id = index.data(SnippetListModel::IdRole).toUuid();
        QMenu menu(this);
        QAction *remove = menu.addAction(
            Icons::icon(u"trash"_s, SystemColors::color(SystemColor::red, palette())),
            u"Delete Snippet"_s);
        // Dismissing the menu returns null, which never equals the action, so nothing is deleted.
        if (menu.exec(m_snippetList->viewport()->mapToGlobal(at)) == remove)
            deleteSnippet(id);
    });
    return sidebar;
}

QWidget *TinkerConsoleView::buildEditorColumn()
{
    auto *editorColumn = new QWidget;
    auto *column = new QVBoxLayout(editorColumn);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(0);

    auto *input = new QWidget;
    auto *inputColumn = new QVBoxLayout(input);
    inputColumn->setContentsMargins(0, 0, 0, 8);
    inputColumn->setSpacing(6);
    auto *inputHeader = new FlowLayout(nullptr, 12, 2);
    inputHeader->addWidget(label(u"PHP / Eloquent Code Input:"_s, AppFont::semibold11(), true));
    inputHeader->addWidget(
        label(u"Supports Eloquent, DB Facade, & Native PHP"_s, AppFont::regular10(), true),
        Qt::AlignRight);
    inputColumn->addLayout(inputHeader);
    // The default code goes in before textChanged is connected, so it is not stored as a draft.
    m_editor = new QPlainTextEdit(defaultCode);
    m_editor->setObjectName(u"codeEditor"_s);
    m_editor->setAccessibleName(u"PHP Code"_s);
    m_editor->setFont(AppFont::monoRegular11());
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // What is typed outlives the console: Escape or the close button must not lose it.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        // Without a site there is no key to store the draft under, and text that has just come
        // from a draft need not be written back. A loaded snippet does pass here and becomes the
        // site's draft.
        if (m_selectedSite && !m_loadingDraft)
            m_manager.setDraft(m_selectedSite->id, m_editor->toPlainText());
    });
    inputColumn->addWidget(panel(m_editor, QPalette::Base, u"codePanel"_s), 1);
    // Tab indents the code, so the editor keeps it; Ctrl+Tab leaves it, as the hint says.
    const QString tabHint = u"Tab indents \u2022 Ctrl+Tab moves to the next control"_s;
    m_editor->setAccessibleDescription(tabHint);
    // The filter sees the editor's key presses before the editor does, which lets eventFilter()
    // take Ctrl+Tab out of them.
    m_editor->installEventFilter(this);
    QLabel *hint = label(tabHint, AppFont::regular10(), true);
    hint->setObjectName(u"tabHint"_s);
    inputColumn->addWidget(hint);
    column->addWidget(input, 1);
    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(buildResultsArea());
    return editorColumn;
}

QWidget *TinkerConsoleView::buildResultsArea()
{
    auto *area = new QWidget;
    // The results keep a fixed height, so extra window height goes to the code editor, which has
    // the stretch.
    area->setFixedHeight(250);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);

    auto *header = new FlowLayout(nullptr, 12, 4);
    header->addWidget(label(u"Execution Results:"_s, AppFont::semibold11(), true));
    auto *modeControls = new QWidget;
    auto *modeControlsRow = new QHBoxLayout(modeControls);
    modeControlsRow->setContentsMargins(0, 0, 0, 0);
    m_modePicker = new QWidget;
    m_modePicker->setObjectName(u"resultModePicker"_s);
    // The two segments share it equally; they grow with their titles under a larger font.
    m_modePicker->setMinimumWidth(220);
    auto *modeRow = new QHBoxLayout(m_modePicker);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the other, and a click
    // on the checked one does not clear it.
    auto *modes = new QButtonGroup(m_modePicker);
    const auto segment = [&](const QString &name, const QString &symbol) {
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setCheckable(true);
        AccessibleRoles::exposeAsTab(button);
        button->setAutoRaise(false);
        button->setFont(AppFont::regular10());
        button->setIconSize(QSize(11, 11));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(Icons::icon(symbol, palette().color(QPalette::ButtonText)));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        modes->addButton(button);
        modeRow->addWidget(button);
        return button;
    };
    m_rawMode = segment(u"rawMode"_s, u"doc.plaintext"_s);
    m_rawMode->setText(u"Raw Output"_s);
    m_tableMode = segment(u"tableMode"_s, u"tablecells"_s);
    // On the state, not on a click: an assistive tool's press or toggle sends no click.
    for (auto [button, mode] : {std::pair {m_rawMode, ResultViewMode::raw},
                                std::pair {m_tableMode, ResultViewMode::table}}) {
        connect(button, &QToolButton::toggled, this, [this, mode](bool on) {
            // The segment being switched off also reports a toggle, hence the test of on. The mode
            // test ends the loop: setResultViewMode() stores the mode before refreshResults()
            // calls setChecked(), so a toggle caused by that finds the mode already set.
            if (on && mode != m_resultViewMode)
                setResultViewMode(mode);
        });
    }
    modeControlsRow->addWidget(m_modePicker);

    auto *clear = new QPushButton(u"Clear Output"_s);
    clear->setObjectName(u"clearOutput"_s);
    clear->setFlat(true);
    clear->setFont(AppFont::regular10());
    clear->setCursor(Qt::PointingHandCursor);
    clear->setStyleSheet(u"QPushButton { border: none; padding: 0 2px; }"_s);
    // The accent as text follows the scheme, made readable on the window.
    SystemColors::setTextColor(
        clear, SystemColors::color(SystemColor::blue, SystemColors::surroundingPalette(clear)));
    Ui::sizeButton(clear);
    connect(clear, &QPushButton::clicked, this, &TinkerConsoleView::clearResults);
    modeControlsRow->addWidget(clear);
    header->addWidget(modeControls, Qt::AlignRight);
    column->addLayout(header);

    m_rawOutput = new QPlainTextEdit;
    m_rawOutput->setObjectName(u"rawOutput"_s);
    m_rawOutput->setAccessibleName(u"Output"_s);
    m_rawOutput->setReadOnly(true);
    m_rawOutput->setFont(AppFont::monoRegular11());
    m_rawOutput->setFrameShape(QFrame::NoFrame);
    m_rawOutput->document()->setDocumentMargin(10);
    // The model belongs to the console and is created first, because the grid takes it in its
    // constructor.
    m_resultModel = new TinkerResultModel(m_manager, this);
    m_grid = new TinkerResultGrid(m_resultModel);
    m_grid->setObjectName(u"resultGrid"_s);
    connect(m_grid, &TinkerResultGrid::sortRequested, this, &TinkerConsoleView::sortBy);
    m_resultStack = new QStackedWidget;
    // The first page added becomes the current one, so raw output is what shows until a table is
    // chosen.
    m_resultStack->addWidget(m_rawOutput);
    m_resultStack->addWidget(m_grid);
    column->addWidget(panel(m_resultStack, QPalette::Button, u"resultPanel"_s), 1);
    return area;
}

bool TinkerConsoleView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Tab usually arrives as Backtab, so both keys are accepted. Without Ctrl they fall
        // through to the editor, which handles them as usual.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            // Ctrl+Tab gives true and moves forward; Ctrl+Shift+Tab gives false and moves back,
            // whether it arrives as Backtab or as Tab with Shift.
            focusNextPrevChild(key->key() == Qt::Key_Tab
                               && !key->modifiers().testFlag(Qt::ShiftModifier));
            // Returning true consumes the key press, so the editor does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TinkerConsoleView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The default is chosen on showing and not in the constructor, so sites registered in between
    // count. It runs again on later shows, but leaves an existing selection alone.
    selectDefaultSite();
}

void TinkerConsoleView::selectDefaultSite()
{
    const QList<Site> sites = m_sites.servedSites();
    // With no site served the selection stays empty and Run stays disabled; the next show tries
    // again.
    if (m_selectedSite || sites.isEmpty())
        return;
    // Tinker boots a Laravel application: the first served one, else the first served site.
    for (const Site &site : sites) {
        if (detectSiteProjectType(site.path) == SiteProjectType::laravel) {
            setSelectedSite(site);
            return;
        }
    }
    setSelectedSite(sites.constFirst());
}

void TinkerConsoleView::setSelectedSite(const std::optional<Site> &site)
{
    if (m_selectedSite == site)
        return;
    // The site is stored before the text changes, so whatever reacts to the editor already sees
    // the new selection.
    m_selectedSite = site;
    // A site with a draft shows it; one without keeps the code in the editor.
    if (site) {
        if (const QString draft = m_manager.draft(site->id);
            !draft.isEmpty() && draft != codeInput()) {
            // The flag spans the setPlainText() call, whose textChanged arrives before it returns;
            // the draft is therefore not stored a second time.
            m_loadingDraft = true;
            setCodeInput(draft);
            m_loadingDraft = false;
        }
    }
    // This also checks the new site against the served ones: a site that is not among them is
    // dropped again there, and Run is then disabled.
    refreshSitePicker();
    refreshRunState();
}

// A site that left the registry (or is no longer served) is no longer offered, and no longer
// selected: a run against a folder that is gone or now another site's would surprise more than
// an empty choice.
void TinkerConsoleView::refreshSitePicker()
{
    const QList<Site> sites = m_sites.servedSites();
    if (m_selectedSite) {
        // The selected site is looked up afresh by id, which picks up changed details under the
        // same id. If the id is gone, current stays empty and so does the selection.
        std::optional<Site> current;
        for (const Site &site : sites) {
            if (site.id == m_selectedSite->id)
                current = site;
        }
        if (current != m_selectedSite) {
            m_selectedSite = current;
            // Run depends on a site being selected, so it has to follow when the selection is lost
            // here.
            refreshRunState();
        }
    }
    // The flag covers clear(), the first addItem() and setCurrentIndex(), each of which can move
    // the index and would otherwise call back into setSelectedSite().
    m_updatingPicker = true;
    m_sitePicker->clear();
    // This entry has to stay at row 0, the index used below when no site is selected.
    m_sitePicker->addItem(u"Select site"_s, QUuid());
    for (const Site &site : sites)
        m_sitePicker->addItem(site.domain(m_config.config()), site.id);
    const int index = m_selectedSite ? m_sitePicker->findData(m_selectedSite->id) : 0;
    // findData() returns -1 for an id it does not find; qMax turns that into row 0 instead of a
    // blank box.
    m_sitePicker->setCurrentIndex(qMax(0, index));
    m_updatingPicker = false;
}

void TinkerConsoleView::refreshRunState()
{
    const bool executing = m_manager.isExecuting();
    m_executing->setVisible(executing);
    const double ms = m_manager.executionTimeMs();
    // A time of 0 means there is nothing to report, and during a run the spinner takes the badge's
    // place, so an older time does not stand beside it.
    m_timeBadge->setVisible(!executing && ms > 0);
    // One decimal is shown: 12.34 becomes "12.3 ms".
    m_timeBadge->setText(QString::asprintf("%.1f ms", ms));
    // The Ctrl+R handler tests this same state, so the button's enabled flag also decides whether
    // the shortcut runs anything.
    m_run->setEnabled(m_selectedSite.has_value() && !executing);
}

void TinkerConsoleView::refreshOutput()
{
    const QString output = m_manager.output();
    // A failure is recognised by how the text begins, case included, so these prefixes have to
    // match the wording of the failure messages.
    const bool failed = output.startsWith(u"Error"_s) || output.startsWith(u"Execution Failed"_s);
    const QPalette &pal = palette();
    SystemColors::setTextColor(m_rawOutput,
                               failed ? SystemColors::color(SystemColor::red, pal)
                                      : pal.color(QPalette::Text));
    // The colour is chosen from the manager's text and not from what is displayed, so the
    // placeholder appears in the normal text colour.
    m_rawOutput->setPlainText(output.isEmpty() ? placeholderOutput : output);
}

void TinkerConsoleView::refreshResults()
{
    const bool hasTable = m_manager.hasTableData();
    m_modePicker->setVisible(hasTable);
    m_tableMode->setText(u"Table Grid ("_s + QString::number(m_manager.parsedRows().size()) + u')');
    // The checks follow the stored mode even while the picker is hidden. A table choice is thus
    // kept through a result without a table and applies again with the next one.
    m_rawMode->setChecked(m_resultViewMode == ResultViewMode::raw);
    m_tableMode->setChecked(m_resultViewMode == ResultViewMode::table);
    // The page depends on the mode and on there being a table, so table mode without rows to show
    // falls back to raw output. The cast gives both branches a common pointer type.
    m_resultStack->setCurrentWidget(showsGrid() ? static_cast<QWidget *>(m_grid) : m_rawOutput);
    m_resultModel->setSortState(m_sortColumn, m_sortAscending);
}

bool TinkerConsoleView::showsGrid() const
{
    return m_resultViewMode == ResultViewMode::table && m_manager.hasTableData();
}

QString TinkerConsoleView::codeInput() const
{
    return m_editor->toPlainText();
}

void TinkerConsoleView::setCodeInput(const QString &code)
{
    m_editor->setPlainText(code);
}

void TinkerConsoleView::setResultViewMode(ResultViewMode mode)
{
    // The mode is stored first, because refreshResults() reads it and the segments' toggle
    // handlers compare against it.
    m_resultViewMode = mode;
    refreshResults();
}

QList<SnippetItem> TinkerConsoleView::filteredSnippets() const
{
    return m_snippetModel->snippets();
}

SnippetCategory TinkerConsoleView::categoryFilter() const
{
    return m_snippetModel->categoryFilter();
}

void TinkerConsoleView::setCategoryFilter(SnippetCategory category)
{
    m_snippetModel->setCategoryFilter(category);
    const QList<SnippetCategory> categories = SnippetCategories::allCases();
    // Chip i stands for category i, as they were appended in buildSidebar(); reading a list in
    // another order here would highlight the wrong chip.
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips.at(i)->setSelected(categories.at(i) == category);
}

void TinkerConsoleView::runCode()
{
    if (!m_selectedSite)
        return;
    // A new run brings rows in their own order, so the old sort column and its arrow must not stay
    // behind.
    m_sortColumn.reset();
    m_sortAscending = true;
    m_resultModel->setSortState(m_sortColumn, m_sortAscending);
    // The returned task is not awaited: the coroutine runs on by itself while this method returns.
    // It gets copies of the code and the site, so later edits or another selection do not affect
    // this run.
    runTask(this, &m_manager, codeInput(), *m_selectedSite);
}

void TinkerConsoleView::sortBy(const QString &column)
{
    // An unset column equals no name, so a first click sorts ascending. Clicking "id", "id",
    // "name" gives id ascending, id descending, then name ascending.
    if (m_sortColumn == column) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
        m_sortAscending = true;
    }
    // A column that the current table does not have leaves the rows untouched; only the sort state
    // is recorded.
    if (m_manager.parsedColumns().contains(column)) {
        // Sorting works on a local list that is handed back through the setter, so the manager's
        // rows are replaced in one step.
        QList<TableRowItem> rows = m_manager.parsedRows();
        TinkerManager::sortRows(rows, column, m_sortAscending);
        m_manager.setParsedRows(std::move(rows));
    }
    m_resultModel->setSortState(m_sortColumn, m_sortAscending);
}

void TinkerConsoleView::clearResults()
{
    m_manager.clearOutput();
    // The mode goes back to raw after the output is cleared, so the next result opens as text
    // unless its run yields a table.
    m_resultViewMode = ResultViewMode::raw;
    // The direction needs no reset: with no column set, the next sortBy() starts ascending.
    m_sortColumn.reset();
    refreshResults();
}

void TinkerConsoleView::showSaveSheet()
{
    // The same sheet is shown each time, which is what keeps a title typed before a Cancel.
    m_sheet->present();
}

void TinkerConsoleView::loadSnippet(const QUuid &id)
{
    // The whole library is searched, not the filtered list, so an id is found even if the filter
    // hides its row. An unknown id leaves the editor as it is.
    for (const SnippetItem &item : m_manager.snippets()) {
        if (item.id == id) {
            setCodeInput(item.code);
            return;
        }
    }
}

void TinkerConsoleView::deleteSnippet(const QUuid &id)
{
    // The list is not touched here; its model refreshes itself on the manager's snippetsChanged
    // signal.
    m_manager.deleteSnippet(id);
}
