// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading a file that a project folder holds (calvora.yml, version pins, .env, composer.json).
// Those are outside input: one may be a FIFO that blocks the reader for ever, a link to a device
// that never ends, or far larger than any settings file. Only a regular file is read, opened
// without blocking and checked again once open, and only up to a cap.
namespace ProjectFile {

struct Read
{
    enum class Outcome {
        read,
        absent, // nothing there, or nothing this user may open: as the readers always took it
        refused, // there, but no regular file or too large: `reason` says which
    };
    Outcome outcome = Outcome::absent;
    QByteArray bytes;
    QString reason;

    bool isRead() const { return outcome == Outcome::read; }
    bool isRefused() const { return outcome == Outcome::refused; }
};

Read read(const QString &path, qint64 maxBytes);

// The file's text when it is read and valid UTF-8; `refusal` (when given) receives the reason
// of a refused file and is left alone otherwise.
std::optional<QString> readUtf8(const QString &path, qint64 maxBytes, QString *refusal = nullptr);

} // namespace ProjectFile
