// The bar as a user sees it while the desktop switches between its dark and light theme: the real agent on
// an X server (run under xvfb-run) with a window manager, a compositing manager and the desktop's settings
// manager, which publishes the theme's name (XSETTINGS) as GNOME's or Xfce's does. Every check is made on
// the screen's pixels; each view is kept in the test artifacts (screen-bar-theme-…).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DesktopOnX11.h"
#include "DesktopTheme.h"
#include "app/program/AgentProgramFixture.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopOnX11(true));

// The picture sent beside the held-back file: a flat colour nothing else on the screen has (the held-back
// tile's badge is orange), so its tile is found by its colour.
const QColor kPicture(40, 170, 150);

// The box around every pixel of the picture's colour.
QRect pictureTile(const QImage& screen) {
  QRect box;
  for (int y = 0; y < screen.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
    for (int x = 0; x < screen.width(); ++x) {
      if (near(line[x], kPicture)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// How light a ground of each theme is at the most (dark) or the least (light). A held-back file's tile is
// dimmed by nearly half, so its light ground shows in a middle grey.
struct Levels {
  int darkBelow;
  int lightAbove;
};
constexpr Levels kTileLevels{60, 110};
constexpr Levels kPopoverLevels{80, 200};

// The share of `area`'s pixels in the theme's ground: light or dark. Letters drawn on the ground are the rest.
double groundShare(const QImage& screen, const QRect& area, Theme theme, Levels levels) {
  int ground = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!screen.rect().contains(x, y)) continue;
      const int level = QColor(screen.pixel(x, y)).lightness();
      ++all;
      if (theme == Theme::dark ? level < levels.darkBelow : level > levels.lightAbove) ++ground;
    }
  }
  return all ? double(ground) / all : 0.0;
}

QString saveShot(const QImage& screen, const QString& name) {
  QDir().mkpath(artifactsDirectory());
  const QString path = artifactsDirectory() + QLatin1String("/screen-bar-theme-") + name + QLatin1String(".png");
  screen.save(path);
  return path;
}

class PanelThemeOnScreen : public AgentProgramFixture {
 protected:
  void SetUp() override { movePointer(QGuiApplication::primaryScreen()->geometry().center()); }

  // The agent starts on a dark desktop with a picture and a file it holds back for the user's consent,
  // whose tile shows the file's icon on the palette's ground, and a badge that opens its popover.
  void launch(double scale) {
    scale_ = scale;
    useTheme(Theme::dark);
    ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("theme@example.com")));
    agent->showOnDisplay(scale);
    agent->followDesktopSettings();
    ASSERT_NO_FATAL_FAILURE(startAgent());
    QImage picture(QSize(160, 120), QImage::Format_RGB32);
    picture.fill(kPicture);
    const QString photo = root.file(QStringLiteral("files/photo.png"));
    QDir().mkpath(QFileInfo(photo).absolutePath());
    ASSERT_TRUE(picture.save(photo));
    const QString held = root.write(QStringLiteral("files/.env"), "API_KEY=not-for-sharing\n");
    const AgentProcess::Finished done = agent->launch({QStringLiteral("send"), photo, held});
    ASSERT_EQ(done.exitCode, 0) << done.errors.toStdString();
    ASSERT_TRUE(runUntil([&] { return service->storedFile(QStringLiteral("photo.png")).has_value(); }, 30s))
        << agent->log().toStdString();
  }

  QString shotName(Theme theme, const char* view) const {
    return QStringLiteral("%1-%2-%3x").arg(QLatin1String(themeName(theme)), QLatin1String(view)).arg(scale_);
  }

  // The held-back file's tile, once the bar has settled with both tiles: the bar stands centred along the
  // screen's left edge, so the second tile mirrors the picture's about the screen's middle.
  QRect heldTile() {
    QRect picture, before;
    const int side = int(std::lround(60 * scale_));
    const bool settled = runUntil(
        [&] {
          before = std::exchange(picture, pictureTile(grabScreen()));
          return std::abs(picture.width() - side) <= 2 && std::abs(picture.height() - side) <= 2 && picture == before;
        },
        30s);
    EXPECT_TRUE(settled) << "the picture's tile shows whole, at " << picture.x() << "," << picture.y() << " "
                         << picture.width() << "×" << picture.height() << "\nsee "
                         << saveShot(grabScreen(), QStringLiteral("no-tile")).toStdString();
    // The test's own screen is unscaled: its points are the screen's pixels.
    const int middle = QGuiApplication::primaryScreen()->geometry().height() / 2;
    QRect held = picture;
    held.moveCenter(QPoint(picture.center().x(), 2 * middle - picture.center().y()));
    return held;
  }

  // The tile's ground beside its icon: a strip along its side, clear of the rounded corners and the icon.
  QRect groundOf(const QRect& tile) const {
    // Inside the hover ring's width, outside the icon's padding of 10.8 points.
    const int inset = int(std::lround(4 * scale_));
    return {tile.left() + inset, tile.center().y() - int(std::lround(12 * scale_)), int(std::lround(5 * scale_)),
            int(std::lround(24 * scale_))};
  }

  // Waits until the held-back tile's ground shows in `theme`'s colours, then opens its popover and checks
  // that it shows in them too, and closes it again.
  void expectTheme(Theme theme, const QRect& tile) {
    SCOPED_TRACE(themeName(theme));
    QImage screen;
    const QRect ground = groundOf(tile);
    const bool tileFollows = runUntil(
        [&] {
          screen = grabScreen();
          return groundShare(screen, ground, theme, kTileLevels) >= 0.9;
        },
        30s);
    const QString tileShot = saveShot(screen, shotName(theme, "bar"));
    EXPECT_TRUE(tileFollows) << "the held-back tile's ground turns " << themeName(theme) << ": "
                             << groundShare(screen, ground, theme, kTileLevels) * 100 << "% of it\nsee " << tileShot.toStdString()
                             << "\n"
                             << agent->log().right(2000).toStdString();

    // The popover opens beside the tile, at the bar's right, over the desktop.
    const QImage closed = grabScreen();
    const QRect beside(tile.right() + int(std::lround(40 * scale_)), tile.center().y() - int(std::lround(10 * scale_)),
                       int(std::lround(140 * scale_)), int(std::lround(20 * scale_)));
    movePointer(tile.center());
    // A click that reaches the panel just as the last popover's grab ends can be lost: a click the popover
    // does not answer is made again (a second click only opens the popover anew).
    const auto opened = [&] {
      screen = grabScreen();
      return changedShare(closed, screen, beside) >= 0.6;
    };
    for (int attempt = 0; attempt < 6 && !opened(); ++attempt) {
      runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
      if (runUntil(opened, 5s)) break;
    }
    const bool popoverFollows = runUntil(
        [&] { return opened() && groundShare(screen, beside, theme, kPopoverLevels) >= 0.6; }, 30s);
    const QString popoverShot = saveShot(screen, shotName(theme, "popover"));
    EXPECT_TRUE(popoverFollows) << "a popover opened now shows " << themeName(theme) << ": "
                                << changedShare(closed, screen, beside) * 100 << "% changed, "
                                << groundShare(screen, beside, theme, kPopoverLevels) * 100 << "% in the ground's colours\nsee "
                                << popoverShot.toStdString();
    // A click on the desktop closes it.
    movePointer(QGuiApplication::primaryScreen()->geometry().center());
    runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(runUntil([&] { return changedShare(closed, grabScreen(), beside) < 0.05; }, 30s))
        << "the popover closed";
  }

  // Dark at the start, light once the desktop turns light, and dark again.
  void followTheDesktopBothWays() {
    const QRect tile = heldTile();
    ASSERT_FALSE(HasFailure());
    for (const Theme theme : {Theme::dark, Theme::light, Theme::dark}) {
      useTheme(theme);
      ASSERT_NO_FATAL_FAILURE(expectTheme(theme, tile));
    }
  }

  double scale_ = 1.0;
};

TEST_F(PanelThemeOnScreen, TheBarAndItsPopoversFollowTheDesktopsTheme) {
  ASSERT_NO_FATAL_FAILURE(launch(1.0));
  followTheDesktopBothWays();
}

TEST_F(PanelThemeOnScreen, AtTwiceTheScaleTheBarAndItsPopoversFollowTheDesktopsTheme) {
  ASSERT_NO_FATAL_FAILURE(launch(2.0));
  followTheDesktopBothWays();
}

}  // namespace
}  // namespace pm::test
