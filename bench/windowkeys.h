// SPDX-License-Identifier: GPL-3.0-or-later
// Clicks and keys sent to the window of a running application on its X server, as a user's are,
// for a bench that times what the application does with them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

namespace MailBench {

// The largest window that the process `pid` shows on the X server it uses (its DISPLAY), and
// events sent to it: a click of the first button, and keys of lower-case letters, digits, a
// blank or a backspace. They reach the window as the server's own would, in the order sent.
class WindowKeys
{
public:
    explicit WindowKeys(qint64 pid);
    ~WindowKeys();
    WindowKeys(const WindowKeys &) = delete;
    WindowKeys &operator=(const WindowKeys &) = delete;

    // Why there is no window to send to; empty when there is one.
    QString problem() const { return m_problem; }
    // At (x, y) in the window, in the server's pixels.
    bool click(int x, int y);
    bool type(char key);

private:
    bool send(std::uint8_t type, std::uint8_t detail, int x, int y, std::uint16_t state);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    QHash<char, std::uint8_t> m_keycodes;
    QString m_problem;
};

} // namespace MailBench
