/*
 * Maps each OAuth provider to the bundle key holding its client id, and each OAuth failure kind to
 * the text the user sees. A provider counts as configured when its key's value in the bundle is
 * non-empty.
 */
#include "OAuthSupport.h"

#include <QCoreApplication>

namespace pm::settings {

namespace {

QString oauthFailureText(const char* text) {
  return QCoreApplication::translate("OAuthFailure", text);
}

}  // namespace

QString clientIDKey(OAuthProvider provider) {
  switch (provider) {
    case OAuthProvider::google:
      return QStringLiteral("GOOGLE_CLIENT_ID");
    case OAuthProvider::microsoft:
      return QStringLiteral("MICROSOFT_CLIENT_ID");
    case OAuthProvider::dropbox:
      return QStringLiteral("DROPBOX_APP_KEY");
  }
  // Every enumerator returns above, so this marks any other value as impossible.
  Q_UNREACHABLE();
  return {};
}

bool isOAuthClientConfigured(OAuthProvider provider, const BundleInfo& bundle) {
  return !infoPlistValue(bundle, clientIDKey(provider)).isEmpty();
}

QString message(const OAuthFailure& failure) {
  switch (failure.kind()) {
    case OAuthFailure::Kind::refused:
      // A refused failure already carries the provider's text, so it is shown as it is.
      return failure.text();
    case OAuthFailure::Kind::notConfigured:
      return oauthFailureText("This build cannot connect an account: it was made without a client id.");
    case OAuthFailure::Kind::noAnswer:
      return oauthFailureText("The browser never came back.");
    case OAuthFailure::Kind::badResponse:
      return oauthFailureText("The answer could not be read.");
  }
  Q_UNREACHABLE();
  return {};
}

}  // namespace pm::settings
