// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/captureviewparts.h"

#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace CaptureViewParts {

// Provides the small widgets, row painting helpers and the list-beside-detail layout that a
// capture view is put together from. The free functions make widgets owned by the parent passed
// in, and a button's tint lives in its dynamic properties, from which its colours are worked out
// anew. CaptureSplit holds two stacks, list or empty state and detail or placeholder; showList()
// and showDetail() pick the pages, and arrangeColumns() shares out the width. CaptureRowList turns
// clicks and arrow keys into rowClicked(), while CaptureRowDelegate leaves the painting of a row
// to a callback.
QFrame *horizontalDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

QFrame *verticalDivider(QWidget *parent, int height)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedWidth(1);
    // With a height of zero or less only the width is fixed, and the line stretches with its
    // layout.
    if (height > 0)
        line->setFixedHeight(height);
    return line;
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
    return label;
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    // Left to itself QLabel guesses the format, and a text that looks like HTML would be rendered
    // instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    if (color.isValid())
        SystemColors::setTextColor(label, color);
    return label;
}

QWidget *group(const QList<QWidget *> &widgets, int spacing, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // A null entry widens the gap at its place: with a spacing of 8, the widgets on either side of
    // it stand 16 apart.
    for (QWidget *widget : widgets) {
        if (widget)
            row->addWidget(widget);
        else
            row->addSpacing(spacing);
    }
    return box;
}

QPushButton *smallButton(const QString &title, const QString &objectName, const QString &symbol,
                         const QColor &tint, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    Ui::sizeButton(button, Ui::ButtonSize::small);
    setButtonTint(button, symbol, tint);
    return button;
}

namespace {

// Kept on the button itself, so that the palette callback needs only the button and finds the
// latest tint and symbol there.
constexpr char tintProperty[] = "calvoraButtonTint";
constexpr char tintSymbolProperty[] = "calvoraButtonTintSymbol";
constexpr char tintFollowedProperty[] = "calvoraButtonTintFollowed";

// The tint of the scheme in use as text on the button's face: Fusion draws a raised face lighter
// than the button colour, and a default button's face tinted, so the text stands out from both.
void applyButtonTint(QPushButton *button)
{
    const QColor tint = button->property(tintProperty).value<QColor>();
    // The callback stays registered after a tint is taken away; it then finds an invalid colour
    // here and leaves the button alone.
    if (!tint.isValid())
        return;
    const QPalette around = SystemColors::surroundingPalette(button);
    const QColor face = around.color(QPalette::Button);
    QColor color = SystemColors::inScheme(tint, around);
    // lighter(145) multiplies the brightness by 1.45, so a grey face of 100 is tried at 100, 145
    // and 175, then the window colour. Each pass goes on from the colour the previous one gave.
    for (const QColor &behind :
         {face, face.lighter(145), face.lighter(175), around.color(QPalette::Window)})
        color = SystemColors::readableOn(color, behind);
    // Set before the check below, since the symbol may have changed while the text colour has not.
    const QString symbol = button->property(tintSymbolProperty).toString();
    if (!symbol.isEmpty())
        button->setIcon(Icons::icon(symbol, color));
    // setPalette() sends the button a palette change event; stopping once the colour is in place
    // keeps that event from causing another write.
    if (button->palette().color(QPalette::ButtonText) == color)
        return;
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    button->setPalette(pal);
}

} // namespace

void setButtonTint(QPushButton *button, const QString &symbol, const QColor &tint)
{
    // Both properties are written before anything is applied, because applyButtonTint() reads its
    // input from them alone.
    button->setProperty(tintProperty, tint);
    button->setProperty(tintSymbolProperty, symbol);
    if (!tint.isValid()) {
        // Untinted, the text and symbol take the button text colour of the scheme in use when
        // they are painted; a colour copied from the palette now would stay this scheme's.
        if (!symbol.isEmpty())
            button->setIcon(Icons::icon(symbol, QPalette::ButtonText));
        // An empty palette drops the text colour an earlier tint has set, and the button inherits
        // its colours again.
        button->setPalette(QPalette());
        return;
    }
    // One registration per button is enough: a second would run the callback twice for each
    // change.
    if (button->property(tintFollowedProperty).toBool()) {
        applyButtonTint(button);
        return;
    }
    button->setProperty(tintFollowedProperty, true);
    SystemColors::followPalette(button, [button] { applyButtonTint(button); });
}

