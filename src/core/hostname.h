// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace HostName {

// A DNS host name of ASCII letters, digits and hyphens: at most 253 characters, labels of 1 to
// 63 characters that neither begin nor end with a hyphen. Browsers send other names in their
// ASCII form, so a name in any other script could never match a request. The one rule for
// every name that becomes part of an address: server names, site folders, new projects.
bool isValid(const QString &name);

} // namespace HostName
