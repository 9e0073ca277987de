/*
 * Talks to the X server through one xcb connection, opened by the constructor and closed by the
 * destructor. The constructor finds the root window and size of the DISPLAY's screen. windowOf,
 * grab and pointer query the server through that connection and wrap each reply with own() so it
 * is freed at scope exit. movePointer uses no connection: it starts xdotool and returns at once,
 * so callers poll pointer() to learn when the move has arrived.
 */
#include "XScreen.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pm::bench {

namespace {

// An xcb reply is allocated with malloc, so it is released with std::free.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

// Interns `name` with only_if_exists set, so a name the server does not know yet gives
// XCB_ATOM_NONE instead of a new atom; a failed request gives XCB_ATOM_NONE too.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const auto reply = own(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

XScreen::XScreen() {
  int number = 0;
  // number receives the screen index named in DISPLAY, for example 0 for ":0" and 1 for ":0.1".
  connection_ = xcb_connect(nullptr, &number);
  // xcb_connect returns a connection object even when it fails, and that object still has to be
  // disconnected before throwing.
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot open the X display");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Advances the roots iterator to the screen DISPLAY names, stopping if the setup lists fewer
  // screens.
  for (int i = 0; i < number && screens.rem; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  size_ = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);
}

XScreen::~XScreen() {
  xcb_disconnect(connection_);
}

// Looks only at direct children of the root. A child counts only if it is viewable and carries a
// 32-bit _NET_WM_PID equal to pid.
std::optional<QRect> XScreen::windowOf(qint64 pid) const {
  const xcb_atom_t pidAtom = atom(connection_, "_NET_WM_PID");
  const auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::optional<QRect> largest;
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t window = children[i];
    const auto attributes = own(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const auto owner = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!owner || xcb_get_property_value_length(owner.get()) != 4 ||
        *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) != uint32_t(pid))
      continue;
    const auto geometry =
        own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) continue;
    // A root child's x and y are relative to the root, so the frame is in screen pixels.
    const QRect frame(geometry->x, geometry->y, geometry->width, geometry->height);
    // Compares width times height; on a tie the window found first stays.
    if (!largest || frame.width() * frame.height() > largest->width() * largest->height()) largest = frame;
  }
  return largest;
}

QImage XScreen::grab(const QRect& area) const {
  // Clips the area to the screen, because GetImage fails for a rectangle outside the root window.
  // An area wholly off screen gives a null image without a request.
  const QRect inside = area & QRect(QPoint(0, 0), size_);
  if (inside.isEmpty()) return {};
  const auto image = own(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(inside.x()), int16_t(inside.y()),
                    uint16_t(inside.width()), uint16_t(inside.height()), ~0u),
      nullptr));
  // A screen of depth 24 holds its pixels in 32 bits each, blue first: the layout of QImage's RGB32.
  if (!image || image->depth != 24 ||
      xcb_get_image_data_length(image.get()) != inside.width() * inside.height() * 4)
    return {};
  // This QImage does not own xcb's buffer. copy() makes its own pixels before the reply is freed
  // at the end of scope.
  return QImage(xcb_get_image_data(image.get()), inside.width(), inside.height(), inside.width() * 4,
                QImage::Format_RGB32)
      .copy();
}

QPoint XScreen::pointer() const {
  const auto reply =
      own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  // Gives (-1, -1) when the query fails, a point that lies outside the screen.
  return reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
}

void XScreen::movePointer(QPoint to) {
  QProcess::startDetached(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

}  // namespace pm::bench
