// The preview window and the popovers as a user sees them: on an X server (run under xvfb-run) with a
// window manager that frames them, a compositing manager and a wallpaper, each judged on the screen's
// pixels as the server composes them. The program registers this test once per kind of screen (size and
// scale); the screenshots go to the test artifacts, named after the screen.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <xcb/xcb.h>

#include "DesktopOnX11.h"
#include "DesktopWallpaper.h"
#include "PdfFixture.h"
#include "core/Bucket.h"
#include "core/UploadError.h"
#include "panel/PdfPagesView.h"
#include "panel/PopoverStyle.h"
#include "panel/PopoverWindow.h"
#include "panel/PreviewWindow.h"
#include "panel/QuickLookPreview.h"
#include "panel/SensitiveFilePopover.h"
#include "panel/UploadErrorPopover.h"
#include "platform/DesktopLook.h"
#include "platform/DesktopPalette.h"
#include "platform/GtkSettingsFile.h"
#include "platform/XSettings.h"
#include "support/TestSupport.h"
#include "support/XSettingsManager.h"

namespace pm::test {
namespace {

auto* const kDesktop =
    static_cast<DesktopOnX11*>(::testing::AddGlobalTestEnvironment(new DesktopOnX11(true, &wallpaperPicture)));

// Flat colours that neither the wallpaper nor a window's frame has, so a picture is found by its colour.
const QColor kPicture(40, 170, 150);
const QColor kPage(210, 90, 40);

bool near(QRgb pixel, const QColor& colour, int tolerance = 12) {
  return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
         std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QScreen& screen() { return *QGuiApplication::primaryScreen(); }
double scale() { return screen().devicePixelRatio(); }

// The whole screen as the server composes it, in device pixels.
QImage grabScreen() {
  QImage shot = screen().grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  shot.setDevicePixelRatio(1);
  return shot;
}

// The screen's kind, for the screenshots' names: "1920x1080-1x".
QString screenName() {
  const QSize pixels = (QSizeF(screen().geometry().size()) * scale()).toSize();
  return QStringLiteral("%1x%2-%3x").arg(pixels.width()).arg(pixels.height()).arg(scale());
}

QString saveShot(const QImage& shot, const QString& what) {
  QDir().mkpath(artifactsDirectory());
  const QString path = artifactsDirectory() + QStringLiteral("/screen-") + what + QLatin1Char('-') + screenName() +
                       QStringLiteral(".png");
  shot.save(path);
  return path;
}

// The box around every pixel of `colour`, and how many there are.
struct Patch {
  QRect box;
  qint64 pixels = 0;
  bool solid() const { return pixels > 0 && pixels >= qint64(box.width()) * box.height() * 97 / 100; }
};

Patch findPatch(const QImage& shot, const QColor& colour) {
  Patch patch;
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < shot.width(); ++x) {
      if (!near(line[x], colour)) continue;
      patch.box |= QRect(x, y, 1, 1);
      ++patch.pixels;
    }
  }
  return patch;
}

QRect devicePixels(const QRect& logical) {
  return {QPoint(int(std::lround(logical.x() * scale())), int(std::lround(logical.y() * scale()))),
          (QSizeF(logical.size()) * scale()).toSize()};
}

std::string describe(const QRect& rect) {
  return QStringLiteral("%1×%2 at %3,%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()).toStdString();
}

// Where the X server has `window`'s own window and the window manager's frame around it, in device pixels:
// what the screen shows of it, whatever the program asked for.
std::string serverPlace(const QWidget& window) {
  xcb_connection_t* const connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  const auto size = [&](xcb_window_t id) {
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    return geometry ? describe(QRect(geometry->x, geometry->y, geometry->width, geometry->height)) : "none";
  };
  const auto client = xcb_window_t(window.winId());
  const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, client), nullptr), &std::free);
  return size(client) + " in a frame of " + (tree && tree->parent != tree->root ? size(tree->parent) : "none");
}

class PreviewOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const QImage& wallpaper = kDesktop->wallpaper();
    // The screen shows the wallpaper whole once the compositing manager drew it and the window manager's
    // note of the desktop switch its start-up made has gone.
    const auto bare = [&] {
      const QImage shot = grabScreen();
      if (shot.size() != wallpaper.size()) return false;
      for (int y = 0; y < shot.height(); y += 8) {
        for (int x = 0; x < shot.width(); x += 8) {
          if (!near(shot.pixel(x, y), wallpaper.pixelColor(x, y), 4)) return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(runUntil(bare)) << "the desktop shows its wallpaper";
  }

  void TearDown() override {
    if (preview.window()) preview.window()->close();
  }

  TempRoot root;
  QuickLookPreview preview;
};

// A folder's small page, then a tall picture: the window grows about its centre and stays whole within the
// screen's area, title bar and all; a picture taller than the area is shown reduced.
TEST_F(PreviewOnScreen, PagingFromAFolderToAPortraitPictureKeepsTheWindowWholeAndCentred) {
  const QString folder = root.file(QStringLiteral("Receipts"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QImage portrait(QSize(1200, 1800), QImage::Format_RGB32);
  portrait.fill(kPicture);
  const QString picture = root.file(QStringLiteral("portrait.png"));
  ASSERT_TRUE(portrait.save(picture));

  preview.show(folder, {folder, picture});
  PreviewWindow& window = *preview.window();
  // The folder's page is on the screen once its ground shows below its icon and name.
  const QColor ground = window.palette().color(QPalette::Window);
  EXPECT_TRUE(runUntil([&] {
    if (!window.windowHandle()->isExposed()) return false;
    const QRect page = devicePixels(window.geometry());
    return near(grabScreen().pixel(page.center().x(), page.bottom() - 4), ground, 4);
  })) << "the folder's page showed";
  saveShot(grabScreen(), QStringLiteral("preview-folder"));
  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::image);

  // The page the window shows, as the server composes it once the window has its size and place.
  const QRect area = screen().availableGeometry();
  Patch shown;
  const auto settled = [&] {
    const Patch before = shown;
    shown = findPatch(grabScreen(), kPicture);
    return shown.solid() && shown.box == before.box && area.contains(window.frameGeometry());
  };
  EXPECT_TRUE(runUntil(settled)) << "the picture shows " << describe(shown.box) << " in a frame at "
                                 << describe(window.frameGeometry());
  const QImage shot = grabScreen();
  saveShot(shot, QStringLiteral("preview-portrait"));

  const QRect frame = devicePixels(window.frameGeometry());
  const QRect screenArea = devicePixels(area);
  EXPECT_TRUE(screenArea.contains(frame)) << describe(frame) << " on " << describe(screenArea);
  EXPECT_TRUE(screenArea.contains(shown.box)) << describe(shown.box);
  EXPECT_GT(shown.box.top(), frame.top()) << "the title bar is above the picture, on the screen";
  EXPECT_LE(std::abs(frame.center().x() - screenArea.center().x()), 2) << describe(frame);
  EXPECT_LE(std::abs(frame.center().y() - screenArea.center().y()), 2) << describe(frame);
  EXPECT_NEAR(double(shown.box.width()) / shown.box.height(), 2.0 / 3.0, 0.02) << describe(shown.box);
}

// A dark desktop theme's palette, as the desktop's theme gives the program.
QPalette darkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2f));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x44, 0x44, 0x44));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
  return dark;
}

// The light and the dark look.
struct Look {
  const char* name;
  QPalette palette;
};

QList<Look> looks() {
  return {{"light", QApplication::palette()}, {"dark", darkPalette()}};
}

// The share of `area`'s pixels that are nearly black or nearly white: bars one point wide drawn at the
// screen's pixels have sharp edges, while a page drawn for fewer pixels and enlarged shows them grey.
double crispShare(const QImage& shot, const QRect& area) {
  int crisp = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const int level = QColor(shot.pixel(x, y)).lightness();
      ++all;
      if (level < 40 || level > 215) ++crisp;
    }
  }
  return all ? double(crisp) / all : 0.0;
}

