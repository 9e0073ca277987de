/*
 * Tests UserNotifications against in-memory defaults, signals and notifier, with wrappers that
 * record what the shared defaults held at the moment of each post or request. The queue tests
 * store a JSON array of title and body pairs under the pending key and flush it. They check that
 * the key is removed before any request reaches the notifier and that requests keep the stored
 * order. The access tests check how authorization and alert style map to a text, and that every
 * publish or refresh stores that text before the change signal goes out. Asynchronous paths are
 * driven by running the event loop until a condition holds.
 */
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/UserNotifications.h"
#include "platform/Async.h"
#include "platform/Notifier.h"
#include "platform/SharedDefaults.h"
#include "platform/Signals.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

const QString kPending = QStringLiteral("pendingNotifications");
const QString kAccess = QStringLiteral("notificationAccess");
const QString kAccessChanged = QStringLiteral("com.wrenfold.Parcelmoor.notificationAccessChanged");

// Records, with every post, the access text stored at that moment.
class RecordingSignals final : public Signals {
 public:
  explicit RecordingSignals(const SharedDefaults& defaults) : defaults_(defaults) {}
  void postDarwinNotification(const QString& name) override {
    // Reading the stored text at post time, rather than after the run, is what lets a test tell
    // that the store came before the signal.
    posts.append({name, defaults_.stringValue(kAccess).value_or(QString())});
  }
  QList<std::pair<QString, QString>> posts;

 protected:
  // Subscriptions are ignored; only outgoing posts matter to these tests.
  void subscribe(const QString&) override {}

 private:
  const SharedDefaults& defaults_;
};

// Notes, with every request, whether the queue was still stored when the request was made.
class QueueWatchingNotifier final : public Notifier {
 public:
  explicit QueueWatchingNotifier(const SharedDefaults& defaults) : defaults_(defaults) {}
  QCoro::Task<std::optional<QString>> add(NotificationRequest request) override {
    // Captured before forwarding, so a true entry would mean a request was made while the queue
    // was still stored.
    queueStoredAtAdd.append(defaults_.contains(kPending));
    return memory.add(std::move(request));
  }
  QCoro::Task<NotificationPermission> settings() override { return memory.settings(); }

  MemoryNotifier memory;
  QList<bool> queueStoredAtAdd;

 private:
  const SharedDefaults& defaults_;
};

// Another program queues one more notification right after this program's first look at the queue.
class RacingDefaults final : public SharedDefaults {
 public:
  // The first read of the pending key returns the old queue but overwrites the stored one with
  // `late` before returning. Whatever the flush writes or removes next must therefore cope with a
  // queue that changed since it looked. Reads of other keys, or later reads of the pending key,
  // pass straight through.
  QVariant object(const QString& key) const override {
    const QVariant value = inner.object(key);
    if (key == kPending && !raced) {
      raced = true;
      inner.set(key, late);
    }
    return value;
  }
  bool set(const QString& key, const QVariant& value) override { return inner.set(key, value); }
  QVariant update(const QString& key, const Change& change, bool* ok) override {
    return inner.update(key, change, ok);
  }

  // Mutable because the const read must both record the race and write the late queue.
  mutable MemorySharedDefaults inner;
  mutable bool raced = false;
  QByteArray late;
};

// Answers the settings request only after a pause, like a bus round trip.
class SlowNotifier final : public Notifier {
 public:
  QCoro::Task<std::optional<QString>> add(NotificationRequest) override { co_return std::nullopt; }
  QCoro::Task<NotificationPermission> settings() override {
    // The pause keeps the answer pending long enough for a test to destroy the receiver first.
    co_await sleepFor(20ms);
    co_return NotificationPermission{NotificationAuthorization::authorized, NotificationAlertStyle::alert};
  }
};

// For its lifetime, keeps critical messages of the notifications category and routes everything
// through its handler; the earlier handler is restored on destruction. The static pointer allows
// one current capture at a time.
class CriticalLogCapture {
 public:
  CriticalLogCapture() : previous_(qInstallMessageHandler(&CriticalLogCapture::handle)) { current_ = this; }
  ~CriticalLogCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList lines;

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (current_ && type == QtCriticalMsg &&
        QLatin1String(context.category) == QLatin1String("com.wrenfold.Parcelmoor.notifications")) {
      current_->lines.append(message);
    }
  }
  static inline CriticalLogCapture* current_ = nullptr;
  QtMessageHandler previous_;
};

