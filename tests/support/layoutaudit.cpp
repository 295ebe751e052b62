// SPDX-License-Identifier: GPL-3.0-or-later
#include "layoutaudit.h"

#include "ui/elidedlabel.h"
#include "ui/searchfield.h"
#include "ui/segmentedcontrol.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace LayoutAudit {

namespace {

constexpr int unbounded = 1 << 24;

// The text as drawn: a doubled "&" shows one, a single one underlines the next letter.
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

QString sizeText(QSize size)
{
    return u"%1×%2"_s.arg(size.width()).arg(size.height());
}

// What of the widget (in the window's coordinates) the reader can see or scroll to: clipped by
// every widget around it, except along an axis where a scroll area around it scrolls. There the
// widgets further out do not clip it either, since the area brings it into its viewport.
QRect reachable(const QWidget *widget, const QWidget *window)
{
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    bool scrollsAcross = false;
    bool scrollsDown = false;
    for (const QWidget *outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        QRect clip(outer->mapTo(window, QPoint(0, 0)), outer->size());
        const auto *area = qobject_cast<const QAbstractScrollArea *>(outer->parentWidget());
        if (area && area->viewport() == outer) {
            scrollsAcross |= area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            scrollsDown |= area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        }
        if (scrollsAcross)
            clip.setLeft(-unbounded), clip.setRight(unbounded);
        if (scrollsDown)
            clip.setTop(-unbounded), clip.setBottom(unbounded);
        visible &= clip;
        if (outer == window)
            break;
    }
    return visible;
}

// An ElidedLabel, a widget marked so, or a one-line label or button that declares a smaller
// minimum width than its text needs: layouts may squeeze it, and it elides what does not fit.
bool elidesByDesign(const QWidget *widget)
{
    if (qobject_cast<const ElidedLabel *>(widget)
        || widget->property(Ui::elidesByDesignProperty).toBool())
        return true;
    const auto *label = qobject_cast<const QLabel *>(widget);
    if (!(label && !label->wordWrap()) && !qobject_cast<const QAbstractButton *>(widget))
        return false;
    const int least = widget->minimumSizeHint().width();
    return least >= 0 && least < widget->sizeHint().width();
}

// The controls a reader types into or clicks; two of them never lie over each other, whether a
// layout placed them or their parent did.
bool isControl(const QWidget *widget)
{
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const SearchField *>(widget);
}

class Auditor
{
public:
    explicit Auditor(const QWidget *root)
        : m_root(root)
        , m_window(root->window())
    { }

    QList<Problem> run()
    {
        visit(m_root);
        return m_problems;
    }

private:
    void visit(const QWidget *widget)
    {
        if (widget != m_root && !shows(widget))
            return;
        if (!elidesByDesign(widget))
            checkText(widget);
        checkPlacement(widget);
        if (const auto *area = qobject_cast<const QScrollArea *>(widget))
            checkSideways(area);
        checkOverlaps(widget);
        const QObjectList children = widget->children();
        for (const QObject *child : children) {
            if (child->isWidgetType())
                visit(static_cast<const QWidget *>(child));
        }
    }

    bool shows(const QWidget *widget) const
    {
        return !widget->isWindow() && widget->isVisibleTo(m_root);
    }

    void add(const QWidget *widget, const QString &kind, const QString &text, const QString &detail)
    {
        m_problems.append({kind, path(widget), text, detail});
    }

    // `needed` against what is reachable of the widget.
    void compare(const QWidget *widget, const QString &text, QSize needed)
    {
        const QRect room = reachable(widget, m_window);
        const QSize has(qMax(0, room.width()), qMax(0, room.height()));
        if (needed.width() <= has.width() && needed.height() <= has.height())
            return;
        add(widget, u"cut"_s, text,
            u"needs %1, has %2 (widget %3)"_s.arg(sizeText(needed), sizeText(has),
                                                  sizeText(widget->size())));
    }

    void checkText(const QWidget *widget)
    {
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            return checkLabel(label);
        if (const auto *wrapping = qobject_cast<const WrappingLabel *>(widget))
            return checkWrapping(wrapping);
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            return checkButton(button);
        if (const auto *tabs = qobject_cast<const QTabBar *>(widget))
            return checkTabs(tabs);
        if (const auto *group = qobject_cast<const QGroupBox *>(widget))
            return checkGroup(group);
        if (const auto *segments = qobject_cast<const SegmentedControl *>(widget))
            return checkSegments(segments);
    }

