/*
 * Tests sendRequest against ClosingServer, a local TCP server that reads each HTTP request whole
 * and then either closes the connection without answering or echoes the body back. When a
 * connection closes unanswered, a request that may act twice (POST, PATCH or a conditional PUT)
 * must reach the server only once and be reported by closedUnanswered, while GET and a plain PUT
 * may be sent again. finished takes ownership of a reply and runs the event loop until the reply
 * completes.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include "platform/NetworkRequest.h"
#include "platform/NetworkSend.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// Reads every request whole and then closes its connection without a word, as a server that acted on it
// and failed before answering; or answers it, echoing the body.
class ClosingServer final : public QObject {
 public:
  explicit ClosingServer(bool answers = false) : answers_(answers) {
    // Listens on the loopback address on any free port; url() reads that port back.
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Parenting each socket to the server deletes it along with the server.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      }
    });
  }

  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/things").arg(server_.serverPort())); }
  // "METHOD body" of every request read whole, in arrival order.
  const QStringList& received() const { return received_; }

 private:
  void read(QTcpSocket* socket) {
    // One request can arrive over several readyRead calls, so its bytes collect per socket until
    // the head and the whole body are in.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
      // The header name is matched in any case, and 15 is the length of "content-length:"; with no
      // such header the body length stays 0.
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < headEnd + 4 + length) return;
    const QByteArray body = buffer.mid(headEnd + 4, length);
    // The method is the text before the first space of the request line, so an entry reads, for
    // example, "POST {}".
    received_.append(QString::fromLatin1(buffer.left(buffer.indexOf(' ')) + ' ' + body));
    // Clearing the buffer lets a later request on the same socket start from nothing.
    buffers_.remove(socket);
    if (answers_) {
      // The reply echoes the body, and the connection is left open.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
      return;
    }
    // Closing with no response is the case sendRequest must tell apart from an answer.
    socket->close();
  }

  QTcpServer server_;
  const bool answers_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QStringList received_;
};

std::unique_ptr<QNetworkReply> finished(QNetworkReply* reply) {
  std::unique_ptr<QNetworkReply> owned(reply);
  // If runUntil gives up, a failure is recorded and the reply is returned unfinished, so the test
  // fails instead of hanging.
  EXPECT_TRUE(test::runUntil([&] { return owned->isFinished(); }));
  return owned;
}

TEST(NetworkSend, ARequestThatMayActTwiceGoesOnceWhenItsConnectionClosesUnanswered) {
  const struct {
    const char* name;
    QByteArray method;
    QByteArray condition;  // If-None-Match, when any
    QByteArray body;
    bool once;
  } rows[] = {
      {"POST", "POST", {}, "{\"name\":\"a\"}", true},
      {"POST without a body", "POST", {}, {}, true},
      {"PATCH", "PATCH", {}, "{}", true},
      {"conditional PUT", "PUT", "*", "bytes", true},
      // These mean the same however often they arrive, so a connection found stale is still tried again.
      {"GET", "GET", {}, {}, false},
      {"PUT", "PUT", {}, "bytes", false},
  };
  for (const auto& row : rows) {
    ClosingServer server;
    QNetworkAccessManager network;
    QNetworkRequest request = networkRequest(server.url());
    if (!row.condition.isEmpty()) request.setRawHeader("If-None-Match", row.condition);
    const auto reply = finished(sendRequest(network, request, row.method, row.body));
    const QString arrival = QString::fromLatin1(row.method + ' ' + row.body);
    if (row.once) {
      EXPECT_EQ(server.received(), QStringList{arrival}) << row.name;
      EXPECT_TRUE(closedUnanswered(*reply)) << row.name << ": " << reply->errorString().toStdString();
    } else {
      // More than one arrival shows the client sent the request again after the connection closed.
      EXPECT_GT(server.received().size(), 1) << row.name;
      EXPECT_EQ(server.received().first(), arrival) << row.name;
      EXPECT_FALSE(closedUnanswered(*reply)) << row.name;
    }
  }
}

TEST(NetworkSend, ARequestSentOnceCarriesItsWholeBodyAndGetsItsAnswer) {
  ClosingServer server(/*answers=*/true);
  QNetworkAccessManager network;
  const QByteArray body(100'000, 'x');
  // Both a 100,000-byte body and an empty body must arrive whole, and only once each.
  for (const QByteArray& payload : {body, QByteArray()}) {
    const auto reply = finished(sendRequest(network, networkRequest(server.url()), "POST", payload));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), payload);
  }
  EXPECT_EQ(server.received(), (QStringList{"POST " + QString::fromLatin1(body), QStringLiteral("POST ")}));
}

}  // namespace
}  // namespace pm
