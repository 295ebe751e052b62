// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What kind of project a site folder holds, as far as the per-site tools care.
enum class SiteProjectType { laravel, wordpress, php, staticSite };

// The first match wins: an artisan file, or a composer.json that requires laravel/framework,
// makes a Laravel project; wp-settings.php or wp-config.php a WordPress one; composer.json,
// index.php or public/index.php plain PHP; anything else (also a folder that does not exist) a
// static site.
SiteProjectType detectSiteProjectType(const QString &folder);
