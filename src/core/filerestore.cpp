// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filerestore.h"

#include <QFile>
#include <QSaveFile>

void removeFileIgnoringErrors(const QString &path)
{
    QFile::remove(path);
}

void restoreFileContents(const std::optional<QByteArray> &previous, const QString &path)
{
    if (!previous) {
        removeFileIgnoringErrors(path);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(*previous);
    file.commit();
}
