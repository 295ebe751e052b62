// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon stands out on the panels it may land on, dark and light alike, in every state.
#include "app/menubar/menubarview.h"
#include "app/trayicon.h"

#include <QPainter>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb))
        + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of the icon's square that stands out from the panel by at least 3:1, the least
// contrast that makes a graphic legible.
double standingOut(const QImage &icon, const QColor &panel)
{
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, icon);
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            count += contrast(shown.pixel(x, y), panel.rgb()) >= 3.0 ? 1 : 0;
    }
    return double(count) / (shown.width() * shown.height());
}

} // namespace

class TstTrayIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOnDarkAndLightPanels_data();
    void readsOnDarkAndLightPanels();
};

void TstTrayIcon::readsOnDarkAndLightPanels_data()
{
    QTest::addColumn<bool>("isProvisioning");
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<QColor>("panel");
    const QList<std::pair<const char *, QColor>> panels = {
        {"black", QColor(0, 0, 0)},
        {"dark grey", QColor(0x30, 0x30, 0x30)},
        {"white", QColor(0xFF, 0xFF, 0xFF)},
        {"light grey", QColor(0xE8, 0xE8, 0xE8)},
    };
    for (const auto &[name, panel] : panels) {
        QTest::addRow("running on %s", name) << false << ServiceState::running << panel;
        QTest::addRow("stopped on %s", name) << false << ServiceState::stopped << panel;
        QTest::addRow("starting on %s", name) << true << ServiceState::stopped << panel;
    }
}

void TstTrayIcon::readsOnDarkAndLightPanels()
{
    QFETCH(bool, isProvisioning);
    QFETCH(ServiceState, state);
    QFETCH(QColor, panel);
    const bool active = isProvisioning || state == ServiceState::running;
    for (const int extent : {16, 22, 32}) {
        const QImage icon = TrayIcon::image(menuBarIconName(isProvisioning, state), active, extent);
        // The plate stands out from the panel...
        QVERIFY2(standingOut(icon, panel) >= 0.6, qPrintable(QString::number(extent)));
        // ...and the state's glyph from the plate.
        QVERIFY2(standingOut(icon, TrayIcon::plateColor(active)) >= 0.1,
                 qPrintable(QString::number(extent)));
    }
}

QTEST_MAIN(TstTrayIcon)
#include "tst_trayicon.moc"
