// SPDX-License-Identifier: GPL-3.0-or-later
// Apart from the logger itself, so that a program that only writes the log (the command line)
// does not link the desktop layer.
#include "core/filelogger.h"

#include "platform/desktop.h"

#include <QFileInfo>
#include <QUrl>

void FileLogger::openLogFile() const
{
    for (const QString &path : {logFilePath(), logFileLogsPath()}) {
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            Desktop::shared().openUrl(QUrl::fromLocalFile(path));
            return;
        }
    }
}
