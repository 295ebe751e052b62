// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/serviceinfo.h"

#include <QColor>
#include <QPalette>
#include <QString>

// How the service views present a service state and a service row: one colour, one status
// text and one symbol, so that the monitor and the log viewer's strip never disagree.
namespace ServiceStyle {

// running green, stopped gray, error red, unknown orange.
QColor stateColor(ServiceState state, const QPalette &palette);
// The raw value with every word capitalised ("Running").
QString statusText(ServiceState state);
// The symbol shown in a row's name cell.
QString symbol(const QString &serviceName);

// The level dot of a live-log line.
enum class LineLevel { none, error, progress, stopping };
LineLevel lineLevel(const QString &line);
QColor lineLevelColor(LineLevel level, const QPalette &palette);

} // namespace ServiceStyle
