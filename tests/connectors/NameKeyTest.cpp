/*
 * Tests nameKey, which maps a file name or path to a comparison key. Names that differ only by
 * case folding, Unicode normalization, ignorable format characters, or trailing dots and blanks on
 * a path segment share a key, while names that differ in other ways keep separate keys. The last
 * test walks every assigned code point and checks that each case mapping and decomposition of it,
 * and the key itself, yield the same key.
 */
#include <QString>

#include <gtest/gtest.h>

#include "connectors/NameKey.h"

namespace pm {
namespace {

// Names that some server or file system takes for one share a key.
TEST(NameKey, NamesAServerTakesForOneShareAKey) {
  // why labels each row in failure output.
  const struct {
    const char* why;
    QString one;
    QString other;
  } table[] = {
      {"case", QStringLiteral("Trip/Photo.JPG"), QStringLiteral("trip/photo.jpg")},
      {"case of accented letters", QStringLiteral("été"), QStringLiteral("ÉTÉ")},
      {"full case folding", QStringLiteral("Straße"), QStringLiteral("STRASSE")},
      {"capital sharp s", QStringLiteral("STRAẞE"), QStringLiteral("strasse")},
      {"a ligature folds into two letters", QStringLiteral("ﬁle"), QStringLiteral("FILE")},
      {"dotless i, upper case", QStringLiteral("kırmızı"), QStringLiteral("KIRMIZI")},
      {"dotless i, lower case", QStringLiteral("kırmızı"), QStringLiteral("kirmizi")},
      {"dotted capital I, Turkish lower case", QStringLiteral("İzmir"), QStringLiteral("izmir")},
      {"dotted capital I, decomposed", QStringLiteral("İzmir"), QStringLiteral("I\u0307ZMIR")},
      {"dotted capital I, dot on a small i", QStringLiteral("İzmir"), QStringLiteral("i\u0307zmir")},
      {"dotted capital I with a mark below", QStringLiteral("İ\u0323"), QStringLiteral("i\u0323\u0307")},
      {"composed and decomposed", QStringLiteral("café"), QStringLiteral("cafe\u0301")},
      {"decomposed, other case", QStringLiteral("café"), QStringLiteral("CAFE\u0301")},
      {"marks in another order", QStringLiteral("q\u0307\u0323"), QStringLiteral("q\u0323\u0307")},
      {"compatibility forms", QStringLiteral("Ｒｅｐｏｒｔ①"), QStringLiteral("report1")},
      {"final sigma", QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος")},
      {"Kelvin sign", QStringLiteral("\u212A"), QStringLiteral("k")},
      {"invisible format character", QStringLiteral("a\u200Db"), QStringLiteral("ab")},
      {"outside the first plane", QStringLiteral("\U00010400"), QStringLiteral("\U00010428")},
      {"a dot at the end", QStringLiteral("a.txt."), QStringLiteral("a.txt")},
      {"blanks and dots at the end", QStringLiteral("Notes . . "), QStringLiteral("NOTES")},
      {"a folder's dot at the end", QStringLiteral("Trip./a.txt"), QStringLiteral("trip/a.txt")},
      {"a folder's blank at the end", QStringLiteral("Trip /a.txt "), QStringLiteral("Trip/a.txt")},
      {"a fullwidth full stop at the end", QStringLiteral("a.txt\uFF0E"), QStringLiteral("a.txt")},
  };
  // Every pair is compared through nameKey in both positions, so the key is checked as an
  // equivalence, not a prefix match.
  for (const auto& row : table) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(nameKey(row.one), nameKey(row.other));
  }
}

// Accents other than the dot above on i stay significant, as do leading dots and blanks, doubled
// or inner dots, inner blanks and where the slash falls. Removing a trailing dot from a segment
// never moves text across the separator.
TEST(NameKey, OtherNamesKeepTheirOwnKeys) {
  const struct {
    QString one;
    QString other;
  } table[] = {
      {QStringLiteral("a.txt"), QStringLiteral("a 2.txt")},
      {QStringLiteral("cafe"), QStringLiteral("café")},
      {QStringLiteral("Trip/a.txt"), QStringLiteral("Tri/pa.txt")},
      {QStringLiteral("i"), QStringLiteral("j")},
      {QStringLiteral("i\u0301"), QStringLiteral("i")},
      {QStringLiteral("\U00010400"), QStringLiteral("\U00010401")},
      {QStringLiteral("a.txt"), QStringLiteral(".a.txt")},
      {QStringLiteral("a.txt"), QStringLiteral(" a.txt")},
      {QStringLiteral("a..txt"), QStringLiteral("a.txt")},
      {QStringLiteral("a b.txt"), QStringLiteral("ab.txt")},
      {QStringLiteral("Trip./a.txt"), QStringLiteral("Trip/.a.txt")},
  };
  for (const auto& row : table) {
    // These rows have no label, so both names form the trace.
    SCOPED_TRACE(row.one.toStdString() + " / " + row.other.toStdString());
    EXPECT_NE(nameKey(row.one), nameKey(row.other));
  }
}

// Whatever a server may do to one letter (upper or lower case, letter for letter or in full, the title case,
// the simple fold, a canonical or compatibility decomposition) leaves its key as it was; so does taking the
// key again. Checked against Qt's own Unicode tables, for every assigned code point.
TEST(NameKey, EveryWayOfFoldingALetterKeepsItsKey) {
  // Builds a one-code-point string; points above U+FFFF become a surrogate pair.
  const auto text = [](char32_t point) { return QString::fromUcs4(&point, 1); };
  QStringList mismatches;
  qsizetype checked = 0;
  // char32_t can hold 0x110000, so the loop ends after U+10FFFF without wrapping. Lone surrogates
  // cannot form valid text, and unassigned or private-use points carry no mappings to check.
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    const QChar::Category category = QChar::category(point);
    if (category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate ||
        category == QChar::Other_PrivateUse)
      continue;
    const QString letter = text(point);
    const QString key = nameKey(letter);
    // Variants mix QChar mappings, which take one code point to one, with QString mappings that
    // may lengthen the text (ß to SS), plus NFD and NFKD. The key itself is included, so taking
    // the key again must give the same key.
    const QString variants[] = {
        text(QChar::toUpper(point)),
        text(QChar::toLower(point)),
        text(QChar::toTitleCase(point)),
        text(QChar::toCaseFolded(point)),
        letter.toUpper(),
        letter.toLower(),
        letter.toCaseFolded(),
        letter.normalized(QString::NormalizationForm_D),
        letter.normalized(QString::NormalizationForm_KD),
        key,
    };
    for (const QString& variant : variants) {
      // Variants equal to the letter are skipped. Mismatches are capped at 20 to keep a failure
      // readable, each shown as at least four hex digits, such as U+00df.
      if (variant != letter && nameKey(variant) != key && mismatches.size() < 20)
        mismatches.append(
            QStringLiteral("U+%1 / %2").arg(qulonglong(point), 4, 16, QLatin1Char('0')).arg(variant));
    }
    ++checked;
  }
  // Over 100,000 checked points shows that the category filter did not skip most of the code
  // space.
  EXPECT_GT(checked, 100'000);
  EXPECT_EQ(mismatches, QStringList());
}

}  // namespace
}  // namespace pm
