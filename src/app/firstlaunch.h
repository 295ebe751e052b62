// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class BinaryManager;
class ConfigStore;

namespace FirstLaunch {

// On the very first launch (no settings saved yet): when the default PHP version is not
// installed but another configured version is, the newest installed one becomes the default and
// is saved. A distribution that ships a single PHP version (Debian 12 has 8.2) then serves its
// sites at once instead of pointing them at a pool that can never start. Returns whether the
// default changed.
bool adoptInstalledPhpVersion(ConfigStore &store, const BinaryManager &binaries);

} // namespace FirstLaunch
