#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <mutex>

#include "support/LocalHttpServer.h"

namespace pm::test {

// An HTTP server on 127.0.0.1 that takes uploads: it answers every method on every path with what the
// test scripted for the path (200 and no body by default) and logs each request it received. As an S3
// store keeps an object's user metadata, a HEAD of a path also answers the "x-amz-meta-…" headers of the
// last request to the path that carried some and was answered with success.
class FakeUploadServer {
 public:
  struct Answer {
    int status = 200;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    // How long to wait after reading the request before answering; cut short when the server stops.
    std::chrono::milliseconds delay{0};
  };

  struct Request {
    QByteArray method;
    QString path;  // without the query
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    int clientPort = 0;  // the client's end of the connection: the same for requests over one connection
  };

  FakeUploadServer();

  int port() const { return server_.port(); }
  // "http://127.0.0.1:<port><path>"; `path` starts with "/".
  QUrl url(const QString& path) const { return server_.url(path); }

  void setAnswer(const QString& path, Answer answer);
  void setStatus(const QString& path, int status);
  // A HEAD of `path` gets this instead of the path's answer, as a store tells what is under a key apart from
  // how it answers a write to it.
  void setHeadAnswer(const QString& path, Answer answer);

  QList<Request> requests() const;
  // The body of the last request to `path`; empty when none arrived.
  QByteArray lastBody(const QString& path) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  QMap<QString, Answer> answers_;
  QMap<QString, Answer> headAnswers_;
  QMap<QString, QMap<QByteArray, QByteArray>> metadata_;  // path → user metadata its last write left
  QList<Request> requests_;
  LocalHttpServer server_;  // last: it stops before the state its handler touches goes away
};

}  // namespace pm::test
