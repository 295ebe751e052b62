// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The pieces of a bottle install that need no network: where to ask, which bottle fits this
// machine, and how an unpacked bottle lands in the application's bin folder.
namespace Bottle {

// Formula names as the formula API knows them ("nginx", "openssl@3"); anything else could steer
// the archive and extraction paths out of the bin folder and is refused.
bool isValidFormulaName(const QString &name);

// <base>/api/formula/<name with @ as %40>.json
QUrl formulaUrl(const QUrl &apiBase, const QString &name);
// <registry>/token?service=<registry host>&scope=repository:homebrew/core/<name, @ as />:pull
QUrl tokenUrl(const QUrl &registryBase, const QString &name);

// "x86_64_linux" or "arm64_linux", from the machine the application runs on.
QString systemTag();
// The tags tried, in order: the machine's own, then "all" (bottles without machine code).
QStringList tagCandidates();

struct Choice
{
    QUrl url;
    QString sha256;
};
// The bottle of the first candidate tag present in `files` as an object; none when no candidate
// is present or the chosen entry lacks a URL or digest (the next tag is not tried then).
std::optional<Choice> choose(const QJsonObject &files, const QStringList &candidates);

// nginx's types block, written when a bottle brings no mime.types of its own (1,685 bytes).
QByteArray builtInMimeTypes();

// The library files a library formula leaves in bin/lib; empty for other formulae.
QStringList libraryFiles(const QString &name);

// Puts what the stack needs from an unpacked bottle tree (formula/version/...) into binDir.
// Throws BinaryDownloadError (codes 6 and 7, and 0 for a file operation that failed). A file that
// is replaced is never missing or half-written: the new copy is complete under a temporary name
// first.
void deploy(const QString &name, const QString &extractedFolder, const QString &binDir);

} // namespace Bottle
