// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to the services pane: the rows of its table and the few widget makers the pane and
// its rows share. Nothing outside this folder includes it.

#include "core/phpversion.h"
#include "servicespaneview.h"
#include "serviceviewparts.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringView>
#include <QWidget>

class ColorDot;
class QCheckBox;
class QFont;
class QFrame;
class QLabel;
class QPushButton;
class SymbolCircle;
struct ServiceInfo;

namespace ServicesPaneParts {

// Column widths shared by the table's header and its rows: each at least its usual width, or
// wider where the current font needs it for the column's title or its widest content.
// The columns' titles, as the header shows them.
inline constexpr QStringView serviceTitle = u"SERVICE";
inline constexpr QStringView portTitle = u"PORT";
inline constexpr QStringView statusTitle = u"STATUS";
inline constexpr QStringView autoRestartTitle = u"AUTO-RESTART";
inline constexpr QStringView actionTitle = u"ACTION";

// The gap between two cells of the header and of a row: a control's gap, so that the table
// fits the page on a small screen at a larger font.
inline constexpr int cellGap = 8;
int nameWidth();
int portWidth();
int statusWidth();
int autoRestartWidth();
int actionWidth();
QLabel *label(const QString &text, const QFont &font, QWidget *parent,
              const QColor &color = QColor());
QFrame *divider(QWidget *parent);
// A borderless text button in a colour, like a link.
QPushButton *plainButton(const QString &text, const QFont &font, const QColor &color,
                         QWidget *parent);

} // namespace ServicesPaneParts

// One service of the table: badge and name, port, state, automatic-restart switch with its
// count, the start or stop button, and for nginx the last reload error.
class ServicesPaneView::ServiceRow final : public QWidget
{
public:
    ServiceRow(const QString &name, QWidget *parent);

    void show(const ServiceInfo &info);
    void showWarning(const QString &text);

    SymbolCircle *badge = nullptr;
    QLabel *port = nullptr;
    ColorDot *dot = nullptr;
    QLabel *status = nullptr;
    QCheckBox *autoRestart = nullptr;
    QLabel *restartCount = nullptr;
    QPushButton *action = nullptr;
    QWidget *warning = nullptr;
    QLabel *warningText = nullptr;
    QPushButton *clearWarning = nullptr;
    bool running = false;
};

// One PHP-FPM pool under the PHP-FPM row: its state, whether it serves the default version,
// its socket and its own restart and stop or start buttons.
class ServicesPaneView::PoolRow final : public RoundedPanel
{
public:
    PoolRow(PhpVersion version, QWidget *parent);

    void show(bool isRunning, bool isDefault, const QString &socketPath);

    PhpVersion version;
    QString fullSocketPath;
    ColorDot *dot = nullptr;
    QLabel *badge = nullptr;
    QLabel *socket = nullptr;
    QPushButton *restart = nullptr;
    QPushButton *stopStart = nullptr;
    bool running = false;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elideSocket();
};
