// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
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

// A place where a check finds a refused shape.
struct Finding
{
    int line = 0;
    QString rule;
};
// What a check finds in one file, given its path below the root and its text.
using Finder = std::function<QList<Finding>(const QString &path, const QString &text)>;
// Each place the finder finds in the sources below `root`, as "path:line: rule".
QStringList places(const QList<std::pair<QString, QString>> &sources, const Finder &finder);
// Writes each place on a line of its own (a failure message alone is cut short); true when
// there are none.
bool nonePrinted(const QStringList &places);

} // namespace SourceCode
