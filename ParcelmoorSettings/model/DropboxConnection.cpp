/*
 * Dropbox side of the drive account check. requestAccount asks Dropbox for the current account and
 * discards the label, so only its success or its thrown UploadError matters to the caller.
 * accountLabel prefers the e-mail over the display name, and failure() turns a refused answer into
 * the text the user sees.
 */
#include "DropboxConnection.h"

#include <QCoreApplication>
#include <QJsonObject>

#include "connectors/GoogleEndpoints.h"
#include "connectors/HttpExchange.h"
#include "core/UploadError.h"
#include "model/DriveAnswers.h"
#include "model/TypedText.h"

namespace pm::settings {

namespace {

QString dropboxConnectionText(const char* text) {
  return QCoreApplication::translate("DropboxConnection", text);
}

// A summary such as "path/not_found/.." without the dots, slashes and spaces it ends (or starts) with.
QString trimmedSummary(const QString& summary) {
  return trimmedEnds(summary, [](QChar c) { return c == u'.' || c == u'/' || c == u' '; });
}

QString textAt(const QJsonObject& object, const QString& key) {
  return object.value(key).toString();
}

}  // namespace

QString DropboxConnection::missingAccountText() const {
  return dropboxConnectionText("This connection has no Dropbox account yet.");
}

QCoro::Task<> DropboxConnection::requestAccount(QString accessToken) const {
  const QString label = co_await accountLabel(std::move(accessToken));
  Q_UNUSED(label);
}

QCoro::Task<QString> DropboxConnection::accountLabel(QString accessToken) const {
  const QUrl url = GoogleEndpoints::resolve(api_, QStringLiteral("/2/users/get_current_account"));
  // Sent as a POST carrying the bearer token.
  const HttpAnswer answer = co_await exchange(network_, bearerRequest(url, accessToken), "POST");
  // Any status outside 200 to 299 throws a rejected UploadError carrying failure()'s text.
  if (answer.status < 200 || answer.status > 299)
    throw UploadError::rejected(failure(answer.status, answer.body));
  const QJsonObject account = jsonObject(answer.body);
  const QString email = textAt(account, QStringLiteral("email"));
  // Falls back to name.display_name when the e-mail is missing or empty; if both are absent the
  // label is empty and the call still succeeds.
  if (!email.isEmpty()) co_return email;
  co_return textAt(account.value(QStringLiteral("name")).toObject(), QStringLiteral("display_name"));
}

QString DropboxConnection::failure(int status, const QByteArray& body) {
  // 507 and 401 get fixed texts before the body is read. For example a 409 whose error_summary is
  // "path/not_found/.." shows "Dropbox refused the upload: path/not_found", and a 409 with no
  // summary shows "Dropbox refused the upload (409).".
  if (status == 507) return dropboxConnectionText("This Dropbox is full.");
  if (status == 401) return dropboxConnectionText("Dropbox refused this account. Connect it again.");
  // A summary of nothing but dots and slashes would leave the user a sentence without its end.
  const QString summary = trimmedSummary(jsonObject(body).value(QStringLiteral("error_summary")).toString());
  if (!summary.isEmpty()) return dropboxConnectionText("Dropbox refused the upload: ") + summary;
  return dropboxConnectionText("Dropbox refused the upload (%1).").arg(status);
}

}  // namespace pm::settings
