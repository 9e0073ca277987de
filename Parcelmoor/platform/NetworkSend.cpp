#include "platform/NetworkSend.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cstring>

namespace pm {

namespace {

// A request body the network layer may rewind only while none of the request can have reached the server.
// Qt asks to rewind it before sending the request again; refused, it fails the reply instead.
class SingleSendBody final : public QIODevice {
 public:
  explicit SingleSendBody(QByteArray bytes) : bytes_(std::move(bytes)), sent_(bytes_.isEmpty()) {
    open(QIODevice::ReadOnly);
  }

  qint64 size() const override { return bytes_.size(); }

  bool seek(qint64 position) override {
    // Staying put is no rewind, except for an empty body, which is always at its start.
    if (sent_ && (position != pos() || bytes_.isEmpty())) return false;
    return QIODevice::seek(position);
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 count = std::clamp(qint64(bytes_.size()) - pos(), qint64(0), maxSize);
    if (count == 0) return 0;
    std::memcpy(data, bytes_.constData() + pos(), size_t(count));
    // The header goes before any of the body.
    sent_ = true;
    return count;
  }

  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const QByteArray bytes_;
  // Nothing reads an empty body, so a rewind before its request went cannot be told from one after: it is
  // refused too. That fails only the rare request whose kept connection was found closing as it was sent.
  bool sent_;
};

}  // namespace

bool mayActTwice(QByteArrayView method, const QList<QByteArray>& headerNames) {
  if (method == "POST" || method == "PATCH") return true;
  return std::any_of(headerNames.cbegin(), headerNames.cend(), [](const QByteArray& name) {
    return name.compare("If-None-Match", Qt::CaseInsensitive) == 0 || name.compare("If-Match", Qt::CaseInsensitive) == 0;
  });
}

QNetworkReply* sendRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& method,
                           const std::optional<QByteArray>& body) {
  if (!mayActTwice(method, request.rawHeaderList()))
    return body ? network.sendCustomRequest(request, method, *body) : network.sendCustomRequest(request, method);
  auto* const once = new SingleSendBody(body.value_or(QByteArray()));
  QNetworkReply* const reply = network.sendCustomRequest(request, method, once);
  once->setParent(reply);
  return reply;
}

bool closedUnanswered(const QNetworkReply& reply) {
  // Qt also rewinds the body for a 307 or 308 it will not follow: that failure came with an answer.
  return reply.error() == QNetworkReply::ContentReSendError &&
         !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

}  // namespace pm
