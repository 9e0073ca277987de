/*
 * Signs a Dropbox account in through the browser with PKCE and keeps its access token fresh.
 * connect() opens the authorize page, waits on the OAuthCallback for the redirect's code, and
 * trades that code at the token endpoint. refreshed() trades a refresh token for a new access
 * token. accessToken() loads the stored credentials from the keychain, renews them when they are
 * stale, and stores the renewal. Both connect() and refreshed() need the app key from the bundle's
 * values and throw notConfigured without it.
 */
#include "DropboxSignIn.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <optional>

#include "connectors/EndpointUrl.h"
#include "connectors/OAuthCallback.h"
#include "connectors/OAuthFailure.h"
#include "connectors/Pkce.h"
#include "connectors/TokenEndpoint.h"
#include "core/UploadError.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace pm {

namespace {

QString dropboxSignInText(const char* text) {
  return QCoreApplication::translate("DropboxSignIn", text);
}

}  // namespace

DropboxSignIn::DropboxSignIn(QNetworkAccessManager& network, BundleInfo bundle, const Clock& clock,
                             Workspace* workspace, OAuthCallback* callback, DropboxSignInOptions options)
    : network_(network),
      bundle_(std::move(bundle)),
      clock_(clock),
      workspace_(workspace),
      callback_(callback),
      options_(std::move(options)) {}

QString DropboxSignIn::appKey() const {
  return infoPlistValue(bundle_, QStringLiteral("DROPBOX_APP_KEY"));
}

QCoro::Task<OAuthCredentials> DropboxSignIn::connect() const {
  if (appKey().isEmpty()) throw OAuthFailure::notConfigured();
  Q_ASSERT(workspace_ && callback_);
  // In builds without assertions, a missing workspace or callback ends the sign-in as having no
  // answer rather than dereferencing null.
  if (!workspace_ || !callback_) throw OAuthFailure::noAnswer();
  const QString verifier = makePKCEVerifier();
  // The state is a second random value, passed to codeFromPage together with the authorize URL
  // that carries it.
  const QString state = makePKCEVerifier();

  qCInfo(lcDropbox, "waiting for the browser to come back to %s", kRedirectURI);
  // The authorize URL carries only the S256 challenge; the verifier itself goes out only with the
  // token request below.
  QCoro::Task<QString> waiting = callback_->codeFromPage(
      *workspace_, authorizeURL(pkceChallenge(verifier), state), state, options_.redirectWait);
  const QString code = co_await std::move(waiting);

  const QMap<QString, QString> form{
      {QStringLiteral("client_id"), appKey()},
      {QStringLiteral("code"), code},
      {QStringLiteral("code_verifier"), verifier},
      {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
      {QStringLiteral("redirect_uri"), QString::fromLatin1(kRedirectURI)},
  };
  const OAuthTokenResponse answer = co_await requestToken(form);
  co_return signedInCredentials(answer, QString(), clock_.now());
}

QUrl DropboxSignIn::authorizeURL(const QString& challenge, const QString& state) const {
  QUrl url = endpointUrl(options_.endpoints.authorize, QStringLiteral("/oauth2/authorize"));
  QUrlQuery query;
  query.setQueryItems({
      {QStringLiteral("client_id"), appKey()},
      {QStringLiteral("redirect_uri"), QString::fromLatin1(kRedirectURI)},
      {QStringLiteral("response_type"), QStringLiteral("code")},
      {QStringLiteral("scope"), QString::fromLatin1(kScope)},
      {QStringLiteral("code_challenge"), challenge},
      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
      {QStringLiteral("state"), state},
      {QStringLiteral("token_access_type"), QStringLiteral("offline")},
  });
  url.setQuery(query);
  return url;
}

QCoro::Task<OAuthTokenResponse> DropboxSignIn::requestToken(QMap<QString, QString> form) const {
  const QUrl endpoint = endpointUrl(options_.endpoints.api, QStringLiteral("/oauth2/token"));
  // Hands requestOAuthToken the Dropbox log category and the translated refusal text it uses for
  // failures.
  co_return co_await requestOAuthToken(network_, endpoint, std::move(form), lcDropbox(),
                                       dropboxSignInText("Dropbox refused the sign-in."));
}

QCoro::Task<OAuthCredentials> DropboxSignIn::refreshed(OAuthCredentials credentials) const {
  const QString key = appKey();
  // The key is checked even when the credentials are still fresh, so a build without a key never
  // passes stored tokens on.
  if (key.isEmpty()) throw OAuthFailure::notConfigured();
  if (credentials.isFresh(clock_.now())) co_return credentials;
  const QMap<QString, QString> form{
      {QStringLiteral("client_id"), key},
      {QStringLiteral("refresh_token"), credentials.refreshToken},
      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
  };
  const OAuthTokenResponse answer = co_await requestToken(form);
  co_return credentials.renewed(answer, clock_.now());
}

QCoro::Task<QString> DropboxSignIn::accessToken(Keychain& keychain, QUuid connection) const {
  const std::optional<OAuthCredentials> stored =
      OAuthCredentials::load(keychain, connection, OAuthProvider::dropbox);
  // Without a refresh token, a stale access token could not be renewed, so such credentials count
  // as no account at all.
  if (!stored || stored->refreshToken.isEmpty())
    throw UploadError::rejected(dropboxSignInText("This connection has no Dropbox account yet."));
  if (stored->isFresh(clock_.now())) co_return stored->accessToken;
  const OAuthCredentials renewed = co_await refreshed(*stored);
  // A failed save does not fail the bucket: the renewed token still serves this call, and the next
  // call finds the stale one and renews again.
  if (!OAuthCredentials::save(keychain, renewed, connection, OAuthProvider::dropbox))
    qCWarning(lcDropbox, "the renewed Dropbox token could not be stored; it is used for this bucket only");
  co_return renewed.accessToken;
}

}  // namespace pm