    // A control the user clicks or types into lies wholly where the reader can see or scroll to
    // it, on a scrolling page as much as in a window's fixed header: a switch or a field beyond
    // the right edge of the window or of a viewport is cut as much as a text is.
    void checkPlacement(const QWidget *widget)
    {
        const bool control = qobject_cast<const QAbstractButton *>(widget)
            || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
            || qobject_cast<const QAbstractSpinBox *>(widget)
            || qobject_cast<const SearchField *>(widget);
        if (!control || widget->size().isEmpty())
            return;
        const QRect room = reachable(widget, m_window);
        if (room.size() == widget->size())
            return;
        add(widget, u"cut"_s, {},
            u"%1 at %2,%3 of which %4 can be seen or scrolled to"_s.arg(sizeText(widget->size()))
                .arg(widget->mapTo(m_window, QPoint(0, 0)).x())
                .arg(widget->mapTo(m_window, QPoint(0, 0)).y())
                .arg(sizeText(room.size().expandedTo(QSize(0, 0)))));
    }

    // A page of controls and text in a scroll area scrolls down only: content that runs past the
    // right edge is cut for a reader who does not think of scrolling sideways.
    void checkSideways(const QScrollArea *area)
    {
        const QWidget *content = area->widget();
        if (!content || !content->isVisibleTo(m_root))
            return;
        const int across = area->viewport()->width();
        if (content->width() > across)
            add(content, u"cut"_s, {},
                u"%1 wide in a scroll area %2 wide: read only by scrolling sideways"_s
                    .arg(content->width())
                    .arg(across));
    }

    void checkLabel(const QLabel *label)
    {
        if (label->text().isEmpty())
            return;
        const QString text
            = label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
            ? label->text()
            : label->text().left(80);
        if (label->wordWrap()) {
            const int height = label->heightForWidth(label->width());
            compare(label, text, {label->minimumSizeHint().width(), height});
            return;
        }
        compare(label, text, label->minimumSizeHint());
    }

    // Its line limit is a last resort: at a size that fits, no line ends in an ellipsis.
    void checkWrapping(const WrappingLabel *label)
    {
        if (label->text().isEmpty())
            return;
        if (label->isElided()) {
            add(label, u"cut"_s, label->text(),
                u"ends in an ellipsis at %1 px wide"_s.arg(label->width()));
            return;
        }
        compare(label, label->text(),
                {label->minimumSizeHint().width(), label->heightForWidth(label->width())});
    }

    void checkMnemonic(const QWidget *widget, const QString &text)
    {
        if (hasMnemonic(text))
            add(widget, u"mnemonic"_s, text, u"a single \"&\" underlines the next letter"_s);
    }

    void checkButton(const QAbstractButton *button)
    {
        const QString text = button->text();
        if (text.isEmpty())
            return;
        checkMnemonic(button, text);
        const QFontMetrics metrics = button->fontMetrics();
        QSize needed = button->sizeHint();
        if (const auto *push = qobject_cast<const QPushButton *>(button)) {
            // The style's frame and padding around the text and icon, without the least width
            // some styles give every push button with a text.
            QStyleOptionButton option;
            option.initFrom(push);
            option.features = QStyleOptionButton::None;
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
            if (push->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->menu())
                option.features |= QStyleOptionButton::HasMenu;
            int width = metrics.horizontalAdvance(shownText(text));
            if (!push->icon().isNull())
                width += push->iconSize().width() + 4;
            const QSize content(width, metrics.height());
            const QSize chrome = push->style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                                                 QSize(0, 0), push);
            needed = QSize(width + chrome.width(), content.height());
        } else {
            needed.setHeight(metrics.height());
        }
        compare(button, text, needed);
    }

