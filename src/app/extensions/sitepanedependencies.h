// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sites/panes/sitepanedependencies.h"

// The site panes of the running application work with the shared managers.
SitePaneDependencies sharedSitePaneDependencies();
