/*
 * Checks the label that names the tile under the pointer: how it rounds its percentage, where it
 * sits beside the tile on each panel edge, how it steps aside from the finish button, how it
 * shortens a long name, how it fades a changing percentage, and how hover reports from many tiles
 * merge into one value. The placement cases compare hoveredItemLabelFrame against rectangles
 * worked out by hand for a 384×500 overlay and a 120×26 label. The last test renders a real
 * HoveredItemOverlay on each edge and expects the label there to match the same function and to
 * hide once the report is cleared.
 */
#include <gtest/gtest.h>

#include "panel/HoveredItemLabel.h"
#include "panel/HoveredItemOverlay.h"
#include "tests/panel/TileTesting.h"

namespace pm {
namespace {

// A fraction becomes a whole percentage with halves rounded up. For example, 0.125 gives 12.5 and
// so 13%, and 0.995 gives 100% while 0.994 stays at 99%. Each failing case prints its fraction.
TEST(HoveredItemLabelTest, PercentagesRoundHalvesAwayFromZero) {
  const std::pair<double, const char*> cases[] = {
      {0.004, "0%"}, {0.125, "13%"}, {0.5, "50%"}, {0.994, "99%"}, {0.995, "100%"}, {1.0, "100%"}, {0.0, "0%"}};
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(HoveredItemLabel::percentText(fraction), QString::fromLatin1(text)) << fraction;
  }
}

TEST(HoveredItemLabelTest, TheLabelSitsBesideTheTileOnTheInwardSide) {
  const QSizeF overlay(384, 500);
  const QSizeF label(120, 26);
  const HoveredItem item{QStringLiteral("a.txt"), std::nullopt, 200, 150};
  // The item's midpoint is (200,150). On the left edge the label starts at x 106 and is centred on
  // y 150 (150 − 13 = 137). On the right it mirrors to 384 − 106 − 120 = 158. On the top edge it
  // sits at y 106, centred on x 200 (the expression works out to 140 = 200 − 60).
  const std::pair<PanelEdge, QRectF> cases[] = {
      {PanelEdge::left, QRectF(106, 137, 120, 26)},
      {PanelEdge::top, QRectF(200 - 120 + (240 - 120) / 2.0, 106, 120, 26)},
      {PanelEdge::right, QRectF(384 - 106 - 120, 137, 120, 26)},
  };
  for (const auto& [edge, frame] : cases) {
    EXPECT_EQ(hoveredItemLabelFrame(item, edge, overlay, label), frame) << rawValue(edge).toStdString();
  }
}

// The finish button stands out over the bar's top corner on the label's side; a label that would run into
// it moves along the bar until it is clear, and one that is clear already stays where it is.
TEST(HoveredItemLabelTest, TheLabelKeepsClearOfTheFinishButton) {
  const QSizeF overlay(384, 500);
  const QSizeF label(120, 26);
  // midX and midY give the tile's midpoint. button is the finish button's rectangle in overlay
  // space, and an empty QRectF means there is no button.
  const struct {
    PanelEdge edge;
    double midX, midY;
    QRectF button;
    QRectF frame;
  } cases[] = {
      {PanelEdge::left, 58, 20, QRectF(79, 8, 32, 32), QRectF(106, 42, 120, 26)},
      {PanelEdge::left, 58, 120, QRectF(79, 8, 32, 32), QRectF(106, 107, 120, 26)},
      {PanelEdge::right, 326, 30, QRectF(273, 8, 32, 32), QRectF(384 - 106 - 120, 42, 120, 26)},
      {PanelEdge::right, 326, 30, QRectF(), QRectF(384 - 106 - 120, 17, 120, 26)},
      {PanelEdge::top, 200, 58, QRectF(190, 100, 32, 32), QRectF(190 - 2 - 120, 106, 120, 26)},
  };
  for (const auto& c : cases) {
    const HoveredItem item{QStringLiteral("a.txt"), std::nullopt, c.midX, c.midY};
    EXPECT_EQ(hoveredItemLabelFrame(item, c.edge, overlay, label, c.button), c.frame)
        << rawValue(c.edge).toStdString() << " at " << c.midY;
  }
}

// The shortened name keeps its start and its .pdf extension, with an ellipsis in between. Its
// width hint stays within 20 of kMaximumWidth, so the cut uses nearly all the room.
TEST(HoveredItemLabelTest, ALongNameLosesItsMiddleAndKeepsItsExtension) {
  HoveredItemLabel label;
  const QString name = QStringLiteral("Quarterly report of the northern region with every appendix attached.pdf");
  label.setItem({name, std::nullopt, 0, 0});
  EXPECT_LE(label.sizeHint().width(), HoveredItemLabel::kMaximumWidth);
  EXPECT_GT(label.sizeHint().width(), HoveredItemLabel::kMaximumWidth - 20) << "the name uses the room there is";
  EXPECT_EQ(label.sizeHint().height(), HoveredItemLabel::kHeight);
  EXPECT_TRUE(label.shownName().endsWith(QLatin1String(".pdf"))) << label.shownName().toStdString();
  EXPECT_TRUE(label.shownName().startsWith(QLatin1String("Quarterly")));
  EXPECT_TRUE(label.shownName().contains(QChar(0x2026)));

  // A short item set afterwards shows whole and narrows the hint, so setItem measures each new
  // name afresh rather than keeping the earlier width.
  label.setItem({QStringLiteral("a.txt"), std::nullopt, 0, 0});
  EXPECT_EQ(label.shownName(), QStringLiteral("a.txt"));
  EXPECT_LT(label.sizeHint().width(), HoveredItemLabel::kMaximumWidth) << "as wide as its text";
}

// settled only ever showed 50%, which gives the target image. changing goes from 40% to 50%, so
// right after the second setItem its image must still differ. The test then waits up to two
// seconds for the fade to reach the target.
TEST(HoveredItemLabelTest, AChangingPercentageFadesOverAQuarterSecond) {
  HoveredItemLabel settled;
  settled.setItem({QStringLiteral("a.txt"), 0.5, 0, 0});
  const QImage target = settled.grab().toImage();

  HoveredItemLabel changing;
  changing.setItem({QStringLiteral("a.txt"), 0.4, 0, 0});
  changing.setItem({QStringLiteral("a.txt"), 0.5, 0, 0});
  EXPECT_NE(changing.grab().toImage(), target) << "the old percentage is still fading out";
  ASSERT_TRUE(test::runUntil([&] { return changing.grab().toImage() == target; }, std::chrono::seconds(2)));
}

// reduce folds each tile's report into one value. An empty report leaves what is held, so one
// quiet tile cannot clear another tile's hover, and a later non-empty report replaces the held
// value.
TEST(HoveredItemLabelTest, ReportsCombineWithoutBeingErasedByQuietTiles) {
  auto value = HoveredItemKey::defaultValue();
  const HoveredItem first{QStringLiteral("a"), std::nullopt, 1, 1};
  const HoveredItem second{QStringLiteral("b"), 0.5, 2, 2};
  HoveredItemKey::reduce(value, first);
  HoveredItemKey::reduce(value, std::nullopt);
  EXPECT_EQ(value, first);
  HoveredItemKey::reduce(value, second);
  EXPECT_EQ(value, second);
}

TEST(HoveredItemLabelTest, ScreenshotsOfTheOverlayOnEachEdge) {
  const std::pair<PanelEdge, QSize> edges[] = {
      {PanelEdge::left, QSize(384, 200)}, {PanelEdge::top, QSize(400, 160)}, {PanelEdge::right, QSize(384, 200)}};
  for (const auto& [edge, size] : edges) {
    // The ground carries the bar's palette and fills its background, so the screenshot shows the
    // label against the bar's own colours.
    QWidget ground;
    ground.setPalette(test::barPalette());
    ground.setAutoFillBackground(true);
    ground.resize(size);
    HoveredItemOverlay overlay(&ground);
    overlay.resize(size);
    const HoveredItem item{QStringLiteral("Holiday pictures from the long summer by the sea, part two.zip"), 0.4,
                           200, 60};
    overlay.setHoveredItem(item, edge);
    ground.show();
    const QRect frame = overlay.label().geometry();
    // The label's geometry must equal the frame computed from the label's own size hint, which
    // ties the overlay's placement to hoveredItemLabelFrame.
    EXPECT_EQ(frame, hoveredItemLabelFrame(item, edge, QSizeF(size), QSizeF(overlay.label().sizeHint())).toRect());
    test::saveScreenshot(ground, QStringLiteral("hover-label-") + rawValue(edge));
    overlay.setHoveredItem(std::nullopt, edge);
    EXPECT_FALSE(overlay.label().isVisibleTo(&overlay));
  }
}

}  // namespace
}  // namespace pm
