// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QString>
#include <QStringList>

#include <optional>

// A start-up file that could not be backed up or written; the message is the system's.
class NodeShellError : public DomainError
{
public:
    explicit NodeShellError(const QString &message)
        : DomainError(QStringLiteral("FileSystem"), 1, message)
    { }
};

// The marked block in the shell start-up files that puts one Node.js folder first on the search
// path of every terminal opened afterwards.
namespace NodeShellBlock {

inline constexpr QStringView startMarker = u"# >>> Calvora Node >>>";
inline constexpr QStringView endMarker = u"# <<< Calvora Node <<<";

// The three lines (no final line feed); single quotes in the folder are escaped for the shell.
QString forFolder(const QString &folder);
// The text with every earlier block (and a lone start marker) removed, trailing blank lines
// dropped and, when given, the block appended after one empty line; ends with one line feed.
QString updatedShellText(const QString &text, const std::optional<QString> &block);
// ~/.bashrc always; ~/.zshrc, ~/.bash_profile and ~/.profile when they exist.
QStringList startupFiles(const QString &home);
// Puts the block into (or, with none, takes it out of) each start-up file. Before the first
// change of an existing file a copy "<file>.calvora-backup" is kept for good. A start-up file
// that is a symbolic link stays one: its target is rewritten atomically, keeping its mode.
// Throws NodeShellError at the first file that fails; the files before it stay written.
void write(const QString &home, const std::optional<QString> &block);

} // namespace NodeShellBlock
