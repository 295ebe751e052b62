// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/views/sitesnapshotsview.h"

#include "platform/desktop.h"
#include "sitecare/sitesnapshotmanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds a site's restore-point panel and keeps it in step with a manager object that does the
// real work. The constructor lays out the fixed parts once; rebuild reads the manager's state,
// recreates the rows, and runs again whenever one of the connected manager signals fires. Row
// buttons lead to the reveal methods, which go straight to the desktop, or to the confirm methods,
// which reach the manager only after m_confirm returns true. The view learns the outcome through
// the signals, not from those calls. Manager and desktop are held by reference and must outlive
// the view.
QLabel *label(const QString &text, const QFont &font, bool secondary = false)
{
    auto *l = new QLabel(text);
    l->setFont(font);
    // File names and manager messages end up here. Left to itself, QLabel would guess the format
    // and render a name that looks like HTML as markup.
    l->setTextFormat(Qt::PlainText);
    if (secondary)
        SystemColors::setTextColor(l, SystemColors::secondary(l->palette()));
    return l;
}

// Both kinds of row use the object names "reveal" and "delete", so a lookup by name must start
// from one row, not from the whole view.
QToolButton *iconButton(const QString &symbol, const QColor &color, const QString &tip,
                        const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(Icons::icon(symbol, color));
    button->setToolTip(tip);
    return button;
}

QWidget *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QString folderName(const QString &path)
{
    // Trailing slashes go first because fileName returns what follows the last slash:
    // "/srv/site-copy/" would give an empty name, and without the slash gives "site-copy".
    return QFileInfo(QString(path).remove(QRegularExpression(QStringLiteral("/+$")))).fileName();
}

} // namespace

// The signals are connected and rebuild is called only after the widgets are made: rebuild uses
// m_create, m_progress, m_status, m_error and m_listsLayout without null checks.
SiteSnapshotsView::SiteSnapshotsView(SiteSnapshotManager &manager, Desktop &desktop,
                                     const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_desktop(desktop)
    , m_site(site)
{
    setObjectName(QStringLiteral("siteSnapshots"));
    // exec blocks in a nested event loop until the user answers. Only the destructive button
    // counts as a yes; Cancel, Escape and closing the box give false, as Cancel doubles as the
    // escape button.
    m_confirm = [this](const QString &title, const QString &message, const QString &confirm) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
        QPushButton *destructive
            = box.addButton(Ui::literalText(confirm), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == destructive;
    };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Ui::TitledGroup group = Ui::titledGroup(QStringLiteral("clock.arrow.circlepath"),
                                                  QStringLiteral("Site Restore Points"));
    outer->addWidget(group.widget);
    QVBoxLayout *layout = group.content;
    layout->setSpacing(10);

    // The explanation wraps beside the button while both fit; the button goes under it where the
    // card is narrow.
    auto *texts = new QWidget;
    auto *textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    auto *first = new WrappingLabel(QStringLiteral("Back up the files in this site folder before "
                                                   "changing code or dependencies."));
    first->setFont(AppFont::regular10());
    textColumn->addWidget(first);
    auto *second = new WrappingLabel(
        QStringLiteral("Configured in-project SQLite databases include committed WAL data. MySQL "
                       "and PostgreSQL data are not included. Pause writes for a matching "
                       "files-and-data checkpoint."));
    second->setFont(AppFont::regular10());
    SystemColors::setSecondaryText(second);
    textColumn->addWidget(second);
    const Ui::CardRow header = Ui::cardRow(texts);
    m_create = new QPushButton(
        Icons::icon(QStringLiteral("camera.fill"), palette().color(QPalette::ButtonText)),
        QStringLiteral("Create Snapshot"));
    m_create->setObjectName(QStringLiteral("createSnapshot"));
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, &SiteSnapshotsView::createSnapshot);
    header.controls->addWidget(m_create, 0, Qt::AlignTop);
    layout->addWidget(header.widget);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setFont(AppFont::regular10());
    m_progress->setTextVisible(true);
    layout->addWidget(m_progress);
    m_status = label(QString(), AppFont::regular10(), true);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);

    // Rows live in a widget of their own, so rebuild can empty m_listsLayout completely without
    // touching the header, progress, status and error widgets around it.
    m_lists = new QWidget;
    m_listsLayout = new QVBoxLayout(m_lists);
    m_listsLayout->setContentsMargins(0, 0, 0, 0);
    m_listsLayout->setSpacing(0);
    layout->addWidget(m_lists);

    m_error = label(QString(), AppFont::regular10());
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    SystemColors::setTextColor(m_error, SystemColors::color(SystemColor::red, palette()));
    layout->addWidget(m_error);

    // The braced list needs one pointer type, so the listed signals must share a signature; one
    // with other parameters needs its own connect. Each signal causes a full rebuild, so one
    // operation can redraw the rows several times.
    for (const auto signal :
         {&SiteSnapshotManager::snapshotsChanged, &SiteSnapshotManager::safetyCopiesChanged,
          &SiteSnapshotManager::isWorkingChanged, &SiteSnapshotManager::statusMessageChanged,
          &SiteSnapshotManager::lastErrorChanged})
        connect(&m_manager, signal, this, &SiteSnapshotsView::rebuild);
    rebuild();
}

