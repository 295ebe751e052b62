// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// OpenSSL's crypto library, loaded when a feature first needs it (libcryptoondemand.cpp).
namespace LibCrypto {

// Loads it on the first call (from any thread): none when it is loaded, else why it cannot be,
// for the user. Every feature that calls into it asks first.
const std::optional<QString> &loadError();

} // namespace LibCrypto
