#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pm {
class Clock;
}

namespace pm::dev {

class AccountRoutes;
class BoxPage;
class BoxRoutes;
class BucketRoutes;
class DevStore;
class Router;
class SharePage;
class SyncRoutes;

// A stand-in for the product's service on 127.0.0.1, for running the agent on a machine without one:
// sign-in approved in the browser, buckets whose sealed parts are kept on disk, share links to pages that
// serve the files decrypted, connectors and boxes (whose pages list the files in the owner's bucket for the
// share password), and the sealed copy of synced settings with pairing.
// Everything lives under `stateDirectory` and survives a restart (sign-in codes excepted). Requests are
// served on several threads at once; each change is a transaction of the store, committed before the
// answer (a part upload reads in one, writes its bytes outside any, and records them in a second).
class DevService {
 public:
  struct Options {
    QString stateDirectory;
    // 0: the port of the state folder's links, which its first start took (`preferredPort`, else any free
    // port, whichever is free first) and every later one takes again. Another: that port, for this run only;
    // the folder's links keep their port.
    quint16 port = 0;
    qint64 partSize = 8 * 1024 * 1024;
    // How many files of an announcement go in per write transaction.
    int announcedFilesPerStep = 100;
    quint16 preferredPort = 0;
    // Tells when buckets are opened and sealed; the system's when none. It outlives the service.
    const Clock* clock = nullptr;
  };

  explicit DevService(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own. False (see failure()) when the state folder cannot
  // be used or the port cannot be bound, also when another program listens on it already: a service that
  // listened elsewhere would hand out links that lead nowhere once it runs on its own port again.
  bool start();
  // Why start() failed, in a sentence.
  const QString& failure() const { return failure_; }
  // start() failed because another program listens on the port of the state folder's links.
  bool linksPortTaken() const { return linksPortTaken_; }
  void stop();
  // "http://127.0.0.1:<port>": what PARCELMOOR_API holds for the agent.
  QUrl baseUrl() const;

 private:
  void handle(const httplib::Request& in, httplib::Response& out);
  // The port bound, or -1 with failure_ set.
  int bind();
  // failure_ for a failed bind to `port`, from errno.
  void bindFailed(quint16 port);

  Options options_;
  std::unique_ptr<DevStore> store_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<AccountRoutes> accounts_;
  std::unique_ptr<BucketRoutes> buckets_;
  std::unique_ptr<BoxRoutes> boxes_;
  std::unique_ptr<BoxPage> boxPages_;
  std::unique_ptr<SharePage> shares_;
  std::unique_ptr<SyncRoutes> sync_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  QString failure_;
  bool linksPortTaken_ = false;
};

}  // namespace pm::dev