// Declaration order matters: the defaults exist before the wrappers that hold references to them,
// and the notifications object is built last from all three.
struct Fixture {
  MemorySharedDefaults defaults;
  RecordingSignals signals{defaults};
  QueueWatchingNotifier notifier{defaults};
  UserNotifications notifications{defaults, signals, notifier};
};

TEST(UserNotifications, AQueueOfTwoIsRemovedThenPostedInOrder) {
  Fixture f;
  f.defaults.set(kPending, QByteArray(R"([{"title":"A","body":"1"},{"title":"B","body":"2","extra":true}])"));

  f.notifications.flushPendingNotifications();

  EXPECT_FALSE(f.defaults.contains(kPending));
  const auto& requests = f.notifier.memory.requests();
  ASSERT_EQ(requests.size(), 2);
  // Both false: the queue was gone before the first request, not merely before the last.
  EXPECT_EQ(f.notifier.queueStoredAtAdd, (QList<bool>{false, false}));
  EXPECT_EQ(std::make_pair(requests[0].title, requests[0].body), std::make_pair(QStringLiteral("A"), QStringLiteral("1")));
  EXPECT_EQ(std::make_pair(requests[1].title, requests[1].body), std::make_pair(QStringLiteral("B"), QStringLiteral("2")));
  EXPECT_NE(requests[0].identifier, requests[1].identifier);
  for (const auto& request : requests) {
    // Length 36, all uppercase and parseable: each identifier is a hyphenated UUID string without
    // braces, and a fresh one per request.
    EXPECT_EQ(request.identifier.size(), 36);
    EXPECT_EQ(request.identifier, request.identifier.toUpper());
    EXPECT_FALSE(QUuid::fromString(request.identifier).isNull());
  }
}

TEST(UserNotifications, AQueueThatDoesNotDecodeWhollyIsLeftInPlace) {
  // Each row fails as a whole: not JSON, not an array, a missing or non-string field, a non-object
  // element, an empty array, or text stored where data is expected. In each case nothing is posted
  // and the stored value stays as it was.
  const QVariant rows[] = {
      QByteArray("not json"),
      QByteArray(R"({"title":"A","body":"1"})"),
      QByteArray(R"([{"title":"A","body":"1"},{"title":"B"}])"),
      QByteArray(R"([{"title":"A","body":2}])"),
      QByteArray(R"([{"title":"A","body":"1"},"B"])"),
      QByteArray("[]"),
      QString::fromLatin1(R"([{"title":"A","body":"1"}])"),  // text, not data
  };
  for (const QVariant& stored : rows) {
    SCOPED_TRACE(stored.toString().toStdString());
    Fixture f;
    f.defaults.set(kPending, stored);
    f.notifications.flushPendingNotifications();
    EXPECT_TRUE(f.notifier.memory.requests().isEmpty());
    EXPECT_EQ(f.defaults.object(kPending), stored);
  }

  // With no queue stored, a flush posts nothing and creates no key.
  Fixture absent;
  absent.notifications.flushPendingNotifications();
  EXPECT_TRUE(absent.notifier.memory.requests().isEmpty());
  EXPECT_FALSE(absent.defaults.contains(kPending));
}

