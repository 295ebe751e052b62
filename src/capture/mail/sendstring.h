// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Writes the text's UTF-8 bytes (up to a NUL character, if any) to a connected
// socket with one send call and returns its result: the bytes written, or -1.
// A short write is neither retried nor reported. A peer that has already
// closed the connection gives -1, never a signal that ends the process.
qint64 sendString(const QString &text, int socket);
