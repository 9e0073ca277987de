// The bar as a user sees it while the desktop switches between its dark and light theme: the real agent on
// an X server (run under xvfb-run) with a wallpaper, a window manager, a compositing manager and the
// desktop's settings manager, which publishes the theme's name (XSETTINGS) as GNOME's or Xfce's does, or a
// settings portal on the tests' bus, which publishes the user's light or dark choice as GNOME's and KDE's
// do. Every check is made on the screen's pixels; each view is kept in the test artifacts
// (screen-bar-theme-…).
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <QHash>

#include <cmath>
#include <functional>
#include <memory>

#include "DesktopOnX11.h"
#include "DesktopTheme.h"
#include "DesktopWallpaper.h"
#include "app/program/AgentProgramFixture.h"
#include "panel/PopoverStyle.h"
#include "support/SettingsPortalStandIn.h"
#include "support/XSettingsManager.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopOnX11(true, &wallpaperPicture));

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

// The weakest of the lines of text in `area`: the strongest contrast any pixel of a line has with the
// area's ground (its commonest colour), for the line where that is least. A line is a run of rows with a
// pixel off the ground; 21 where there is none.
double weakestLine(const QImage& screen, const QRect& area) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[screen.pixel(x, y)];
  }
  QRgb commonest = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > counts.value(commonest, -1)) commonest = it.key();
  }
  const QColor ground(commonest);
  double weakest = 21.0;
  double line = 0;
  for (int y = area.top(); y <= area.bottom() + 1; ++y) {
    double row = 0;
    for (int x = area.left(); y <= area.bottom() && x <= area.right(); ++x) {
      if (!near(screen.pixel(x, y), ground, 8)) row = std::max(row, contrastRatio(QColor(screen.pixel(x, y)), ground));
    }
    if (row > 0) {
      line = std::max(line, row);
    } else if (line > 0) {
      weakest = std::min(weakest, line);
      line = 0;
    }
  }
  return weakest;
}

QString saveShot(const QImage& screen, const QString& name) {
  QDir().mkpath(artifactsDirectory());
  const QString path = artifactsDirectory() + QLatin1String("/screen-bar-theme-") + name + QLatin1String(".png");
  screen.save(path);
  return path;
}

// Where the desktop publishes its light or dark choice.
enum class Source { xsettings, portal };

// The portal's values of the appearance's "color-scheme".
uint colorScheme(Theme theme) { return theme == Theme::dark ? 1 : 2; }

class PanelThemeOnScreen : public AgentProgramFixture {
 protected:
  void SetUp() override { movePointer(QGuiApplication::primaryScreen()->geometry().center()); }

