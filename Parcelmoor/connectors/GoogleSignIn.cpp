/*
 * Signs a connection in to Google with the OAuth authorization-code flow, using PKCE and a
 * loopback redirect, and renews the credentials that flow yields. connect() opens the browser at
 * the authorize URL, waits for the local listener to receive the code, and exchanges that code at
 * the token endpoint. refreshed() hands fresh credentials back untouched and otherwise trades the
 * refresh token for new ones. Both exchanges go through requestToken(), which resolves the token
 * endpoint from the options and reports a refusal with one translated text. The client id and
 * secret are read from the bundle's values on each call.
 */
#include "GoogleSignIn.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <memory>

#include "connectors/Pkce.h"
#include "connectors/TokenEndpoint.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

namespace pm {

namespace {

// The scope is an identifier Google expects verbatim, not an address we talk to.
const QString kDriveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");

QString googleRefusedText() {
  return QCoreApplication::translate("GoogleSignIn", "Google refused the sign-in.");
}

}  // namespace

GoogleSignIn::GoogleSignIn(QNetworkAccessManager& network, BundleInfo bundle, const Clock& clock, Workspace* workspace,
                           GoogleSignInOptions options)
    : network_(network), bundle_(std::move(bundle)), clock_(clock), workspace_(workspace), options_(std::move(options)) {}

QString GoogleSignIn::clientID() const { return infoPlistValue(bundle_, QStringLiteral("GOOGLE_CLIENT_ID")); }

QString GoogleSignIn::clientSecret() const { return infoPlistValue(bundle_, QStringLiteral("GOOGLE_CLIENT_SECRET")); }

QCoro::Task<OAuthCredentials> GoogleSignIn::connect() const {
  // Without a client id it fails before any port is opened or any browser page is shown.
  if (clientID().isEmpty()) throw OAuthFailure::notConfigured();
  Q_ASSERT(workspace_);
  // Where assertions are compiled out, a missing workspace becomes a noAnswer failure instead of a
  // crash.
  if (!workspace_) throw OAuthFailure::noAnswer();
  const QString verifier = makePKCEVerifier();
  // A second, independent random value serves as the OAuth state; the same value goes both to the
  // listener and into the authorize URL.
  const QString state = makePKCEVerifier();

  // Owned here to the end, so every way out of this function closes the port.
  const auto listener = std::make_unique<LoopbackListener>(state, options_.listener);
  // The redirect carries the port the listener actually bound, and the very same string must be
  // sent again in the code exchange, because the token endpoint compares it with the one that was
  // authorized.
  const QString redirect = QStringLiteral("http://127.0.0.1:%1").arg(listener->port());
  qCInfo(lcDrive, "waiting for a browser on port %hu", listener->port());
  workspace_->openUrl(authorizeURL(pkceChallenge(verifier), redirect, state));

  // Suspends until the listener yields a code; the listener stays open until this coroutine ends.
  const QString code = co_await listener->code();
  const QMap<QString, QString> form{
      {QStringLiteral("client_id"), clientID()},
      {QStringLiteral("client_secret"), clientSecret()},
      {QStringLiteral("code"), code},
      {QStringLiteral("code_verifier"), verifier},
      {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
      {QStringLiteral("redirect_uri"), redirect},
  };
  const OAuthTokenResponse answer = co_await requestToken(form);
  co_return signedInCredentials(answer, QString(), clock_.now());
}

QCoro::Task<OAuthCredentials> GoogleSignIn::refreshed(OAuthCredentials credentials) const {
  const QString id = clientID();
  if (id.isEmpty()) throw OAuthFailure::notConfigured();
  // Fresh credentials cost no request.
  if (credentials.isFresh(clock_.now())) co_return credentials;
  const QMap<QString, QString> form{
      {QStringLiteral("client_id"), id},
      {QStringLiteral("client_secret"), clientSecret()},
      {QStringLiteral("refresh_token"), credentials.refreshToken},
      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
  };
  const OAuthTokenResponse answer = co_await requestToken(form);
  // The answer is merged into the existing credentials through renewed(), stamped with the current
  // time.
  co_return credentials.renewed(answer, clock_.now());
}

QUrl GoogleSignIn::authorizeURL(const QString& challenge, const QString& redirect, const QString& state) const {
  QUrl url = GoogleEndpoints::resolve(options_.endpoints.accounts, QStringLiteral("/o/oauth2/v2/auth"));
  QUrlQuery query;
  query.setQueryItems({
      {QStringLiteral("client_id"), clientID()},
      {QStringLiteral("redirect_uri"), redirect},
      {QStringLiteral("response_type"), QStringLiteral("code")},
      {QStringLiteral("scope"), kDriveFileScope},
      {QStringLiteral("code_challenge"), challenge},
      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
      {QStringLiteral("state"), state},
      {QStringLiteral("access_type"), QStringLiteral("offline")},
      {QStringLiteral("prompt"), QStringLiteral("consent")},
  });
  url.setQuery(query);
  return url;
}

QCoro::Task<OAuthTokenResponse> GoogleSignIn::requestToken(QMap<QString, QString> form) const {
  const QUrl endpoint = GoogleEndpoints::resolve(options_.endpoints.token, QStringLiteral("/token"));
  // Every token request shares the log category and the refusal text.
  co_return co_await requestOAuthToken(network_, endpoint, std::move(form), lcDrive(), googleRefusedText());
}

}  // namespace pm
