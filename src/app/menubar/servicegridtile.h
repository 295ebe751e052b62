// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/serviceinfo.h"

#include "app/menubar/hoverbutton.h"

#include <QColor>
#include <QString>

class QLabel;
class SymbolPlate;

// One tile of the tray panel's service grid: a tinted symbol plate, the service's name with
// one short detail line, and a state dot. The whole tile is the click target.
class ServiceGridTile final : public HoverButton
{
    Q_OBJECT

public:
    ServiceGridTile(const QString &icon, const QColor &iconColor, const QString &name,
                    QWidget *parent = nullptr);

    QString name() const { return m_nameText; }
    QString detail() const { return m_detailText; }
    ServiceState state() const { return m_state; }
    QColor iconColor() const { return m_iconColor; }
    // Green while running, red on an error, a faint secondary grey otherwise.
    QColor dotColor() const;

    void setDetail(const QString &detail);
    void setState(ServiceState state);
    void setIconColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void applyColors() override;

private:

    QString m_icon;
    QColor m_iconColor;
    QString m_nameText;
    QString m_detailText;
    ServiceState m_state = ServiceState::stopped;
    SymbolPlate *m_plate = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_detail = nullptr;
};
