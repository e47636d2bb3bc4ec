#pragma once
// Reading the X server's window properties, for what Qt does not tell of a
// window manager or leaves out of its own hints.

#include <QList>

#include <cstdint>
#include <string_view>

#include <xcb/xcb.h>

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name);

// A property of 32-bit values, or nothing where it has another form.
QList<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
    xcb_atom_t type, uint32_t count);
