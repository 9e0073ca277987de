// What keeps a bucket from finishing, as a user sees it: the real agent on an X server (run under xvfb-run)
// with a window manager, a compositing manager over a wallpaper and the desktop's settings manager for a
// light or a dark theme. A file held back for consent far up a long strip comes into view once nothing else
// is on its way; files sent after it are followed to the strip's end, and the strip stays with them. An empty
// folder sent with it says in its popover that it was not sent. A press of the check mark that fails, signed
// out, says why beside the button. With that popover open, a press elsewhere only closes it; once the user
// has signed in through the agent it goes by itself, and one press on the check mark finishes the bucket. A
// finish whose answer is lost on its way back says the service may have finished all the same, and the next
// press gets the link. Every check is made on the screen's pixels; each view is kept in the test artifacts
// (screen-finish-cues-…).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScreen>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>

#include "DesktopOnX11.h"
#include "DesktopTheme.h"
#include "DesktopWallpaper.h"
#include "app/program/AgentProgramFixture.h"
#include "core/PanelEdge.h"
#include "panel/BarMetrics.h"
#include "panel/PanelContent.h"
#include "panel/PanelWindowFrame.h"
#include "panel/PopoverStyle.h"
#include "platform/SharedNames.h"
#include "support/AnswerLosingProxy.h"
#include "support/PrivateDesktopSession.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

const auto* const kDesktop = static_cast<DesktopOnX11*>(
    ::testing::AddGlobalTestEnvironment(new DesktopOnX11(true, &wallpaperPicture)));

// The pictures sent: a flat colour nothing else on the screen has. The held-back file's badge is the
// only orange there is, the empty folder's the only red.
const QColor kPicture(40, 170, 150);
const QColor kBadge(0xff, 0x95, 0x00);
const QColor kFailedBadge(0xff, 0x3b, 0x30);
constexpr int kFiles = 40;
const QString kEmptyFolder = QStringLiteral("Empty scans");

// The box around every pixel of `colour` in `area`.
QRect boxOf(const QImage& screen, const QColor& colour, const QRect& area) {
  QRect box;
  const QRect within = area & screen.rect();
  for (int y = within.top(); y <= within.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
    for (int x = within.left(); x <= within.right(); ++x) {
      if (near(line[x], colour)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// The share of `area`'s pixels in the theme's popover ground: light or dark. Letters are the rest.
double groundShare(const QImage& screen, const QRect& area, Theme theme) {
  int ground = 0;
  int all = 0;
  const QRect within = area & screen.rect();
  for (int y = within.top(); y <= within.bottom(); ++y) {
    for (int x = within.left(); x <= within.right(); ++x) {
      const int level = QColor(screen.pixel(x, y)).lightness();
      ++all;
      if (theme == Theme::dark ? level < 80 : level > 200) ++ground;
    }
  }
  return all ? double(ground) / all : 0.0;
}

// The lines of text in `area` on its most common colour (the ground), top to bottom, each with the strongest
// contrast one of its pixels has against the ground: what its letters reach where they are drawn whole.
// A run of rows shorter than `shortest` is a tail of letters (a descender's end), or a bubble's edge.
struct TextLine {
  int top;
  int bottom;
  double contrast;
};

std::vector<TextLine> textLines(const QImage& screen, const QRect& area, int shortest) {
  const QRect within = area & screen.rect();
  std::map<QRgb, int> counts;
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x) ++counts[screen.pixel(x, y)];
  const QRgb ground =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  std::vector<TextLine> lines;
  bool inLine = false;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    double strongest = 1.0;
    for (int x = within.left(); x <= within.right(); ++x)
      strongest = std::max(strongest, contrastRatio(QColor(screen.pixel(x, y)), QColor(ground)));
    // Letters' edges blend into the ground; a row with nothing stronger than this holds no letter.
    const bool letters = strongest >= 1.5;
    if (letters && !inLine) lines.push_back({y, y, strongest});
    if (letters) {
      lines.back().bottom = y;
      lines.back().contrast = std::max(lines.back().contrast, strongest);
    }
    inLine = letters;
  }
  std::erase_if(lines, [&](const TextLine& line) { return line.bottom - line.top + 1 < shortest; });
  return lines;
}

QString saveShot(const QImage& screen, const QString& name) {
  QDir().mkpath(artifactsDirectory());
  const QString path = artifactsDirectory() + QLatin1String("/screen-finish-cues-") + name + QLatin1String(".png");
  screen.save(path);
  return path;
}

void click() { runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}); }

