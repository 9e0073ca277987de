#include "TypedPassword.h"

#include <QRegularExpression>

#include "upload/BoxManifest.h"

namespace pm::dev {

namespace {

// The character the alphabet has for one people take for it.
QChar readAsInAlphabet(QChar character) {
  switch (character.unicode()) {
    case u'O':
      return QLatin1Char('0');
    case u'I':
    case u'L':
      return QLatin1Char('1');
    default:
      return character;
  }
}

}  // namespace

QString typedPassword(const QString& entered) {
  QString text = entered.normalized(QString::NormalizationForm_KC).toUpper();
  // The label read as the rest would be ("PASSW0RD") would stand in front of the password.
  static const QRegularExpression kLabel(QStringLiteral("^[^\\p{L}\\p{N}]*PASSWORD[^\\p{L}\\p{N}]*:"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  text.remove(kLabel);
  QString password;
  for (const QChar character : std::as_const(text)) {
    const QChar read = readAsInAlphabet(character);
    if (PMRM1::alphabet.contains(read)) password.append(read);
  }
  return password;
}

}  // namespace pm::dev