// An advance of 41.2 pixels gives 42.
int textWidth(const QString &text, const QFont &font)
{
    // Whole pixels up: eliding measures the text to the fraction, and a width rounded down
    // would shorten the very text it was taken from.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Must be measured in the font the method is painted in. A method wider than "OPTIONS" is elided
// by methodText(), so the column keeps its width whatever arrives.
int methodColumnWidth(const QFont &font)
{
    return textWidth(QStringLiteral("OPTIONS"), font);
}

QString methodText(const QString &method, const QFont &font)
{
    return QFontMetrics(font).elidedText(method, Qt::ElideRight, methodColumnWidth(font));
}

void paintRowBackground(QPainter &painter, const QRect &rect, const QColor &color)
{
    if (color.isValid() && color.alpha() > 0)
        painter.fillRect(rect, color);
}

void paintRowDivider(QPainter &painter, const QRect &rect, int leadingIndent,
                     const QPalette &palette)
{
    painter.save();
    painter.setPen(SystemColors::withOpacity(palette.color(QPalette::Mid), 0.6));
    // QRect::bottom() is the row's own last pixel line: a row at 0 that is 40 high gets its
    // divider at 39, inside the area it may paint.
    painter.drawLine(rect.left() + leadingIndent, rect.bottom(), rect.right(), rect.bottom());
    painter.restore();
}

// The box comes back unopened and without a text, both left to the caller. It deletes itself once
// closed, and the button given through `proceed` (which may be null) goes with it.
QMessageBox *confirmation(QWidget *parent, const QString &objectName, QMessageBox::Icon icon,
                          const QString &proceedTitle, QMessageBox::ButtonRole proceedRole,
                          const QString &proceedName, QPushButton **proceed)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setIcon(icon);
    QPushButton *ahead = box->addButton(Ui::literalText(proceedTitle), proceedRole);
    ahead->setObjectName(proceedName);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Enter on a freshly opened box and Escape both cancel, so going ahead takes a deliberate
    // choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (proceed)
        *proceed = ahead;
    return box;
}

} // namespace CaptureViewParts

CaptureRowDelegate::CaptureRowDelegate(int rowHeight, Paint paint, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_height(rowHeight)
    , m_paint(std::move(paint))
{ }

void CaptureRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    painter->save();
    // The base class paints nothing here, so background, text and hover are all up to the
    // callback, which must not be empty. Saving the painter around it keeps a pen or clip from
    // leaking into the next row.
    m_paint(*painter, option, index);
    painter->restore();
}

QSize CaptureRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The list lays its rows across the viewport, so no width is asked for. One height for every
    // index is what the list's uniform item sizes rely on.
    return QSize(0, m_height);
}

namespace {

// A detail taller than the window scrolls. QScrollArea's least width leaves out its page's, so
// the page would be squeezed below its own least width once the scroll bar takes its share.
class DetailScroll final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override
    {
        // Only the width is raised, as the height can scroll. A page at least 400 wide with a bar
        // of 14 and no frame asks for at least 414, which fitList() sees through the stack's own
        // hint.
        QSize least = QScrollArea::minimumSizeHint();
        if (const QWidget *page = widget())
            least.setWidth(std::max(least.width(),
                                    page->minimumSizeHint().width()
                                        + verticalScrollBar()->sizeHint().width()
                                        + 2 * frameWidth()));
        return least;
    }
};

} // namespace

CaptureSplit::CaptureSplit(int listWidth, const Texts &texts, QWidget *parent)
    : QWidget(parent)
    , m_listWidth(listWidth)
{
    auto *row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_listStack = new QStackedWidget(this);
    m_listStack->setFixedWidth(listWidth);
    m_emptyList = new EmptyStateView(texts.emptyIcon, texts.emptyTitle, texts.emptySubtitle,
                                     std::nullopt, {}, m_listStack);
    m_emptyList->setObjectName(texts.emptyName);
    m_emptyList->setContentsMargins(0, 60, 0, 60);
    m_list = new CaptureRowList(m_listStack);
    m_list->setObjectName(texts.listName);
    // A stack shows the first page added to it, so the empty state is up until showList(true), and
    // likewise the placeholder below until a detail is shown.
    m_listStack->addWidget(m_emptyList);
    m_listStack->addWidget(m_list);
    row->addWidget(m_listStack);
    m_divider = CaptureViewParts::verticalDivider(this);
    row->addWidget(m_divider);
    m_detailStack = new QStackedWidget(this);
    m_placeholder = new EmptyStateView(texts.placeholderIcon, texts.placeholderTitle, std::nullopt,
                                       std::nullopt, {}, m_detailStack);
    m_placeholder->setObjectName(QStringLiteral("noSelectionPlaceholder"));
    m_detailStack->addWidget(m_placeholder);
    row->addWidget(m_detailStack, 1);
}

void CaptureSplit::setDetail(QWidget *detail, bool scrolls)
{
    if (scrolls) {
        auto *scroll = new DetailScroll(m_detailStack);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(detail);
        // The stack's page is the scroll area, not the detail inside it, and setCurrentWidget()
        // accepts only a page.
        m_detail = scroll;
    } else {
        detail->setParent(m_detailStack);
        m_detail = detail;
    }
    m_detailStack->addWidget(m_detail);
}

