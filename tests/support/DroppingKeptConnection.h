#pragma once

#include <QUrl>

#include <atomic>
#include <thread>

namespace pm::test {

// A kept connection must never carry what is left of a transfer that ended early into the next one.
// A server that keeps the connection of its first answer and drops it the moment the next request's head
// comes in, unread, as a server whose idle time-out ends just then does; or, `afterActing`, once it has
// read the next request whole, as a server that acted on it and failed before answering. The connection
// after that is answered as usual. Runs on a thread of its own, so the client's blocking transfer cannot
// hold it up.
class DroppingKeptConnection {
 public:
  static constexpr qsizetype kBodyLength = 16 * 1024 * 1024;

  enum class Drop { headUnread, afterActing };

  explicit DroppingKeptConnection(Drop drop = Drop::headUnread);
  ~DroppingKeptConnection();

  QUrl url() const;
  // Connections made, and requests read whole and answered.
  int connections() const { return connections_; }
  int answered() const { return answered_; }
  // Requests read whole, answered or not.
  int read() const { return read_; }

 private:
  void answer(int connection);
  void serve();

  const Drop drop_;
  int listener_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> read_{0};
  std::thread thread_;
};

}  // namespace pm::test
