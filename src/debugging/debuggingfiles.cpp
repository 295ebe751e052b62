// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/debuggingfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace DebuggingFiles {

// An existing but empty file gives an empty array, which callers must keep apart from none.
std::optional<QByteArray> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void writeAtomically(const QString &path, const QByteArray &bytes,
                     std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // Set on the temporary file before any byte goes in, so the content never exists under
        // wider permissions.
        if (permissions)
            file.setPermissions(*permissions);
        file.write(bytes);
        // Only the commit puts the new file in place of the old; it also fails after a failed
        // write, so the write needs no check of its own.
        if (file.commit())
            return;
    }
    throw std::runtime_error(QStringLiteral("The file “%1” couldn’t be saved: %2")
                                 .arg(QFileInfo(path).fileName(), file.errorString())
                                 .toStdString());
}

} // namespace DebuggingFiles
