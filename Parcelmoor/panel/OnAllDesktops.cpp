/*
 * Asks the X window manager to show the widget's window on every desktop. It sets
 * `_NET_WM_DESKTOP` to all desktops and adds the sticky atom to `_NET_WM_STATE`. It does nothing
 * when the application has no X11 connection or when any of the three atoms cannot be interned.
 */
#include "OnAllDesktops.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/X11Atom.h"

namespace pm {

namespace {

// Owns an xcb reply, which is released with `std::free`.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

}  // namespace

void askToShowOnAllDesktops(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without X11 (no native X11 interface or connection), there is nothing to ask.
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t id = xcb_window_t(window.winId());
  const xcb_atom_t state = internX11Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = internX11Atom(connection, "_NET_WM_STATE_STICKY");
  const xcb_atom_t desktop = internX11Atom(connection, "_NET_WM_DESKTOP");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return;

  // Managers read one or the other: the desktop "all" (0xFFFFFFFF) and the state "sticky".
  const uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);

  // Keep what is there (Qt adds "above" the same way); add "sticky" once.
  const XcbReply<xcb_get_property_reply_t> current(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024),
                             nullptr),
      &std::free);
  // A missing property, or one not holding 32-bit atoms, counts as holding no state, so sticky is
  // appended.
  if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
    for (uint32_t index = 0; index < current->value_len; ++index) {
      if (atoms[index] == sticky) {
        // Flushed here too, so the desktop property set above still reaches the server.
        xcb_flush(connection);
        return;
      }
    }
  }
  // Appending keeps the states already listed.
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
  xcb_flush(connection);
}

}  // namespace pm
