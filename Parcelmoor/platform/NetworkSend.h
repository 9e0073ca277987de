#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace pm {

// Sends a request as QNetworkAccessManager::sendCustomRequest does, except that the network layer never
// sends again by itself a request that may act twice. Qt takes a connection that closed before any byte of
// an answer for a stale one and sends the request once more. After a POST, a PATCH or a conditional write
// the server may have acted on the first, and the second then acts again (another bucket, another folder)
// or is refused for what the first did (the name now taken, the upload already finished), and that refusal
// would be told as the outcome. Such a request goes out once; when its connection closes unanswered the
// reply fails with QNetworkReply::ContentReSendError, which `closedUnanswered` tells.
// Without `body`, a request that may act twice goes with an empty one.
QNetworkReply* sendRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& method,
                           const std::optional<QByteArray>& body = std::nullopt);

// Whether a request sent twice may act twice: a POST, a PATCH, or a write under a condition (If-None-Match,
// If-Match), which the first may have met. GET, HEAD, OPTIONS, DELETE and a plain PUT mean the same however
// often they arrive. `headerNames` in any case.
bool mayActTwice(QByteArrayView method, const QList<QByteArray>& headerNames);

// Whether `reply` failed because its connection closed, after the request had gone, without an answer:
// the server may or may not have acted on it.
bool closedUnanswered(const QNetworkReply& reply);

}  // namespace pm
