/*
 * Builds the wording for failures that come from other services: `saidBy` puts a service's own
 * message in translated curly quotes after that service's name, and `signInService` names who
 * handles each provider's sign-in.
 */
#include "ServiceWords.h"

#include <QCoreApplication>

namespace pm::settings {

QString saidBy(const QString& service, const QString& words) {
  return QCoreApplication::translate("ServiceWords", "%1 said: \u201c%2\u201d").arg(service, words);
}

QString signInService(OAuthProvider provider) {
  switch (provider) {
    case OAuthProvider::google:
      return QStringLiteral("Google");
    case OAuthProvider::microsoft:
      return QStringLiteral("Microsoft");
    case OAuthProvider::dropbox:
      return QStringLiteral("Dropbox");
  }
  Q_UNREACHABLE();
  return {};
}

}  // namespace pm::settings
