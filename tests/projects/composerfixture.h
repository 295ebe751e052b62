// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Composer offline: fixture packages under the real names `laravel/laravel`, `symfony/skeleton`,
// `slim/slim-skeleton` (without app/routes.php) and `phpstan/phpstan` in a path repository,
// found only through the global configuration of a Composer home with packagist off.
namespace ComposerFixture {

// Writes the packages and the home below folder and points this process's COMPOSER_HOME and
// COMPOSER_CACHE_DIR there, so that every Composer it starts sees them. False when a file could
// not be written.
bool install(const QString &folder);

} // namespace ComposerFixture
