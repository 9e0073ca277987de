#include "panel/GrowAfterMap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <utility>

namespace pm {

GrowAfterMap::GrowAfterMap(QWidget& window) : QObject(&window), window_(window) {}

void GrowAfterMap::shrinkBeforeMap() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection() || !window_.windowHandle()) return;
  if (!frame_ || window_.size() != QSize(1, 1)) frame_ = window_.geometry();
  // What the window has not drawn yet is transparent, not the server's or the window manager's ground:
  // the part the growth uncovers shows nothing until the window draws there.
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
    QMetaObject::invokeMethod(this, &GrowAfterMap::grow, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void GrowAfterMap::grow() {
  if (!frame_) return;
  const QRect frame = *std::exchange(frame_, std::nullopt);
  if (window_.windowHandle()) window_.windowHandle()->removeEventFilter(this);
  // Placed anew meanwhile: that frame stands. The window manager may have moved the point as it mapped it.
  if (window_.size() == QSize(1, 1)) window_.setGeometry(frame);
}

}  // namespace pm
