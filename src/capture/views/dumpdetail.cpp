// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/dumpdetail.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/dumprows.h"
#include "platform/desktop.h"
#include "ui/appfont.h"
#include "ui/capsulelabel.h"
#include "ui/copybutton.h"
#include "ui/dateformat.h"
#include "ui/elidedlabel.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// Shows one dump in full under a header row. The constructor builds the widgets once; setEntry
// then puts each new record into those same widgets, and refreshMenu rebuilds the source menu,
// both on setEntry and right before the menu opens. A menu choice opens nothing here: it leaves as
// a signal that carries no dump, so the receiver reads entry() to learn which one is meant. The
// source button paints its path shortened when the header is too narrow for it.
QString editorSymbol(SupportedIDE editor)
{
    switch (editor) {
    case SupportedIDE::phpstorm:
        return QStringLiteral("hammer.fill");
    case SupportedIDE::vscode:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case SupportedIDE::cursor:
        return QStringLiteral("cursorarrow.rays");
    case SupportedIDE::sublime:
        return QStringLiteral("text.alignleft");
    }
    // The switch has no default, so a compiler can warn when an editor is added; this covers a
    // value outside the enumerators.
    return {};
}

// The dump's source as a menu button that gives way to the rest of the header: a long path
// loses the middle of its folders, and the tooltip holds it whole.
class SourceButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // QPushButton gives its full size hint as its minimum, which would stop the header from
    // narrowing. The floor here is the icon plus twelve average characters, and no more than the
    // full width: with a 16 pixel icon and 6 pixel characters, a 300 pixel button may shrink to
    // 88, while a 60 pixel one stays at 60.
    QSize minimumSizeHint() const override
    {
        const QSize full = sizeHint();
        return {qMin(full.width(), iconSize().width() + fontMetrics().averageCharWidth() * 12),
                full.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The size hint counts the icon, the padding and the text, so what the button lacks is
        // taken from the text alone. With a hint of 300, a width of 220 and text 240 wide, 80 are
        // missing and the path gets 160. Only the option's text changes; shortening text() itself
        // would shrink the hint too.
        const int missing = sizeHint().width() - width();
        if (missing > 0)
            option.text = elidedPath(text(), fontMetrics(),
                                     qMax(0, fontMetrics().horizontalAdvance(text()) - missing));
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

} // namespace

// Only a reference to `desktop` is kept, so it must outlive this widget. The labels stay empty and
// m_entry unset until the first setEntry.
DumpDetail::DumpDetail(const Desktop &desktop, QWidget *parent)
    : QWidget(parent)
    , m_desktop(desktop)
{
    setObjectName(QStringLiteral("dumpDetail"));
    const QPalette pal = palette();
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    m_badge = new CapsuleLabel(this);
    m_badge->setObjectName(QStringLiteral("categoryBadge"));
    m_badge->setFont(AppFont::semibold11());
    m_badge->setContentsMargins(6, 2, 6, 2);
    m_badge->setRadius(4);
    header->addWidget(m_badge);
    m_site = textLabel(QString(), AppFont::regular11(), SystemColors::secondary(pal), this);
    m_site->setObjectName(QStringLiteral("siteLabel"));
    m_site->setToolTip(QStringLiteral("Site"));
    header->addWidget(m_site);

    m_source = new SourceButton(this);
    m_source->setObjectName(QStringLiteral("sourceMenuButton"));
    m_source->setFlat(true);
    m_source->setAutoDefault(false);
    m_source->setFont(AppFont::semibold11());
    // A push button's usual horizontal policy, Minimum, treats the size hint as the floor;
    // Preferred lets the layout go down to minimumSizeHint.
    m_source->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    SystemColors::followPalette(m_source, [source = m_source] {
        const QColor blue
            = SystemColors::color(SystemColor::blue, SystemColors::surroundingPalette(source));
        source->setIcon(Icons::icon(QStringLiteral("arrow.up.forward.app.fill"), blue));
        SystemColors::setTextColor(source, blue);
        // Read after setTextColor, so that whatever it changed is kept and just the ButtonText
        // role is replaced.
        QPalette sourcePalette = source->palette();
        sourcePalette.setColor(QPalette::ButtonText, blue);
        source->setPalette(sourcePalette);
    });
    m_menu = new QMenu(m_source);
    m_menu->setObjectName(QStringLiteral("sourceMenu"));
    m_source->setMenu(m_menu);
    header->addWidget(m_source);
    header->addStretch(1);
    m_time = textLabel(QString(), AppFont::regular11(), SystemColors::secondary(pal), this);
    m_time->setObjectName(QStringLiteral("timeLabel"));
    header->addWidget(m_time);
    m_copy = new CopyButton(QString(), std::nullopt, this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    header->addWidget(m_copy);

    m_content = new QPlainTextEdit(this);
    m_content->setObjectName(QStringLiteral("contentText"));
    m_content->setAccessibleName(QStringLiteral("Dump"));
    m_content->setReadOnly(true);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setFont(AppFont::monoRegular11());
    // This must follow setReadOnly, which sets the interaction flags itself and would drop
    // selection by keyboard.
    m_content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_content->document()->setDocumentMargin(12);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_content, 1);

    // Installed editors may come and go while the window is open.
    connect(m_menu, &QMenu::aboutToShow, this, &DumpDetail::refreshMenu);
}

// Joins the two without a check: "/app/User.php" and 42 give "/app/User.php:42", but an empty file
// gives a bare ":42". That is why setEntry blanks the tooltip when there is no file.
QString DumpDetail::sourceText(const DumpEntry &entry)
{
    return entry.file + u':' + QString::number(entry.line);
}

void DumpDetail::setEntry(const DumpEntry &entry)
{
    // Compared before m_entry is overwritten on the next line; afterwards the ids would always
    // match.
    const bool same = m_entry && m_entry->id() == entry.id();
    m_entry = entry;
    const QColor color = DumpStyle::categoryColor(entry.category, palette());
    m_badge->setText(DumpCategories::rawValue(entry.category));
    m_badge->setFill(SystemColors::withOpacity(color, 0.15));
    SystemColors::setTextColor(m_badge, color);
    const std::optional<QString> site = DumpStyle::site(entry);
    m_site->setText(site.value_or(QString()));
    m_site->setVisible(site.has_value());
    m_source->setText(sourceText(entry));
    m_source->setToolTip(entry.file.isEmpty() ? QString() : sourceText(entry));
    // A dump that names no file has no source to open: no link that leads nowhere.
    m_source->setVisible(DumpStyle::sourceFile(entry).has_value());
    m_time->setText(DateFormat::timeWithSeconds(entry.timestamp));
    m_copy->setContent(entry.content);
    // DumpsView calls this again for the dump already shown whenever its list is refreshed.
    // Setting the text anew would throw away the reader's scroll position and selection, so it is
    // left alone while the id stays the same.
    if (!same)
        m_content->setPlainText(entry.content);
    // Fills the menu now, so that sourceMenu() has its items even before it is first opened.
    refreshMenu();
}

// Clearing deletes the actions the menu owns, and their connections go with them, so repeated
// rebuilds do not stack up signals.
void DumpDetail::refreshMenu()
{
    m_menu->clear();
    const QColor iconColor = palette().color(QPalette::WindowText);
    for (SupportedIDE editor : SupportedIDEs::allCases()) {
        QString title = QStringLiteral("Open in ") + SupportedIDEs::displayName(editor);
        // The item stays enabled; DumpsView answers it by revealing the file instead.
        if (!SupportedIDEs::isInstalled(editor, m_desktop))
            title += QStringLiteral(" (Not Installed)");
        QAction *action = m_menu->addAction(Icons::icon(editorSymbol(editor), iconColor), title);
        connect(action, &QAction::triggered, this,
                [this, editor] { Q_EMIT openInEditorRequested(editor); });
    }
    m_menu->addSeparator();
    QAction *reveal = m_menu->addAction(Icons::icon(QStringLiteral("folder"), iconColor),
                                        QStringLiteral("Reveal File in File Manager"));
    connect(reveal, &QAction::triggered, this, &DumpDetail::revealRequested);
}
