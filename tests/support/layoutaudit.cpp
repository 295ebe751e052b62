// SPDX-License-Identifier: GPL-3.0-or-later
#include "layoutaudit.h"

#include "ui/elidedlabel.h"
#include "ui/segmentedcontrol.h"
#include "ui/uikit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>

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

bool elidesByDesign(const QWidget *widget)
{
    return qobject_cast<const ElidedLabel *>(widget)
        || widget->property(Ui::elidesByDesignProperty).toBool();
}

class Auditor
{
public:
    explicit Auditor(QWidget *window)
        : m_window(window)
    { }

    QList<Problem> run()
    {
        visit(m_window);
        return m_problems;
    }

private:
    void visit(QWidget *widget)
    {
        if (widget != m_window && (widget->isWindow() || !widget->isVisibleTo(m_window)))
            return;
        if (!elidesByDesign(widget))
            checkText(widget);
        checkOverlaps(widget);
        const QObjectList children = widget->children();
        for (QObject *child : children) {
            if (child->isWidgetType())
                visit(static_cast<QWidget *>(child));
        }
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

    void checkText(QWidget *widget)
    {
        if (auto *label = qobject_cast<QLabel *>(widget))
            return checkLabel(label);
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return checkButton(button);
        if (auto *tabs = qobject_cast<QTabBar *>(widget))
            return checkTabs(tabs);
        if (auto *group = qobject_cast<QGroupBox *>(widget))
            return checkGroup(group);
        if (auto *segments = qobject_cast<SegmentedControl *>(widget))
            return checkSegments(segments);
    }

    void checkLabel(QLabel *label)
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

    void checkMnemonic(const QWidget *widget, const QString &text)
    {
        if (hasMnemonic(text))
            add(widget, u"mnemonic"_s, text, u"a single \"&\" underlines the next letter"_s);
    }

    void checkButton(QAbstractButton *button)
    {
        const QString text = button->text();
        if (text.isEmpty())
            return;
        checkMnemonic(button, text);
        const QFontMetrics metrics = button->fontMetrics();
        QSize needed = button->sizeHint();
        if (auto *push = qobject_cast<QPushButton *>(button)) {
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

    void checkTabs(QTabBar *tabs)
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

    void checkGroup(QGroupBox *group)
    {
        const QString title = group->title();
        if (title.isEmpty())
            return;
        checkMnemonic(group, title);
        const int needed = group->fontMetrics().horizontalAdvance(shownText(title)) + 16;
        compare(group, title, {needed, 0});
    }

    void checkSegments(SegmentedControl *control)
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

    static void collect(const QLayout *layout, QList<QWidget *> &widgets)
    {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget())
                widgets.append(w);
            else if (const QLayout *inner = item->layout())
                collect(inner, widgets);
        }
    }

    // Widgets that one layout places must never cover each other; that happens when the layout
    // was given less room than its widgets need at least.
    void checkOverlaps(QWidget *widget)
    {
        const QLayout *layout = widget->layout();
        if (!layout)
            return;
        QList<QWidget *> placed;
        collect(layout, placed);
        placed.removeIf([this](QWidget *w) {
            return w->isWindow() || !w->isVisibleTo(m_window) || w->geometry().isEmpty();
        });
        for (qsizetype i = 0; i < placed.size(); ++i) {
            for (qsizetype j = i + 1; j < placed.size(); ++j) {
                const QRect shared = placed.at(i)->geometry() & placed.at(j)->geometry();
                if (shared.isEmpty())
                    continue;
                add(placed.at(i), u"overlap"_s, QString(),
                    u"covers %1 over %2 at %3,%4"_s.arg(path(placed.at(j)), sizeText(shared.size()))
                        .arg(shared.x())
                        .arg(shared.y()));
            }
        }
    }

    QWidget *m_window;
    QList<Problem> m_problems;
};

} // namespace

QList<Problem> check(QWidget *window)
{
    return Auditor(window).run();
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

} // namespace LayoutAudit
