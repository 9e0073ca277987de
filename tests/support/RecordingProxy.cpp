/*
 * Forwards each request that its LocalHttpServer receives to the peer on targetPort. It records
 * the request first and fills in its status once the answer is settled. The log and the rewrite
 * are shared with the server's threads and are touched only under the mutex. The lock is not held
 * while a request travels to the peer, so several requests can be under way at once.
 */
#include "RecordingProxy.h"

#include <httplib.h>

#include "HttplibBytes.h"

#include <QStringList>

namespace pm::test {

namespace {

constexpr std::chrono::seconds kPeerTimeout{30};

// Framing belongs to each hop; the rest passes through.
bool isHopHeader(const std::string& name) {
  const QByteArray lower = bytes(name).toLower();
  return lower == "host" || lower == "content-length" || lower == "transfer-encoding" || lower == "connection";
}

// A write that must not replace an object: S3 honours the condition on these two requests only.
bool mustNotReplace(const httplib::Request& in) {
  if (in.get_header_value("If-None-Match") != "*") return false;
  // A "PUT /b/k" with If-None-Match: * qualifies, but "PUT /b/k?partNumber=1&uploadId=U" does not.
  // A POST qualifies only with uploadId, which marks a multipart completion.
  if (in.method == "PUT") return !in.has_param("partNumber");
  return in.method == "POST" && in.has_param("uploadId");
}

// Whether the peer holds the object a write goes to.
bool peerHolds(httplib::Client& client, const httplib::Request& in) {
  // The query is cut off so the HEAD asks about the object itself. A failed HEAD counts as the
  // peer not holding the object, and the write is forwarded.
  const std::string path = in.target.substr(0, in.target.find('?'));
  const httplib::Result head = client.Head(path);
  return head && head->status == 200;
}

}  // namespace

RecordingProxy::RecordingProxy(int targetPort)
    : targetPort_(targetPort), server_([this](const httplib::Request& in, httplib::Response& out) { handle(in, out); }) {}

QString RecordingProxy::endpoint() const { return server_.url().toString(); }

void RecordingProxy::setRewrite(Rewrite rewrite) {
  std::lock_guard guard(mutex_);
  rewrite_ = std::move(rewrite);
}

QList<RecordingProxy::Request> RecordingProxy::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

QStringList RecordingProxy::summary() const {
  QStringList lines;
  for (const Request& request : requests()) {
    QStringList names;
    for (auto it = request.query.cbegin(); it != request.query.cend(); ++it) {
      if (!it.key().startsWith(QLatin1String("X-Amz-"))) names.append(it.key());
    }
    QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    if (!names.isEmpty()) line += QLatin1String(" ?") + names.join(QLatin1Char('&'));
    lines.append(line);
  }
  return lines;
}

void RecordingProxy::handle(const httplib::Request& in, httplib::Response& out) {
  Request request{bytes(in.method), QString::fromStdString(in.path), {}, 0};
  for (const auto& [name, value] : in.params)
    request.query.insert(QString::fromStdString(name), QString::fromStdString(value));
  qsizetype index = 0;
  Rewrite rewrite;
  {
    std::lock_guard guard(mutex_);
    // The request is logged with status 0 before forwarding. requests_ is only appended to here,
    // so `index` still names this request when its status comes back.
    requests_.append(request);
    index = requests_.size() - 1;
    // The rewrite is copied under the lock, so a setRewrite during this request takes effect only
    // for later ones.
    rewrite = rewrite_;
  }

  httplib::Client client("127.0.0.1", targetPort_);
  // The target goes on as it was sent, already percent-encoded and with its query, so the client
  // must not encode it again.
  client.set_url_encode(false);
  client.set_read_timeout(kPeerTimeout);
  httplib::Request forward;
  forward.method = in.method;
  forward.path = in.target;
  forward.body = in.body;
  for (const auto& [name, value] : in.headers) {
    if (!isHopHeader(name)) forward.headers.emplace(name, value);
  }

  Answer answer;
  httplib::Response upstream;
  httplib::Error error = httplib::Error::Success;
  if (mustNotReplace(in) && peerHolds(client, in)) {
    answer.status = 412;
    answer.headers.insert("Content-Type", "application/xml");
    answer.body =
        "<Error><Code>PreconditionFailed</Code><Message>At least one of the pre-conditions you "
        "specified did not hold</Message><Condition>If-None-Match</Condition></Error>";
  } else if (client.send(forward, upstream, error)) {
    answer.status = upstream.status;
    for (const auto& [name, value] : upstream.headers) {
      if (!isHopHeader(name)) answer.headers.insert(bytes(name), bytes(value));
    }
    answer.body = bytes(upstream.body);
  } else {
    // When the peer gives no answer at all, the client gets 502 with an empty body.
    answer.status = 502;
  }
  if (rewrite) rewrite(request, answer);

  {
    std::lock_guard guard(mutex_);
    requests_[index].status = answer.status;
  }
  out.status = answer.status;
  for (auto it = answer.headers.cbegin(); it != answer.headers.cend(); ++it)
    out.set_header(it.key().toStdString(), it.value().toStdString());
  out.body = answer.body.toStdString();
}

}  // namespace pm::test
