// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QScrollArea>

// A scroll area that stays where the user left it when the control they just used turns busy.
// Disabling the focused control would pass the focus on to the next one (a text field further
// down, say) and the area would scroll to show it, so that the next click lands elsewhere. Here
// the focus stays on the disabled control and nothing scrolls; it is that control's again when it
// comes back. A Tab pressed meanwhile moves on as usual.
//
// With setFollowsContentWidth(true) the area asks for the width its content needs at least, so a
// window never squeezes the content under a vertical-only scroll area and cuts it on the right.
class StableScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit StableScrollArea(QWidget *parent = nullptr);

    void setFollowsContentWidth(bool follows);
    QSize minimumSizeHint() const override;

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The disabled control that keeps the focus, until it is enabled again or loses the focus.
    QPointer<QWidget> m_kept;
    bool m_followsContentWidth = false;
};
