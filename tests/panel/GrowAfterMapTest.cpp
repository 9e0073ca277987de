// What the screen shows of a panel window while it grows to its frame and has not yet drawn there: nothing at
// all, on a real X server with a window manager and a compositing manager over a wallpaper. The window's
// first paint at its full size is held up, and the screen is read through a connection of its own meanwhile.
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "DesktopOnX11.h"
#include "DesktopWallpaper.h"
#include "panel/UnconstrainedPanel.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new DesktopOnX11(true, &wallpaperPicture));

// A part of the screen as the server composes it, read on a connection of its own: the test's own event
// loop stands still while it reads.
class ScreenReader {
 public:
  ScreenReader() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~ScreenReader() { xcb_disconnect(connection_); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool connected() const { return !xcb_connection_has_error(connection_); }

  QImage read(const QRect& area) const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()),
                                          ~0u),
                            nullptr),
        &std::free);
    if (!reply) return {};
    const QImage view(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
                      QImage::Format_RGB32);
    return view.copy();
  }

 private:
  xcb_connection_t* connection_;
};

// The first pixel of `shot` that differs from `desktop`, if any.
std::optional<QPoint> firstChange(const QImage& desktop, const QImage& shot) {
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb now = shot.pixel(x, y);
      const QRgb was = desktop.pixel(x, y);
      if (std::abs(qRed(now) - qRed(was)) > 10 || std::abs(qGreen(now) - qGreen(was)) > 10 ||
          std::abs(qBlue(now) - qBlue(was)) > 10)
        return QPoint(x, y);
    }
  }
  return std::nullopt;
}

// The panel's content, drawing nothing, that runs `whileUnpainted` in its first paint at `size` before the
// window has drawn anything there.
class HeldUpContent final : public QWidget {
 public:
  HeldUpContent(QWidget& window, QSize size, std::function<void()> whileUnpainted)
      : QWidget(&window), size_(size), whileUnpainted_(std::move(whileUnpainted)) {}

  bool heldUp() const { return heldUp_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (heldUp_ || window()->size() != size_) return;
    heldUp_ = true;
    whileUnpainted_();
  }

 private:
  QSize size_;
  std::function<void()> whileUnpainted_;
  bool heldUp_ = false;
};

TEST(GrowAfterMap, AGrownPanelShowsNothingUntilItHasDrawnAtItsFullSize) {
  const ScreenReader screen;
  ASSERT_TRUE(screen.connected());
  const QRect frame(40, 40, 384, 506);
  ASSERT_TRUE(runUntil([&] { return !screen.read(frame).isNull(); }));
  QImage desktop, before;
  ASSERT_TRUE(runUntil([&] {
    before = std::exchange(desktop, screen.read(frame));
    return before == desktop;
  })) << "the desktop holds still";

  // What the window manager leaves where the window has not drawn yet shows, when it does, in some growths
  // only: several fresh panels grow in turn.
  for (int round = 1; round <= 8; ++round) {
    UnconstrainedPanel panel;
    int reads = 0;
    std::optional<QPoint> shown;
    QImage shownShot;
    HeldUpContent content(panel, frame.size(), [&] {
      QElapsedTimer held;
      held.start();
      while (held.elapsed() < 400) {
        const QImage shot = screen.read(frame);
        ++reads;
        if (shown || shot.isNull()) continue;
        shown = firstChange(desktop, shot);
        if (shown) shownShot = shot;
      }
    });
    panel.setGeometry(frame);
    content.setGeometry(panel.rect());
    panel.show();
    ASSERT_TRUE(runUntil([&] { return content.heldUp(); }, 20s))
        << "round " << round << ": the panel grew to its frame and painted there";
    EXPECT_GT(reads, 2);
    if (shown) {
      QDir().mkpath(artifactsDirectory());
      const QString path = artifactsDirectory() + QStringLiteral("/screen-grow-after-map-unpainted.png");
      shownShot.save(path);
      FAIL() << "round " << round << ": before its first paint at its full size the panel showed "
             << QColor(shownShot.pixel(*shown)).name().toStdString() << " at " << shown->x() << ","
             << shown->y() << " of its frame, see " << path.toStdString();
    }
    panel.hide();
    ASSERT_TRUE(runUntil([&] { return firstChange(desktop, screen.read(frame)) == std::nullopt; }))
        << "round " << round << ": the screen shows the desktop again once the panel is hidden";
  }
}

}  // namespace
}  // namespace pm::test
