// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sitecare/siteprojecttype.h"

#include <QString>

// The health checks of one site. For now only the project-type detection, which needs no
// state and is called without an instance.
class SiteDoctor final
{
public:
    // The first match wins: an artisan file, or a composer.json that requires
    // laravel/framework, makes a Laravel project; wp-settings.php or wp-config.php a WordPress
    // one; composer.json, index.php or public/index.php plain PHP; anything else (also a
    // folder that does not exist) a static site.
    static SiteProjectType detectProjectType(const QString &folder);
};
