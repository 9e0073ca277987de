#include "panel/GrowAfterMap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <utility>

#include "platform/X11Atom.h"

namespace pm {

GrowAfterMap::GrowAfterMap(QWidget& window) : QObject(&window), window_(window) {}

void GrowAfterMap::shrinkBeforeMap() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection() || !window_.windowHandle()) return;
  if (!frame_ || window_.size() != QSize(1, 1)) frame_ = window_.geometry();
  // What the window has not drawn yet is transparent, not the server's ground: the part the growth
  // uncovers shows nothing until the window draws there.
  const uint32_t transparent = 0;
  xcb_change_window_attributes(x11->connection(), xcb_window_t(window_.winId()), XCB_CW_BACK_PIXEL, &transparent);
  // Inside the frame, where the screen is: a window manager moves a window that maps wholly off the screen
  // onto it, and the panel's frame reaches beyond the screen's edge.
  window_.windowHandle()->removeEventFilter(this);
  window_.windowHandle()->installEventFilter(this);
  window_.setGeometry(QRect(frame_->center(), QSize(1, 1)));
}

bool GrowAfterMap::eventFilter(QObject* watched, QEvent* event) {
  if (frame_ && watched == window_.windowHandle() && event->type() == QEvent::Expose &&
      window_.windowHandle()->isExposed()) {
    // After the expose is handled: Qt is still in the middle of it.
    QMetaObject::invokeMethod(this, &GrowAfterMap::growMapped, Qt::QueuedConnection);
  }
  if (unseen_ && watched == &window_ && event->type() == QEvent::Paint && window_.size() != QSize(1, 1) &&
      static_cast<QPaintEvent*>(event)->rect() == window_.rect()) {
    // After the paint: the window's backing store reaches the server once every widget in it has drawn,
    // and the request that shows the window comes after it on the same connection.
    QMetaObject::invokeMethod(this, [this] { setUnseen(false); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void GrowAfterMap::growMapped() {
  if (!frame_) return;
  // Before the frame changes: the window manager and the compositing manager learn of the opacity first.
  setUnseen(true);
  takeFrame();
}

void GrowAfterMap::grow() {
  takeFrame();
  setUnseen(false);
}

void GrowAfterMap::takeFrame() {
  if (!frame_) return;
  const QRect frame = *std::exchange(frame_, std::nullopt);
  if (window_.windowHandle()) window_.windowHandle()->removeEventFilter(this);
  // Placed anew meanwhile: that frame stands. The window manager may have moved the point as it mapped it.
  if (window_.size() == QSize(1, 1)) window_.setGeometry(frame);
}

void GrowAfterMap::setUnseen(bool unseen) {
  if (unseen == unseen_) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection() || !window_.internalWinId()) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t opacity = internX11Atom(connection, "_NET_WM_WINDOW_OPACITY");
  if (opacity == XCB_ATOM_NONE) return;
  unseen_ = unseen;
  const xcb_window_t id = xcb_window_t(window_.internalWinId());
  if (unseen) {
    const uint32_t none = 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, opacity, XCB_ATOM_CARDINAL, 32, 1, &none);
    window_.installEventFilter(this);
  } else {
    xcb_delete_property(connection, id, opacity);
    window_.removeEventFilter(this);
  }
  xcb_flush(connection);
}

}  // namespace pm
