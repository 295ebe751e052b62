// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filecontent.h"

#include <QFile>
#include <QFileInfo>

namespace FileContent {

bool holds(const QString &path, const QByteArray &bytes)
{
    // Anything but a regular file (a pipe would block the open) is written over as before.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != bytes.size())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(bytes.size() + 1) == bytes;
}

} // namespace FileContent
