// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/pickerfolder.h"

#include <QDir>
#include <QFileInfo>

// Checks the preferred path on disk at each call, so a folder deleted since yields home.
QString pickerStartFolder(const QString &preferred)
{
    if (!preferred.isEmpty() && QFileInfo(preferred).isDir())
        return QDir::cleanPath(preferred);
    return QDir::homePath();
}
