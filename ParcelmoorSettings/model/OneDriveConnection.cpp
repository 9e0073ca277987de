/*
 * OneDrive side of the drive account check. requestAccount asks Microsoft Graph for the
 * application folder's id and discards it, so only success or the thrown UploadError matters.
 * appFolderID sorts answers into transport errors (status 0 or no id) and rejections, and
 * failure() chooses the refusal text.
 */
#include "OneDriveConnection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "connectors/GoogleEndpoints.h"
#include "connectors/HttpExchange.h"
#include "core/UploadError.h"
#include "model/DriveAnswers.h"
#include "model/ServiceWords.h"
#include "platform/Log.h"

namespace pm::settings {

namespace {

QString oneDriveConnectionText(const char* text) {
  return QCoreApplication::translate("OneDriveConnection", text);
}

QString unreadableText() {
  return oneDriveConnectionText("OneDrive sent an answer we could not read.");
}

QString reconnectText() {
  return oneDriveConnectionText("Microsoft refused this account. Connect it again.");
}

}  // namespace

QString OneDriveConnection::missingAccountText() const {
  return oneDriveConnectionText("This connection has no Microsoft account yet.");
}

QCoro::Task<> OneDriveConnection::requestAccount(QString accessToken) const {
  const QString folder = co_await appFolderID(std::move(accessToken));
  Q_UNUSED(folder);
}

QCoro::Task<QString> OneDriveConnection::appFolderID(QString accessToken) const {
  const QUrl url =
      GoogleEndpoints::resolve(graph_, QStringLiteral("/v1.0/me/drive/special/approot?$select=id"));
  const HttpAnswer answer = co_await exchange(network_, bearerRequest(url, accessToken), "GET");
  // Status 0 counts as an unreadable answer and is thrown as a transport error, not a refusal.
  if (answer.status == 0) throw UploadError::transport(unreadableText());
  if (answer.status < 200 || answer.status > 299)
    throw UploadError::rejected(failure(answer.status, answer.body));
  const QString id = jsonObject(answer.body).value(QStringLiteral("id")).toString();
  // A 2xx answer that names no id is just as unreadable.
  if (id.isEmpty()) throw UploadError::transport(unreadableText());
  co_return id;
}

QString OneDriveConnection::failure(int status, const QByteArray& body) {
  // Every refusal is logged with its full body before the text is chosen.
  qCCritical(lcOneDrive, "graph refused %d: %s", status, qUtf8Printable(QString::fromUtf8(body)));
  const std::optional<QString> message = errorMessage(jsonObject(body));
  // A 401 always asks to reconnect; otherwise Graph's message wins; only a 403 without a message
  // asks to reconnect; anything else, such as a 404 without a message, shows "OneDrive refused the
  // upload (404).".
  if (status == 401) return reconnectText();
  if (message && !message->isEmpty()) return saidBy(QStringLiteral("OneDrive"), *message);
  if (status == 403) return reconnectText();
  return oneDriveConnectionText("OneDrive refused the upload (%1).").arg(status);
}

}  // namespace pm::settings
