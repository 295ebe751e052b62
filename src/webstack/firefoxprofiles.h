// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Where a Firefox on Linux keeps its profiles. Each profile holds its own certificate database,
// which is all that Firefox trusts: the system store and ~/.pki/nssdb are not read.
namespace FirefoxProfiles {

// The folders that hold profiles.ini, one per way Firefox is packaged, under the home folder
// `home`: the XDG ones that recent releases and Debian's ESR use (`configHome`/mozilla/firefox
// when it is given, and ~/.config/mozilla/firefox), the older ~/.mozilla/firefox, the snap's and
// the flatpak's (in both its layouts).
QStringList roots(const QString &home, const QString &configHome = QString());

// Every profile folder that holds a certificate database (cert9.db), each once, in the order of
// roots(): those profiles.ini and installs.ini name (relative to their root unless marked
// absolute), then any other folder directly in a root that holds one.
QStringList databases(const QString &home, const QString &configHome = QString());

} // namespace FirefoxProfiles
