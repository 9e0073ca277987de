/*
 * Checks the quick-look preview from outside: QuickLookPreview::show takes a focused path and a
 * list, and the tests drive the PreviewWindow it owns with key clicks. They read back the current
 * item, its kind, the window's size and place, and child widgets found by type or object name.
 * Before each test the fixture writes a picture, a short text and a binary file into a temporary
 * root, and some tests add a folder, a missing path, a larger picture or a PDF. Palette, font and
 * screen changes reach the window through the event loop, so those tests poll with runUntil.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include "PanelRig.h"
#include "PdfFixture.h"
#include "panel/PdfPagesView.h"
#include "panel/PopoverStyle.h"
#include "panel/PreviewWindow.h"
#include "panel/QuickLookPreview.h"
#include "platform/DataSizeText.h"
#include "platform/DesktopPalette.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

class QuickLookPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain fill is enough to make a real PNG, which the paging test expects to show as
    // Kind::image.
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(70, 140, 210));
    picture = root.file(QStringLiteral("sunset.png"));
    ASSERT_TRUE(image.save(picture));
    notes = root.write(QStringLiteral("notes.txt"), "Pick up the parcels at four.\nBring the blue folder.\n");
    // kArchiveSize bytes with no readable content; the tests expect it shown as Kind::file, and
    // the theme test expects dataSizeText(kArchiveSize) as its details line.
    archive = root.write(QStringLiteral("backup.bin"), QByteArray(kArchiveSize, '\x01'));
  }

  // A failed save is only a non-fatal expectation, so a missing artifacts directory does not stop
  // the test's own checks.
  void screenshot(const QString& name) {
    EXPECT_TRUE(preview.window()->grab().save(test::artifactsDirectory() + QStringLiteral("/") + name));
  }

  test::TempRoot root;
  QString picture;
  QString notes;
  QString archive;
  static constexpr qint64 kArchiveSize = 2048;
  // Declared after the root and paths, so it is destroyed before them.
  QuickLookPreview preview;
};

TEST_F(QuickLookPreviewTest, AFileOutsideTheListIsPreviewedAlone) {
  // The focus is not in the list, so the list shown is the focus alone, and it sits at index 0.
  preview.show(archive, {picture, notes});
  EXPECT_EQ(preview.urls(), QStringList{archive});
  EXPECT_EQ(preview.window()->currentItemIndex(), 0);
  EXPECT_EQ(preview.window()->currentItem(), archive);
  EXPECT_EQ(preview.window()->currentKind(), PreviewWindow::Kind::file);
  screenshot(QStringLiteral("preview-file.png"));
}

TEST_F(QuickLookPreviewTest, OpensOnTheFocusAndPagesThroughTheListInOrder) {
  preview.show(notes, {picture, notes, archive});
  PreviewWindow& window = *preview.window();
  EXPECT_EQ(window.currentItemIndex(), 1);
  EXPECT_EQ(window.currentKind(), PreviewWindow::Kind::text);
  screenshot(QStringLiteral("preview-text.png"));

  QStringList seen;
  // Only changes are recorded, so clicks past either end must emit nothing. From notes at 1: Left
  // to picture, Left stays, Right to notes, Right to archive, Right stays, leaving exactly three
  // entries.
  QObject::connect(&window, &PreviewWindow::currentItemChanged, &window,
                   [&] { seen.append(window.currentItem().value_or(QString())); });
  QTest::keyClick(&window, Qt::Key_Left);
  EXPECT_EQ(window.currentKind(), PreviewWindow::Kind::image);
  screenshot(QStringLiteral("preview-image.png"));
  QTest::keyClick(&window, Qt::Key_Left);  // nothing before the first
  QTest::keyClick(&window, Qt::Key_Right);
  QTest::keyClick(&window, Qt::Key_Right);
  QTest::keyClick(&window, Qt::Key_Right);  // nothing after the last
  EXPECT_EQ(seen, (QStringList{picture, notes, archive}));

  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(QuickLookPreviewTest, TheFirstOccurrenceOfTheFocusIsTheStart) {
  // notes is at indices 1 and 3; the expected start is 1, not the later match.
  preview.show(notes, {picture, notes, archive, notes});
  EXPECT_EQ(preview.window()->currentItemIndex(), 1);
  QTest::keyClick(preview.window(), Qt::Key_Escape);
  EXPECT_FALSE(preview.window()->isVisible());
}

// The grey line under a file's name ("This file is no longer there.", "Folder", the size) is read, not
// glanced at: it reads at 4.5:1 on the window's ground in the light and the dark theme, also in a window
// that stays open while the desktop switches between them.
TEST_F(QuickLookPreviewTest, TheDetailsLineReadsWellInEitherThemeAndThroughASwitch) {
  // The third look returns to light, so the window is checked through a switch each way while it
  // stays open.
  const QPalette light = QApplication::style()->standardPalette();
  const struct {
    const char* name;
    QPalette palette;
  } looks[] = {{"light", light}, {"dark", darkPalette(light)}, {"light again", light}};
  const QString missing = root.file(QStringLiteral("gone.txt"));
  const QString folder = root.file(QStringLiteral("Receipts"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(light);
  // The inner loop steps Right through all three items; the third click finds no next item and
  // stays at index 2. The two Left clicks after it bring the window back to the missing file,
  // index 0, for the next look.
  preview.show(missing, {missing, folder, archive});
  PreviewWindow& window = *preview.window();
  const auto* details = window.findChild<QLabel*>(QStringLiteral("previewDetails"));
  ASSERT_NE(details, nullptr);
  for (const auto& look : looks) {
    QApplication::setPalette(look.palette);
    // The application tells its widgets of the change from the event loop.
    ASSERT_TRUE(test::runUntil([&] {
      // Waits until the new palette has reached the window itself, not only the application.
      return window.palette().color(QPalette::Window) == look.palette.color(QPalette::Window);
    })) << look.name;
    for (const QString& text : {QStringLiteral("This file is no longer there."), QStringLiteral("Folder"),
                                dataSizeText(kArchiveSize)}) {
      ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::file);
      EXPECT_EQ(details->text(), text) << look.name;
      const QColor ground = window.palette().color(QPalette::Window);
      // As the text is drawn: a translucent colour mixes with the ground.
      const QColor colour = details->palette().color(details->foregroundRole());
      // Alpha blending per channel: with alpha 0.6, a front of 0.2 over a ground of 1.0 gives 0.12
      // + 0.4 = 0.52.
      const auto mixed = [&](float front, float back) {
        return front * colour.alphaF() + back * (1 - colour.alphaF());
      };
      const QColor shown =
          QColor::fromRgbF(mixed(colour.redF(), ground.redF()), mixed(colour.greenF(), ground.greenF()),
                           mixed(colour.blueF(), ground.blueF()));
      // Measured on the blended colour, since a translucent foreground read alone would overstate
      // its contrast.
      EXPECT_GE(contrastRatio(shown, ground), 4.5)
          << look.name << ": " << text.toStdString() << " in " << shown.name().toStdString() << " on "
          << ground.name().toStdString();
      // The upper bound keeps the details line visibly weaker than the window's main text colour.
      EXPECT_LT(contrastRatio(shown, ground), contrastRatio(look.palette.color(QPalette::WindowText), ground))
          << look.name << ": the line stays secondary to the name";
      QTest::keyClick(&window, Qt::Key_Right);
    }
    QTest::keyClick(&window, Qt::Key_Left);
    QTest::keyClick(&window, Qt::Key_Left);
  }
  // Later tests in the same process share the application palette, so it is put back.
  QApplication::setPalette(saved);
}

// The desktop's font changes while a file is shown: its name stays a size above the new font, in bold, as
// the window's other lines take the new one.
TEST_F(QuickLookPreviewTest, TheNameFollowsTheDesktopsFontWhileTheWindowIsOpen) {
  // Saved because the font set below is application-wide and would reach later tests.
  const QFont saved = QGuiApplication::font();
  preview.show(archive, {archive});
  PreviewWindow& window = *preview.window();
  const QLabel* name = nullptr;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    // The name label is found by its text; a later label with the same text would replace an
    // earlier match.
    if (label->text() == QStringLiteral("backup.bin")) name = label;
  }
  ASSERT_NE(name, nullptr);
  for (const double points : {16.0, 8.0}) {
    // The constructor's size of 1 is replaced on the next line by the point size under test.
    QFont desktops(QStringLiteral("DejaVu Serif"), 1);
    desktops.setPointSizeF(points);
    QGuiApplication::setFont(desktops);
    // The window takes the new font through the event loop, so the test waits for its point size
    // before checking the name.
    ASSERT_TRUE(test::runUntil([&] { return window.font().pointSizeF() == points; })) << points;
    EXPECT_EQ(name->font().family(), QStringLiteral("DejaVu Serif"));
    // A fifth larger than the desktop's font: 16 gives 19.2 and 8 gives 9.6.
    EXPECT_DOUBLE_EQ(name->font().pointSizeF(), points * 1.2);
    EXPECT_TRUE(name->font().bold());
  }
  QGuiApplication::setFont(saved);
}

TEST_F(QuickLookPreviewTest, AnswersNothingForAnIndexOutsideTheList) {
  preview.show(notes, {picture, notes, archive});
  // Three items give valid indices 0 to 2; -1 and 3 fall on either side.
  EXPECT_EQ(preview.numberOfPreviewItems(), 3);
  EXPECT_EQ(preview.previewItem(2), archive);
  EXPECT_EQ(preview.previewItem(-1), std::nullopt);
  EXPECT_EQ(preview.previewItem(3), std::nullopt);
}

TEST_F(QuickLookPreviewTest, CentresOnTheVisibleFrameOfTheScreenUnderTheMouse) {
  // Centred in the given area: x = 0 + (1920 - 400) / 2 = 760, y = 30 + (1050 - 300) / 2 = 405.
  EXPECT_EQ(PreviewWindow::centredOrigin(QRect(0, 30, 1920, 1050), QSize(400, 300)), QPoint(760, 405));
  // The odd width leaves a half pixel: 1920 + (1280 - 641) / 2 = 1920 + 319 = 2239 under integer
  // division, and (1024 - 480) / 2 = 272.
  EXPECT_EQ(PreviewWindow::centredOrigin(QRect(1920, 0, 1280, 1024), QSize(641, 480)), QPoint(2239, 272));

  test::pointAt(QStringLiteral("right"));
  preview.show(picture, {picture});
  // The window settles on its final size and place after show returns, so the centre is polled
  // rather than read once.
  ASSERT_TRUE(test::runUntil([&] {
    return preview.window()->frameGeometry().center() ==
           test::screenNamed(QStringLiteral("right"))->availableGeometry().center();
  })) << "centred after it took its picture's size";
  // The mouse goes back to the left screen so later tests start where the others expect.
  test::pointAt(QStringLiteral("left"));
}

TEST_F(QuickLookPreviewTest, TheWindowTakesTheSizeOfEachPage) {
  QImage image(900, 700, QImage::Format_RGB32);
  image.fill(QColor(200, 90, 60));
  const QString poster = root.file(QStringLiteral("poster.png"));
  ASSERT_TRUE(image.save(poster));
  preview.show(poster, {poster, archive, notes});
  PreviewWindow& window = *preview.window();
  ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::image);
  // An image page takes the picture's own pixel size when it fits.
  EXPECT_EQ(window.size(), QSize(900, 700));

  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::file);
  // Going from a large image to a file page must shrink the window, not only grow it.
  EXPECT_LT(window.width(), 600) << "shrunk to the icon's page";
  EXPECT_LT(window.height(), 500) << "shrunk to the icon's page";

  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::text);
  auto* text = window.findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(test::runUntil([&] { return window.isVisible() && text->isVisible(); }));
  // One more event pass, so the scroll bars' visibility reflects the final layout before it is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(text->horizontalScrollBar()->isVisible()) << "a short text fits";
  EXPECT_FALSE(text->verticalScrollBar()->isVisible()) << "a short text fits";
  // A short text gets a page smaller than kTextSize, the limit a long text reaches.
  EXPECT_LT(window.width(), PreviewWindow::kTextSize.width());
  EXPECT_LT(window.height(), PreviewWindow::kTextSize.height());
  screenshot(QStringLiteral("preview-short-text.png"));
}

// Each page resizes the window; one that only grew from its top-left corner walked off the screen, and the
// largest picture is larger than a small screen.
TEST_F(QuickLookPreviewTest, EveryPageStaysWholeOnTheScreenAndCentredOnIt) {
  const QString folder = root.file(QStringLiteral("Receipts"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    const char* what;
    QSize picture;
    std::optional<QRect> area;  // the screen's when not given
  } cases[] = {
      {"a portrait picture on a large screen", QSize(700, 1400), std::nullopt},
      {"a square picture on a small screen", QSize(1200, 1200), QRect(0, 0, 1024, 576)},
      {"a landscape picture on a small screen", QSize(2000, 1000), QRect(100, 40, 800, 500)},
  };
  // Each case writes its own picture file, so one preview never reuses another case's path.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QImage image(c.picture, QImage::Format_RGB32);
    image.fill(QColor(120, 60, 160));
    const QString picturePath = root.file(QStringLiteral("picture-%1.png").arg(index++));
    ASSERT_TRUE(image.save(picturePath));
    test::pointAt(QStringLiteral("left"));
    // Starting on the folder, a file page, and stepping to the picture makes the picture's page a
    // resize of a window already placed.
    preview.show(folder, {folder, picturePath});
    PreviewWindow& window = *preview.window();
    const QRect area = c.area.value_or(test::screenNamed(QStringLiteral("left"))->availableGeometry());
    // When a case gives no area, the left screen's available geometry is both the window's room
    // and the expected bounds.
    if (c.area) window.setArea(area);
    ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::file);
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_EQ(window.currentKind(), PreviewWindow::Kind::image);
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << "the window at " << frame.x() << "," << frame.y() << " " << frame.width() << "×" << frame.height();
    // One pixel of slack on each axis allows for halving odd differences in width or height.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    const QSize shown = window.size();
    // The picture is scaled down whole: 2000×1000 in an 800×500 room must stay near a 2.0 ratio,
    // within 0.02.
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.picture.width()) / c.picture.height(), 0.02)
        << "the picture keeps its shape";
    // Closed before the next case shows the same preview again.
    QTest::keyClick(&window, Qt::Key_Escape);
  }
}

TEST_F(QuickLookPreviewTest, ALongTextScrollsWithinTheLargestTextPage) {
  QByteArray lines;
  // 200 lines of over 300 characters each overflow kTextSize both ways, so both scroll bars must
  // appear.
  for (int n = 0; n < 200; ++n)
    lines += QByteArray("line ") + QByteArray::number(n) + QByteArray(300, 'x') + '\n';
  const QString log = root.write(QStringLiteral("long.log.txt"), lines);
  preview.show(log, {log});
  PreviewWindow& window = *preview.window();
  auto* text = window.findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(test::runUntil([&] { return text->verticalScrollBar()->isVisible(); }));
  EXPECT_TRUE(text->horizontalScrollBar()->isVisible());
  // A long text stops growing the window at exactly kTextSize and scrolls within it.
  EXPECT_EQ(window.size(), PreviewWindow::kTextSize);
}

// The average colour of a square of `image` around `at`.
QColor colourAround(const QImage& image, QPoint at) {
  // Averages a 7×7 square, 49 pixels, with integer division per channel; the callers sample the
  // horizontal middle, a fifth of the way down.
  int red = 0, green = 0, blue = 0, count = 0;
  for (int y = at.y() - 3; y <= at.y() + 3; ++y) {
    for (int x = at.x() - 3; x <= at.x() + 3; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      red += pixel.red();
      green += pixel.green();
      blue += pixel.blue();
      ++count;
    }
  }
  return QColor(red / count, green / count, blue / count);
}

void expectColour(const QColor& shown, const QColor& expected) {
  // Sixteen levels per channel allow for rendering and scaling differences between the drawn page
  // and its source colour.
  EXPECT_NEAR(shown.red(), expected.red(), 16) << shown.name().toStdString();
  EXPECT_NEAR(shown.green(), expected.green(), 16) << shown.name().toStdString();
  EXPECT_NEAR(shown.blue(), expected.blue(), 16) << shown.name().toStdString();
}

// One colour per page; the first and last pages are sampled to check both ends of the document.
const QList<QColor> kPageColours{QColor(40, 160, 90), QColor(200, 120, 40), QColor(60, 90, 200)};

// A PDF is for reading: its pages show at their own size in points, drawn for the screen's pixels, one
// under the other, and the last is reached by scrolling.
TEST_F(QuickLookPreviewTest, APdfShowsItsPagesAtTheirOwnSizeAndScrollsThroughThem) {
  const QString document = root.file(QStringLiteral("letter.pdf"));
  test::writePdfPages(document, kPageColours);
  preview.show(document, {document});
  PreviewWindow& window = *preview.window();
  // Waited for, since the window only reports Kind::document once the PDF's pages are loaded.
  ASSERT_TRUE(test::runUntil([&] { return window.currentKind() == PreviewWindow::Kind::document; }))
      << "the PDF's pages show";
  const PdfPagesView& pages = window.pdfPages();
  ASSERT_EQ(pages.pageCount(), 3);
  // Exact 1.0: when the page fits, it is not scaled.
  EXPECT_EQ(pages.zoom(), 1.0) << "the screen has room for the page's own size";
  // An A4 page is 595 × 842 points.
  EXPECT_EQ(pages.pageRect(0).size(), QSize(595, 842));
  EXPECT_GE(window.width(), 595) << "the window shows the page's width whole";
  const QRect area = window.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(window.frameGeometry())) << "the window stays on the screen";
  ASSERT_TRUE(test::runUntil([&] { return !pages.pagePicture(0).isNull(); })) << "the first page is drawn";
  // At a ratio of 2, the first page's picture is expected near 1190×1684 pixels.
  const qreal ratio = window.devicePixelRatioF();
  const QImage first = pages.pagePicture(0);
  EXPECT_NEAR(first.width(), 595 * ratio, 1) << "drawn at the screen's pixels per point";
  EXPECT_NEAR(first.height(), 842 * ratio, 1);
  expectColour(colourAround(first, QPoint(first.width() / 2, first.height() / 5)), kPageColours.at(0));

  // Page Down, as a reader scrolls, to the end.
  const QScrollBar& bar = *pages.verticalScrollBar();
  // At most 40 presses, stopping as soon as the bar reaches its maximum, so a broken scroll cannot
  // loop forever.
  for (int press = 0; press < 40 && bar.value() < bar.maximum(); ++press)
    QTest::keyClick(&window, Qt::Key_PageDown);
  EXPECT_EQ(bar.value(), bar.maximum());
  // The last page's picture may arrive after the scroll, so the test waits for it before sampling.
  ASSERT_TRUE(test::runUntil([&] { return !pages.pagePicture(2).isNull(); }))
      << "scrolled to, the last page is drawn";
  const QImage last = pages.pagePicture(2);
  expectColour(colourAround(last, QPoint(last.width() / 2, last.height() / 5)), kPageColours.at(2));
  screenshot(QStringLiteral("preview-pdf.png"));
}

// On a screen with less room than the page, the page is reduced to the room's width, still drawn at the
// screen's pixels for that size, and the window stays within the room.
TEST_F(QuickLookPreviewTest, APdfOnASmallScreenFitsItsWidthAndScrolls) {
  const QString document = root.file(QStringLiteral("letter.pdf"));
  test::writePdfPages(document, kPageColours);
  preview.show(document, {document});
  PreviewWindow& window = *preview.window();
  ASSERT_TRUE(test::runUntil([&] { return window.currentKind() == PreviewWindow::Kind::document; }));
  // A 420×300 room at the screen's top-left, narrower and shorter than an A4 page at its own size.
  const QRect room(window.screen()->availableGeometry().topLeft(), QSize(420, 300));
  window.setArea(room);
  const PdfPagesView& pages = window.pdfPages();
  // With the width at most 420, the zoom is at most 420 / 595, about 0.71.
  EXPECT_LT(pages.zoom(), 1.0);
  EXPECT_LE(pages.pageRect(0).width(), room.width());
  EXPECT_TRUE(room.contains(window.frameGeometry())) << "within the room";
  EXPECT_GT(pages.verticalScrollBar()->maximum(), 0) << "the pages scroll";
  ASSERT_TRUE(test::runUntil([&] { return !pages.pagePicture(0).isNull(); }));
  // The reduced page is still drawn at the screen's pixel density for its reduced width.
  EXPECT_NEAR(pages.pagePicture(0).width(), pages.pageRect(0).width() * window.devicePixelRatioF(), 1);
}

}  // namespace
}  // namespace pm
