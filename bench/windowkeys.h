// SPDX-License-Identifier: GPL-3.0-or-later
// Clicks and keys sent to the window of a running application on its X server, as a user's are,
// for a bench that times what the application does with them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace MailBench {

// The largest window that the process `pid` shows on the X server it uses (its DISPLAY), and
// events sent to it: a click of the first button, and keys of lower-case letters, digits, a
// blank, a backspace or an escape. They reach the window as the server's own would, in the order
// sent.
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
    // Escape to each dialog the process shows over its windows (a sheet that holds the window's
    // input, such as the first start's), which closes it; true once none is shown.
    bool closeDialogs();

private:
    // The process's main window, the largest it shows, and its dialogs.
    void scan();
    bool send(std::uint32_t window, std::uint8_t type, std::uint8_t detail, int x, int y,
              std::uint16_t state);

    qint64 m_pid = 0;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::vector<std::uint32_t> m_dialogs;
    QHash<char, std::uint8_t> m_keycodes;
    QString m_problem;
};

} // namespace MailBench
