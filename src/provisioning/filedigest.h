// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

// The one SHA-256 of files in the application: downloads of every installer are checked with it.
namespace FileDigest {

// Lowercase hexadecimal SHA-256 of the file's bytes, read in 1 MiB blocks; none when the file
// cannot be opened or read. Any thread; blocks, so the main thread uses the async form.
std::optional<QString> sha256OfFile(const QString &path);

// Each byte as two lowercase hexadecimal digits, in order.
QString hexDigest(const QByteArray &digest);

// sha256OfFile on a worker thread; resumes on the caller's thread.
QCoro::Task<std::optional<QString>> sha256OfFileAsync(QString path);

} // namespace FileDigest
