/*
 * Turns httplib requests into FakeRequest values and FakeAnswer values back into responses. It
 * also keeps the request log and the one-shot scripts that a fake server consults for each
 * request. record() logs the request first, then hands out the first script that matches and
 * removes it. Nothing here locks; the fake that owns it guards the calls with its own mutex.
 */
#include "FakeExchanges.h"

#include <httplib.h>

#include "HttplibBytes.h"

namespace pm::test {

FakeRequest FakeRequest::from(const httplib::Request& raw) {
  FakeRequest request;
  request.method = bytes(raw.method);
  request.target = QString::fromStdString(raw.target);
  request.path = QString::fromStdString(raw.path);
  // Header names are lowered, as in the other fakes, so lookups ignore case.
  for (const auto& [name, value] : raw.headers) request.headers.insert(bytes(name).toLower(), bytes(value));
  request.body = bytes(raw.body);
  return request;
}

void FakeAnswer::writeTo(httplib::Response& response) const {
  response.status = status;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    response.set_header(it.key().toStdString(), it.value().toStdString());
  // A body with no Content-Type header of its own is sent as application/json; an empty body sets
  // no content.
  if (!body.isEmpty())
    response.set_content(body.toStdString(), headers.value("Content-Type", "application/json").toStdString());
}

void FakeExchanges::script(QByteArray method, QString pathPrefix, FakeAnswer answer,
                           QByteArray bodyContains) {
  scripts_.append({std::move(method), std::move(pathPrefix), std::move(bodyContains), std::move(answer)});
}

std::optional<FakeAnswer> FakeExchanges::record(const FakeRequest& request) {
  requests_.append(request);
  for (qsizetype i = 0; i < scripts_.size(); ++i) {
    const Script& script = scripts_[i];
    // A script matches on the exact method and the path prefix, and also on the body when
    // bodyContains is not empty.
    if (script.method == request.method && request.path.startsWith(script.pathPrefix) &&
        (script.bodyContains.isEmpty() || request.body.contains(script.bodyContains)))
      return scripts_.takeAt(i).answer;
  }
  return std::nullopt;
}

QList<FakeRequest> FakeExchanges::requests(const QString& prefix) const {
  QList<FakeRequest> matching;
  // Matches the path, not the target, so the query string plays no part.
  for (const FakeRequest& request : requests_)
    if (request.path.startsWith(prefix)) matching.append(request);
  return matching;
}

}  // namespace pm::test
