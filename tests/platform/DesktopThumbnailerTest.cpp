#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

#include "platform/Async.h"
#include "platform/DesktopThumbnailer.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// A thumbnailer service that leaves its first question unanswered, as one still starting on a busy
// machine does, and answers the next ones.
class SlowThumbnailer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")

 public:
  int asked = 0;

 public Q_SLOTS:
  QStringList GetSupported(QStringList& mimeTypes) {
    if (++asked == 1) {
      setDelayedReply(true);
      return {};
    }
    mimeTypes = {QStringLiteral("application/pdf")};
    return {QStringLiteral("file")};
  }
};

const QString kObjectPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");
const QString kInterface = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");

// A thumbnailer service that renders PDFs. Asked for a picture, it answers with a handle and, when
// `signalsAtOnce`, reports the picture stored and the request finished right behind that answer, as a
// service with the picture at hand does; otherwise it keeps the request until it is withdrawn. With
// `replyAfter`, it queues the request at once but answers only that much later, as one busy starting up
// does.
class PdfThumbnailer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")

 public:
  bool signalsAtOnce = true;
  std::optional<std::chrono::milliseconds> replyAfter;
  QList<uint> queued;
  QList<uint> dequeued;

 public Q_SLOTS:
  QStringList GetSupported(QStringList& mimeTypes) {
    mimeTypes = {QStringLiteral("application/pdf")};
    return {QStringLiteral("file")};
  }

  uint Queue(const QStringList& uris, const QStringList& /*mimeTypes*/, const QString& /*flavor*/,
             const QString& /*scheduler*/, uint /*handleToUnqueue*/) {
    const uint handle = 41 + uint(queued.size());
    queued.append(handle);
    if (replyAfter) {
      setDelayedReply(true);
      QTimer::singleShot(*replyAfter, this, [reply = message().createReply(QVariant::fromValue(handle)),
                                             connection = connection()]() mutable { connection.send(reply); });
      return handle;
    }
    if (!signalsAtOnce) return handle;
    setDelayedReply(true);
    connection().send(message().createReply(QVariant::fromValue(handle)));
    QDBusMessage ready = QDBusMessage::createSignal(kObjectPath, kInterface, QStringLiteral("Ready"));
    ready << handle << uris;
    connection().send(ready);
    QDBusMessage finished = QDBusMessage::createSignal(kObjectPath, kInterface, QStringLiteral("Finished"));
    finished << handle;
    connection().send(finished);
    return handle;
  }

  void Dequeue(uint handle) { dequeued.append(handle); }
};

// Owns the service's own bus connection, so the questions and the signals travel through the bus.
template <typename Server>
class RegisteredThumbnailer {
 public:
  explicit RegisteredThumbnailer(
      QString name = QStringLiteral("org.example.Thumbnailer.t") + QUuid::createUuid().toString(QUuid::Id128))
      : name_(std::move(name)),
        connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                  name_ + QUuid::createUuid().toString(QUuid::Id128))) {
    registered_ = connection_.registerObject(kObjectPath, &server, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(name_);
  }
  ~RegisteredThumbnailer() {
    connection_.unregisterService(name_);
    connection_.unregisterObject(kObjectPath);
    QDBusConnection::disconnectFromBus(connection_.name());
  }

  bool registered() const { return registered_; }
  const QString& name() const { return name_; }
  Server server;

 private:
  QString name_;
  QDBusConnection connection_;
  bool registered_ = false;
};

TEST(DesktopThumbnailer, AServiceThatAnswersTooLateIsAskedAgainForTheNextFile) {
  RegisteredThumbnailer<SlowThumbnailer> service;
  ASSERT_TRUE(service.registered());
  DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), service.name());
  const QString file = QStringLiteral("/tmp/flyer.pdf");
  const QString type = QStringLiteral("application/pdf");

  EXPECT_FALSE(test::wait(thumbnailer.make(file, type, DesktopThumbnailer::Flavor::normal, 200ms)));
  // The service renders the type now, but has no picture to make (it knows no other method).
  EXPECT_FALSE(test::wait(thumbnailer.make(file, type, DesktopThumbnailer::Flavor::normal, 2s)));
  EXPECT_EQ(service.server.asked, 2) << "a late answer is no sign that no service is there";
}

// The answers that follow the service's reply at once must count: lost, the picture waits for the whole
// cap and the file's icon stands in. Several requests, as a strip of documents sends them.
TEST(DesktopThumbnailer, ASignalRightBehindTheReplyCounts) {
  RegisteredThumbnailer<PdfThumbnailer> service;
  ASSERT_TRUE(service.registered());
  DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), service.name());
  const QString type = QStringLiteral("application/pdf");
  for (int n = 0; n < 5; ++n) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::wait(thumbnailer.make(QStringLiteral("/tmp/flyer-%1.pdf").arg(n), type,
                                            DesktopThumbnailer::Flavor::normal, 8s)))
        << "request " << n;
    EXPECT_LT(clock.elapsed(), 4000) << "request " << n << " waited for its cap";
  }
}

