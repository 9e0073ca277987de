/*
 * Shared account check for the OAuth drive connections. freshAccessToken loads the stored tokens
 * from the keychain, returns the access token while it is fresh, and otherwise renews it through
 * the account's TokenRenewal and stores the result. testDriveConnection runs that and then the
 * account's own request, turning each failure into the text to show. The provider-specific parts
 * all come from the DriveAccount passed in.
 */
#include "DriveAccount.h"

#include "connectors/HttpExchange.h"
#include "connectors/OAuthCredentials.h"
#include "connectors/OAuthFailure.h"
#include "core/UploadError.h"
#include "model/OAuthSupport.h"
#include "model/ServiceWords.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace pm::settings {

namespace {

// False both when nothing is stored and when the stored tokens lack a refresh token.
bool hasRefreshToken(const std::optional<OAuthCredentials>& credentials) {
  return credentials && !credentials->refreshToken.isEmpty();
}

}  // namespace

QCoro::Task<QString> freshAccessToken(QUuid id, const DriveAccount& account, Keychain& keychain,
                                      const Clock& clock) {
  const std::optional<OAuthCredentials> stored = OAuthCredentials::load(keychain, id, account.provider());
  // Without a refresh token nothing can be renewed, so this fails as rejected with the account's
  // missing-account text.
  if (!hasRefreshToken(stored)) throw UploadError::rejected(account.missingAccountText());
  if (stored->isFresh(clock.now())) co_return stored->accessToken;
  const OAuthCredentials renewed = co_await account.renewal().refreshed(*stored);
  // A failed save only logs: the renewed access token is still returned, so this check goes on,
  // but the stored tokens stay stale and the next call renews again.
  if (!OAuthCredentials::save(keychain, renewed, id, account.provider()))
    qCWarning(lcSettings, "the renewed %s tokens could not be stored; they serve this check only",
              qUtf8Printable(providerName(account.provider())));
  co_return renewed.accessToken;
}

QCoro::Task<std::optional<QString>> testDriveConnection(UploaderConfig config, const DriveAccount& account,
                                                        Keychain& keychain, const Clock& clock) {
  // Checked before anything is sent, so a connection without an account makes no request at all.
  if (!hasRefreshToken(OAuthCredentials::load(keychain, config.id, account.provider())))
    co_return account.missingAccountText();
  // The handlers are tried in order, so UploadError and OAuthFailure get their own text before the
  // std::exception fallback.
  try {
    const QString token = co_await freshAccessToken(config.id, account, keychain, clock);
    co_await account.requestAccount(token);
  } catch (const UploadError& error) {
    co_return error.message();
  } catch (const OAuthFailure& failure) {
    // The provider's own words are attributed to its sign-in service; other failure kinds get this
    // program's wording from message().
    if (failure.inProvidersWords()) co_return saidBy(signInService(account.provider()), failure.text());
    co_return message(failure);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
  // No text means the check passed.
  co_return std::nullopt;
}

}  // namespace pm::settings
