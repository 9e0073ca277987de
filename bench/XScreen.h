#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

struct xcb_connection_t;

namespace pm::bench {

// The X screen of DISPLAY as a user meets it: its pixels as the server holds them, where the pointer is,
// and a pointer moved through the XTest extension (xdotool), which the server hands to programs as it would
// a real device's moves.
class XScreen final {
 public:
  // Throws std::runtime_error when the display does not open.
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  QSize size() const { return size_; }
  // The frame, in the screen's pixels, of the largest window process `pid` has mapped at the top; none
  // while it has none.
  std::optional<QRect> windowOf(qint64 pid) const;
  // The pixels of `area` as the screen shows them now; null when the server refuses.
  QImage grab(const QRect& area) const;
  QPoint pointer() const;

  // Asks for the move and returns without waiting for it: the server has it once pointer() says so.
  static void movePointer(QPoint to);

 private:
  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
  QSize size_;
};

}  // namespace pm::bench
