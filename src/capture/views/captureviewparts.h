// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class EmptyStateView;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;

// Small pieces the four capture windows share.
namespace CaptureViewParts {

QFrame *horizontalDivider(QWidget *parent = nullptr);
QFrame *verticalDivider(QWidget *parent = nullptr, int height = -1);
// A label showing only a symbol.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent,
                    QWidget *parent = nullptr);
// A label in the font and colour given; a null colour keeps the palette's text colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color = QColor(),
                  QWidget *parent = nullptr);
// A widget holding `widgets` side by side, so that a header that breaks into lines moves them as
// one; a null entry stands for a gap of `spacing` more.
QWidget *group(const QList<QWidget *> &widgets, int spacing, QWidget *parent = nullptr);
// A small push button, optionally with a symbol and a tint for its text and symbol.
QPushButton *smallButton(const QString &title, const QString &objectName,
                         const QString &symbol = QString(), const QColor &tint = QColor(),
                         QWidget *parent = nullptr);
void setButtonTint(QPushButton *button, const QString &symbol, const QColor &tint);

// The width `text` takes in `font`, in whole pixels, enough for it to be drawn without an
// ellipsis.
int textWidth(const QString &text, const QFont &font);
// The width of a list's method column in `font`: the longest of the usual methods, OPTIONS, fits
// it; a longer one is shortened with an ellipsis (methodText).
int methodColumnWidth(const QFont &font);
QString methodText(const QString &method, const QFont &font);

// Row backgrounds and the divider under a row, drawn by the list delegates.
void paintRowBackground(QPainter &painter, const QRect &rect, const QColor &color);
void paintRowDivider(QPainter &painter, const QRect &rect, int leadingIndent,
                     const QPalette &palette);

// A window-modal question with Cancel and one button that goes ahead; it deletes itself when
// closed. `proceed` receives that button.
QMessageBox *confirmation(QWidget *parent, const QString &objectName, QMessageBox::Icon icon,
                          const QString &proceedTitle, QMessageBox::ButtonRole proceedRole,
                          const QString &proceedName, QPushButton **proceed);

} // namespace CaptureViewParts

// Draws the rows of a capture list, all of one height, with the function it is given.
class CaptureRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using Paint
        = std::function<void(QPainter &, const QStyleOptionViewItem &, const QModelIndex &)>;

    CaptureRowDelegate(int rowHeight, Paint paint, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_height;
    Paint m_paint;
};

// The list column of a capture window: rows of one height drawn by a delegate, no item
// selection of its own (the window keeps the chosen id and the model draws it), hover followed
// for the row backgrounds, and a click reported with the row it hit.
class CaptureRowList final : public QListView
{
    Q_OBJECT

public:
    explicit CaptureRowList(QWidget *parent = nullptr);

    // The rectangle of a row, for tests that click it.
    QRect rowRect(int row) const;

Q_SIGNALS:
    void rowClicked(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void choose(int row);

    // Whether the current row (the one with the focus ring) is the one chosen last; the view
    // makes a row current by itself when Tab enters it, and nothing is chosen then.
    bool m_currentChosen = false;
    bool m_choosing = false;
};

// The main area of a capture window: the list column, of a fixed width, showing its empty state
// while nothing is listed; a divider; and the detail area, showing a placeholder while nothing
// is chosen.
class CaptureSplit final : public QWidget
{
    Q_OBJECT

public:
    struct Texts
    {
        QString listName; // object names, for tests
        QString emptyName;
        QString emptyIcon;
        QString emptyTitle;
        std::optional<QString> emptySubtitle;
        QString placeholderIcon;
        QString placeholderTitle;
    };

    CaptureSplit(int listWidth, const Texts &texts, QWidget *parent = nullptr);

    CaptureRowList *list() const { return m_list; }
    EmptyStateView *emptyList() const { return m_emptyList; }
    EmptyStateView *placeholder() const { return m_placeholder; }
    // The detail pane, in a scroll area of its own when it is taller than the window.
    void setDetail(QWidget *detail, bool scrolls);
    void showList(bool anyRows);
    void showDetail(bool chosen);
    // While nothing is chosen, the list takes the room the placeholder does not need, so that
    // wide rows show in full; a choice brings it back to its width.
    void setListWidensWithoutDetail(bool widens);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeColumns();
    // The list's width beside the detail.
    void fitList();

    int m_listWidth = 0;
    bool m_listWidens = false;
    bool m_detailShown = false;
    QHBoxLayout *m_row = nullptr;
    QStackedWidget *m_listStack = nullptr;
    QWidget *m_divider = nullptr;
    CaptureRowList *m_list = nullptr;
    EmptyStateView *m_emptyList = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    EmptyStateView *m_placeholder = nullptr;
    QWidget *m_detail = nullptr;
};