// However its wait ends unanswered, cancelled or out of time, the request is withdrawn: a strip scrolled
// past many documents on a busy service would otherwise leave every one of them to be rendered anyway.
TEST(DesktopThumbnailer, ARequestWhoseWaitEndsUnansweredIsWithdrawnFromTheService) {
  struct Case {
    const char* name;
    bool cancelled;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {{"cancelled", true, 8s}, {"out of time", false, 300ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisteredThumbnailer<PdfThumbnailer> service;
    ASSERT_TRUE(service.registered());
    service.server.signalsAtOnce = false;
    DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), service.name());
    const CancelTokenPtr cancel = makeCancelToken();
    bool made = true;
    bool done = false;
    auto asking = [&]() -> QCoro::Task<> {
      made = co_await thumbnailer.make(QStringLiteral("/tmp/scrolled-past.pdf"), QStringLiteral("application/pdf"),
                                       DesktopThumbnailer::Flavor::normal, c.bound, cancel);
      done = true;
    };
    QCoro::Task<> task = asking();
    ASSERT_TRUE(test::runUntil([&] { return !service.server.queued.isEmpty(); }));
    QElapsedTimer clock;
    clock.start();
    if (c.cancelled) cancel->cancel();
    ASSERT_TRUE(test::runUntil([&] { return done && !service.server.dequeued.isEmpty(); }))
        << "ended " << done << ", withdrawn " << service.server.dequeued.size();
    EXPECT_FALSE(made);
    EXPECT_LT(clock.elapsed(), 4000) << "the wait went on after its end";
    EXPECT_EQ(service.server.dequeued, service.server.queued);
  }
}

// A request the service finished is its own no more: nothing is withdrawn.
TEST(DesktopThumbnailer, AFinishedRequestIsNotWithdrawn) {
  RegisteredThumbnailer<PdfThumbnailer> service;
  ASSERT_TRUE(service.registered());
  DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), service.name());
  EXPECT_TRUE(test::wait(thumbnailer.make(QStringLiteral("/tmp/flyer.pdf"), QStringLiteral("application/pdf"),
                                          DesktopThumbnailer::Flavor::normal, 8s)));
  // A withdrawal travels the same bus as a question behind it: the service has it by its answer.
  test::wait(thumbnailer.make(QStringLiteral("/tmp/other.pdf"), QStringLiteral("application/pdf"),
                              DesktopThumbnailer::Flavor::normal, 8s));
  EXPECT_TRUE(service.server.dequeued.isEmpty());
}

// The service queued the request, but its answer came after the wait ended: the request is withdrawn once
// the answer names it.
TEST(DesktopThumbnailer, ARequestAnsweredAfterItsWaitEndedIsWithdrawnOnceItsAnswerComes) {
  RegisteredThumbnailer<PdfThumbnailer> service;
  ASSERT_TRUE(service.registered());
  service.server.replyAfter = 600ms;
  DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), service.name());
  EXPECT_FALSE(test::wait(thumbnailer.make(QStringLiteral("/tmp/slow.pdf"), QStringLiteral("application/pdf"),
                                           DesktopThumbnailer::Flavor::normal, 200ms)));
  ASSERT_TRUE(test::runUntil([&] { return !service.server.dequeued.isEmpty(); }));
  EXPECT_EQ(service.server.dequeued, service.server.queued);
}

// The service ends while a request waits (a file that crashes it), and the one started in its place
// numbers its requests afresh: the waiting request ends with the service that had it, instead of waiting
// out its time and then withdrawing, under its number, a request of the new one's.
TEST(DesktopThumbnailer, ARequestOfAServiceThatEndedEndsWithItAndLeavesTheNextServicesAlone) {
  const QString name = QStringLiteral("org.example.Thumbnailer.t") + QUuid::createUuid().toString(QUuid::Id128);
  auto first = std::make_unique<RegisteredThumbnailer<PdfThumbnailer>>(name);
  ASSERT_TRUE(first->registered());
  first->server.signalsAtOnce = false;
  DesktopThumbnailer thumbnailer(QDBusConnection::sessionBus(), name);
  std::optional<bool> firstMade;
  auto asking = [&]() -> QCoro::Task<> {
    firstMade = co_await thumbnailer.make(QStringLiteral("/tmp/crashes-it.pdf"), QStringLiteral("application/pdf"),
                                          DesktopThumbnailer::Flavor::normal, 8s);
  };
  QCoro::Task<> task = asking();
  ASSERT_TRUE(test::runUntil([&] { return !first->server.queued.isEmpty(); }));
  QElapsedTimer clock;
  clock.start();
  first.reset();
  ASSERT_TRUE(test::runUntil([&] { return firstMade.has_value(); }));
  EXPECT_FALSE(*firstMade);
  EXPECT_LT(clock.elapsed(), 4000) << "the request waited for a service that had ended";

  RegisteredThumbnailer<PdfThumbnailer> next(name);
  ASSERT_TRUE(next.registered());
  EXPECT_TRUE(test::wait(thumbnailer.make(QStringLiteral("/tmp/fine.pdf"), QStringLiteral("application/pdf"),
                                          DesktopThumbnailer::Flavor::normal, 8s)));
  // A withdrawal travels the same bus as a question behind it: the service has it by its answer.
  test::wait(thumbnailer.make(QStringLiteral("/tmp/other.pdf"), QStringLiteral("application/pdf"),
                              DesktopThumbnailer::Flavor::normal, 8s));
  EXPECT_TRUE(next.server.dequeued.isEmpty()) << next.server.dequeued.size() << " withdrawn";
}

}  // namespace
}  // namespace pm

#include "DesktopThumbnailerTest.moc"
