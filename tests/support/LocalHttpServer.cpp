#include "LocalHttpServer.h"

#include <httplib.h>

#include <QDir>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace pm::test {

namespace {

// The HTTP library compresses a bare "application/json" answer for any client that accepts brotli, at
// brotli's slowest level: a second or more for the plan of a few thousand files, which no test is about.
// With its charset named the answer means the same and goes out as it is.
LocalHttpServer::Handler answeringUncompressed(LocalHttpServer::Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    handler(request, response);
    if (response.get_header_value("Content-Type") != "application/json") return;
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", "application/json; charset=utf-8");
  };
}

// A connection its client keeps open holds a worker of the HTTP library until the connection's idle
// time-out, stop() or not, and the server's thread waits for every worker: a second at the end of every
// test whose client keeps its connections, as the transfer pool does. The server's ends of its
// connections are the stream sockets of this process bound to its port; shut down, each worker sees its
// connection end at once.
void endConnectionsAt(int port) {
  const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
  for (const QString& name : descriptors) {
    const int descriptor = name.toInt();
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) != port) continue;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) continue;
    shutdown(descriptor, SHUT_RDWR);
  }
}

}  // namespace

LocalHttpServer::LocalHttpServer(Handler handler) : server_(std::make_unique<httplib::Server>()) {
  handler = answeringUncompressed(std::move(handler));
  const std::string anyPath = ".*";
  server_->Get(anyPath, handler);
  server_->Post(anyPath, handler);
  server_->Put(anyPath, handler);
  server_->Patch(anyPath, handler);
  server_->Delete(anyPath, handler);
  server_->Options(anyPath, handler);
  // A client that keeps a connection open must not hold up the destructor for long.
  server_->set_keep_alive_timeout(1);
  // The head and the body of an answer go out in two writes; without this the second waits for an ACK.
  server_->set_tcp_nodelay(true);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) qFatal("a local HTTP server cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the loop runs, so the destructor could otherwise wait forever.
  while (!server_->is_running()) std::this_thread::yield();
}

LocalHttpServer::~LocalHttpServer() {
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  endConnectionsAt(port_);
  thread_.join();
}

QUrl LocalHttpServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

void LocalHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock wait(mutex_);
  stopping_.wait_for(wait, duration, [this] { return stopped_; });
}

}  // namespace pm::test
