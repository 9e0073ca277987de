/*
 * Google Drive side of the drive account check, relying on the agent's Google sign-in for token
 * renewal and its Drive client for the account lookup. requestAccount fetches the account's label
 * only for its success or failure. failure() builds the refusal text that fetchAccountLabel throws
 * as a rejected UploadError.
 */
#include "GoogleDriveConnection.h"

#include <QCoreApplication>

#include "connectors/GoogleDriveUploader.h"
#include "connectors/GoogleSignIn.h"
#include "core/UploadError.h"
#include "model/DriveAnswers.h"
#include "model/ServiceWords.h"

namespace pm::settings {

QString GoogleDriveConnection::missingAccountText() const {
  return QCoreApplication::translate("GoogleDriveUploader", "This connection has no Google account yet.");
}

QCoro::Task<> GoogleDriveConnection::requestAccount(QString accessToken) const {
  const QString email = co_await accountEmail(std::move(accessToken));
  Q_UNUSED(email);
}

QCoro::Task<QString> GoogleDriveConnection::accountEmail(QString accessToken) const {
  QCoro::Task<QString> fetching = GoogleDriveUploader::fetchAccountLabel(
      signIn_.network(), signIn_.endpoints(), std::move(accessToken),
      [](int status, const QByteArray& body) { return UploadError::rejected(failure(status, body)); });
  co_return co_await std::move(fetching);
}

QString GoogleDriveConnection::failure(int status, const QByteArray& body) {
  const std::optional<QString> message = errorMessage(jsonObject(body));
  // A 401 never shows Drive's words; it, and any answer without a message, takes the uploader's
  // own error text for the status.
  if (status != 401 && message && !message->isEmpty()) return saidBy(QStringLiteral("Google Drive"), *message);
  return GoogleDriveUploader::uploadError(status, body).message();
}

QCoro::Task<OAuthCredentials> GoogleDriveConnection::refreshed(OAuthCredentials credentials) const {
  QCoro::Task<OAuthCredentials> renewing = signIn_.refreshed(std::move(credentials));
  co_return co_await std::move(renewing);
}

}  // namespace pm::settings
