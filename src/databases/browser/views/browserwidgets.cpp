// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/browserwidgets.h"

#include "ui/accessibleroles.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>

using namespace Qt::StringLiterals;

// Builds the small widgets that the panes share, each owned by the parent passed in. The segmented
// picker keeps no index of its own: its exclusive button group holds the state, with each button's
// id equal to its label's position. A click and setCurrentIndex() both end in a button's toggle,
// which the constructor's connection turns into currentIndexChanged().
SegmentedPicker::SegmentedPicker(const QStringList &labels, int width, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setFixedWidth(width);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QPalette pal = palette();
    // The colours go into the style sheet as #AARRGGBB text, so their alpha is kept.
    const QString selected
        = SystemColors::fillBehindWhiteText(pal.color(QPalette::Highlight)).name(QColor::HexArgb);
    const QString border = pal.color(QPalette::Mid).name(QColor::HexArgb);
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QPushButton(labels.at(i), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        AccessibleRoles::exposeAsTab(button);
        Ui::useButtonFont(button);
        const bool first = i == 0;
        const bool last = i == labels.size() - 1;
        // Neighbours share one border line, as each segment but the first drops its left one. Of
        // three segments, 0 rounds its left corners, 1 none and 2 its right ones; a single segment
        // is both first and last and rounds all four.
        button->setStyleSheet(
            u"QPushButton { border: 1px solid %1; padding: 2px 6px; %3 %4 }"
            " QPushButton:checked { background: %2; color: white; }"_s.arg(
                border, selected,
                first ? u"border-top-left-radius: 5px; border-bottom-left-radius: 5px;"_s
                      : u"border-left: none;"_s,
                last ? u"border-top-right-radius: 5px; border-bottom-right-radius: 5px;"_s
                     : QString()));
        // The explicit id is what makes ids usable as indexes; without it the group would hand out
        // negative ones.
        m_group->addButton(button, i);
        row->addWidget(button, 1);
    }
    m_group->setExclusive(true);
    // Checked before the connection below exists, so construction emits no currentIndexChanged().
    if (!labels.isEmpty())
        m_group->button(0)->setChecked(true);
    // On the state, not on a click: an assistive tool's press or toggle sends no click.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // Going from segment 0 to 2 toggles two buttons, 2 on and 0 off; passing on just the first
        // gives one signal per change.
        if (on)
            Q_EMIT currentIndexChanged(id);
    });
}

int SegmentedPicker::currentIndex() const
{
    // This is -1 when nothing is checked, as with an empty label list.
    return m_group->checkedId();
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // An index without a segment is ignored. A change made here emits currentIndexChanged() just
    // as a click does; choosing the current segment again emits nothing.
    if (QAbstractButton *button = m_group->button(index))
        button->setChecked(true);
}

QPushButton *SegmentedPicker::segment(int index) const
{
    return qobject_cast<QPushButton *>(m_group->button(index));
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The parent must not be null, since its pixel ratio sets the pixmap's resolution, once, at
    // creation.
    label->setPixmap(Icons::pixmap(symbol, color, extent, parent->devicePixelRatioF()));
    return label;
}

QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    SystemColors::setTextColor(label, SystemColors::secondary(label->palette()));
    return label;
}

QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    Ui::useButtonFont(button);
    // Inside a dialog, push buttons are auto-default, and Enter could press this one.
    button->setAutoDefault(false);
    // Its label is never cut: the elastic parts of a row give way first.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QFrame *horizontalDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the foreground role's colour, so this sets the line's
    // colour.
    divider->setForegroundRole(QPalette::Mid);
    return divider;
}

QFrame *verticalDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    return divider;
}
