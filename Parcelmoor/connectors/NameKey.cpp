#include "NameKey.h"

#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <optional>

namespace pm {

namespace {

struct Forms {
  const UNormalizer2* foldedCompatibility = nullptr;  // NFKC_Casefold
  const UNormalizer2* decomposed = nullptr;           // NFD
};

const Forms& forms() {
  static const Forms made = [] {
    Forms found;
    UErrorCode status = U_ZERO_ERROR;
    found.foldedCompatibility = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status)) found.foldedCompatibility = nullptr;
    status = U_ZERO_ERROR;
    found.decomposed = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) found.decomposed = nullptr;
    return found;
  }();
  return made;
}

std::optional<QString> normalized(const UNormalizer2* form, const QString& text) {
  if (!form) return std::nullopt;
  const auto source = reinterpret_cast<const UChar*>(text.utf16());
  QString result(text.size() + 8, Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unorm2_normalize(form, source, int32_t(text.size()),
                                    reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(length);
    status = U_ZERO_ERROR;
    length = unorm2_normalize(form, source, int32_t(text.size()), reinterpret_cast<UChar*>(result.data()),
                              int32_t(result.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  result.resize(length);
  return result;
}

// In a decomposed, case-folded text: the dotless i becomes i, and a dot above on an i goes (the folded
// capital dotted I is an i with that dot). An upper-case table takes i and dotless i for one (both are I),
// the Turkish lower case takes the dotted capital for i.
QString withEveryIOneLetter(const QString& decomposed) {
  QString result;
  result.reserve(decomposed.size());
  bool onI = false;  // whether the last letter that is no combining mark is an i
  for (qsizetype at = 0; at < decomposed.size(); ++at) {
    const QChar unit = decomposed.at(at);
    char32_t point = unit.unicode();
    if (unit.isHighSurrogate() && at + 1 < decomposed.size() && decomposed.at(at + 1).isLowSurrogate()) {
      point = QChar::surrogateToUcs4(unit, decomposed.at(at + 1));
      result.append(unit);
      result.append(decomposed.at(++at));
      if (u_getCombiningClass(UChar32(point)) == 0) onI = false;
      continue;
    }
    if (point == U'\u0307' && onI) continue;
    if (point == U'\u0131') point = U'i';
    if (u_getCombiningClass(UChar32(point)) == 0) onI = point == U'i';
    result.append(QChar(char16_t(point)));
  }
  return result;
}

// Windows (NTFS, over SMB or behind an FTP server) drops the dots and blanks that end a name, vfat and exFAT
// the dots: "a.txt. " is "a.txt" there, and a folder "Trip." on the way to it is "Trip". Each piece of a path
// loses them, since a key stands for a file's whole path in the bucket.
QString withoutTrailingDotsAndBlanks(const QString& path) {
  QStringList pieces = path.split(QLatin1Char('/'));
  for (QString& piece : pieces) {
    qsizetype end = piece.size();
    while (end > 0 && (piece.at(end - 1) == QLatin1Char('.') || piece.at(end - 1) == QLatin1Char(' '))) --end;
    piece.truncate(end);
  }
  return pieces.join(QLatin1Char('/'));
}

}  // namespace

QString nameKey(const QString& name) {
  const Forms& icu = forms();
  std::optional<QString> folded = normalized(icu.foldedCompatibility, name);
  // Only when the library's data is missing: Qt's forms fold less (the letters that fold into two stay),
  // yet case and compatibility still.
  if (!folded) folded = name.normalized(QString::NormalizationForm_KC).toCaseFolded();
  std::optional<QString> decomposed = normalized(icu.decomposed, *folded);
  if (!decomposed) decomposed = folded->normalized(QString::NormalizationForm_D);
  // After the forms: a compatibility form may end a name in a plain dot or blank (a fullwidth full stop, an
  // ideographic space).
  return withoutTrailingDotsAndBlanks(withEveryIOneLetter(*decomposed));
}

}  // namespace pm