  // The agent starts, as a desktop starts it, on a dark desktop named `desktop` (XDG_CURRENT_DESKTOP)
  // with a picture and a file it holds back for the user's consent, whose tile shows the file's icon on the
  // palette's ground, and a badge that opens its popover. Through the portal the desktop's settings manager
  // publishes a light theme's name: the user's choice in the portal is what counts.
  void launch(double scale, Source source, const QString& desktop) {
    scale_ = scale;
    source_ = source;
    if (source == Source::portal) {
      useTheme(Theme::light);
      portal_ = std::make_unique<SettingsPortalStandIn>(QDBusConnection::sessionBus(), colorScheme(Theme::dark));
    } else {
      useTheme(Theme::dark);
    }
    ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("theme@example.com")));
    agent->showOnDisplay(scale);
    agent->followDesktopSettings({QStringLiteral("XDG_CURRENT_DESKTOP=") + desktop});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    // A program that runs all day loads no second toolkit to learn the desktop's theme, also on the
    // desktops whose names lead Qt to its GTK theme.
    EXPECT_FALSE(agent->hasMapped("libgtk-3") || agent->hasMapped("libqgtk3")) << "the agent loaded GTK";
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

  void switchTo(Theme theme) {
    if (source_ == Source::portal) {
      portal_->setColorScheme(colorScheme(theme));
    } else {
      useTheme(theme);
    }
  }

  QString shotName(Theme theme, const QString& view) const {
    return QStringLiteral("%1-%2-%3-%4x")
        .arg(QLatin1String(source_ == Source::portal ? "portal" : "xsettings"), QLatin1String(themeName(theme)), view)
        .arg(scale_);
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

  // Where the popover opens beside the tile, at the bar's right, over the desktop: a strip of its ground
  // across its middle, and the part of it that holds its texts.
  QRect popoverStrip(const QRect& tile) const {
    return {tile.right() + int(std::lround(40 * scale_)), tile.center().y() - int(std::lround(10 * scale_)),
            int(std::lround(140 * scale_)), int(std::lround(20 * scale_))};
  }
  // It stands centred on the tile, about 135 points tall: its title, explanation and buttons, clear of its
  // rounded corners.
  QRect popoverTexts(const QRect& tile) const {
    return {tile.right() + int(std::lround(36 * scale_)), tile.center().y() - int(std::lround(60 * scale_)),
            int(std::lround(190 * scale_)), int(std::lround(120 * scale_))};
  }

  void expectTileFollows(Theme theme, const QRect& tile, const QString& view) {
    QImage screen;
    const QRect ground = groundOf(tile);
    const bool follows = runUntil(
        [&] {
          screen = grabScreen();
          return groundShare(screen, ground, theme, kTileLevels) >= 0.9;
        },
        30s);
    const QString shot = saveShot(screen, shotName(theme, view));
    EXPECT_TRUE(follows) << "the held-back tile's ground turns " << themeName(theme) << ": "
                         << groundShare(screen, ground, theme, kTileLevels) * 100 << "% of it\nsee "
                         << shot.toStdString() << "\n"
                         << agent->log().right(2000).toStdString();
  }

  // The popover shows in `theme`'s ground with every line of its text readable on it; `closed` is the
  // screen before it opened.
  void expectPopoverFollows(Theme theme, const QRect& tile, const QImage& closed, const QString& view) {
    QImage screen;
    const QRect strip = popoverStrip(tile);
    const QRect texts = popoverTexts(tile);
    const bool follows = runUntil(
        [&] {
          screen = grabScreen();
          return changedShare(closed, screen, strip) >= 0.6 && groundShare(screen, strip, theme, kPopoverLevels) >= 0.6 &&
                 weakestLine(screen, texts) >= 4.5;
        },
        30s);
    const QString shot = saveShot(screen, shotName(theme, view));
    EXPECT_TRUE(follows) << "the popover shows " << themeName(theme) << ": " << changedShare(closed, screen, strip) * 100
                         << "% changed, " << groundShare(screen, strip, theme, kPopoverLevels) * 100
                         << "% in the ground's colours, its faintest line of text at "
                         << weakestLine(screen, texts) << ":1\nsee " << shot.toStdString();
  }

  // Opens the held-back tile's popover and returns the screen as it was before.
  QImage openPopover(const QRect& tile) {
    const QImage closed = grabScreen();
    const QRect strip = popoverStrip(tile);
    movePointer(tile.center());
    // A click that reaches the panel just as the last popover's grab ends can be lost: a click the popover
    // does not answer is made again (a second click only opens the popover anew).
    const auto opened = [&] { return changedShare(closed, grabScreen(), strip) >= 0.6; };
    for (int attempt = 0; attempt < 6 && !opened(); ++attempt) {
      runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
      if (runUntil(opened, 5s)) break;
    }
    return closed;
  }

  // A click on the desktop closes it.
  void closePopover(const QRect& tile, const QImage& closed) {
    movePointer(QGuiApplication::primaryScreen()->geometry().center());
    runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(runUntil([&] { return changedShare(closed, grabScreen(), popoverStrip(tile)) < 0.05; }, 30s))
        << "the popover closed";
  }

  // Dark at the start, light once the desktop turns light, and dark again: the bar's tile and a popover
  // opened after each switch, and a popover that stays open through both switches.
  void followTheDesktopBothWays() {
    const QRect tile = heldTile();
    ASSERT_FALSE(HasFailure());
    for (const Theme theme : {Theme::dark, Theme::light, Theme::dark}) {
      SCOPED_TRACE(themeName(theme));
      switchTo(theme);
      expectTileFollows(theme, tile, QStringLiteral("bar"));
      const QImage closed = openPopover(tile);
      expectPopoverFollows(theme, tile, closed, QStringLiteral("popover"));
      closePopover(tile, closed);
      ASSERT_FALSE(HasFailure());
    }
    const QImage closed = openPopover(tile);
    for (const Theme theme : {Theme::light, Theme::dark}) {
      SCOPED_TRACE(std::string("with the popover open, ") + themeName(theme));
      switchTo(theme);
      expectTileFollows(theme, tile, QStringLiteral("bar-popover-open"));
      expectPopoverFollows(theme, tile, closed, QStringLiteral("popover-open-through-switch"));
    }
    closePopover(tile, closed);
  }

  double scale_ = 1.0;
  Source source_ = Source::xsettings;
  std::unique_ptr<SettingsPortalStandIn> portal_;
};

TEST_F(PanelThemeOnScreen, TheBarAndItsPopoversFollowTheDesktopsTheme) {
  ASSERT_NO_FATAL_FAILURE(launch(1.0, Source::xsettings, QStringLiteral("openbox")));
  followTheDesktopBothWays();
}

TEST_F(PanelThemeOnScreen, AtTwiceTheScaleTheBarAndItsPopoversFollowTheDesktopsTheme) {
  ASSERT_NO_FATAL_FAILURE(launch(2.0, Source::xsettings, QStringLiteral("XFCE")));
  followTheDesktopBothWays();
}

TEST_F(PanelThemeOnScreen, TheBarAndItsPopoversFollowTheChoiceInTheSettingsPortal) {
  ASSERT_NO_FATAL_FAILURE(launch(1.0, Source::portal, QStringLiteral("GNOME")));
  followTheDesktopBothWays();
}

TEST_F(PanelThemeOnScreen, AtTwiceTheScaleTheBarAndItsPopoversFollowTheChoiceInTheSettingsPortal) {
  ASSERT_NO_FATAL_FAILURE(launch(2.0, Source::portal, QStringLiteral("ubuntu:GNOME")));
  followTheDesktopBothWays();
}

}  // namespace
}  // namespace pm::test
