#include "platform/PangoFontDescription.h"

#include <QRegularExpression>
#include <QStringList>

namespace pm {

namespace {

// A size past this is no interface font but a typing slip; Pango itself refuses such sizes too.
constexpr double kLargestSize = 1000;

enum class Kind { weight, style, stretch, variant, gravity, normal };

struct StyleWord {
  const char* word;  // lower case, without the hyphens Pango lets a word have or not
  Kind kind;
  int value;
};

// Pango's own words, each of them.
constexpr StyleWord kStyleWords[] = {
    {"normal", Kind::normal, 0},
    {"roman", Kind::style, QFont::StyleNormal},
    {"italic", Kind::style, QFont::StyleItalic},
    {"oblique", Kind::style, QFont::StyleOblique},
    {"thin", Kind::weight, 100},
    {"ultralight", Kind::weight, 200},
    {"extralight", Kind::weight, 200},
    {"light", Kind::weight, 300},
    {"semilight", Kind::weight, 350},
    {"demilight", Kind::weight, 350},
    {"book", Kind::weight, 380},
    {"regular", Kind::weight, 400},
    {"medium", Kind::weight, 500},
    {"semibold", Kind::weight, 600},
    {"demibold", Kind::weight, 600},
    {"bold", Kind::weight, 700},
    {"ultrabold", Kind::weight, 800},
    {"extrabold", Kind::weight, 800},
    {"heavy", Kind::weight, 900},
    {"black", Kind::weight, 900},
    {"ultraheavy", Kind::weight, 1000},
    {"ultrablack", Kind::weight, 1000},
    {"extrablack", Kind::weight, 1000},
    {"ultracondensed", Kind::stretch, QFont::UltraCondensed},
    {"extracondensed", Kind::stretch, QFont::ExtraCondensed},
    {"condensed", Kind::stretch, QFont::Condensed},
    {"semicondensed", Kind::stretch, QFont::SemiCondensed},
    {"semiexpanded", Kind::stretch, QFont::SemiExpanded},
    {"expanded", Kind::stretch, QFont::Expanded},
    {"extraexpanded", Kind::stretch, QFont::ExtraExpanded},
    {"ultraexpanded", Kind::stretch, QFont::UltraExpanded},
    {"smallcaps", Kind::variant, QFont::SmallCaps},
    {"allsmallcaps", Kind::variant, QFont::SmallCaps},
    {"petitecaps", Kind::variant, QFont::SmallCaps},
    {"allpetitecaps", Kind::variant, QFont::SmallCaps},
    {"unicase", Kind::variant, QFont::MixedCase},
    {"titlecaps", Kind::variant, QFont::MixedCase},
    // Text drawn sideways: Qt has no such setting; the word is Pango's, not the family's.
    {"notrotated", Kind::gravity, 0},
    {"south", Kind::gravity, 0},
    {"upsidedown", Kind::gravity, 0},
    {"north", Kind::gravity, 0},
    {"rotatedleft", Kind::gravity, 0},
    {"east", Kind::gravity, 0},
    {"rotatedright", Kind::gravity, 0},
    {"west", Kind::gravity, 0},
};

const StyleWord* styleWord(const QString& word) {
  const QString key = word.toLower().remove(QLatin1Char('-'));
  for (const StyleWord& style : kStyleWords) {
    if (key == QLatin1StringView(style.word)) return &style;
  }
  return nullptr;
}

struct Size {
  double value = 0;
  bool pixels = false;
};

// "11", "10.5" or "12px"; none for a word that is no number. A number out of reach is an impossible size.
std::optional<std::optional<Size>> sizeWord(const QString& word) {
  static const QRegularExpression number(QStringLiteral("^([0-9]+(?:[.,][0-9]*)?)(px)?$"));
  const QRegularExpressionMatch match = number.match(word);
  if (!match.hasMatch()) return std::nullopt;
  QString digits = match.captured(1);
  digits.replace(QLatin1Char(','), QLatin1Char('.'));
  const double value = digits.toDouble();
  if (!(value > 0) || value > kLargestSize) return std::optional<Size>();
  return std::optional<Size>(Size{value, match.hasCaptured(2)});
}

}  // namespace

std::optional<QFont> fontFromPangoDescription(QStringView description, const QFont& base) {
  QStringList words = description.toString().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Font variations ("@wght=500") end the description; Qt takes them only from the font file.
  while (!words.isEmpty() && words.last().startsWith(QLatin1Char('@'))) words.removeLast();
  if (words.isEmpty()) return std::nullopt;

  QFont font = base;
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  if (const std::optional<std::optional<Size>> size = sizeWord(words.last())) {
    if (!*size) return std::nullopt;
    if ((*size)->pixels) {
      font.setPixelSize(qRound((*size)->value));
    } else {
      font.setPointSizeF((*size)->value);
    }
    words.removeLast();
  }
  // Style words are read from the end back to the family, which is what is left; a family's own last word
  // that is also a style word ("Noto Sans Black") needs a comma after it ("Noto Sans Black, 10"), as in Pango.
  while (!words.isEmpty() && !words.last().endsWith(QLatin1Char(','))) {
    const StyleWord* style = styleWord(words.last());
    if (!style) break;
    switch (style->kind) {
      case Kind::weight:
        font.setWeight(QFont::Weight(style->value));
        break;
      case Kind::style:
        font.setStyle(QFont::Style(style->value));
        break;
      case Kind::stretch:
        font.setStretch(style->value);
        break;
      case Kind::variant:
        font.setCapitalization(QFont::Capitalization(style->value));
        break;
      case Kind::gravity:
      case Kind::normal:
        break;
    }
    words.removeLast();
  }
  QStringList families;
  for (const QString& family : words.join(QLatin1Char(' ')).split(QLatin1Char(','))) {
    if (!family.trimmed().isEmpty()) families << family.trimmed();
  }
  if (!families.isEmpty()) font.setFamilies(families);
  return font;
}

}  // namespace pm
