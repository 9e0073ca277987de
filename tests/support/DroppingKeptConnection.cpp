#include "support/DroppingKeptConnection.h"

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pm::test {
namespace {

bool readable(int descriptor) {
  pollfd wanted{descriptor, POLLIN, 0};
  return poll(&wanted, 1, 10000) > 0;
}

// Reads a request whose body is `length` bytes; false when the client went first.
bool readRequest(int connection, qsizetype length) {
  QByteArray got;
  char buffer[64 * 1024];
  while (!got.contains("\r\n\r\n") || got.size() < got.indexOf("\r\n\r\n") + 4 + length) {
    if (!readable(connection)) return false;
    const ssize_t read = recv(connection, buffer, sizeof buffer, 0);
    if (read <= 0) return false;
    got.append(buffer, qsizetype(read));
  }
  return true;
}

}  // namespace

DroppingKeptConnection::DroppingKeptConnection(Drop drop) : drop_(drop), listener_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    qFatal("the dropping server cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

DroppingKeptConnection::~DroppingKeptConnection() {
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}

QUrl DroppingKeptConnection::url() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/object").arg(port_));
}

void DroppingKeptConnection::answer(int connection) {
  // Counted before it goes: the client may look at the count the moment it has the answer.
  ++answered_;
  const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  send(connection, ok.constData(), size_t(ok.size()), MSG_NOSIGNAL);
}

void DroppingKeptConnection::serve() {
  const int kept = accept(listener_, nullptr, nullptr);
  if (kept < 0) return;
  ++connections_;
  if (readRequest(kept, kBodyLength)) {
    ++read_;
    answer(kept);
  }
  if (drop_ == Drop::afterActing) {
    if (readRequest(kept, kBodyLength)) ++read_;
    close(kept);
  } else if (readable(kept)) {
    // The next request's head is in: closed with it unread, the connection is reset under the body.
    close(kept);
  }
  // Connections the client opened and gave up carry no request; the first that does is answered.
  for (;;) {
    const int fresh = accept(listener_, nullptr, nullptr);
    if (fresh < 0) return;
    ++connections_;
    const bool whole = readRequest(fresh, kBodyLength);
    if (whole) {
      ++read_;
      answer(fresh);
    }
    close(fresh);
    if (whole) return;
  }
}

}  // namespace pm::test
