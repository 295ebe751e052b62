// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowkeys.h"

#include <QFile>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace MailBench {

namespace {

// The value of `name` in the environment the process started with.
QByteArray environmentOf(qint64 pid, const QByteArray &name)
{
    // The kernel lets only the same user or root read this file. A process that has ended or
    // belongs to someone else gives an empty value, just like a variable that is not set.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        // The equals sign is part of the comparison, so a longer name that begins the same way
        // does not match.
        if (entry.startsWith(QByteArray(name + '=')))
            return entry.mid(name.size() + 1);
    }
    return {};
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 1 asks for an existing atom only. A name no client has used yet gives XCB_ATOM_NONE, and
    // no window can then match by that property.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

// Connects to the display the application uses, finds its windows and learns the keyboard. Nothing
// is thrown: the first obstacle is put into m_problem, and click, type and closeDialogs then
// return false without sending anything.
WindowKeys::WindowKeys(qint64 pid)
{
    const QByteArray display = environmentOf(pid, "DISPLAY");
    if (display.isEmpty()) {
        m_problem = QStringLiteral("the application names no X display");
        return;
    }
    m_connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for; the
    // destructor releases that object too.
    if (xcb_connection_has_error(m_connection)) {
        m_problem = QStringLiteral("cannot reach the X display %1").arg(QString::fromUtf8(display));
        return;
    }
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The first screen's root; windows on other screens are not searched.
    m_root = xcb_setup_roots_iterator(setup).data->root;

    // Has to be set before scan, which compares each window's process id with it.
    m_pid = pid;
    scan();
    if (m_window == 0) {
        m_problem = QStringLiteral("the application shows no window");
        return;
    }

    // The keycodes whose first symbol is the key: a letter's is its lower case, a digit's and
    // a blank's their ASCII code.
    const xcb_keycode_t first = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 make 248. X keycodes start at 8 or above, so the count
    // fits the single byte of the request.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, first, uint8_t(count)), nullptr);
    if (mapping) {
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        for (int code = 0; code < count; ++code) {
            // The reply holds a fixed number of symbols for each keycode, the unshifted one first.
            // With 7 per keycode, step 30 reads symbols[210] and stands for keycode 38 when the
            // lowest is 8.
            const xcb_keysym_t symbol = symbols[code * mapping->keysyms_per_keycode];
            const char key = symbol == 0xff08 ? '\b' : symbol == 0xff1b ? '\x1b' : char(symbol);
            // Tests the full symbol and not the shortened char: 0x161 cut to one byte would be
            // 0x61 and pass for an 'a'.
            const bool wanted = (symbol >= 'a' && symbol <= 'z') || (symbol >= '0' && symbol <= '9')
                || symbol == ' ' || symbol == 0xff08 || symbol == 0xff1b;
            // A symbol found on several keys keeps its lowest keycode.
            if (wanted && !m_keycodes.contains(key))
                m_keycodes.insert(key, uint8_t(first + code));
        }
        std::free(mapping);
    }
    // A mapping that did not arrive leaves the table empty and ends here as well.
    if (m_keycodes.size() < 26)
        m_problem = QStringLiteral("the X display's keyboard has no letters");
}

// Rebuilds m_window and m_dialogs from the server's present state, so closeDialogs can call it
// again and again. Only direct children of the root are looked at; a window that a window manager
// has put inside a frame is not found. Each reply may be null, for instance when a window vanishes
// in between, and then counts as no match.
void WindowKeys::scan()
{
    m_window = 0;
    m_dialogs.clear();
    // The process's windows carry its id; the main window is the largest of those shown.
    const xcb_atom_t pidAtom = atom(m_connection, "_NET_WM_PID");
    xcb_query_tree_reply_t *tree
        = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    int largest = 0;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t window = xcb_query_tree_children(tree)[i];
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        // The id is a single 32-bit value, so any length but 4 bytes means the property is missing
        // or of another form.
        const bool ours = property && xcb_get_property_value_length(property) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(property)) == uint32_t(m_pid);
        std::free(property);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // Viewable means mapped together with all its ancestors; a hidden or helper window of the
        // process is left out.
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        xcb_get_geometry_reply_t *geometry
            = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        const int area = geometry ? geometry->width * geometry->height : 0;
        std::free(geometry);
        // A window that stands for another one (a dialog over it) takes its keys first.
        xcb_get_property_reply_t *transient = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0,
                             1),
            nullptr);
        const bool dialog = transient && xcb_get_property_value_length(transient) == 4;
        std::free(transient);
        if (ours && shown && dialog)
            m_dialogs.push_back(window);
        // Strictly larger, so of equally large windows the one lowest in the stacking order is
        // kept, and a window without area is not chosen.
        if (ours && shown && area > largest) {
            largest = area;
            m_window = window;
        }
    }
    std::free(tree);
}

