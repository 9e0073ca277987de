#pragma once

#include <xcb/xcb.h>

namespace pm {

// The X server's atom for `name`, made if it is new; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t internX11Atom(xcb_connection_t* connection, const char* name);

}  // namespace pm