TEST(UserNotifications, ANotificationQueuedWhileFlushingIsNotLost) {
  RacingDefaults defaults;
  defaults.inner.set(kPending, QByteArray(R"([{"title":"A","body":"1"},{"title":"B","body":"2"}])"));
  // The late queue repeats A and B and adds C. The expected titles, exactly A, B, C, show the
  // flush takes in the late entry without posting the first two twice.
  defaults.late = R"([{"title":"A","body":"1"},{"title":"B","body":"2"},{"title":"C","body":"3"}])";
  LocalSignals signals;
  MemoryNotifier notifier;
  UserNotifications notifications(defaults, signals, notifier);

  notifications.flushPendingNotifications();

  ASSERT_TRUE(defaults.raced);
  QStringList titles;
  for (const auto& request : notifier.requests()) titles.append(request.title);
  EXPECT_EQ(titles, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
  EXPECT_FALSE(defaults.inner.contains(kPending));
}

TEST(UserNotifications, ARefusedNotificationIsOnlyLogged) {
  Fixture f;
  // The notifier refuses every add with this reason; the request is still recorded, and the
  // refusal should surface only as one critical log line.
  f.notifier.memory.setFailure(QStringLiteral("Notifications are switched off"));
  CriticalLogCapture log;

  f.notifications.postUserNotification(QStringLiteral("Upload complete"), QStringLiteral("Link copied"));
  // Posting is asynchronous, so wait until both the request and the log line exist.
  EXPECT_TRUE(
      test::runUntil([&] { return !f.notifier.memory.requests().isEmpty() && !log.lines.isEmpty(); }));

  ASSERT_EQ(f.notifier.memory.requests().size(), 1);
  EXPECT_EQ(f.notifier.memory.requests()[0].title, QStringLiteral("Upload complete"));
  EXPECT_EQ(log.lines,
            QStringList{QStringLiteral("the system would not post a notification: Notifications are switched off")});
}

TEST(UserNotifications, AccessTextFromTheSettings) {
  using A = NotificationAuthorization;
  using S = NotificationAlertStyle;
  // Authorized and ephemeral read as "granted" only with a banner or alert style, and "silent"
  // with none. Provisional reads "silent" with any style, and denied reads "denied". Not
  // determined and the out-of-range value 42 read "unknown".
  const struct {
    A authorization;
    S style;
    const char* text;
  } rows[] = {
      {A::notDetermined, S::none, "unknown"},   {A::notDetermined, S::alert, "unknown"},
      {A::denied, S::none, "denied"},           {A::denied, S::banner, "denied"},
      {A::authorized, S::none, "silent"},       {A::authorized, S::banner, "granted"},
      {A::authorized, S::alert, "granted"},     {A::provisional, S::none, "silent"},
      {A::provisional, S::alert, "silent"},     {A::ephemeral, S::none, "silent"},
      {A::ephemeral, S::banner, "granted"},     {A(42), S::banner, "unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(notificationAccessText({row.authorization, row.style}), QLatin1String(row.text))
        << int(row.authorization) << "/" << int(row.style);
  }
}

TEST(UserNotifications, EveryPublishStoresTheTextThenSignals) {
  Fixture f;
  const NotificationPermission granted{NotificationAuthorization::authorized, NotificationAlertStyle::banner};
  f.notifications.publishNotificationAccess(granted);
  // The same permission published twice still signals twice: three posts are expected, none
  // collapsed.
  f.notifications.publishNotificationAccess(granted);
  f.notifier.memory.setSettings({NotificationAuthorization::denied, NotificationAlertStyle::none});
  // Refresh asks the notifier for its settings asynchronously, hence the wait for the third post.
  f.notifications.refreshNotificationAccess();
  ASSERT_TRUE(test::runUntil([&] { return f.signals.posts.size() == 3; }));

  const QList<std::pair<QString, QString>> expected{
      {kAccessChanged, QStringLiteral("granted")},
      {kAccessChanged, QStringLiteral("granted")},
      {kAccessChanged, QStringLiteral("denied")},
  };
  // Each post carries the text stored at that moment, so every store preceded its signal.
  EXPECT_EQ(f.signals.posts, expected);
  EXPECT_EQ(f.defaults.stringValue(kAccess), QStringLiteral("denied"));
}

TEST(UserNotifications, SettingsArrivingAfterTheObjectIsGoneAreDropped) {
  MemorySharedDefaults defaults;
  LocalSignals signals;
  SlowNotifier notifier;
  auto notifications = std::make_unique<UserNotifications>(defaults, signals, notifier);
  notifications->refreshNotificationAccess();
  // The object is destroyed while the settings request sleeps. Spinning well past the 20 ms pause
  // lets the answer arrive, and it must store and signal nothing.
  notifications.reset();
  test::spin(60ms);
  EXPECT_FALSE(defaults.contains(kAccess));
  EXPECT_TRUE(signals.posted().isEmpty());
}

}  // namespace
}  // namespace pm
