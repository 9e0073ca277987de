#pragma once

#include <xcb/xcb.h>

namespace pm::test {

// The test X server's atom for `name`, interned when missing (a desktop stand-in names what it publishes);
// XCB_ATOM_NONE when the server does not answer.
xcb_atom_t xAtom(xcb_connection_t* connection, const char* name);

}  // namespace pm::test