class BarFinishCuesOnScreen : public AgentProgramFixture {
 protected:
  // The agent ends before the proxy it may talk through.
  ~BarFinishCuesOnScreen() override { agent.reset(); }

  void SetUp() override { movePointer(desktopPoint()); }

  // A point of the bare desktop, far from the bar at the left edge.
  static QPoint desktopPoint() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return {screen.right() - 40, screen.bottom() - 40};
  }

  // The agent starts on a dark desktop, signed in, at the left edge; with `throughProxy` it reaches the
  // service through a proxy that can lose an answer.
  void launch(double scale, bool throughProxy = false) {
    scale_ = scale;
    useTheme(Theme::dark);
    ASSERT_NO_FATAL_FAILURE(startService(kEmail));
    if (throughProxy) {
      proxy_ = std::make_unique<AnswerLosingProxy>(service->url().port());
      agent = std::make_unique<AgentProcess>(root.file(QStringLiteral("agent")), proxy_->url());
    }
    agent->showOnDisplay(scale);
    agent->followDesktopSettings();
    ASSERT_NO_FATAL_FAILURE(startAgent());
  }

  QString shotName(Theme theme, const char* view) const {
    return QStringLiteral("%1-%2-%3x").arg(QLatin1String(view), QLatin1String(themeName(theme))).arg(scale_);
  }

  // The bar at the left edge with a full strip, in the screen's pixels (the test's screen is unscaled).
  QRect fullBar() const {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QRect frame = panelWindowFrame(
        PanelEdge::left, QRect(0, 0, int(std::lround(screen.width() / scale_)), int(std::lround(screen.height() / scale_))));
    const int length = BarMetrics::stripLength(BarMetrics::tileCapacity(frame.height()), kFiles);
    const int left = frame.x() + PanelContent::kEdgePadding + BarMetrics::kOuterPadding;
    const QRect bar(left, frame.center().y() - length / 2, BarMetrics::kBarThickness, length);
    return {QPoint(int(std::lround(bar.x() * scale_)), int(std::lround(bar.y() * scale_))),
            QSize(int(std::lround(bar.width() * scale_)), int(std::lround(bar.height() * scale_)))};
  }

  // The check mark's circle: over the bar's top-trailing corner, standing out 10 points up and to the right.
  QRect finishCircle() const {
    const QRect bar = fullBar();
    const int side = int(std::lround(26 * scale_));
    const int out = int(std::lround(10 * scale_));
    return {bar.right() + 1 + out - side, bar.top() - out, side, side};
  }

  // Sends pictures, after a file held back for consent and an empty folder when `heldBackFirst`, and waits
  // until the service stored the pictures: the strip has followed them to its end.
  void sendFiles(bool heldBackFirst) {
    QStringList leading;
    if (heldBackFirst) {
      leading << root.write(QStringLiteral("files/.env"), "API_KEY=not-for-sharing\n");
      leading << root.file(QStringLiteral("files/") + kEmptyFolder);
      ASSERT_TRUE(QDir().mkpath(leading.last()));
    }
    ASSERT_NO_FATAL_FAILURE(sendPictures(leading, int(leading.size()), kFiles));
  }

  // Sends `leading`, then the pictures numbered `from` up to `to`, then `trailing`; waits until the service
  // stored every file sent.
  void sendPictures(const QStringList& leading, int from, int to, const QStringList& trailing = {}) {
    QStringList arguments = QStringList{QStringLiteral("send")} + leading;
    QStringList names;
    QImage picture(QSize(160, 120), QImage::Format_RGB32);
    picture.fill(kPicture);
    for (int n = from; n < to; ++n) {
      const QString name = QStringLiteral("photo-%1.png").arg(n, 2, 10, QLatin1Char('0'));
      const QString path = root.file(QStringLiteral("files/") + name);
      QDir().mkpath(QFileInfo(path).absolutePath());
      ASSERT_TRUE(picture.save(path));
      arguments << path;
      names << name;
    }
    for (const QString& path : trailing) names << QFileInfo(path).fileName();
    arguments << trailing;
    const AgentProcess::Finished done = agent->launch(arguments);
    ASSERT_EQ(done.exitCode, 0) << done.errors.toStdString();
    ASSERT_TRUE(runUntil(
        [&] {
          return std::all_of(names.begin(), names.end(),
                             [&](const QString& name) { return service->storedFile(name).has_value(); });
        },
        60s))
        << agent->log().right(3000).toStdString();
  }

  // Waits until the screen stands still: two alike views in a row. Returns the last.
  static QImage stillScreen() {
    QImage screen = grabScreen();
    QImage previous;
    runUntil(
        [&] {
          previous = std::exchange(screen, grabScreen());
          return previous == screen;
        },
        10s);
    return screen;
  }

  // The bar's end: its last tile, and the one before.
  QRect barEnd() const {
    const QRect bar = fullBar();
    const int length = int(std::lround((2 * 65 + 10) * scale_));
    return {bar.left(), bar.bottom() + 1 - length, bar.width(), length};
  }

  // Whether the strip rests at its end with the files sent last: the note's tile last, the picture sent just
  // before it whole in the tile before (a picture still on its way in shows only part of itself, or none),
  // and the held-back tile out of view.
  bool restsAtEndWithTheLastFiles(const QImage& screen) const {
    const QRect bar = fullBar();
    const QRect picture = boxOf(screen, kPicture, barEnd());
    // The middle of the last tile, the note's: no picture there.
    const int inset = int(std::lround(15 * scale_));
    const int noteTileStart =
        bar.bottom() + 1 - int(std::lround((BarMetrics::kStackPadding + BarMetrics::kTileLength) * scale_));
    const QRect noteTile(bar.left(), noteTileStart + inset, bar.width(),
                         int(std::lround(BarMetrics::kTileLength * scale_)) - 2 * inset);
    return boxOf(screen, kBadge, bar).isEmpty() && picture.width() >= int(std::lround(20 * scale_)) &&
           picture.height() >= int(std::lround(50 * scale_)) && boxOf(screen, kPicture, noteTile).isEmpty();
  }

  // Pictures and a note sent once the held-back file came into view: the strip glides on to its end with
  // them and, once they are up, stays there, the held-back tile out of view. Returns the view.
  QImage expectLaterFilesFollowed(Theme theme) {
    const QStringList note{
        root.write(QStringLiteral("files/later-note.txt"), "sent after the held-back file\n")};
    sendPictures({}, kFiles, kFiles + 2, note);
    QImage screen;
    const bool followed = runUntil(
        [&] {
          screen = stillScreen();
          return restsAtEndWithTheLastFiles(screen);
        },
        30s);
    const QString shot = saveShot(screen, shotName(theme, "followed"));
    EXPECT_TRUE(followed) << "the strip rests at its end with the files sent last; see " << shot.toStdString()
                          << "\n"
                          << agent->log().right(3000).toStdString();
    return screen;
  }

  // The user's own wheel over the bar, back to the strip's start, where the held-back tile is.
  void wheelBackToStart() {
    const QRect bar = fullBar();
    movePointer(bar.center());
    const auto atStart = [&] {
      const QRect badge = boxOf(grabScreen(), kBadge, bar);
      return !badge.isEmpty() && badge.bottom() < bar.top() + bar.height() / 3;
    };
    for (int turn = 0; turn < 10 && !atStart(); ++turn) {
      runTool(QStringLiteral("xdotool"),
              {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("20"),
               QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("4")});
      runUntil(atStart, 5s);
    }
    movePointer(desktopPoint());
    ASSERT_TRUE(atStart()) << "see " << saveShot(grabScreen(), QStringLiteral("no-way-back")).toStdString();
  }

  // The empty folder's tile, next to the held-back one, opened by a click on its badge: its popover says, in
  // lines each readable in `theme`'s ground, that the folder was not sent and why. A press elsewhere closes
  // it.
  void expectEmptyFolderSaid(Theme theme) {
    const QRect bar = fullBar();
    const QRect badge = boxOf(stillScreen(), kFailedBadge, bar);
    ASSERT_GE(badge.width(), int(std::lround(10 * scale_)))
        << "the empty folder's badge shows; see "
        << saveShot(grabScreen(), QStringLiteral("no-failed-badge")).toStdString();
    // The pointer on the tile shows its name beside it, where the popover opens: the popover is told by
    // the part of it below the name.
    movePointer(badge.center());
    const QImage closed = stillScreen();
    const QRect beside(badge.right() + int(std::lround(30 * scale_)),
                       badge.center().y() + int(std::lround(14 * scale_)), int(std::lround(120 * scale_)),
                       int(std::lround(16 * scale_)));
    const auto opened = [&] {
      const QImage screen = grabScreen();
      return changedShare(closed, screen, beside) >= 0.5 && groundShare(screen, beside, theme) >= 0.5;
    };
    for (int attempt = 0; attempt < 6 && !opened(); ++attempt) {
      click();
      if (runUntil(opened, 5s)) break;
    }
    const QImage screen = stillScreen();
    const QString shot = saveShot(screen, shotName(theme, "empty-folder"));
    ASSERT_TRUE(opened()) << "the empty folder's popover opened; see " << shot.toStdString();
    const auto [bubble, lines, said] = bubbleText(screen, bar.right(), beside.center(), theme);
    // The title, the introduction in two lines or more, and the error.
    EXPECT_GE(lines.size(), 4u) << said << "\nsee " << shot.toStdString();
    for (const TextLine& line : lines)
      EXPECT_GE(line.contrast, 4.5) << said << "\nsee " << shot.toStdString();
    std::cout << "empty folder's popover " << themeName(theme) << " " << scale_ << "x at " << bubble.x()
              << "," << bubble.y() << " " << bubble.width() << "×" << bubble.height() << ", lines " << said
              << std::endl;

    movePointer(desktopPoint());
    click();
    EXPECT_TRUE(runUntil([&] { return changedShare(closed, grabScreen(), beside) < 0.05; }, 30s))
        << "a press elsewhere closed it; see "
        << saveShot(grabScreen(), QStringLiteral("empty-folder-open")).toStdString();
  }

  // Waits until the held-back tile's badge shows whole and still at the top of the bar: the strip glided
  // back to it once the pictures were up. Returns the badge's box.
  QRect expectHeldBackInView(Theme theme) {
    const QRect bar = fullBar();
    QRect badge, before;
    QImage screen;
    const int side = int(std::lround(10 * scale_));
    const bool shown = runUntil(
        [&] {
          screen = grabScreen();
          before = std::exchange(badge, boxOf(screen, kBadge, bar.adjusted(0, -bar.height(), 0, 0)));
          return badge == before && badge.width() >= side && badge.bottom() < bar.top() + bar.height() / 3;
        },
        30s);
    const QString shot = saveShot(screen, shotName(theme, "consent"));
    EXPECT_TRUE(shown) << "the held-back tile's badge shows near the bar's top: " << badge.x() << "," << badge.y()
                       << " " << badge.width() << "×" << badge.height() << " in a bar at " << bar.y() << "\nsee "
                       << shot.toStdString() << "\n"
                       << agent->log().right(3000).toStdString();
    EXPECT_FALSE(finishShows(screen)) << "the check mark waits for consent";
    return badge;
  }

  // Whether the check mark's white circle shows: white all round its mark.
  bool finishShows(const QImage& screen) const {
    const QRect circle = finishCircle();
    const int in = int(std::lround(8 * scale_));
    for (const QPoint at : {circle.center() + QPoint(0, in), circle.center() + QPoint(-in, -in / 2)}) {
      if (QColor(screen.pixel(at)).lightness() < 200) return false;
    }
    return true;
  }

  // The held-back file approved through its popover: Return presses "Upload Anyway".
  void approve(const QRect& badge) {
    // The pointer on the tile shows its name beside it, where the popover opens: the popover is told by
    // the part of it below the name.
    movePointer(badge.center());
    const QImage closed = stillScreen();
    const QRect beside(badge.right() + int(std::lround(30 * scale_)),
                       badge.center().y() + int(std::lround(14 * scale_)), int(std::lround(120 * scale_)),
                       int(std::lround(16 * scale_)));
    const auto opened = [&] { return changedShare(closed, grabScreen(), beside) >= 0.5; };
    // A click that reaches the panel just as it takes the pointer can be lost: one not answered is made again.
    for (int attempt = 0; attempt < 6 && !opened(); ++attempt) {
      click();
      if (runUntil(opened, 5s)) break;
    }
    ASSERT_TRUE(opened()) << "the held-back file's popover opened; see "
                          << saveShot(grabScreen(), QStringLiteral("no-consent-popover")).toStdString();
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(runUntil([&] { return service->storedFile(QStringLiteral(".env")).has_value(); }, 30s))
        << agent->log().right(3000).toStdString();
    movePointer(desktopPoint());
    ASSERT_TRUE(runUntil([&] { return finishShows(grabScreen()); }, 30s))
        << "the check mark shows; see " << saveShot(grabScreen(), QStringLiteral("no-check-mark")).toStdString();
  }

  // Signed out as Settings does it: the agent forgets its session and ends it on the service.
  void signOut() {
    postAgentSignal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QLatin1String(names::signal::kSignOut));
    ASSERT_TRUE(runUntil([&] { return !loadKeychainString(keychain, sessionTokenAccount()).has_value(); }, 30s));
  }

  // Where the popover of a failed finish opens: right of the check mark.
  QRect besideCircle() const {
    const QRect circle = finishCircle();
    return {circle.right() + int(std::lround(14 * scale_)), circle.top(), int(std::lround(200 * scale_)),
            int(std::lround(60 * scale_))};
  }

  bool popoverClosed() const { return changedShare(beforePopover_, grabScreen(), besideCircle()) < 0.05; }

  // The lines of the way on, the popover's last sentence, in the bubble's 200 points: what follows a
  // refusal ("It stays open with all its files…") and what follows a lost answer ("The service may have
  // finished it all the same…").
  static constexpr std::size_t kWayOnAfterARefusal = 3;
  static constexpr std::size_t kWayOnAfterALostAnswer = 4;

  // Presses the check mark and waits until the popover beside it shows in `theme`'s ground with its lines
  // of text, each readable, the way on in `wayOnLines`. It stays open, the pointer on the check mark.
  // `view` names the shots.
  void expectFailureSaid(Theme theme, const char* view, std::size_t wayOnLines) {
    const QRect circle = finishCircle();
    const QRect beside = besideCircle();
    beforePopover_ = grabScreen();
    const QImage& closed = beforePopover_;
    movePointer(circle.center());
    const std::function<bool(const QImage&)> opened = [&](const QImage& screen) {
      return changedShare(closed, screen, beside) >= 0.6 && groundShare(screen, beside, theme) >= 0.6;
    };
    for (int attempt = 0; attempt < 6 && !opened(grabScreen()); ++attempt) {
      click();
      if (runUntil([&] { return opened(grabScreen()); }, 10s)) break;
    }
    ASSERT_NO_FATAL_FAILURE(expectPopoverSaid(opened, theme, view, wayOnLines));
  }

  // Waits until the popover beside the check mark `shows` on the screen and stands still, then measures each
  // line of its text in `theme`'s ground, each readable: the title, the introduction and the reason in
  // lines of their own, then the way on in `wayOnLines`, set apart from the reason by its secondary colour.
  void expectPopoverSaid(const std::function<bool(const QImage&)>& shows, Theme theme, const char* view,
                         std::size_t wayOnLines) {
    const QRect circle = finishCircle();
    const QRect beside = besideCircle();
    runUntil([&] { return shows(grabScreen()); }, 30s);
    // Still once it stopped growing in or turning.
    const QImage screen = stillScreen();
    const QString shot = saveShot(screen, shotName(theme, view));
    ASSERT_TRUE(shows(screen)) << "a popover beside the check mark in the " << themeName(theme)
                               << " ground; see " << shot.toStdString() << "\n"
                               << agent->log().right(3000).toStdString();

    // It stands right of the circle, beside the bar, which is dark too.
    const auto [bubble, lines, said] =
        bubbleText(screen, circle.right(), beside.topLeft() + QPoint(0, beside.height() / 2), theme);
    EXPECT_GE(lines.size(), wayOnLines + 4) << said << "\nsee " << shot.toStdString();
    const auto reason = std::find_if(lines.rbegin(), lines.rend(), [&](const TextLine& line) {
      return std::abs(line.contrast - lines.back().contrast) > 0.5;
    });
    if (!lines.empty()) {
      EXPECT_EQ(std::size_t(reason - lines.rbegin()), wayOnLines)
          << "lines of the way on; " << said << "\nsee " << shot.toStdString();
    }
    for (const TextLine& line : lines) EXPECT_GE(line.contrast, 4.5) << said << "\nsee " << shot.toStdString();
    std::cout << "popover " << themeName(theme) << " " << scale_ << "x at " << bubble.x() << "," << bubble.y() << " "
              << bubble.width() << "×" << bubble.height() << ", lines " << said << std::endl;
  }

  // One press on the desktop while the popover is open closes it, and only that.
  void pressElsewhere(Theme theme) {
    movePointer(desktopPoint());
    click();
    const bool closed = runUntil([&] { return popoverClosed(); }, 30s);
    const QString shot = saveShot(grabScreen(), shotName(theme, "pressed-elsewhere"));
    EXPECT_TRUE(closed) << "the popover closed; see " << shot.toStdString();
  }

  // The text of a popover's bubble right of `rightOf`: the bubble is the popover's ground from `inside`
  // (beside the arrow) out to where the ground ends; its lines are measured against that ground.
  struct BubbleText {
    QRect bubble;
    std::vector<TextLine> lines;
    std::string said;  // each line's rows and contrast, for a message
  };
  BubbleText bubbleText(const QImage& screen, int rightOf, QPoint inside, Theme theme) const {
    const QRect right(QPoint(rightOf + 1, 0), screen.rect().bottomRight());
    BubbleText text;
    text.bubble = popoverBubble(screen, right, inside, theme, scale_);
    const int inset = int(std::lround(4 * scale_));
    text.lines =
        textLines(screen, text.bubble.adjusted(inset, inset, -inset, -inset), int(std::lround(5 * scale_)));
    for (const TextLine& line : text.lines) {
      text.said += std::to_string(line.top) + "–" + std::to_string(line.bottom) + ": " +
                   std::to_string(line.contrast) + "; ";
    }
    return text;
  }

  // The run of the theme's ground through `inside`, across and down, within `area`.
  static QRect popoverBubble(const QImage& screen, const QRect& area, QPoint inside, Theme theme, double scale) {
    const QImage& wallpaper = kDesktop->wallpaper();
    const auto ground = [&](int x, int y) {
      if (!area.contains(x, y)) return false;
      // The wallpaper's dark hills are no popover.
      if (near(screen.pixel(x, y), QColor(wallpaper.pixel(x, y)), 4)) return false;
      const int level = QColor(screen.pixel(x, y)).lightness();
      return theme == Theme::dark ? level < 80 && level > 25 : level > 200;
    };
    // Along the row, letters interrupt the ground; the bubble ends where a run of something else starts that
    // is longer than a word's gap.
    const int longest = int(std::lround(30 * scale));
    const auto extent = [&](QPoint from, QPoint step) {
      QPoint at = from;
      int misses = 0;
      QPoint last = from;
      while (area.contains(at) && misses < longest) {
        if (ground(at.x(), at.y())) {
          last = at;
          misses = 0;
        } else {
          ++misses;
        }
        at += step;
      }
      return last;
    };
    const int left = extent(inside, QPoint(-1, 0)).x();
    const int right = extent(inside, QPoint(1, 0)).x();
    const int column = right - 6;
    const int top = extent(QPoint(column, inside.y()), QPoint(0, -1)).y();
    const int bottom = extent(QPoint(column, inside.y()), QPoint(0, 1)).y();
    return QRect(QPoint(left, top), QPoint(right, bottom));
  }

  void signIn() {
    const QString token = DevServiceProcess::createSession(root.file(QStringLiteral("service")), kEmail);
    storeKeychainString(keychain, token, sessionTokenAccount());
  }

  // Signed in as a user does it: Settings asks the agent, which shows a code; the user approves it on the
  // service's page in the browser, and the agent, polling, is signed in.
  void signInThroughTheAgent() {
    postAgentSignal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QLatin1String(names::signal::kSignIn));
    QString userCode;
    ASSERT_TRUE(runUntil(
        [&] {
          const QJsonObject state =
              QJsonDocument::fromJson(agent->preference(QStringLiteral("accountState")).toByteArray())
                  .object()
                  .value(QStringLiteral("waiting"))
                  .toObject();
          userCode = state.value(QStringLiteral("userCode")).toString();
          return !userCode.isEmpty();
        },
        30s))
        << agent->log().right(3000).toStdString();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("user_code"), userCode);
    form.addQueryItem(QStringLiteral("decision"), QStringLiteral("approve"));
    form.addQueryItem(QStringLiteral("email"), kEmail);
    QNetworkAccessManager network;
    QNetworkRequest request(service->url().resolved(QUrl(QStringLiteral("/device"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }, 30s));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
        << reply->readAll().toStdString();
    reply->deleteLater();
  }

  // Signed in through the agent while the popover of a refused finish is open: its reason no longer holds,
  // and it goes by itself, in either theme; the check mark stays for the next press.
  void expectPopoverGoneOnceSignedIn(Theme theme) {
    movePointer(desktopPoint());
    ASSERT_NO_FATAL_FAILURE(signInThroughTheAgent());
    const bool closed = runUntil([&] { return popoverClosed(); }, 30s);
    QImage screen = stillScreen();
    const QString signedIn = saveShot(screen, shotName(theme, "signed-in"));
    EXPECT_TRUE(closed) << "the popover went once signed in; see " << signedIn.toStdString() << "\n"
                        << agent->log().right(3000).toStdString();
    EXPECT_TRUE(finishShows(screen));
    // The other theme: still no popover, the check mark there.
    const Theme other = theme == Theme::dark ? Theme::light : Theme::dark;
    useTheme(other);
    // The first tiles, the held-back file's and the empty folder's, take the other theme's ground.
    const QRect bar = fullBar();
    const QRect first(bar.left(), bar.top(), bar.width(), int(std::lround(140 * scale_)));
    EXPECT_TRUE(runUntil([&] { return changedShare(screen, grabScreen(), first) >= 0.2; }, 30s));
    screen = stillScreen();
    const QString shot = saveShot(screen, shotName(other, "signed-in"));
    EXPECT_TRUE(popoverClosed()) << "see " << shot.toStdString();
    EXPECT_TRUE(finishShows(screen)) << "see " << shot.toStdString();
  }

  static QString clipboard() {
    return runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  }

  // With the pointer on the check mark (and the popover of a failed finish still open, where one is), one
  // press finishes the bucket: the bar slides away and the share link is on the clipboard. A press the
  // popover swallowed would leave the bar.
  void finishWithOnePress(const char* view = "finished") {
    const QRect bar = fullBar();
    const QString before = clipboard();
    click();
    QString link;
    // The bar and its check mark gone: the wallpaper shows there.
    const QRect area = bar.united(finishCircle()) & kDesktop->wallpaper().rect();
    const auto finished = [&] {
      link = clipboard();
      if (link.isEmpty() || link == before) return false;
      return changedShare(kDesktop->wallpaper(), grabScreen(), area) < 0.01;
    };
    const bool done = runUntil(finished, 30s);
    const QString shot = saveShot(grabScreen(), shotName(Theme::dark, view));
    EXPECT_TRUE(done) << "one press on the check mark beside the open popover finished the bucket; see "
                      << shot.toStdString() << "\n"
                      << agent->log().right(3000).toStdString();
    EXPECT_TRUE(link.startsWith(QLatin1String("http"))) << link.toStdString();
    movePointer(desktopPoint());
  }

  void run(double scale) {
    ASSERT_NO_FATAL_FAILURE(launch(scale));
    ASSERT_NO_FATAL_FAILURE(sendFiles(true));
    expectHeldBackInView(Theme::dark);
    ASSERT_FALSE(HasFailure());
    const QImage darkAtStart = grabScreen();
    ASSERT_NO_FATAL_FAILURE(expectEmptyFolderSaid(Theme::dark));
    // Files sent after the held-back file came into view are followed, and the strip stays with them.
    const QImage followed = expectLaterFilesFollowed(Theme::dark);
    ASSERT_FALSE(HasFailure());
    useTheme(Theme::light);
    // The last tile, the note's, takes the light ground; the strip stays where it was.
    const QRect bar = fullBar();
    const QRect last(bar.left(), bar.bottom() + 1 - int(std::lround(75 * scale_)), bar.width(),
                     int(std::lround(65 * scale_)));
    EXPECT_TRUE(runUntil([&] { return changedShare(followed, grabScreen(), last) >= 0.2; }, 30s))
        << "the last tile's ground turned light";
    QImage light;
    const bool stayed = runUntil(
        [&] {
          light = stillScreen();
          return restsAtEndWithTheLastFiles(light);
        },
        30s);
    const QString shot = saveShot(light, shotName(Theme::light, "followed"));
    EXPECT_TRUE(stayed) << "the strip stays at its end with the files sent last; see " << shot.toStdString();

    // The user's own wheel takes the strip back to the held-back tile, whose ground is light now.
    ASSERT_NO_FATAL_FAILURE(wheelBackToStart());
    const QRect badge = expectHeldBackInView(Theme::light);
    const QRect tile = badge.adjusted(-int(std::lround(50 * scale_)), 0, 0, int(std::lround(50 * scale_)));
    EXPECT_GE(changedShare(darkAtStart, grabScreen(), tile), 0.2)
        << "the held-back tile's ground turned light";
    ASSERT_NO_FATAL_FAILURE(expectEmptyFolderSaid(Theme::light));
    ASSERT_NO_FATAL_FAILURE(approve(badge));
    ASSERT_NO_FATAL_FAILURE(signOut());
    useTheme(Theme::light);
    ASSERT_NO_FATAL_FAILURE(expectFailureSaid(Theme::light, "finish-failed", kWayOnAfterARefusal));
    // Signed in, a press elsewhere only closes the popover: the bucket stays open, so that signed out
    // again the check mark fails once more and says why.
    signIn();
    pressElsewhere(Theme::light);
    ASSERT_NO_FATAL_FAILURE(signOut());
    useTheme(Theme::dark);
    ASSERT_NO_FATAL_FAILURE(expectFailureSaid(Theme::dark, "finish-failed", kWayOnAfterARefusal));
    ASSERT_NO_FATAL_FAILURE(expectPopoverGoneOnceSignedIn(Theme::dark));
    movePointer(finishCircle().center());
    finishWithOnePress();
  }

  // The check mark pressed, the service seals the bucket but its answer is lost on the way back: the popover
  // says the service may have finished all the same, light and dark, and the next press gets the link.
  void runWithTheAnswerLost(double scale) {
    ASSERT_NO_FATAL_FAILURE(launch(scale, true));
    ASSERT_NO_FATAL_FAILURE(sendFiles(false));
    movePointer(desktopPoint());
    ASSERT_TRUE(runUntil([&] { return finishShows(grabScreen()); }, 30s))
        << "the check mark shows; see "
        << saveShot(grabScreen(), QStringLiteral("no-check-mark")).toStdString();
    proxy_->loseNextAnswer([](const QByteArray& method, const QByteArray& target) {
      return method == "POST" && target.endsWith("/seal");
    });
    useTheme(Theme::light);
    ASSERT_NO_FATAL_FAILURE(expectFailureSaid(Theme::light, "may-have-finished", kWayOnAfterALostAnswer));
    EXPECT_EQ(proxy_->lostAnswers(), 1);
    // The open popover follows the desktop into the dark.
    useTheme(Theme::dark);
    ASSERT_NO_FATAL_FAILURE(expectPopoverSaid(
        [&](const QImage& screen) { return groundShare(screen, besideCircle(), Theme::dark) >= 0.6; },
        Theme::dark, "may-have-finished", kWayOnAfterALostAnswer));
    finishWithOnePress("finished-after-a-lost-answer");
    EXPECT_EQ(proxy_->lostAnswers(), 1);
  }

  static inline const QString kEmail = QStringLiteral("cues@example.com");
  std::unique_ptr<AnswerLosingProxy> proxy_;
  double scale_ = 1.0;
  QImage beforePopover_;
};

TEST_F(BarFinishCuesOnScreen, AHeldBackFileComesIntoViewAndAFailedFinishSaysWhy) { run(1.0); }

TEST_F(BarFinishCuesOnScreen, AtTwiceTheScaleAHeldBackFileComesIntoViewAndAFailedFinishSaysWhy) { run(2.0); }

TEST_F(BarFinishCuesOnScreen, AFinishWhoseAnswerIsLostSaysTheServiceMayHaveFinishedAndTheNextPressGetsTheLink) {
  runWithTheAnswerLost(1.0);
}

TEST_F(BarFinishCuesOnScreen, AtTwiceTheScaleAFinishWhoseAnswerIsLostSaysTheServiceMayHaveFinished) {
  runWithTheAnswerLost(2.0);
}

}  // namespace
}  // namespace pm::test
