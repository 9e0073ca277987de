/*
 * Posts a form to an OAuth token endpoint and turns the result into either a decoded token answer
 * or an OAuthFailure, and turns a code exchange's answer into stored credentials.
 * requestOAuthToken decodes only a 200. Any other HTTP status is refused, preferring the
 * provider's own words from tokenRefusalText over the caller's fallback text. signedInCredentials
 * turns the answer's relative lifetime into an absolute expiry.
 */
#include "TokenEndpoint.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "connectors/FormEncoding.h"
#include "connectors/HttpExchange.h"
#include "connectors/OAuthFailure.h"
#include "platform/NetworkRequest.h"

namespace pm {

std::optional<QString> tokenRefusalText(const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // Once "error_description" is present, its value decides alone: a number there yields nothing
  // rather than falling back to "error".
  if (object.contains(QStringLiteral("error_description"))) {
    const QJsonValue description = object.value(QStringLiteral("error_description"));
    if (!description.isString()) return std::nullopt;
    return description.toString();
  }
  const QJsonValue error = object.value(QStringLiteral("error"));
  if (error.isString()) return error.toString();
  return std::nullopt;
}

QCoro::Task<OAuthTokenResponse> requestOAuthToken(QNetworkAccessManager& network, QUrl endpoint,
                                                  QMap<QString, QString> form, const QLoggingCategory& log,
                                                  QString refusedText) {
  QNetworkRequest request = networkRequest(endpoint);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  const QByteArray body = tokenRequestBody(form);
  const HttpAnswer answer = co_await exchange(network, request, "POST", body);
  // Status 0 is an answer that is not HTTP, so it counts as a bad response, never as a refusal.
  if (answer.status == 0) throw OAuthFailure::badResponse();
  if (answer.status == 200) {
    std::optional<OAuthTokenResponse> decoded = OAuthTokenResponse::decode(answer.body);
    if (!decoded) throw OAuthFailure::badResponse();
    co_return std::move(*decoded);
  }
  // Only the status goes to the log; the body's words travel in the thrown failure instead.
  qCWarning(log, "token endpoint refused: %d", answer.status);
  if (std::optional<QString> words = tokenRefusalText(answer.body))
    throw OAuthFailure::refusedInProvidersWords(std::move(*words));
  throw OAuthFailure::refused(std::move(refusedText));
}

OAuthCredentials signedInCredentials(const OAuthTokenResponse& answer, QString account,
                                     const QDateTime& now) {
  if (!answer.refreshToken) throw OAuthFailure::badResponse();
  // expiresIn is a count of seconds added to `now`: an answer at now with expiresIn 3600 expires
  // at now plus one hour.
  return OAuthCredentials{*answer.refreshToken, std::move(account), answer.accessToken,
                          now.addSecs(answer.expiresIn)};
}

}  // namespace pm
