/*
 * Implements the upload server: each request the local HTTP server hands to handle() is logged,
 * matched by its path against the scripted answers, and answered after the answer's delay. The
 * setters and readers share the answers and the log with handle(), which runs on the server's
 * threads, under one mutex. A write answered with success that carries "x-amz-meta-" headers
 * records them for its path, and a later HEAD that falls back on the path's ordinary answer gets
 * them added to its headers.
 */
#include "FakeUploadServer.h"

#include <httplib.h>

#include "HttplibBytes.h"

namespace pm::test {

FakeUploadServer::FakeUploadServer()
    : server_([this](const httplib::Request& request, httplib::Response& response) { handle(request, response); }) {}

void FakeUploadServer::setAnswer(const QString& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.insert(path, std::move(answer));
}

void FakeUploadServer::setHeadAnswer(const QString& path, Answer answer) {
  std::lock_guard lock(mutex_);
  headAnswers_.insert(path, std::move(answer));
}

// Stores a fresh Answer, so any headers, body or delay set earlier for the path are dropped.
void FakeUploadServer::setStatus(const QString& path, int status) {
  Answer answer;
  answer.status = status;
  setAnswer(path, std::move(answer));
}

QList<FakeUploadServer::Request> FakeUploadServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

QByteArray FakeUploadServer::lastBody(const QString& path) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest request, so a path requested several times yields the latest body,
  // whatever its method.
  for (auto it = requests_.crbegin(); it != requests_.crend(); ++it) {
    if (it->path == path) return it->body;
  }
  return {};
}

void FakeUploadServer::handle(const httplib::Request& request, httplib::Response& response) {
  Request logged;
  logged.method = bytes(request.method);
  logged.path = QString::fromStdString(request.path);
  // Names are lower-cased here, so the "x-amz-meta-" prefix test matches whatever case the client
  // sent.
  for (const auto& [name, value] : request.headers) logged.headers.insert(bytes(name).toLower(), bytes(value));
  logged.body = bytes(request.body);
  logged.clientPort = request.remote_port;

  QMap<QByteArray, QByteArray> metadata;
  for (auto it = logged.headers.cbegin(); it != logged.headers.cend(); ++it) {
    if (it.key().startsWith("x-amz-meta-")) metadata.insert(it.key(), it.value());
  }
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    const bool head = logged.method == "HEAD";
    // A HEAD with its own answer neither gets nor changes the stored metadata.
    if (head && headAnswers_.contains(logged.path)) {
      answer = headAnswers_.value(logged.path);
    } else {
      // A path with no answer yields a default Answer: 200, no headers, no body, no delay.
      answer = answers_.value(logged.path);
      const bool success = answer.status >= 200 && answer.status <= 299;
      if (head && success) answer.headers.insert(metadata_.value(logged.path));
      // Only a successful write with metadata replaces it: a rejected write, or one without such
      // headers, leaves the earlier metadata for HEAD. Example: PUT /a with "x-amz-meta-k: v"
      // answered 200, then HEAD /a gets "x-amz-meta-k: v".
      if (!metadata.isEmpty() && success) metadata_.insert(logged.path, metadata);
    }
    requests_.append(std::move(logged));
  }
  // The wait is outside the lock, so other requests and the test's calls go on meanwhile.
  server_.pause(answer.delay);
  response.status = answer.status;
  for (auto it = answer.headers.cbegin(); it != answer.headers.cend(); ++it)
    response.set_header(it.key().toStdString(), it.value().toStdString());
  if (!answer.body.isEmpty()) response.set_content(answer.body.toStdString(), "application/octet-stream");
}

}  // namespace pm::test
