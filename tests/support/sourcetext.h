// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The sources read as code, for tests that refuse a shape of code anywhere in them.
namespace SourceText {

// The text with every comment and string or character literal replaced by blanks, line breaks
// kept, so that offsets still give line numbers and nothing quoted looks like code.
QString codeOnly(const QString &text);
// The top-level arguments of the call whose opening parenthesis is at `open`, trimmed; empty
// when it does not close.
QStringList argumentsAt(const QString &code, qsizetype open);
// The line (from 1) of an offset.
int lineAt(const QString &code, qsizetype offset);
// Every .cpp and .h file under `root`: its path below `root` and its text.
QList<std::pair<QString, QString>> sources(const QString &root);

} // namespace SourceText
