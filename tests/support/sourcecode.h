// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The application's sources read as code, for the checks that refuse a shape of code anywhere
// in them.
namespace SourceCode {

// The text with every comment and string or character literal replaced by blanks, line breaks
// kept, so that offsets still give line numbers and nothing quoted looks like code.
QString codeOnly(const QString &text);
// The top-level arguments of the call whose opening parenthesis is at `open`, trimmed; empty
// when it does not close.
QStringList argumentsAt(const QString &code, qsizetype open);
int lineAt(const QString &code, qsizetype offset);
// Every C++ file (.cpp, .h) below `root`: its path relative to `root` and its text.
QList<std::pair<QString, QString>> files(const QString &root);

} // namespace SourceCode
