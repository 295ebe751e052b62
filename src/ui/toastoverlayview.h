// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ErrorPresenter;
class QPainter;
class QVariantAnimation;

// Draws the presenter's active toasts as a stack of cards in the bottom-trailing
// corner of its parent: oldest on top, newest nearest the corner. It holds no
// toast state of its own and changes the list only through dismiss().
//
// Every overlay on one presenter shows the same toasts, one in each window, save the overlay of a
// window under a sheet of its own (a window it owns, such as a dialog over it) that has an overlay
// on that presenter: while the sheet is shown, the toasts show on the sheet, and the window beneath
// holds none; once the sheet is gone, the window shows those still current.
//
// The overlay is a child of the window content, only as large as its cards, and
// hidden when there are none. It takes the clicks that land on a card and no
// other: the shadows, the gaps between the cards and the leaving cards are drawn
// by a layer beneath it that lets every click through to the widgets below.
class ToastOverlayView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cardWidth = 320;
    static constexpr int cardSpacing = 8;
    static constexpr int edgeMargin = 20;

    ToastOverlayView(ErrorPresenter &presenter, QWidget *parent);
    ~ToastOverlayView() override;

    // Entering and leaving cards move and fade; off, the stack changes at once.
    bool isAnimated() const { return m_animated; }
    void setAnimated(bool animated);

    // The cards of the current toasts in list order; cards on their way out are not included.
    QList<QWidget *> cards() const;
    QWidget *card(const QUuid &id) const { return m_cards.value(id); }

    // The stack stands above this widget of the parent's (the row of buttons at a sheet's foot)
    // rather than on the parent's bottom edge, and follows it when it moves.
    void keepAbove(QWidget *floor);
    // The height the cards of the current toasts take, the gaps between them included; 0 when
    // none shows here. A sheet makes room of this height, so that the cards cover nothing of it.
    int stackHeight() const { return m_stackHeight; }

Q_SIGNALS:
    void stackHeightChanged(int height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ToastShadowLayer;

    struct Slot
    {
        QRectF from;
        QRectF to;
        qreal fromOpacity = 1;
        qreal opacity = 1;
        QRectF current;
    };
    // Last picture of a card whose toast is gone, shrinking and fading out.
    struct Ghost
    {
        QPixmap picture;
        QRectF rect;
        qreal progress = 0;
        QVariantAnimation *animation = nullptr;
    };

    void sync();
    // Whether a sheet over this overlay's window is shown with an overlay of the same presenter.
    bool underSheet() const;
    // Every overlay of the presenter looks anew at which of them shows the toasts.
    void reroute() const;
    void paintShadows(QPainter &p, const QPointF &origin) const;
    void raiseAboveContent();
    void applyFrame(qreal progress);
    void updateGeometryFromSlots();
    QRectF toParent(const QRectF &anchored) const;
    QWidget *makeCard(int index);

    QPointer<ErrorPresenter> m_presenter;
    // The window the overlay was made in, whose showing and hiding may move the toasts.
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_floor;
    QPointer<QWidget> m_shadows;
    // The card under the pointer: the stack holds still while it stays.
    QPointer<QWidget> m_resting;
    QList<QUuid> m_order;
    QHash<QUuid, QWidget *> m_cards;
    QHash<QUuid, Slot> m_slots;
    QList<Ghost> m_ghosts;
    QVariantAnimation *m_motion = nullptr;
    bool m_animated = true;
    bool m_raisePending = false;
    bool m_held = false;
    bool m_placing = false;
    int m_stackHeight = 0;
};
