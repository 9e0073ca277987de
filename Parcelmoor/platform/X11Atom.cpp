/*
 * Asks the X server for an atom by name and blocks until the answer arrives, releasing the reply
 * with free as XCB requires.
 */
#include "platform/X11Atom.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pm {

xcb_atom_t internX11Atom(xcb_connection_t* connection, const char* name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace pm
