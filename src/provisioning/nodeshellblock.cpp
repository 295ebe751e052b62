// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/nodeshellblock.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace NodeShellBlock {

namespace {

// Puts a marked block that prepends a folder to PATH into the user's shell start-up files, or
// takes it out again. Each file is read, its new text computed, and the file left alone if nothing
// differs; otherwise it is backed up once and replaced through a temporary file. Old blocks are
// stripped before a new one is added, so repeating a write with the same folder changes nothing.
bool isBlank(const QString &line)
{
    return line.trimmed().isEmpty();
}

// The file a start-up path finally names: dotfile managers link ~/.bashrc into a repository, and
// replacing the link by a file of its own would cut the user's file off from it.
QString linkTarget(const QString &path)
{
    QFileInfo info(path);
    // Follows a link that points to another link; the bound of 40 ends the walk when links form a
    // circle.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            break;
        info.setFile(target);
    }
    return info.filePath();
}

void writeKeepingMode(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QFileInfo existing(target);
    QSaveFile file(target);
    // The link was resolved here; the saved file must not resolve it a second time.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw NodeShellError(target + u": "_s + file.errorString());
    // QSaveFile writes a new file and renames it over the target, so the old mode has to be
    // carried over explicitly.
    if (existing.exists())
        file.setPermissions(existing.permissions());
    // The target changes only in commit(). After a short write commit() is not reached, and the
    // old content stays.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw NodeShellError(target + u": "_s + file.errorString());
}

} // namespace

QString forFolder(const QString &folder)
{
    QString escaped = folder;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds a
    // quoted quote and reopens it: it's becomes it'\''s. $PATH stays in double quotes so that the
    // shell expands it.
    escaped.replace(u'\'', u"'\\''"_s);
    return startMarker.toString() + u"\nexport PATH='"_s + escaped + u"':\"$PATH\"\n"_s
        + endMarker.toString();
}

QString updatedShellText(const QString &text, const std::optional<QString> &block)
{
    QStringList lines = text.split(u'\n');
    for (;;) {
        const qsizetype start = lines.indexOf(startMarker.toString());
        if (start < 0)
            break;
        const qsizetype end = lines.indexOf(endMarker.toString(), start);
        if (end < 0)
            lines.removeAt(start);
        else
            lines.remove(start, end - start + 1);
    }
    // Also drops the empty piece that splitting leaves after a final line feed; without this,
    // blank lines would pile up with each rewrite.
    while (!lines.isEmpty() && isBlank(lines.constLast()))
        lines.removeLast();
    if (block && !block->isEmpty()) {
        if (!lines.isEmpty())
            lines << QString();
        lines << block->split(u'\n');
    }
    return lines.join(u'\n') + u'\n';
}

QStringList startupFiles(const QString &home)
{
    QStringList files {home + u"/.bashrc"_s};
    for (const QString &name : {u".zshrc"_s, u".bash_profile"_s, u".profile"_s}) {
        const QString path = home + u'/' + name;
        if (QFileInfo::exists(path))
            files << path;
    }
    return files;
}

void write(const QString &home, const std::optional<QString> &block)
{
    for (const QString &path : startupFiles(home)) {
        QFile file(path);
        const bool exists = file.exists();
        QString content;
        if (file.open(QIODevice::ReadOnly))
            content = QString::fromUtf8(file.readAll());
        file.close();
        // Without a block to remove the file is left alone; otherwise trimming its trailing blank
        // lines would alter a file that never held one.
        if (!block && !content.contains(startMarker))
            continue;
        const QString updated = updatedShellText(content, block);
        if (updated == content)
            continue;
        const QString backup = path + u".calvora-backup"_s;
        // An existing backup is never overwritten, so it keeps the text from before the first
        // change. The link test also catches a dangling link, which exists() reports as missing.
        if (exists && !QFileInfo::exists(backup) && !QFileInfo(backup).isSymLink()) {
            // QFile::copy gives the copy the original's mode.
            QFile original(path);
            if (!original.copy(backup))
                throw NodeShellError(backup + u": "_s + original.errorString());
        }
        writeKeepingMode(path, updated.toUtf8());
    }
}

} // namespace NodeShellBlock