WindowKeys::~WindowKeys()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Builds one event and sends it straight to the window, whatever has the input focus. The server
// marks such events as sent by a client. True means that the bytes were written to the connection,
// not that the application has handled them.
bool WindowKeys::send(std::uint32_t window, std::uint8_t type, std::uint8_t detail, int x, int y,
                      std::uint16_t state)
{
    // The event carries the position twice: for a window at 100,50 the point 10,20 is also 110,70
    // on the root. Without a reply the window's own coordinates are used for both.
    xcb_translate_coordinates_reply_t *onRoot = xcb_translate_coordinates_reply(
        m_connection,
        xcb_translate_coordinates(m_connection, window, m_root, int16_t(x), int16_t(y)), nullptr);
    // Key and button events share one layout.
    xcb_key_press_event_t event {};
    event.response_type = type;
    event.detail = detail;
    event.time = XCB_CURRENT_TIME;
    event.root = m_root;
    event.event = window;
    event.child = XCB_NONE;
    event.root_x = int16_t(onRoot ? onRoot->dst_x : x);
    event.root_y = int16_t(onRoot ? onRoot->dst_y : y);
    event.event_x = int16_t(x);
    event.event_y = int16_t(y);
    event.state = state;
    event.same_screen = 1;
    std::free(onRoot);
    // The server delivers the event to clients that selected this mask on the window, so it has to
    // fit the type.
    const uint32_t mask = type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
        : type == XCB_KEY_RELEASE               ? XCB_EVENT_MASK_KEY_RELEASE
        : type == XCB_BUTTON_PRESS              ? XCB_EVENT_MASK_BUTTON_PRESS
                                                : XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_send_event(m_connection, 0, window, mask, reinterpret_cast<const char *>(&event));
    return xcb_flush(m_connection) > 0;
}

// Left button at a point relative to the main window. The state in an X event describes the moment
// before it, so the press has no button set and the release has button 1.
bool WindowKeys::click(int x, int y)
{
    return m_problem.isEmpty() && send(m_window, XCB_BUTTON_PRESS, 1, x, y, 0)
        && send(m_window, XCB_BUTTON_RELEASE, 1, x, y, XCB_BUTTON_MASK_1);
}

// Sends Escape to each dialog the last scan found and waits until none is shown. Without dialogs
// it sends nothing, and one scan decides the result. A dialog that opens during the wait gets no
// Escape but still has to go before this returns true.
bool WindowKeys::closeDialogs()
{
    const auto escape = m_keycodes.constFind('\x1b');
    if (!m_problem.isEmpty() || escape == m_keycodes.cend())
        return false;
    for (const std::uint32_t dialog : std::as_const(m_dialogs)) {
        if (!send(dialog, XCB_KEY_PRESS, *escape, 0, 0, 0)
            || !send(dialog, XCB_KEY_RELEASE, *escape, 0, 0, 0))
            return false;
    }
    // Closed once the server no longer shows them.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        // Also looks for the main window again, so false comes back when the application has
        // closed it along with the dialogs.
        scan();
        if (m_dialogs.empty())
            return m_window != 0;
    }
    return false;
}

// Takes only keys in the table: lower-case letters, digits, blank, '\b' and '\x1b'. 'A' gives
// false and sends nothing, as no Shift state is produced here. The key goes to the main window
// even while a dialog is open.
bool WindowKeys::type(char key)
{
    const auto code = m_keycodes.constFind(key);
    return m_problem.isEmpty() && code != m_keycodes.cend()
        && send(m_window, XCB_KEY_PRESS, *code, 0, 0, 0)
        && send(m_window, XCB_KEY_RELEASE, *code, 0, 0, 0);
}

} // namespace MailBench
