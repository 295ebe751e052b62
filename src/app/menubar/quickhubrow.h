// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menubar/hoverbutton.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class SymbolPlate;

// One row of the tray panel's hub list: a tinted symbol plate, the hub's title, a live figure
// on the right, an optional count badge and a chevron. The whole row is the click target.
class QuickHubRow final : public HoverButton
{
    Q_OBJECT

public:
    QuickHubRow(const QString &icon, const QColor &iconColor, const QString &title,
                QWidget *parent = nullptr);

    QString title() const { return m_titleText; }
    QString subtitle() const { return m_subtitleText; }
    std::optional<QString> badgeText() const { return m_badgeText; }
    std::optional<QColor> badgeColor() const { return m_badgeColor; }
    QColor iconColor() const { return m_iconColor; }
    // Shown only when both the text and the colour are present.
    bool isBadgeShown() const { return m_badgeText && m_badgeColor; }

    void setSubtitle(const QString &subtitle);
    void setBadge(const std::optional<QString> &text, const std::optional<QColor> &color);
    void setIconColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void applyColors() override;

private:

    QString m_icon;
    QColor m_iconColor;
    QString m_titleText;
    QString m_subtitleText;
    std::optional<QString> m_badgeText;
    std::optional<QColor> m_badgeColor;
    SymbolPlate *m_plate = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_chevron = nullptr;
};
