#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pm::test {

// Stands between a client and a local HTTP server and passes every byte on both ways, except that the
// answer to one request a test picks is lost on its way back: the request reaches the server, which
// acts on it and answers, and the client gets the answer's status and headers, then its connection closes
// before the body, as when a connection breaks just after the server did the work. Later requests pass
// as usual. Runs on threads of its own, so a client in another process or a blocking one here cannot hold
// it up.
class AnswerLosingProxy {
 public:
  using Pick = std::function<bool(const QByteArray& method, const QByteArray& target)>;

  explicit AnswerLosingProxy(int targetPort);
  ~AnswerLosingProxy();
  AnswerLosingProxy(const AnswerLosingProxy&) = delete;
  AnswerLosingProxy& operator=(const AnswerLosingProxy&) = delete;

  // "http://127.0.0.1:<port>/"
  QUrl url() const;

  // The answer to the next request `pick` accepts (its method and target as the request line has them)
  // is lost; once.
  void loseNextAnswer(Pick pick);
  // Answers lost so far, each counted once the server had answered and before the client heard of it.
  int lostAnswers() const { return lost_; }

 private:
  void accept();
  void pass(int client);
  // Whether the request whose head is `head` has its answer lost; takes the pick when so.
  bool picks(const QByteArray& head);

  const int targetPort_;
  int listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> lost_{0};
  std::mutex mutex_;
  Pick pick_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;  // last: it starts once everything it touches is there
};

}  // namespace pm::test
