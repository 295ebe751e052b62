// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What kind of project a site folder holds, as far as the per-site tools care.
enum class SiteProjectType { laravel, wordpress, php, staticSite };
