// SPDX-License-Identifier: GPL-3.0-or-later
#include "textfit.h"

#include "ui/wrappinglabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QTabBar>
#include <QTest>

namespace {

QString describe(const QWidget *widget)
{
    // Lines of a report need a name to find the widget by, so one without an object name goes by
    // its class, such as QLabel.
    QString name = widget->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    return name;
}

// A control that may be squeezed below the width its text needs says so by a smaller minimum:
// it elides what does not fit.
bool isElidedByDesign(const QWidget *widget)
{
    // With a minimum hint of 40 and a size hint of 120 the text may be shortened; with equal hints
    // it has to show in full.
    return widget->minimumSizeHint().width() < widget->sizeHint().width();
}

bool isTextless(const QLabel *label)
{
    return !label->pixmap().isNull() || label->text().isEmpty();
}

// The part of `widget` its ancestors leave visible, in its own coordinates; a scrolled view's
// viewport is where the visible part ends, not where the content is cut.
QRect visibleRect(const QWidget *widget)
{
    // Starts from the whole widget and narrows it by each ancestor up to the window. `offset` is
    // the widget's position within the ancestor at hand, so moving that ancestor's rectangle back
    // by it gives the widget's coordinates. A widget 50 wide at x 80 in a parent 100 wide keeps x
    // 0 to 19, so 20 pixels show.
    QRect visible = widget->rect();
    QPoint offset;
    const QWidget *child = widget;
    for (const QWidget *parent = widget->parentWidget(); parent && !child->isWindow();
         parent = parent->parentWidget()) {
        offset += child->pos();
        // Breaks before the viewport clips: text scrolled out of view can still be reached, so it
        // doesn't count as cut.
        if (qobject_cast<const QAbstractScrollArea *>(parent->parentWidget())
            && parent->objectName() == QLatin1String("qt_scrollarea_viewport"))
            break;
        visible &= parent->rect().translated(-offset);
        child = parent;
    }
    return visible;
}

// Widgets drawn over others on purpose: overlays, viewports and the parts of complex controls.
bool isControl(const QWidget *widget)
{
    // Only these kinds are compared for overlaps; plain containers are not. inherits() goes by
    // class name, so those classes need no header here.
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
        || widget->inherits("QLineEdit") || widget->inherits("QComboBox")
        || widget->inherits("QAbstractSpinBox") || widget->inherits("SearchField");
}

// `root` and every widget below it that shows with it.
QList<const QWidget *> visibleTree(const QWidget *root)
{
    QList<const QWidget *> widgets {root};
    for (const QWidget *widget : root->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether the widget would show if `root` did, so `root` itself need
        // not be on screen.
        if (widget->isVisibleTo(root))
            widgets.append(widget);
    }
    return widgets;
}

} // namespace

QStringList TextFit::cutTexts(const QWidget *root)
{
    QStringList cut;
    for (const QWidget *widget : visibleTree(root)) {
        if (widget->width() <= 0)
            continue;
        const QRect visible = visibleRect(widget);
        QString text;
        int needed = 0;
        int neededHeight = 0;
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            // A wrapping label is exempt from the elision test, as its minimum is naturally
            // narrower than its one-line size hint.
            if (isTextless(label) || (!label->wordWrap() && isElidedByDesign(label)))
                continue;
            text = label->text();
            if (label->wordWrap()) {
                // The height is asked for at the width the label really has; the minimum width
                // catches a word too long for a line.
                neededHeight = label->heightForWidth(label->width());
                needed = label->minimumSizeHint().width();
            } else {
                needed = label->sizeHint().width();
            }
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            if (button->text().isEmpty() || isElidedByDesign(button))
                continue;
            text = button->text();
            needed = button->sizeHint().width();
        } else if (const auto *wrapping = qobject_cast<const WrappingLabel *>(widget)) {
            // Its line limit is a last resort: at a size that fits, nothing ends in an ellipsis.
            if (wrapping->isElided())
                cut << QStringLiteral("%1 '%2': ends in an ellipsis at %3 px")
                           .arg(describe(widget), wrapping->text())
                           .arg(widget->width());
            continue;
        } else if (const auto *tabs = qobject_cast<const QTabBar *>(widget)) {
            // Compares the bare text with the whole tab: a text 64 wide in a tab of 60 is
            // reported.
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->tabRect(i).width()
                    < tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
                    cut << QStringLiteral("tab '%1' of %2").arg(tabs->tabText(i), describe(tabs));
            }
            continue;
        } else {
            continue;
        }
        // Too little room is reported first, clipping by ancestors only otherwise. Spare width may
        // be hidden: a label 200 wide that needs 80 passes with 90 showing and fails with 70. Any
        // hidden height counts. `neededHeight` stays 0 for text that does not wrap.
        if (needed > widget->width() || neededHeight > widget->height())
            cut << QStringLiteral("%1 '%2': needs %3x%4, has %5x%6")
                       .arg(describe(widget), text)
                       .arg(needed)
                       .arg(neededHeight)
                       .arg(widget->width())
                       .arg(widget->height());
        else if (visible.width() < qMin(needed, widget->width())
                 || visible.height() < widget->height())
            cut << QStringLiteral("%1 '%2': shows %3x%4 of %5x%6")
                       .arg(describe(widget), text)
                       .arg(visible.width())
                       .arg(visible.height())
                       .arg(widget->width())
                       .arg(widget->height());
    }
    return cut;
}

QStringList TextFit::overlaps(const QWidget *root)
{
    QStringList found;
    for (const QWidget *parent : visibleTree(root)) {
        QList<const QWidget *> controls;
        for (const QObject *object : parent->children()) {
            const auto *child = qobject_cast<const QWidget *>(object);
            // Child windows have a place of their own on the screen, and widgets that let the
            // mouse through may lie over others.
            if (child && !child->isWindow() && child->isVisibleTo(root) && isControl(child)
                && !child->testAttribute(Qt::WA_TransparentForMouseEvents))
                controls.append(child);
        }
        // Siblings share their parent's coordinates, so their geometries compare directly.
        // Starting at i + 1 reports a pair once. Controls that merely touch do not intersect: 50
        // wide at x 0 ends at 49, beside one at x 50.
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                if (controls.at(i)->geometry().intersects(controls.at(j)->geometry()))
                    found << QStringLiteral("%1 overlaps %2")
                                 .arg(describe(controls.at(i)), describe(controls.at(j)));
            }
        }
    }
    return found;
}

QString TextFit::problems(const QWidget *root)
{
    return (cutTexts(root) + overlaps(root)).join(u'\n');
}

void TextFit::addFontRows()
{
    // The column has to exist before the rows stream their values into it.
    QTest::addColumn<int>("larger");
    QTest::newRow("default font") << 0;
    QTest::newRow("2 points larger") << 2;
}

TextFit::LargerFont::LargerFont(int points)
    : m_previous(QApplication::font())
{
    // Changes a copy, so `m_previous` keeps the font to restore: 10 points and 2 make 12. Expects
    // a font sized in points, as pointSizeF() is -1 for one sized in pixels.
    QFont larger = m_previous;
    larger.setPointSizeF(m_previous.pointSizeF() + points);
    QApplication::setFont(larger);
}

TextFit::LargerFont::~LargerFont()
{
    // Nested instances must end in reverse order, as scopes do, for the first font to come back.
    QApplication::setFont(m_previous);
}
