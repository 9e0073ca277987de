/*
 * Serves a small S3-like store over raw TCP on a local port the system picks, so a test can decide
 * for each write whether it is stored and answered, stored without an answer, or dropped. Each
 * connection's bytes are buffered until one whole request has arrived. read() then parses it, logs
 * it and passes it to handle(), which keeps objects and uploads in maps keyed by path and returns
 * the raw reply, or nothing. After replying, read() closes the connection unless handle() set
 * keepsConnection_.
 */
#include "UnansweredStorage.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QUrlQuery>

namespace pm::test {

namespace {

QByteArray md5(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

QByteArray answer(int status, const QByteArray& reason, const QByteArray& headers = {},
                  const QByteArray& body = {}) {
  // answer(404, "Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection:
  // close\r\n\r\n".
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers +
         "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

struct UnansweredStorage::Request {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
};

UnansweredStorage::UnansweredStorage() {
  server_.listen(QHostAddress::LocalHost, 0);
  // Each socket's readyRead feeds read(); on disconnect, its partly received bytes are dropped and
  // the socket is deleted later.
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        received_.remove(socket);
        socket->deleteLater();
      });
    }
  });
}

UnansweredStorage::~UnansweredStorage() {
  // Connections still open close as the server goes, after this object's state: none may reach it then.
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->disconnect(this);
}

QUrl UnansweredStorage::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

void UnansweredStorage::place(const QString& path, const QByteArray& bytes) {
  objects_.insert(path, {bytes, md5(bytes), {}});
}

void UnansweredStorage::answerWrites(int count) {
  // Fates are queued in call order, and each plain PUT of an object takes the first one; when none
  // is queued, the write goes unanswered.
  for (int i = 0; i < count; ++i) fates_.append(Fate::answered);
}

void UnansweredStorage::dropWrites(int count) {
  for (int i = 0; i < count; ++i) fates_.append(Fate::dropped);
}

std::optional<QByteArray> UnansweredStorage::object(const QString& path) const {
  const auto found = objects_.constFind(path);
  if (found == objects_.cend()) return std::nullopt;
  return found->bytes;
}

void UnansweredStorage::read(QTcpSocket* socket) {
  QByteArray& buffer = received_[socket];
  buffer += socket->readAll();
  // One request at a time: each connection ends after its answer (or without one), except after a write
  // answered on purpose.
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  Request request;
  request.method = first.value(0);
  const QUrl target(QString::fromLatin1(first.value(1)));
  request.path = target.path();
  request.query = QUrlQuery(target);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  // A missing Content-Length reads as 0. Otherwise the request waits for its body too: with the
  // header ending at 100 and a length of 10, the buffer needs 114 bytes.
  const qint64 length = request.headers.value("content-length").toLongLong();
  if (buffer.size() - end - 4 < length) return;
  request.body = buffer.mid(end + 4, length);
  // The buffer is dropped together with the request, so bytes sent past its body are not kept.
  received_.remove(socket);

  QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
  QStringList names;
  for (const auto& [name, value] : request.query.queryItems()) {
    if (!name.startsWith(QLatin1String("X-Amz-"))) names.append(name);
  }
  if (!names.isEmpty()) line += QLatin1String(" ?") + names.join(QLatin1Char('&'));
  log_.append(line);
  // Reset for each request, so only this request's handle() call can keep the connection open.
  keepsConnection_ = false;
  const std::optional<QByteArray> reply = handle(request);
  if (reply) socket->write(*reply);
  if (!keepsConnection_) socket->disconnectFromHost();
}

std::optional<QByteArray> UnansweredStorage::handle(const Request& request) {
  const auto found = objects_.constFind(request.path);
  QMap<QByteArray, QByteArray> metadata;
  // Only x-amz-meta- headers are kept, and only when keepsMetadata_ is set; a HEAD repeats them.
  if (keepsMetadata_) {
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
      if (it.key().startsWith("x-amz-meta-")) metadata.insert(it.key(), it.value());
    }
  }
  if (request.method == "HEAD") {
    if (headStatus_ != 0) return answer(headStatus_, "Refused");
    if (found == objects_.cend()) return answer(404, "Not Found");
    QByteArray headers = "ETag: \"" + found->tag + "\"\r\n";
    for (auto it = found->metadata.cbegin(); it != found->metadata.cend(); ++it)
      headers += it.key() + ": " + it.value() + "\r\n";
    // A HEAD answer tells the length of the body a GET would bring, and brings none.
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(found->bytes.size()) +
           "\r\nConnection: close\r\n\r\n";
  }
  if (request.method == "DELETE") {
    if (request.query.hasQueryItem(QStringLiteral("uploadId")))
      uploads_.remove(request.path);
    else
      objects_.remove(request.path);
    return answer(204, "No Content");
  }
  if (request.method == "POST" && request.query.hasQueryItem(QStringLiteral("uploads"))) {
    // There is one upload per path, and its id is always U1; a second initiation replaces the
    // first's parts.
    uploads_.insert(request.path, {{}, metadata});
    return answer(200, "OK", {},
                  "<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>");
  }
  if (request.method == "PUT" && request.query.hasQueryItem(QStringLiteral("partNumber"))) {
    uploads_[request.path].parts.insert(request.query.queryItemValue(QStringLiteral("partNumber")).toInt(),
                                        request.body);
    return answer(200, "OK", "ETag: \"" + md5(request.body) + "\"\r\n");
  }
  const bool keepsWhatIsThere =
      !storesWrites_ || (request.headers.value("if-none-match") == "*" && found != objects_.cend());
  if (request.method == "POST" && request.query.hasQueryItem(QStringLiteral("uploadId"))) {
    // A completion sent again finds its upload gone, completed by the first.
    if (!uploads_.contains(request.path))
      return answer(404, "Not Found", {},
                    "<Error><Code>NoSuchUpload</Code><Message>The specified upload does not exist.</Message></Error>");
    const Upload upload = uploads_.take(request.path);
    const QMap<int, QByteArray>& parts = upload.parts;
    if (!keepsWhatIsThere) {
      Object stored;
      stored.metadata = upload.metadata;
      QByteArray digests;
      // QMap keeps the parts in number order, so they join by number whatever order they arrived
      // in. The tag is the hex MD5 of the parts' raw digests, then "-" and the part count, ending
      // in "-2" for two parts.
      for (const QByteArray& part : parts) {
        stored.bytes += part;
        digests += QCryptographicHash::hash(part, QCryptographicHash::Md5);
      }
      stored.tag = md5(digests) + '-' + QByteArray::number(parts.size());
      objects_.insert(request.path, stored);
    }
    // The completion is never answered; read() then closes the connection.
    return std::nullopt;
  }
  if (request.method == "PUT") {
    // With storesWrites_ off, a write still uses up a fate but is neither stored nor answered. A
    // dropped write is neither stored nor answered either. An unanswered write is stored and
    // closed without a reply. An answered write keeps its connection and gets 412 if the object
    // already there was kept, or 200 otherwise.
    const Fate fate = fates_.isEmpty() ? Fate::unanswered : fates_.takeFirst();
    if (!storesWrites_ || fate == Fate::dropped) return std::nullopt;
    if (!keepsWhatIsThere) objects_.insert(request.path, {request.body, md5(request.body), metadata});
    if (fate == Fate::unanswered) return std::nullopt;
    keepsConnection_ = true;
    if (keepsWhatIsThere) return "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nETag: \"" + md5(request.body) + "\"\r\nContent-Length: 0\r\n\r\n";
  }
  // Anything else, GET included, gets 405.
  return answer(405, "Method Not Allowed");
}

}  // namespace pm::test
