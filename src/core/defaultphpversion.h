// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

class BinaryManager;
class ConfigStore;

namespace DefaultPhpVersion {

// Checks the settings' default PHP version against what is installed, at every launch and start:
// a version never installed here (a settings file without the key reads as 8.3) or removed since
// would send every site to a pool that never starts. When another configured version is
// installed, the newest of them becomes the default and the settings are saved; the sentence
// saying so is returned. Nothing when the default is installed, or when no version is (the
// caller decides what a stack without PHP does).
std::optional<QString> adoptInstalled(ConfigStore &store, const BinaryManager &binaries);

} // namespace DefaultPhpVersion