void CaptureSplit::showList(bool anyRows)
{
    m_listStack->setCurrentWidget(anyRows ? static_cast<QWidget *>(m_list) : m_emptyList);
}

void CaptureSplit::showDetail(bool chosen)
{
    // Without a detail set, a choice still shows the placeholder, and the columns are arranged as
    // for no choice.
    m_detailShown = chosen && m_detail;
    m_detailStack->setCurrentWidget(m_detailShown ? m_detail : m_placeholder);
    arrangeColumns();
}

void CaptureSplit::setListWidensWithoutDetail(bool widens)
{
    m_listWidens = widens;
    arrangeColumns();
}

void CaptureSplit::arrangeColumns()
{
    const bool wide = m_listWidens && !m_detailShown;
    if (wide) {
        // fitList() fixes the width by setting minimum and maximum alike, so both have to be set
        // anew before the list can grow.
        m_listStack->setMinimumWidth(m_listWidth);
        m_listStack->setMaximumWidth(QWIDGETSIZE_MAX);
        // The stack's own hint is that of its largest page, the detail; the placeholder keeps
        // the width its text asks for.
        m_detailStack->setMaximumWidth(
            qMax(m_placeholder->sizeHint().width(), m_detailStack->minimumSizeHint().width()));
    } else {
        fitList();
        m_detailStack->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_row->setStretchFactor(m_listStack, wide ? 1 : 0);
    m_row->setStretchFactor(m_detailStack, wide ? 0 : 1);
}

void CaptureSplit::fitList()
{
    // The detail's page fits beside the list's width; its scroll bar may not. Where the window
    // has no more room, the list yields that bar's width, and no more.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int spare = width() - m_divider->width() - m_detailStack->minimumSizeHint().width();
    // With a list width of 300, a bar of 14, a divider of 1 and a detail that needs 414, a split
    // 1000 wide gives the list 300, one of 705 gives 290, and one of 650 stops at 286.
    m_listStack->setFixedWidth(std::clamp(spare, m_listWidth - bar, m_listWidth));
}

void CaptureSplit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // While the list is widened its width is free, and fitList() would pin it again.
    if (!m_listWidens || m_detailShown)
        fitList();
}

CaptureRowList::CaptureRowList(QWidget *parent)
    : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The chosen row is no Qt selection: it is the current index while m_currentChosen is set. A
    // current row without that flag only has the keyboard ring.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The view measures one row and takes the others to be the same, so the delegate must not vary
    // its height.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::Window);
}

QRect CaptureRowList::rowRect(int row) const
{
    // In viewport coordinates, so the result moves as the list scrolls; null without a model.
    return model() ? visualRect(model()->index(row, 0)) : QRect();
}

void CaptureRowList::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        // The press has already moved the current index, and currentChanged() cleared the flag if
        // that was a new row. The release marks the row chosen only if the pointer is still on the
        // current one.
        m_currentChosen = index == currentIndex();
        Q_EMIT rowClicked(index.row());
    }
}

void CaptureRowList::keyPressEvent(QKeyEvent *event)
{
    // Up and down move the choice like a click on the neighbouring row. The row the ring is on,
    // not chosen yet (the first, once Tab has entered the list), is chosen first.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && model()
        && model()->rowCount() > 0) {
        const QModelIndex current = currentIndex();
        // With row 3 current and chosen, Down gives 4 and Up 2; current but not chosen, both give
        // 3. With no current row Down gives 0, and Up gives -2, which is bounded to 0.
        int row = current.isValid() ? current.row() : -1;
        if (!current.isValid() || m_currentChosen)
            row += event->key() == Qt::Key_Down ? 1 : -1;
        choose(qBound(0, row, model()->rowCount() - 1));
        // The base class would move the current index a second time.
        return;
    }
    QListView::keyPressEvent(event);
}

void CaptureRowList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    // A move that choose() did not make, such as focus entering the list, carries only the ring
    // along, so the new row does not count as chosen.
    if (!m_choosing)
        m_currentChosen = false;
}

void CaptureRowList::choose(int row)
{
    const QModelIndex target = model()->index(row, 0);
    // setCurrentIndex() calls currentChanged() before it returns, so the flag needs to be up for
    // this one call only.
    m_choosing = true;
    setCurrentIndex(target);
    m_choosing = false;
    // Set here because currentChanged() does not run when the target was current already, and
    // before the signal, so that its receivers find the row chosen.
    m_currentChosen = true;
    scrollTo(target);
    Q_EMIT rowClicked(row);
}