void SiteSnapshotsView::setConfirm(Confirm confirm)
{
    // Must not be an empty function: the confirm methods call it unchecked, and std::function then
    // throws bad_function_call.
    m_confirm = std::move(confirm);
}

// The locale's short time format decides between 12 and 24 hours, and seconds are cut from the
// pattern: "h:mm:ss AP" becomes "h:mm AP", "HH.mm.ss" becomes "HH.mm". The date order is fixed;
// only the month name follows the locale.
QString SiteSnapshotsView::timeText(const QDateTime &when)
{
    const QLocale locale;
    const QDateTime local = when.toLocalTime();
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ")
        + locale.toString(local.time(), time);
}

// One decimal and powers of 1000: in an English locale 1500000 bytes read "1.5 MB", where powers
// of 1024 would give 1.4.
QString SiteSnapshotsView::sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Asks the manager for safety copies at every show, not at construction. Nothing is redrawn here;
// new rows appear when the manager emits safetyCopiesChanged.
void SiteSnapshotsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_manager.showSafetyCopiesOf(m_site);
}

void SiteSnapshotsView::createSnapshot()
{
    m_manager.createSnapshot(m_site);
}

void SiteSnapshotsView::revealSnapshot(const SiteSnapshot &snapshot)
{
    m_desktop.revealInFileManager(snapshot.archivePath);
}

void SiteSnapshotsView::revealSafetyCopy(const SiteRestoreSafetyCopy &copy)
{
    m_desktop.revealInFileManager(copy.folderPath);
}

// Once m_confirm returns true the request goes to the manager with no further check here, so the
// text has to stay in line with what restoreSnapshot does to files, workers and databases.
void SiteSnapshotsView::confirmRestore(const SiteSnapshot &snapshot)
{
    if (m_confirm(QStringLiteral("Restore Snapshot?"),
                  QStringLiteral("The current ") + m_site.name
                      + QStringLiteral(
                          " folder will be moved to a hidden safety copy before this snapshot is "
                          "restored. This replaces site files, including any .env or SQLite files "
                          "in the archive. Stop web requests and all external database writers "
                          "before restoring. Calvora project workers will be stopped. External "
                          "databases are not restored."),
                  QStringLiteral("Restore")))
        m_manager.restoreSnapshot(snapshot, m_site);
}

void SiteSnapshotsView::confirmDelete(const SiteSnapshot &snapshot)
{
    if (m_confirm(QStringLiteral("Delete Snapshot?"),
                  QStringLiteral("This compressed backup will be permanently removed."),
                  QStringLiteral("Delete")))
        m_manager.deleteSnapshot(snapshot);
}

void SiteSnapshotsView::confirmRecovery(const SiteRestoreSafetyCopy &copy)
{
    if (m_confirm(QStringLiteral("Recover Safety Copy?"),
                  QStringLiteral(
                      "The current site will become a new safety copy before this pre-restore "
                      "version is recovered. This replaces site files, including .env and SQLite "
                      "files. Stop web requests and all external database writers before "
                      "restoring. Calvora project workers will be stopped. External databases "
                      "are not restored."),
                  QStringLiteral("Recover")))
        m_manager.recoverSafetyCopy(copy, m_site);
}

void SiteSnapshotsView::confirmSafetyCopyDelete(const SiteRestoreSafetyCopy &copy)
{
    if (m_confirm(QStringLiteral("Delete Safety Copy?"),
                  QStringLiteral("This permanently deletes ") + folderName(copy.folderPath) + u'.',
                  QStringLiteral("Delete")))
        m_manager.deleteSafetyCopy(copy, m_site);
}

// The row is made without a parent; the caller must add it to a layout installed on a widget,
// which then takes ownership.
QWidget *SiteSnapshotsView::snapshotRow(const SiteSnapshot &snapshot)
{
    const QPalette pal = palette();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("snapshot"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("doc.zipper"),
                                  SystemColors::color(SystemColor::blue, pal), 16));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *kind = label(snapshot.sqliteRelativePath ? QStringLiteral("Files + SQLite")
                                                     : QStringLiteral("Files only"),
                         AppFont::regular10(), true);
    kind->setObjectName(QStringLiteral("kind"));
    texts->addWidget(kind);
    texts->addWidget(label(timeText(snapshot.createdAt), AppFont::semibold11()));
    QLabel *detail = label(sizeText(snapshot.sizeBytes) + QStringLiteral(" \u2022 ")
                               + QFileInfo(snapshot.archivePath).fileName(),
                           AppFont::monoRegular10(), true);
    detail->setObjectName(QStringLiteral("detail"));
    // The archive's name goes onto a line of its own where the card is narrow.
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);

    QToolButton *reveal
        = iconButton(QStringLiteral("folder"), pal.color(QPalette::ButtonText),
                     QStringLiteral("Reveal snapshot in File Manager"), QStringLiteral("reveal"));
    // The lambda copies the snapshot because the row outlives the list it was built from: that
    // list is a local of rebuild, and a captured reference would dangle by the time of a click.
    connect(reveal, &QToolButton::clicked, this, [this, snapshot]() { revealSnapshot(snapshot); });
    QToolButton *restore
        = iconButton(QStringLiteral("arrow.counterclockwise"), pal.color(QPalette::ButtonText),
                     QStringLiteral("Restore this snapshot"), QStringLiteral("restore"));
    connect(restore, &QToolButton::clicked, this, [this, snapshot]() { confirmRestore(snapshot); });
    QToolButton *remove
        = iconButton(QStringLiteral("trash"), SystemColors::color(SystemColor::red, pal),
                     QStringLiteral("Delete this snapshot"), QStringLiteral("delete"));
    connect(remove, &QToolButton::clicked, this, [this, snapshot]() { confirmDelete(snapshot); });
    for (QToolButton *button : {reveal, restore, remove})
        layout->addWidget(button);
    return row;
}

