#include "support/AnswerLosingProxy.h"

#include <QByteArrayList>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pm::test {
namespace {

// How often a quiet connection looks whether the proxy is going away.
constexpr int kPollMilliseconds = 100;

bool sendAll(int socket, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size_t(size), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(quint16(port));
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// The body length a request head announces; the client's requests here all announce theirs.
qint64 contentLength(const QByteArray& head) {
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
      return line.mid(colon + 1).trimmed().toLongLong();
  }
  return 0;
}

}  // namespace

AnswerLosingProxy::AnswerLosingProxy(int targetPort)
    : targetPort_(targetPort), listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    qFatal("the answer-losing proxy cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept(); });
}

AnswerLosingProxy::~AnswerLosingProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  // No connection is added once the acceptor is gone; each ends within one look at `stopping_`.
  for (std::thread& connection : connections_) connection.join();
}

QUrl AnswerLosingProxy::url() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
}

void AnswerLosingProxy::loseNextAnswer(Pick pick, Loss loss) {
  std::lock_guard guard(mutex_);
  pick_ = std::move(pick);
  loss_ = loss;
}

std::optional<AnswerLosingProxy::Loss> AnswerLosingProxy::picks(const QByteArray& head) {
  const QByteArrayList request = head.left(head.indexOf("\r\n")).split(' ');
  if (request.size() < 2) return std::nullopt;
  std::lock_guard guard(mutex_);
  if (!pick_ || !pick_(request[0], request[1])) return std::nullopt;
  pick_ = nullptr;
  return loss_;
}

void AnswerLosingProxy::accept() {
  for (;;) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    connections_.emplace_back([this, client] { pass(client); });
  }
}

void AnswerLosingProxy::pass(int client) {
  const int server = connectTo(targetPort_);
  // Where the client's bytes stand: in a request's head (gathered here) or in its body (this much left).
  QByteArray head;
  qint64 bodyLeft = 0;
  std::optional<Loss> losing;
  QByteArray answerHead;  // of the picked request's answer, as far as it came
  char buffer[64 * 1024];
  while (server >= 0 && !stopping_) {
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(both, 2, kPollMilliseconds) < 0) break;
    if (both[0].revents) {
      const ssize_t read = ::recv(client, buffer, sizeof buffer, 0);
      if (read <= 0) break;
      // Requests follow one another on a kept connection, each answered before the next is sent.
      for (qsizetype at = 0; at < read;) {
        if (bodyLeft > 0) {
          const qsizetype taken = qsizetype(std::min<qint64>(bodyLeft, read - at));
          bodyLeft -= taken;
          at += taken;
          continue;
        }
        head.append(buffer[at++]);
        if (head.endsWith("\r\n\r\n")) {
          if (!losing) losing = picks(head);
          bodyLeft = contentLength(head);
          head.clear();
        }
      }
      if (!sendAll(server, buffer, read)) break;
    }
    if (both[1].revents) {
      const ssize_t read = ::recv(server, buffer, sizeof buffer, 0);
      if (read <= 0) break;
      if (losing) {
        // The server answered the picked request, so it did what was asked. The client hears that much
        // and no more, or nothing: a connection that closed with nothing of the answer in may be taken for
        // a stale kept one, and the request sent again.
        answerHead.append(buffer, qsizetype(read));
        const qsizetype end = answerHead.indexOf("\r\n\r\n");
        if (end < 0) continue;
        ++lost_;
        if (*losing == Loss::body) sendAll(client, answerHead.constData(), end + 4);
        break;
      }
      if (!sendAll(client, buffer, read)) break;
    }
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace pm::test