// A PDF is for reading: its page shows at its own size in points where the screen has room, drawn for the
// screen's pixels so its fine lines stay sharp at twice the scale, and Page Down scrolls to its last page;
// the window stays whole on the screen.
TEST_F(PreviewOnScreen, APdfsPagesShowAtTheirOwnSizeSharpAndScroll) {
  const QColor kLastPage(60, 90, 200);
  const QString document = root.file(QStringLiteral("letter.pdf"));
  writePdfPages(document, {kPage, QColor(200, 200, 60), kLastPage});
  const auto restorePalette = qScopeGuard([saved = QApplication::palette()] { QApplication::setPalette(saved); });
  const QRect area = devicePixels(screen().availableGeometry());
  for (const Look& look : looks()) {
    SCOPED_TRACE(look.name);
    QApplication::setPalette(look.palette);
    preview.show(document, {document});
    PreviewWindow& window = *preview.window();
    ASSERT_TRUE(runUntil([&] { return window.currentKind() == PreviewWindow::Kind::document; }))
        << "the PDF's pages show";
    // The first page as the screen shows it, once its picture is drawn and the window has its place.
    const int wide = int(std::lround(595 * scale()));
    Patch page;
    const auto settled = [&] {
      const Patch before = page;
      page = findPatch(grabScreen(), kPage);
      return page.box.width() >= wide - 2 && page.box == before.box &&
             area.contains(devicePixels(window.frameGeometry()));
    };
    // Measured on a page that never showed whole, the bars would be looked for where the page is not.
    ASSERT_TRUE(runUntil(settled)) << "the page shows " << describe(page.box) << ", " << wide
                                   << " pixels wide at its own size, in a frame at "
                                   << describe(devicePixels(window.frameGeometry())) << "; the server has the window at "
                                   << serverPlace(window);
    QImage shot = grabScreen();
    EXPECT_LE(page.box.width(), wide + 2) << describe(page.box);
    EXPECT_TRUE(area.contains(devicePixels(window.frameGeometry())))
        << describe(devicePixels(window.frameGeometry())) << " on " << describe(area);
    // The bars: 72 to 272 points across, 401 to 441 down the page. At a whole scale each falls on whole
    // pixels; at a fractional one their edges are smoothed whatever the drawing. The page's picture for
    // the screen's pixels may come a frame after the page has its place, so the test waits for it.
    const QRect bars(page.box.left() + int(std::lround(76 * scale())), page.box.top() + int(std::lround(405 * scale())),
                     int(std::lround(192 * scale())), int(std::lround(32 * scale())));
    if (scale() == std::floor(scale()) && area.contains(bars)) {
      EXPECT_TRUE(runUntil([&] {
        shot = grabScreen();
        return crispShare(shot, bars) >= 0.9;
      })) << "the page is drawn for the screen's pixels, at " << describe(bars) << ": "
          << crispShare(shot, bars) << " of the bars' pixels are crisp; the page's picture is "
          << window.pdfPages().pagePicture(0).width() << "×" << window.pdfPages().pagePicture(0).height()
          << " pixels, drawn at " << window.pdfPages().pagePicture(0).devicePixelRatio() << " pixels a point";
    }
    saveShot(shot, QStringLiteral("preview-pdf-%1").arg(QLatin1String(look.name)));

    const QScrollBar& bar = *window.pdfPages().verticalScrollBar();
    for (int press = 0; press < 60 && bar.value() < bar.maximum(); ++press) QTest::keyClick(&window, Qt::Key_PageDown);
    Patch last;
    EXPECT_TRUE(runUntil([&] {
      last = findPatch(grabScreen(), kLastPage);
      return last.box.width() >= wide - 2;
    })) << "Page Down reaches the last page: " << describe(last.box);
    saveShot(grabScreen(), QStringLiteral("preview-pdf-last-page-%1").arg(QLatin1String(look.name)));
    window.close();
  }
}

