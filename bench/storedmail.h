// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Caught mail for the benchmarks: messages of a chosen size, and a mail file of many of them
// written the way the store writes its own.
namespace StoredMail {

// A plain-text message of about `size` bytes.
QByteArray textMessage(int client, int number, qsizetype size);

// Writes `messages` messages of about `size` bytes as the mail file at `path`, creating its
// folder; the middle one also holds `marker` when one is given. False when it cannot be written.
bool writeFile(const QString &path, int messages, qsizetype size, const QByteArray &marker = {});

} // namespace StoredMail
