// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/sendstring.h"

#include <sys/socket.h>

qint64 sendString(const QString &text, int socket)
{
    QByteArray bytes = text.toUtf8();
    // In UTF-8 a zero byte can only be U+0000, so this cut never splits another character.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    return ::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}