// The strongest contrast any pixel of `area` has with the colour most of its pixels have.
double strongestContrast(const QImage& shot, const QRect& area) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
  }
  const QColor ground(std::max_element(counts.cbegin(), counts.cend()).key());
  double strongest = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, contrastRatio(QColor(shot.pixel(x, y)), ground));
  }
  return strongest;
}

// The agent's own light and dark palettes.
QList<Look> agentLooks() {
  const QPalette light = QApplication::style()->standardPalette();
  return {{"light", light}, {"dark", pm::darkPalette(light)}};
}

// The label of `window` that shows `text`; none where no label does.
const QLabel* labelShowing(const QWidget& window, const QString& text) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

// A file's page in the agent's light and dark palettes: the grey line under its name ("This file is no
// longer there.") reads at 4.5:1 on the ground the screen shows it on.
TEST_F(PreviewOnScreen, AFilesDetailsLineReadsOnTheScreenInEitherTheme) {
  const QString missing = root.file(QStringLiteral("gone.txt"));
  const QPalette saved = QApplication::palette();
  for (const Look& theme : agentLooks()) {
    SCOPED_TRACE(theme.name);
    QApplication::setPalette(theme.palette);
    preview.show(missing, {missing});
    PreviewWindow& window = *preview.window();
    const auto* details = window.findChild<QLabel*>(QStringLiteral("previewDetails"));
    ASSERT_NE(details, nullptr);
    const QColor ground = theme.palette.color(QPalette::Window);
    // Drawn once the screen shows the window's ground around the line and the line's text on it. The
    // line's place is asked each time: the window manager may place a window that was just opened again
    // after Qt first said where it is.
    double contrast = 0;
    QRect place;
    EXPECT_TRUE(runUntil([&] {
      place = devicePixels(QRect(details->mapToGlobal(QPoint(0, 0)), details->size()));
      const QImage shot = grabScreen();
      if (!window.windowHandle()->isExposed() || !shot.rect().contains(place) ||
          !near(shot.pixel(place.left() + 1, place.top() + 1), ground, 4))
        return false;
      contrast = strongestContrast(shot, place);
      return contrast >= 4.5;
    })) << "the line reads at " << contrast << ":1 at " << place.x() << "," << place.y() << " "
        << place.width() << "x" << place.height();
    saveShot(grabScreen(), QStringLiteral("preview-missing-file-%1").arg(QLatin1String(theme.name)));
    window.close();
  }
  QApplication::setPalette(saved);
}