    void checkTabs(const QTabBar *tabs)
    {
        const int space = tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
        const QRect bar = reachable(tabs, m_window);
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i))
                continue;
            const QString text = tabs->tabText(i);
            checkMnemonic(tabs, text);
            int needed = tabs->fontMetrics().horizontalAdvance(shownText(text)) + space;
            if (!tabs->tabIcon(i).isNull())
                needed += tabs->iconSize().width() + 4;
            const QRect tab(tabs->mapTo(m_window, tabs->tabRect(i).topLeft()),
                            tabs->tabRect(i).size());
            const int has = qMax(0, (tab & bar).width());
            if (has < needed)
                add(tabs, u"cut"_s, text,
                    u"tab %1 needs %2 px, has %3"_s.arg(i).arg(needed).arg(has));
        }
    }

    void checkGroup(const QGroupBox *group)
    {
        const QString title = group->title();
        if (title.isEmpty())
            return;
        checkMnemonic(group, title);
        const int needed = group->fontMetrics().horizontalAdvance(shownText(title)) + 16;
        compare(group, title, {needed, 0});
    }

    void checkSegments(const SegmentedControl *control)
    {
        const QStringList titles = control->titles();
        const QRect room = reachable(control, m_window);
        for (int i = 0; i < titles.size(); ++i) {
            // The segment's padding (half on each side) is room the title may not take.
            const int needed = control->fontMetrics().horizontalAdvance(titles.at(i)) + 10;
            const QRect segment(control->mapTo(m_window, control->segmentRect(i).topLeft()),
                                control->segmentRect(i).size());
            const int has = qMax(0, (segment & room).width());
            if (has < needed)
                add(control, u"cut"_s, titles.at(i),
                    u"segment %1 needs %2 px, has %3"_s.arg(i).arg(needed).arg(has));
        }
    }

    static void collect(const QLayout *layout, QSet<const QWidget *> &widgets)
    {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (const QWidget *w = item->widget())
                widgets.insert(w);
            else if (const QLayout *inner = item->layout())
                collect(inner, widgets);
        }
    }

    // Widgets that one layout places must never cover each other; that happens when the layout
    // was given less room than its widgets need at least. Nor may two controls, wherever they
    // were placed; a child that lets the mouse through is an overlay drawn over the others.
    void checkOverlaps(const QWidget *widget)
    {
        QSet<const QWidget *> laidOut;
        if (const QLayout *layout = widget->layout())
            collect(layout, laidOut);
        struct Placed
        {
            const QWidget *widget;
            bool laidOut;
            bool control;
        };
        QList<Placed> placed;
        for (const QObject *object : widget->children()) {
            const auto *child = qobject_cast<const QWidget *>(object);
            if (!child || !shows(child) || child->geometry().isEmpty())
                continue;
            const bool control
                = isControl(child) && !child->testAttribute(Qt::WA_TransparentForMouseEvents);
            if (laidOut.contains(child) || control)
                placed.append({child, laidOut.contains(child), control});
        }
        for (qsizetype i = 0; i < placed.size(); ++i) {
            for (qsizetype j = i + 1; j < placed.size(); ++j) {
                const Placed &a = placed.at(i);
                const Placed &b = placed.at(j);
                const QRect shared = a.widget->geometry() & b.widget->geometry();
                if (shared.isEmpty() || !((a.laidOut && b.laidOut) || (a.control && b.control)))
                    continue;
                add(a.widget, u"overlap"_s, QString(),
                    u"covers %1 over %2 at %3,%4"_s.arg(path(b.widget), sizeText(shared.size()))
                        .arg(shared.x())
                        .arg(shared.y()));
            }
        }
    }

    const QWidget *m_root;
    const QWidget *m_window;
    QList<Problem> m_problems;
};

} // namespace

QList<Problem> checkScreen(const QWidget *window)
{
    QList<Problem> problems;
    const QScreen *screen = window->screen();
    if (!screen)
        return problems;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QSize margins = frame.size() - window->size();
    const auto rectText = [](const QRect &r) {
        return u"%1×%2 at %3,%4"_s.arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    if (!area.contains(frame))
        problems.append({u"screen"_s, path(window), window->windowTitle(),
                         u"frame %1 reaches past the screen's %2"_s.arg(rectText(frame),
                                                                        rectText(area))});
    const QSize least = window->minimumSize() + margins;
    if (least.width() > area.width() || least.height() > area.height())
        problems.append({u"screen"_s, path(window), window->windowTitle(),
                         u"minimum %1 with its frame, the screen has %2"_s.arg(sizeText(least),
                                                                            sizeText(area.size()))});
    return problems;
}

QList<Problem> check(const QWidget *root)
{
    return Auditor(root).run();
}

QString report(const QWidget *root)
{
    return describe(check(root));
}

QString describe(const QList<Problem> &problems)
{
    QStringList lines;
    for (const Problem &problem : problems) {
        QString line = problem.kind + u": "_s + problem.widget;
        if (!problem.text.isEmpty())
            line += u" \""_s + problem.text.simplified() + u'"';
        line += u" — "_s + problem.detail;
        lines << line;
    }
    return lines.join(u'\n');
}

QString path(const QWidget *widget)
{
    QStringList steps;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QString className = QString::fromLatin1(w->metaObject()->className());
        const bool plain = className == u"QWidget" || className == u"QFrame";
        if (w == widget || !w->objectName().isEmpty() || !plain) {
            QString step = className;
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
                step += u'#' + w->objectName();
            steps.prepend(step);
        }
        if (w->isWindow())
            break;
    }
    return steps.join(u" > "_s);
}

bool hasMnemonic(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) != u'&')
            return true;
        ++i;
    }
    return false;
}

void addFontRows()
{
    QTest::addColumn<int>("larger");
    QTest::newRow("default font") << 0;
    QTest::newRow("2 points larger") << 2;
}

LargerFont::LargerFont(int points)
    : m_previous(QApplication::font())
{
    QFont larger = m_previous;
    larger.setPointSizeF(m_previous.pointSizeF() + points);
    QApplication::setFont(larger);
}

LargerFont::~LargerFont()
{
    QApplication::setFont(m_previous);
}

} // namespace LayoutAudit
