/*
 * Checks that fontFromPangoDescription turns a description string into a QFont built on a given
 * base font, or into std::nullopt. The table test compares each result's families, size (in pixels
 * when the case gives them, else in points), weight, style and stretch. The second test lists
 * descriptions that must name no font: empty, blank, a size of 0 or 99999, and one holding only a
 * variation.
 */
#include <gtest/gtest.h>

#include "platform/PangoFontDescription.h"

namespace pm {
namespace {

// The base is 9 points and DemiBold, so cases without a size show the 9 inherited, while cases
// without a weight show Normal rather than DemiBold.
TEST(PangoFontDescription, ReadsTheFamilyTheStyleWordsAndTheSize) {
  QFont base(QStringLiteral("Base Family"), 9);
  base.setWeight(QFont::DemiBold);
  const QStringList baseFamilies{QStringLiteral("Base Family")};
  const struct {
    const char* description;
    QStringList families;
    double points;  // -1 where the size is in pixels
    int pixels;
    // An int rather than QFont::Weight, so the table can hold the 380 that "Book" gives.
    int weight;
    QFont::Style style;
    // 0 where the description names no width; only "Condensed" sets one in this table.
    int stretch;
  } cases[] = {
      {"Cantarell 11", {"Cantarell"}, 11, -1, QFont::Normal, QFont::StyleNormal, 0},
      {"Noto Sans Bold Italic 10", {"Noto Sans"}, 10, -1, QFont::Bold, QFont::StyleItalic, 0},
      {"Ubuntu Medium 11", {"Ubuntu"}, 11, -1, QFont::Medium, QFont::StyleNormal, 0},
      {"DejaVu Sans Mono Book 10", {"DejaVu Sans Mono"}, 10, -1, 380, QFont::StyleNormal, 0},
      {"Source Sans 3 Semi-Bold 10.5", {"Source Sans 3"}, 10.5, -1, QFont::DemiBold, QFont::StyleNormal, 0},
      {"Inter semibold oblique 9", {"Inter"}, 9, -1, QFont::DemiBold, QFont::StyleOblique, 0},
      {"Roboto Condensed Light 12", {"Roboto"}, 12, -1, QFont::Light, QFont::StyleNormal, QFont::Condensed},
      {"  Cantarell   11  ", {"Cantarell"}, 11, -1, QFont::Normal, QFont::StyleNormal, 0},
      // A family list; a comma ends the family where its last word is also a style word.
      {"Cantarell,Noto Sans 11", {"Cantarell", "Noto Sans"}, 11, -1, QFont::Normal, QFont::StyleNormal, 0},
      {"Noto Sans Black, 10", {"Noto Sans Black"}, 10, -1, QFont::Normal, QFont::StyleNormal, 0},
      {"Sans 12px", {"Sans"}, -1, 12, QFont::Normal, QFont::StyleNormal, 0},
      {"Sans 11 @wght=450", {"Sans"}, 11, -1, QFont::Normal, QFont::StyleNormal, 0},
      // What the description leaves out is the base font's, but for the weight and the style: normal.
      {"Cantarell", {"Cantarell"}, 9, -1, QFont::Normal, QFont::StyleNormal, 0},
      {"Bold 14", baseFamilies, 14, -1, QFont::Bold, QFont::StyleNormal, 0},
      {"12", baseFamilies, 12, -1, QFont::Normal, QFont::StyleNormal, 0},
  };
  for (const auto& c : cases) {
    const std::optional<QFont> font = fontFromPangoDescription(QString::fromUtf8(c.description), base);
    // ASSERT ends the test at the first description that fails to parse, before font is
    // dereferenced below.
    ASSERT_TRUE(font) << c.description;
    EXPECT_EQ(font->families(), c.families) << c.description;
    if (c.pixels > 0) {
      EXPECT_EQ(font->pixelSize(), c.pixels) << c.description;
    } else {
      // Comparing doubles exactly holds here because 10.5 and the whole sizes are exact in binary.
      EXPECT_EQ(font->pointSizeF(), c.points) << c.description;
    }
    EXPECT_EQ(font->weight(), c.weight) << c.description;
    EXPECT_EQ(font->style(), c.style) << c.description;
    EXPECT_EQ(font->stretch(), c.stretch) << c.description;
  }
}

TEST(PangoFontDescription, AnEmptyDescriptionOrAnImpossibleSizeNamesNoFont) {
  for (const char* description : {"", "   ", "Sans 0", "Cantarell 99999", "@wght=400"})
    EXPECT_EQ(fontFromPangoDescription(QString::fromUtf8(description), QFont()), std::nullopt) << description;
}

}  // namespace
}  // namespace pm
