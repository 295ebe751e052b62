// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "childprocess.h"

#include <QString>
#include <QStringList>

// A small Laravel application on the distribution's framework package (tests/data/projects/
// laravel-app), set up as a new application is: its configuration reads .env, its one migration
// makes a notes table with two rows, GET /notes lists them and GET /dump dumps a nested array.
namespace LaravelApp {

inline const QString php = QStringLiteral("/usr/bin/php8.2");
inline const QString framework = QStringLiteral("/usr/share/php/Illuminate/autoload.php");
// The line of routes/web.php that dumps.
inline constexpr int dumpLine = 10;

// Copies it into `folder`, made when missing; false when something could not be copied.
bool copyTo(const QString &folder);
// Runs php artisan with the arguments in the project folder, as a developer does there, for at
// most two minutes.
ChildRun artisan(const QString &folder, const QStringList &arguments);

} // namespace LaravelApp
