/*
 * Asks the X server through xcb for an atom by its name, and for a window property read as 32-bit
 * values. Each call sends one request, waits for its reply and frees it. No reply gives
 * XCB_ATOM_NONE or an empty list.
 */
#include "platform/forms/X11Properties.h"

#include <cstdlib>

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

QList<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
    xcb_atom_t type, uint32_t count)
{
    QList<uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr);
    if (reply && reply->format == 32) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // For format 32, value_len counts 32-bit items, not bytes. The request asks for count
        // units from offset 0, so there are at most count of them.
        values = QList<uint32_t>(value, value + reply->value_len);
    }
    free(reply);
    return values;
}
