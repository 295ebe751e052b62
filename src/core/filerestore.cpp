// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filerestore.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

// Puts a file back to an earlier state, or sets an unreadable one aside under a name not yet
// taken.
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
    // The data goes to a temporary file, and commit() puts it in place only if the write
    // succeeded; otherwise the existing file stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(*previous);
    file.commit();
}

QString keepCorruptFileAside(const QString &path)
{
    const QString target = corruptFileAsideName(path);
    if (QFile::rename(path, target) || QFile::copy(path, target))
        return target;
    return {};
}

QString corruptFileAsideName(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    QString target = base;
    // The stamp counts whole seconds, so a second copy within one gets "-2"; rename and copy
    // refuse an existing target.
    for (int n = 2; QFile::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    return target;
}
