// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appappearance.h"

#include <QPalette>

// Applies the window appearance to the whole application. A forced scheme
// switches to the Fusion style, the one built-in style that draws every control
// from the palette; `system` gives back the style and palette the platform chose.
// Open windows, the tray popover included, change at once.
namespace Appearance {

void apply(AppAppearance appearance);
QPalette palette(ColorScheme scheme);

} // namespace Appearance
