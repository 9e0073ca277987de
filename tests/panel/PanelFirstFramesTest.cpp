// The first bucket of a fresh agent as the screen shows it from its very first frame: the real agent on an X
// server (run under xvfb-run) with a window manager and a compositing manager, with and without its shadows,
// over a wallpaper and over the plain root. Only the bar may ever show, never the panel's whole window. Every
// check starts an agent of its own, and the part of the screen where the panel comes is grabbed as often as
// it can be from before the files are sent until the bar has shown for a while.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

#include "DesktopOnX11.h"
#include "DesktopWallpaper.h"
#include "app/program/AgentProgramFixture.h"
#include "panel/BarMetrics.h"
#include "panel/FinishButton.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

auto* const kDesktop =
    static_cast<DesktopOnX11*>(::testing::AddGlobalTestEnvironment(new DesktopOnX11(true, &wallpaperPicture)));

// The picture sent: a flat colour that neither the wallpaper nor the plain root has, so the tile is found.
const QColor kPicture(25, 35, 120);

struct Desktop {
  const char* name;
  QStringList compositorArguments;
  bool wallpaper;
};

struct Look {
  double scale;
  const char* gtkTheme;
};

struct Check {
  Desktop desktop;
  Look look;
};

void PrintTo(const Check& check, std::ostream* out) {
  *out << check.desktop.name << ", " << check.look.gtkTheme << " at " << check.look.scale << "x";
}

std::string nameOf(const ::testing::TestParamInfo<Check>& info) {
  const Check& check = info.param;
  return std::string(check.desktop.name) + "_" + (check.look.scale == 1.0 ? "1x" : "2x") +
         (QString::fromLatin1(check.look.gtkTheme).endsWith(QLatin1String(":dark")) ? "_dark" : "_light");
}

std::vector<Check> checks() {
  const Desktop desktops[] = {
      {"shadows_wallpaper", {QStringLiteral("-c")}, true},
      {"shadows_plain", {QStringLiteral("-c")}, false},
      {"wallpaper", {}, true},
      {"plain", {}, false},
  };
  const Look looks[] = {{1.0, "Adwaita"}, {2.0, "Adwaita:dark"}};
  std::vector<Check> all;
  for (const Desktop& desktop : desktops) {
    for (const Look& look : looks) all.push_back({desktop, look});
  }
  return all;
}

bool near(QRgb pixel, QRgb other, int tolerance) {
  return std::abs(qRed(pixel) - qRed(other)) <= tolerance && std::abs(qGreen(pixel) - qGreen(other)) <= tolerance &&
         std::abs(qBlue(pixel) - qBlue(other)) <= tolerance;
}

// The box around every pixel of `frame` that differs from `desktop`, and whether the picture's colour is in it.
struct Change {
  QRect box;
  bool tile = false;
};

Change changeFrom(const QImage& desktop, const QImage& frame) {
  Change change;
  for (int y = 0; y < frame.height(); ++y) {
    const auto* now = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
    const auto* was = reinterpret_cast<const QRgb*>(desktop.constScanLine(y));
    for (int x = 0; x < frame.width(); ++x) {
      if (near(now[x], was[x], 10)) continue;
      change.box |= QRect(x, y, 1, 1);
      if (near(now[x], kPicture.rgb(), 12)) change.tile = true;
    }
  }
  return change;
}

class PanelFirstFrames : public AgentProgramFixture, public ::testing::WithParamInterface<Check> {
 protected:
  void SetUp() override {
    const Check& check = GetParam();
    static QString running;
    const QString desktop = QString::fromLatin1(check.desktop.name);
    if (running != desktop) {
      ASSERT_NO_FATAL_FAILURE(kDesktop->restartCompositor(check.desktop.compositorArguments, check.desktop.wallpaper));
      running = desktop;
    }
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
  }

  // The strip of the screen along its left edge where the panel comes, in device pixels: as wide as the
  // panel's window and a little more, as tall as the screen.
  static QImage grabPanelArea() {
    QScreen& screen = *QGuiApplication::primaryScreen();
    QImage shot = screen.grabWindow(0, 0, 0, 420, screen.geometry().height()).toImage();
    shot = shot.convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    return shot;
  }

  // The desktop once two grabs in a row are alike.
  static QImage stillDesktop() {
    QImage shot, before;
    runUntil([&] {
      before = std::exchange(shot, grabPanelArea());
      return !before.isNull() && before == shot;
    });
    return shot;
  }
};