// The desktop's settings manager publishes a serif interface font: the agent, which loads no toolkit, shows
// the file's name and its details in it, in either palette, as a font the screen really has and not a
// stand-in for it.
TEST_F(PreviewOnScreen, AFilesNameShowsInTheFontTheDesktopPublishes) {
  const QPalette saved = QApplication::palette();
  auto manager = std::make_unique<XSettingsManager>();
  manager->set("Gtk/FontName", "DejaVu Serif 12");
  XSettings xsettings;
  GtkSettingsFile noFile(root.file(QStringLiteral("config")));
  const DesktopLook look(&xsettings, &noFile);
  ASSERT_TRUE(runUntil([] { return QGuiApplication::font().family() == QStringLiteral("DejaVu Serif"); }));
  const QString file = root.write(QStringLiteral("Quarterly figures.bin"), QByteArray(4096, '\x02'));
  for (const Look& theme : agentLooks()) {
    SCOPED_TRACE(theme.name);
    QApplication::setPalette(theme.palette);
    preview.show(file, {file});
    PreviewWindow& window = *preview.window();
    const QLabel* name = labelShowing(window, QStringLiteral("Quarterly figures.bin"));
    ASSERT_NE(name, nullptr);
    const QFontInfo shown(name->font());
    EXPECT_EQ(shown.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_DOUBLE_EQ(name->font().pointSizeF(), 12 * 1.2);
    // As near as the screen's whole pixels come to the size asked for.
    EXPECT_NEAR(shown.pointSizeF(), 12 * 1.2, 0.5);
    EXPECT_TRUE(shown.bold());
    // Asked each time, as the window manager may place the window again after Qt first said where it is.
    QRect place;
    EXPECT_TRUE(runUntil([&] {
      place = devicePixels(QRect(name->mapToGlobal(QPoint(0, 0)), name->size()));
      const QImage shot = grabScreen();
      return window.windowHandle()->isExposed() && shot.rect().contains(place) &&
             strongestContrast(shot, place) >= 4.5;
    })) << "the name is drawn at " << place.x() << "," << place.y();
    saveShot(grabScreen(), QStringLiteral("preview-desktop-font-%1").arg(QLatin1String(theme.name)));
    window.close();
  }
  manager.reset();
  ASSERT_TRUE(runUntil([] { return QGuiApplication::font().family() != QStringLiteral("DejaVu Serif"); }));
  QApplication::setPalette(saved);
}

// A dark desktop theme's popovers over the wallpaper: the sensitive file's and a folder's failures. Every
// text, the destructive Remove too, reads at 4.5:1 on the ground the screen shows it on.
TEST_F(PreviewOnScreen, TheDarkPopoversTextsReadWellOnTheScreen) {
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(darkPalette());

  ManualClock clock;
  const auto secret = std::make_shared<BucketItem>(root.write(QStringLiteral("id_rsa"), "key"), clock.now());
  root.write(QStringLiteral("Photos/inner.txt"), "x");
  const auto photos = std::make_shared<BucketItem>(root.file(QStringLiteral("Photos")), clock.now());
  photos->setErrors({{QStringLiteral("b/y.txt"), {UploadError::http(500)}},
                     {QStringLiteral("a/x.txt"), {UploadError::fileUnreadable(), UploadError::cancelled()}}});

  const QRect area = screen().availableGeometry();
  auto* sensitive = new SensitiveFilePopover(*secret);
  auto* sensitiveWindow = new PopoverWindow(sensitive, PanelEdge::left);
  sensitiveWindow->showBeside(QRect(area.left() + 40, area.center().y() - 120, 36, 36));
  auto* errorsWindow = new PopoverWindow(new UploadErrorPopover(photos), PanelEdge::left);
  errorsWindow->showBeside(QRect(area.left() + 360, area.center().y() - 120, 36, 36));
  ASSERT_TRUE(runUntil([&] {
    return sensitiveWindow->windowHandle()->isExposed() && errorsWindow->windowHandle()->isExposed();
  }));

  QList<QWidget*> texts;
  for (PopoverWindow* window : {sensitiveWindow, errorsWindow}) {
    for (QLabel* label : window->findChildren<QLabel*>()) texts << label;
    for (QPushButton* button : window->findChildren<QPushButton*>()) texts << button;
  }
  // Drawn once the compositing manager shows the popovers' grounds where their texts are.
  const auto shown = [&] {
    const QImage shot = grabScreen();
    return std::all_of(texts.begin(), texts.end(), [&](QWidget* text) {
      const QRect place = devicePixels(QRect(text->mapToGlobal(QPoint(0, 0)), text->size()));
      return shot.rect().contains(place) && strongestContrast(shot, place) > 2.0;
    });
  };
  EXPECT_TRUE(runUntil(shown));
  const QImage shot = grabScreen();
  saveShot(shot, QStringLiteral("popovers-dark"));
  for (QWidget* text : texts) {
    const QString what = text->objectName().isEmpty() ? text->property("text").toString() : text->objectName();
    QRect place = devicePixels(QRect(text->mapToGlobal(QPoint(0, 0)), text->size()));
    // A button's bevel edges are no text: only its middle counts.
    if (qobject_cast<QPushButton*>(text)) place = place.adjusted(4, 4, -4, -4);
    EXPECT_GE(strongestContrast(shot, place), 4.5) << what.toStdString();
  }
  sensitiveWindow->close();
  errorsWindow->close();
  QApplication::setPalette(saved);
}

}  // namespace
}  // namespace pm::test