// Same ownership rule as snapshotRow. A safety copy is a folder, so its name goes through
// folderName and no size is shown.
QWidget *SiteSnapshotsView::safetyCopyRow(const SiteRestoreSafetyCopy &copy)
{
    const QPalette pal = palette();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("safetyCopy"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("shield.lefthalf.filled"),
                                  SystemColors::color(SystemColor::orange, pal), 16));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(timeText(copy.createdAt), AppFont::semibold10()));
    texts->addWidget(label(folderName(copy.folderPath), AppFont::monoRegular10(), true));
    layout->addLayout(texts, 1);

    QToolButton *reveal
        = iconButton(QStringLiteral("folder"), pal.color(QPalette::ButtonText),
                     QStringLiteral("Reveal safety copy"), QStringLiteral("reveal"));
    connect(reveal, &QToolButton::clicked, this, [this, copy]() { revealSafetyCopy(copy); });
    QToolButton *recover
        = iconButton(QStringLiteral("arrow.uturn.backward.circle"), pal.color(QPalette::ButtonText),
                     QStringLiteral("Recover this safety copy"), QStringLiteral("recover"));
    connect(recover, &QToolButton::clicked, this, [this, copy]() { confirmRecovery(copy); });
    QToolButton *remove
        = iconButton(QStringLiteral("trash"), SystemColors::color(SystemColor::red, pal),
                     QStringLiteral("Delete safety copy"), QStringLiteral("delete"));
    connect(remove, &QToolButton::clicked, this, [this, copy]() { confirmSafetyCopyDelete(copy); });
    for (QToolButton *button : {reveal, recover, remove})
        layout->addWidget(button);
    return row;
}

// Derives everything shown from the manager, so it may run at any time after construction and
// whatever the order of the signals. Fixed widgets are updated in place, while rows are thrown
// away and made anew.
void SiteSnapshotsView::rebuild()
{
    // Not tied to a site: work on another site also disables the create button and shows the bar
    // here.
    const bool working = m_manager.isWorking();
    m_create->setEnabled(!working);
    m_progress->setVisible(working);
    m_progress->setFormat(m_manager.statusMessage());
    // The manager may be reporting on another site, so its message and error are matched by name.
    // If it last worked on "blog" and this view shows "shop", both lines are cleared and hidden.
    const bool aboutThisSite = m_manager.statusSiteName() == m_site.name;
    m_status->setText(aboutThisSite ? m_manager.statusMessage() : QString());
    // Reads back the text set just above, so this has to come second. The line stays hidden during
    // work and appears afterwards if there is something to say.
    m_status->setVisible(!working && !m_status->text().isEmpty());
    m_error->setText(aboutThisSite ? m_manager.lastErrorText() : QString());
    m_error->setVisible(aboutThisSite && m_manager.lastError().has_value());

    // takeAt gives up the layout item but leaves its widget a child of m_lists, so both are
    // deleted; dropping only the item would leave old rows on screen. Add only widgets to this
    // layout: a nested layout has a null widget() and its contents would survive the loop.
    while (QLayoutItem *item = m_listsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SiteSnapshot> snapshots = m_manager.snapshotsForSite(m_site);
    if (snapshots.isEmpty()) {
        QLabel *none = label(QStringLiteral("No snapshots yet"), AppFont::regular11(), true);
        none->setObjectName(QStringLiteral("noSnapshots"));
        none->setContentsMargins(0, 5, 0, 5);
        m_listsLayout->addWidget(none);
    }
    for (const SiteSnapshot &snapshot : snapshots) {
        m_listsLayout->addWidget(snapshotRow(snapshot));
        m_listsLayout->addWidget(divider());
    }
    const QList<SiteRestoreSafetyCopy> copies = m_manager.safetyCopiesForSite(m_site);
    if (copies.isEmpty())
        return;
    m_listsLayout->addWidget(divider());
    QLabel *heading
        = label(QStringLiteral("Recoverable pre-restore copies"), AppFont::semibold10());
    heading->setObjectName(QStringLiteral("safetyHeading"));
    m_listsLayout->addWidget(heading);
    for (const SiteRestoreSafetyCopy &copy : copies)
        m_listsLayout->addWidget(safetyCopyRow(copy));
}
