#include "DevService.h"

#include <httplib.h>

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include "AccountRoutes.h"
#include "BoxPage.h"
#include "BoxRoutes.h"
#include "BucketRoutes.h"
#include "ByteRange.h"
#include "ConnectionThreads.h"
#include "DevStore.h"
#include "HttpServer.h"
#include "ListeningPort.h"
#include "Router.h"
#include "SharePage.h"
#include "SyncRoutes.h"
#include "platform/Clock.h"

namespace pm::dev {

namespace {

// A line per request, for following a client's conversation: off unless asked for
// (QT_LOGGING_RULES="com.wrenfold.Parcelmoor.devservice.info=true"), since an upload makes hundreds.
Q_LOGGING_CATEGORY(lcRequests, "com.wrenfold.Parcelmoor.devservice", QtWarningMsg)

const SystemClock kSystemClock;

constexpr qint64 kLargestJsonBody = 4 * 1024 * 1024;
// Open connections served at once; each idle one is dropped after the keep-alive or read time-out.
constexpr std::size_t kConnectionLimit = 256;

QByteArray bytes(const std::string& text) {
  return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace

DevService::DevService(Options options)
    : options_(std::move(options)), store_(std::make_unique<DevStore>(options_.stateDirectory)) {}

DevService::~DevService() {
  stop();
}

bool DevService::start() {
  if (!store_->isUsable()) {
    failure_ = QStringLiteral("cannot keep state in %1").arg(options_.stateDirectory);
    return false;
  }
  server_ = std::make_unique<HttpServer>();
  // Set on the listening socket, which every accepted connection inherits it from, so it must come before
  // the bind: without it a small reply on a kept-alive connection waits out the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which lets a second service bind a port the first one
  // listens on and take half of its connections. SO_REUSEADDR alone still lets a restart take the port
  // back from connections of the last run that linger in TIME_WAIT.
  server_->set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  port_ = bind();
  if (port_ <= 0) return false;

  if (options_.port == 0 && !keepListeningPort(options_.stateDirectory, quint16(port_)))
    std::fprintf(stderr, "cannot keep the port %d in %s: the next start may listen on another one\n", port_,
                 qPrintable(options_.stateDirectory));

  router_ = std::make_unique<Router>([this](const QString& token) { return store_->sessionEmail(token); });
  accounts_ = std::make_unique<AccountRoutes>(*store_, baseUrl());
  buckets_ = std::make_unique<BucketRoutes>(*store_, options_.clock ? *options_.clock : kSystemClock,
                                            baseUrl(), options_.partSize, options_.announcedFilesPerStep);
  boxes_ = std::make_unique<BoxRoutes>(*store_, baseUrl());
  boxPages_ = std::make_unique<BoxPage>(*store_);
  shares_ = std::make_unique<SharePage>(*store_);
  sync_ = std::make_unique<SyncRoutes>(*store_);
  accounts_->install(*router_);
  buckets_->install(*router_);
  boxes_->install(*router_);
  boxPages_->install(*router_);
  shares_->install(*router_);
  sync_->install(*router_);
  router_->route("GET", QStringLiteral("/"), Router::Access::open, [](const Request&) {
    return Reply::page(
        200, QStringLiteral("Parcelmoor development service"),
        QStringLiteral("<p>The agent talks to this service under <code>/api/</code>; sign-ins are "
                       "approved at <a href=\"/device\">/device</a>.</p>"));
  });

  const auto handler = [this](const httplib::Request& in, httplib::Response& out) { handle(in, out); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // No request of the agent is larger than one part; anything beyond is refused before it is read.
  server_->set_payload_max_length(
      size_t(std::max<qint64>(options_.partSize, kLargestJsonBody) + kLargestJsonBody));
  // A client that keeps a connection open must not hold up stopping for long.
  server_->set_keep_alive_timeout(1);
  server_->new_task_queue = [] { return new ConnectionThreads(kConnectionLimit); };
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

int DevService::bind() {
  const auto bindTo = [this](quint16 port) {
    errno = 0;
    if (server_->bind_to_port("127.0.0.1", port)) return int(port);
    bindFailed(port);
    return -1;
  };
  if (options_.port != 0) return bindTo(options_.port);
  // Only there: the links handed out before name it, and a service that moved on would strand them for good.
  if (const std::optional<quint16> linksPort = lastListeningPort(options_.stateDirectory)) {
    const int bound = bindTo(*linksPort);
    if (bound < 0 && errno == EADDRINUSE) {
      linksPortTaken_ = true;
      failure_ = QStringLiteral(
                     "another program listens on 127.0.0.1:%1, the port of every link this state folder's "
                     "service hands out")
                     .arg(*linksPort);
    }
    return bound;
  }
  // The first start: no link names a port yet.
  if (options_.preferredPort != 0 && server_->bind_to_port("127.0.0.1", options_.preferredPort))
    return options_.preferredPort;
  errno = 0;
  const int bound = server_->bind_to_any_port("127.0.0.1");
  if (bound <= 0) bindFailed(0);
  return bound > 0 ? bound : -1;
}

void DevService::bindFailed(quint16 port) {
  // "Address already in use" when another program has the port.
  const int reason = errno;
  failure_ = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                 .arg(port)
                 .arg(QString::fromLocal8Bit(std::strerror(reason ? reason : EADDRNOTAVAIL)));
}

void DevService::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

QUrl DevService::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

void DevService::handle(const httplib::Request& in, httplib::Response& out) {
  Request request;
  request.method = bytes(in.method);
  request.path = QString::fromStdString(in.path);
  for (const auto& [name, value] : in.params)
    request.query.insert(QString::fromStdString(name), QString::fromStdString(value));
  for (const auto& [name, value] : in.headers) request.headers.insert(bytes(name).toLower(), bytes(value));
  request.body = bytes(in.body);

  Reply reply;
  try {
    reply = router_->dispatch(request);
  } catch (const StoreError& error) {
    // Rolled back: the request changed nothing, and the client may send it again.
    std::fprintf(stderr, "the store failed: %s\n", error.what());
    reply =
        Reply::error(503, QStringLiteral("STORAGE_FAILED"), QStringLiteral("The state could not be kept."));
  }
  qCInfo(lcRequests, "%s %s -> %d", in.method.c_str(), in.path.c_str(), reply.status);

  // The server leaves the "Range" header to this service (HttpServer.h): the library keeps no ranges to cut
  // an answer to by itself. Pages are sent whole; a streamed file takes a range it can serve.
  ByteRange range;
  // Nothing this service sends carries a validator, so no "If-Range" can match: such a request gets it whole.
  if (reply.stream && reply.streamLength > 0 && reply.status == 200 && in.method == "GET" &&
      !in.has_header("If-Range"))
    range = ByteRange::of(bytes(in.get_header_value("Range")), reply.streamLength);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    out.status = 416;
    out.set_header("Content-Range", range.contentRange(reply.streamLength).toStdString());
    out.set_content(std::string(), "text/plain");
    return;
  }

  out.status = range.kind == ByteRange::Kind::part ? 206 : reply.status;
  for (auto it = reply.headers.cbegin(); it != reply.headers.cend(); ++it)
    out.set_header(it.key().toStdString(), it.value().toStdString());
  if (!reply.stream || reply.streamLength == 0) {
    out.set_content(reply.body.toStdString(), reply.contentType.toStdString());
    return;
  }
  qint64 first = 0;
  qint64 length = reply.streamLength;
  if (range.kind == ByteRange::Kind::part) {
    out.set_header("Content-Range", range.contentRange(reply.streamLength).toStdString());
    first = range.first;
    length = range.length;
  }
  // Streamed outside any transaction: it reads only its own copy of the key and the part files.
  out.set_content_provider(
      size_t(length), reply.contentType.toStdString(),
      [stream = reply.stream, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
        return stream(first + qint64(offset), qint64(wanted),
                      [&sink](const char* data, qsizetype size) { return sink.write(data, size_t(size)); });
      });
}

}  // namespace pm::dev
