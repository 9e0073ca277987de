#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pm::test {

// Stands between a client and a local HTTP server and passes every byte on both ways, except that the
// answer to one request a test picks is lost on its way back: the request reaches the server, which
// acts on it and answers, and the client gets the answer's status and headers, then its connection closes
// before the body, as when a connection breaks just after the server did the work; or it gets nothing of
// the answer at all. Later requests pass as usual. Runs on threads of its own, so a client in another process
// or a blocking one here cannot hold it up.
class AnswerLosingProxy {
 public:
  using Pick = std::function<bool(const QByteArray& method, const QByteArray& target)>;
  // How much of the picked answer the client gets: its head, or nothing. A client may send a request again
  // by itself when its connection closed with nothing of the answer in.
  enum class Loss { body, whole };

  explicit AnswerLosingProxy(int targetPort);
  ~AnswerLosingProxy();
  AnswerLosingProxy(const AnswerLosingProxy&) = delete;
  AnswerLosingProxy& operator=(const AnswerLosingProxy&) = delete;

  // "http://127.0.0.1:<port>/"
  QUrl url() const;

  // The answer to the next request `pick` accepts (its method and target as the request line has them)
  // is lost; once.
  void loseNextAnswer(Pick pick, Loss loss = Loss::body);
  // Answers lost so far, each counted once the server had answered and before the client heard of it.
  int lostAnswers() const { return lost_; }

 private:
  void accept();
  void pass(int client);
  // How the answer to the request whose head is `head` is lost, if it is; takes the pick when so.
  std::optional<Loss> picks(const QByteArray& head);

  const int targetPort_;
  int listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> lost_{0};
  std::mutex mutex_;
  Pick pick_;
  Loss loss_ = Loss::body;
  std::vector<std::thread> connections_;
  std::thread acceptor_;  // last: it starts once everything it touches is there
};

}  // namespace pm::test
