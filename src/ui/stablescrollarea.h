// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

// A scroll area that stays where the user left it when the control they just used turns busy.
// Disabling or hiding the focused control would pass the focus on to the next one (a text field
// further down, say) and the area would scroll to show it, so that the next click lands elsewhere.
// Here the focus stays on the busy control and nothing scrolls; it is that control's again when
// it comes back. A Tab pressed meanwhile moves on as usual.
//
// The focused control also stays where it is on the screen while the page changes around it: a
// card above it that grows or shrinks (a status line appears, a list is rebuilt) scrolls the page
// by as much, so that the control under the pointer does not move away.
//
// With setFollowsContentWidth(true) the area asks for the width its content needs at least, so a
// window never squeezes the content under a vertical-only scroll area and cuts it on the right.
class StableScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit StableScrollArea(QWidget *parent = nullptr);
    ~StableScrollArea() override;

    void setFollowsContentWidth(bool follows);
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The focused (or kept) control on the page, if any.
    QWidget *anchor() const;
    int anchorTop(const QWidget *anchor) const;
    // Where the anchor is now is where it belongs.
    void takeAnchor();
    // Scrolls by as much as the page moved the anchor since.
    void keepAnchor();

    // The disabled or hidden control that keeps the focus, until it is enabled again or loses the
    // focus.
    QPointer<QWidget> m_kept;
    bool m_followsContentWidth = false;
    // The anchor and its top in the viewport where the user last saw it.
    QPointer<QWidget> m_anchor;
    QList<QPointer<QWidget>> m_chain; // the anchor and its parents below the page
    int m_anchorTop = 0;
    bool m_inLayout = false;
    bool m_correcting = false;
};
