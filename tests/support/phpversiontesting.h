// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QTest>

// Lets QCOMPARE print the versions it compares.
inline char *toString(const PhpVersion &version)
{
    return QTest::toString(version.toString());
}
