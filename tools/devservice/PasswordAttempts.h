#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pm::dev {

// How many keys the pages of boxes derive from the passwords entered. A derivation costs a core a good
// fraction of a second on purpose, so pages that derived for every entry would let anyone holding a link
// (with or without its password) keep the service's processors busy, and guess at leisure. So every
// derivation counts against a budget:
// - a box takes at most `wrong` derivations within `window` that do not open it, and `openings` that do;
//   a derivation counts from its start, and while it runs it holds a place of both kinds, so entries sent
//   side by side are counted before any is answered;
// - an entry that opened a box is remembered for a while, and a repeat is answered from there without a
//   derivation; an entry sent while the same one is being derived waits for that one's outcome. Entries are
//   told apart by a keyed hash of the box, what the box was sealed with and the entry, under a key drawn
//   at each start, compared in constant time: nothing kept tells a password, and a box sealed anew
//   remembers nothing of the last sealing;
// - at most `atOnce` derivations run at once in the whole service; an entry that finds no place waits for
//   one, for a while, and only so many entries wait at once.
// Kept in memory: a restart forgets them. Safe on any thread.
class PasswordAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    int wrong = 5;
    int openings = 20;
    Clock::duration window = std::chrono::minutes(15);
    Clock::duration remembered = std::chrono::minutes(15);
    int boxesRemembered = 1000;
    int atOnce = 2;
    // A wait for a place, by the steady clock whatever `now` tells.
    std::chrono::milliseconds longestWait{20'000};
    int mostWaiting = 32;
  };

  enum class Outcome {
    opened,
    wrong,
    unreadable,       // the derivation failed: it counts as one that did not open the box
    tooManyWrong,     // the box takes no entry until `again`
    tooManyOpenings,  // the box derives no key until `again`
    busy,             // no place for a derivation came free in time
  };
  struct Result {
    Outcome outcome = Outcome::busy;
    QByteArray derived;  // opened: the key the entry derives
    Clock::time_point again;
  };

  // The key an entry derives; nothing when the derivation fails.
  using Derive = std::function<std::optional<QByteArray>()>;
  // Whether a derived key opens the box.
  using Opens = std::function<bool(const QByteArray& derived)>;

  explicit PasswordAttempts(Limits limits, std::function<Clock::time_point()> now = Clock::now);

  // What was entered for `box`: `entry` holds it together with what the box was sealed with. Derives with
  // `derive` when the budget allows and nothing remembered answers.
  Result attempt(const QString& box, const QByteArray& entry, const Derive& derive, const Opens& opens);

 private:
  struct Derivation {
    QByteArray tag;
    Clock::time_point started;
    bool done = false;
    Result result;
  };
  struct Box {
    std::deque<Clock::time_point> wrong;     // starts of derivations that did not open it, oldest first
    std::deque<Clock::time_point> openings;  // starts of those that did
    std::vector<std::shared_ptr<Derivation>> running;
  };
  struct Remembered {
    QByteArray tag;
    QByteArray derived;
    Clock::time_point until;
  };

  Result derive(std::unique_lock<std::mutex>& lock, const QString& box,
                const std::shared_ptr<Derivation>& derivation, const Derive& derive, const Opens& opens);
  // Waits for `done` or the deadline, as one of the entries that wait; false when it came to nothing.
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
            const std::function<bool()>& done);
  std::optional<Result> rememberedFor(const QString& box, const QByteArray& tag, Clock::time_point now);
  void remember(const QString& box, const QByteArray& tag, const QByteArray& derived, Clock::time_point now);
  void forgetIfIdle(const QString& box);

  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  const QByteArray key_;
  std::mutex mutex_;
  std::condition_variable changed_;
  QHash<QString, Box> boxes_;
  QHash<QString, Remembered> remembered_;
  int running_ = 0;
  int waiting_ = 0;
  quint64 endings_ = 0;  // derivations ended so far
};

}  // namespace pm::dev