// Where the bar may show on a left edge, in device pixels: the bar 18 points in from the screen's edge and
// 80 thick, the finish button standing out 10 points past its corner with its shadow, and a pixel of
// smoothing. Nothing of the panel's window beyond that (it is 384 points wide) may ever show.
int farthestBarPixel(double scale) {
  const FinishButton button{FinishButton::FinishAction()};
  const int shadow = (button.sizeHint().width() - FinishButton::kDiameter) / 2;
  const double points = BarMetrics::kOuterPadding + BarMetrics::kBarThickness + BarMetrics::kFinishButtonInset + shadow + 2;
  return int(std::ceil(points * scale));
}

TEST_P(PanelFirstFrames, TheFirstBucketShowsOnlyTheBarFromItsFirstFrame) {
  const Check& check = GetParam();
  ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("frames@example.com")));
  agent->showOnDisplay(check.look.scale);
  agent->useDesktopTheme(QString::fromLatin1(check.look.gtkTheme));
  agent->setPreference(QStringLiteral("panelEdge"), QStringLiteral("left"));
  ASSERT_NO_FATAL_FAILURE(startAgent());

  QImage picture(QSize(160, 120), QImage::Format_RGB32);
  picture.fill(kPicture);
  const QString path = root.file(QStringLiteral("files/first.png"));
  QDir().mkpath(QFileInfo(path).absolutePath());
  ASSERT_TRUE(picture.save(path));

  const QImage desktop = stillDesktop();
  // Grabbed as often as the loop turns, while the send runs and after, until the tile has shown in a good
  // many frames: the window maps and first paints somewhere in there.
  std::vector<QImage> frames;
  int withTile = 0;
  const auto grab = [&] {
    frames.push_back(grabPanelArea());
    if (changeFrom(desktop, frames.back()).tile) ++withTile;
  };
  QTimer grabbing;
  grabbing.setInterval(0);
  QObject::connect(&grabbing, &QTimer::timeout, grab);
  grabbing.start();
  const AgentProcess::Finished sent = agent->launch({QStringLiteral("send"), path});
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();
  const bool shown = runUntil([&] { return withTile >= 20; }, 20s);
  grabbing.stop();
  ASSERT_TRUE(shown) << "the bar showed the tile in " << withTile << " of " << frames.size() << " frames\n"
                     << agent->log().right(3000).toStdString();

  const int limit = farthestBarPixel(check.look.scale);
  const QString name = QString::fromStdString(nameOf({check, 0}));
  int changed = 0;
  bool failed = false;
  for (size_t index = 0; index < frames.size(); ++index) {
    const Change change = changeFrom(desktop, frames[index]);
    if (change.box.isEmpty()) continue;
    ++changed;
    if (change.box.right() <= limit || std::exchange(failed, true)) continue;
    const QString shot = artifactsDirectory() + QStringLiteral("/screen-first-frames-%1-frame-%2.png").arg(name).arg(index);
    QDir().mkpath(artifactsDirectory());
    frames[index].save(shot);
    ADD_FAILURE() << "frame " << index << " of " << frames.size() << " shows more than the bar: a change "
                  << change.box.width() << "×" << change.box.height() << " at " << change.box.x() << ","
                  << change.box.y() << ", reaching " << change.box.right() << " where the bar ends by " << limit
                  << ", coloured " << QColor(frames[index].pixel(change.box.center())).name().toStdString()
                  << " in its middle\nsee " << shot.toStdString();
  }
  // The earliest frames that show anything, and the last: what the user saw first and what stays.
  QDir().mkpath(artifactsDirectory());
  int saved = 0;
  for (size_t index = 0; index < frames.size() && saved < 2; ++index) {
    if (changeFrom(desktop, frames[index]).box.isEmpty()) continue;
    frames[index].save(artifactsDirectory() + QStringLiteral("/screen-first-frames-%1-first-%2.png").arg(name).arg(saved));
    ++saved;
  }
  frames.back().save(artifactsDirectory() + QStringLiteral("/screen-first-frames-%1-last.png").arg(name));
  EXPECT_GE(changed, 20) << "frames that show the panel coming";
}

INSTANTIATE_TEST_SUITE_P(FreshAgents, PanelFirstFrames, ::testing::ValuesIn(checks()), nameOf);

}  // namespace
}  // namespace pm::test
