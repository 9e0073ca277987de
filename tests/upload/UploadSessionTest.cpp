/*
 * Exercises UploadSession and the BucketStore that owns it, using a ScriptedUploader whose held,
 * failing, registerScript and finalize settings decide how each unit behaves. Each test drives the
 * Qt event loop with runUntil and spin until its asserted conditions hold. Files given to enqueue
 * wait in arriving, enter the store's current bucket in slices, are registered in batches, wait in
 * a bounded queue and upload with a cap on how many run at once. finish then completes the bucket
 * into history. The store tests at the end check that there is one session at a time, and that the
 * published open bucket is withdrawn as nullopt on completion, on discard and when the store is
 * destroyed.
 */
#include <QNetworkAccessManager>

#include <cmath>

#include <QCoroTask>

#include <gtest/gtest.h>

#include "core/BucketHistory.h"
#include "support/BusyWorkers.h"
#include "support/ScriptedUploader.h"
#include "support/TestSupport.h"
#include "upload/BucketStore.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::BusyWorkers;
using test::ScriptedUploader;
using State = BucketItem::State::Case;

// Gives each test a temporary root, a manual clock, a history kept in the root's
// support/buckets.json, and a store that appends every open-bucket value it publishes to
// published.
class UploadSessionTest : public ::testing::Test {
 protected:
  // history reads root and clock, and store reads history, clock and published, so these members
  // must stay declared after the ones they use.
  UploadSessionTest()
      : history(root.file(QStringLiteral("support/buckets.json")), clock),
        store(history, [this](const std::optional<SharedInbox::OpenBucket>& open) { published.append(open); }, clock) {}

  // Opens the store's session with a fresh scripted uploader and returns both.
  std::shared_ptr<UploadSession> open(UploaderConfig config = UploaderConfig(UploaderConfig::Kind::customS3)) {
    // The store calls this factory only when it has no session yet, as
    // StoreKeepsOneSessionWhateverTheConnection shows; the store owns the returned uploader, and
    // uploader only observes it.
    return store.session(config, [this] {
      auto made = std::make_unique<ScriptedUploader>(network);
      uploader = made.get();
      return made;
    });
  }

  // Writes size bytes of 'x' under files/ and returns the path from root.write, which the tests
  // use as the item url; sizes matter only where progress is weighed.
  QString file(const QString& relative, qsizetype size = 10) {
    return root.write(QStringLiteral("files/") + relative, QByteArray(size, 'x'));
  }

  // Scans the current bucket by url and returns null when no item has that url yet, for example
  // while its slice is still arriving, so callers poll before dereferencing.
  Bucket::ItemPointer itemFor(const QString& url) const {
    for (const auto& item : store.current().items()) {
      if (item->url() == url) return item;
    }
    return nullptr;
  }

  // True once the item exists and has reached uploaded or failed; a missing item counts as not
  // settled.
  bool settled(const QString& url) const {
    const auto item = itemFor(url);
    return item && (item->state().kind() == State::uploaded || item->state().kind() == State::failed);
  }

  test::TempRoot root;
  test::ManualClock clock;
  QNetworkAccessManager network;
  BucketHistory history;
  // Every value the store publishes, in order; a nullopt entry marks the open bucket as withdrawn.
  QList<std::optional<SharedInbox::OpenBucket>> published;
  BucketStore store;
  // Non-owning pointer to the uploader most recently built by the factory in open; the late-files
  // test shows it changes when the store builds the next session's uploader.
  ScriptedUploader* uploader = nullptr;
};

TEST_F(UploadSessionTest, AtMostFourItemsUploadAtOnceAndTheFifthStartsWhenOneEnds) {
  auto session = open();
  QStringList urls;
  for (int n = 0; n < 5; ++n) urls.append(file(QStringLiteral("f%1.txt").arg(n)));
  // Holding all five names keeps every started upload running, so started stops at the in-flight
  // limit of four and the fifth stays queued.
  uploader->held = {QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt"),
                    QStringLiteral("f3.txt"), QStringLiteral("f4.txt")};
  session->enqueue(urls);
  ASSERT_TRUE(test::runUntil([&] { return uploader->started.size() == 4; }));
  // spin gives the session time to start a fifth upload if it would; the count must still be four
  // afterwards.
  test::spin(30ms);
  EXPECT_EQ(uploader->started.size(), 4);
  EXPECT_EQ(session->queued().size(), 1);
  EXPECT_EQ(uploader->registered.size(), 1) << "one batch for everything that was pending";

  // Releasing one held upload frees a slot, which the queued fifth item then takes.
  const QString first = uploader->started.first();
  uploader->release(first);
  ASSERT_TRUE(test::runUntil([&] { return uploader->started.size() == 5; }));
  uploader->releaseAll();
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  // maxInFlight is the peak number of concurrent uploads the uploader saw over the whole run.
  EXPECT_EQ(uploader->maxInFlight, 4);
  for (const QString& url : urls) EXPECT_EQ(itemFor(url)->state().kind(), State::uploaded);
}

TEST_F(UploadSessionTest, ALargeBatchEntersOverSeveralTurnsInTheOrderGivenAndUploadsInThatOrder) {
  auto session = open();
  constexpr qsizetype kSlice = UploadSession::kItemsAddedPerTurn;
  QStringList first;
  // 2*kSlice+7 files need three turns to enter: kSlice, then kSlice, then 7.
  for (qsizetype n = 0; n < 2 * kSlice + 7; ++n) first.append(file(QStringLiteral("a%1.txt").arg(n)));
  QStringList second{file(QStringLiteral("b0.txt")), first.at(3), file(QStringLiteral("b1.txt"))};
  QList<qsizetype> sizes;
  // Records the bucket size after each itemsChanged, so the first entry shows how much the first
  // turn added.
  QObject::connect(&store.current(), &Bucket::itemsChanged, [&] { sizes.append(store.current().items().size()); });

  // The extra copy of first.at(kSlice + 1) repeats a path from the same batch, and the expected
  // list below counts it once.
  session->enqueue(first + QStringList{first.at(kSlice + 1)});
  // The batch has not entered straight after enqueue, so the session cannot finish yet.
  EXPECT_FALSE(session->canFinish());
  // Arriving while the first batch still enters: behind it, and a path already given counts once.
  session->enqueue(second);
  ASSERT_TRUE(test::runUntil([&] { return session->arriving().isEmpty() && session->canFinish(); }));
  ASSERT_GE(sizes.size(), 3);
  EXPECT_EQ(sizes.first(), kSlice) << "one slice a turn";

  // second.at(1) is first.at(3), which was already given, so only b0 and b1 follow the first
  // batch.
  const QStringList expected = first + QStringList{second.at(0), second.at(2)};
  QStringList inBucket;
  for (const auto& item : store.current().items()) inBucket.append(item->url());
  EXPECT_EQ(inBucket, expected);
  QStringList uploaded;
  // started holds paths relative to files/, so they are rebuilt into absolute urls before
  // comparing.
  for (const QString& started : uploader->started) uploaded.append(root.path() + QStringLiteral("/files/") + started);
  EXPECT_EQ(uploaded, expected) << "uploads start in the order the files came";
  for (const QString& url : expected) EXPECT_EQ(itemFor(url)->state().kind(), State::uploaded);
}

// A drop hands its list over and lets go of it at once; batches given so, one behind another, still enter
// whole and in order, slices running across their ends.
TEST_F(UploadSessionTest, BatchesLetGoOfByTheirCallerEnterWholeAndInOrder) {
  auto session = open();
  constexpr qsizetype kSlice = UploadSession::kItemsAddedPerTurn;
  QStringList expected;
  // Batch sizes of kSlice+5, 3 and 2*kSlice-1 leave partial slices at batch ends, so one slice can
  // take the first batch's tail, all of the second and the head of the third.
  for (const qsizetype size : {kSlice + 5, qsizetype(3), 2 * kSlice - 1}) {
    QStringList batch;
    for (qsizetype n = 0; n < size; ++n)
      batch.append(file(QStringLiteral("%1-%2.txt").arg(expected.size() + n).arg(size)));
    expected.append(batch);
    // std::exchange moves the list in and leaves batch empty, as a caller that lets go of its list
    // at once would.
    session->enqueue(std::exchange(batch, {}));
  }
  // However far the worker got: what entered is the front of the batches, in order, and the rest waits.
  const auto entered = [&] {
    QStringList urls;
    for (const auto& item : store.current().items()) urls.append(item->url());
    return urls;
  };
  // Checked with no event-loop turn in between, so the assertion holds at whatever point the
  // entering has reached.
  EXPECT_EQ(entered() + session->arriving(), expected);
  ASSERT_TRUE(test::runUntil([&] { return session->arriving().isEmpty() && session->canFinish(); }));

  QStringList inBucket;
  for (const auto& item : store.current().items()) inBucket.append(item->url());
  EXPECT_EQ(inBucket, expected);
  QStringList uploaded;
  for (const QString& started : uploader->started) uploaded.append(root.path() + QStringLiteral("/files/") + started);
  EXPECT_EQ(uploaded, expected);
}

// Which files are folders is read beside the main thread for every slice, the first too: on a slow or
// network disk the caller's turn (the bar's, after a drop) would otherwise stand still.
TEST_F(UploadSessionTest, NothingOfADropIsReadOnTheCallersTurn) {
  auto session = open();
  // Creates files/album as a folder holding one file.
  file(QStringLiteral("album/one.jpg"));
  const QStringList urls{root.path() + QStringLiteral("/files/album"), file(QStringLiteral("note.txt"))};
  // Every worker busy, as behind a disk that takes its time: the drop can only wait for them.
  BusyWorkers workers;
  session->enqueue(urls);
  // With every worker taken nothing can be read, so an empty bucket shows that enqueue did no
  // folder check itself.
  EXPECT_TRUE(store.current().items().isEmpty()) << "the drop's folders were read on the caller's turn";
  // arriving reports the whole drop, in order, while it waits for a worker.
  EXPECT_EQ(session->arriving(), urls);
  EXPECT_FALSE(session->canFinish());
  // Freeing the workers lets the slice be read and enter.
  workers.release();
  ASSERT_TRUE(test::runUntil([&] { return session->arriving().isEmpty() && session->canFinish(); }));
  ASSERT_EQ(store.current().items().size(), 2);
  // Items keep the drop's order, folder first and then the file, and each has its own directory
  // answer.
  EXPECT_TRUE(store.current().items().at(0)->isDirectory());
  EXPECT_FALSE(store.current().items().at(1)->isDirectory());
}

// Each item of a slice gets its own answer to whether it is a folder, in every slice.
TEST_F(UploadSessionTest, FoldersInLaterSlicesAreTakenAsFolders) {
  auto session = open();
  constexpr qsizetype kSlice = UploadSession::kItemsAddedPerTurn;
  QStringList urls;
  for (qsizetype n = 0; n < kSlice + 3; ++n) urls.append(file(QStringLiteral("f%1.txt").arg(n)));
  file(QStringLiteral("album/one.jpg"));
  file(QStringLiteral("album/two.jpg"));
  const QString album = root.path() + QStringLiteral("/files/album");
  // Inserting at kSlice + 1 puts the folder in the second slice, not the first.
  urls.insert(kSlice + 1, album);
  session->enqueue(urls);
  ASSERT_TRUE(test::runUntil([&] { return session->arriving().isEmpty() && session->canFinish(); }));

  QStringList inBucket;
  for (const auto& item : store.current().items()) {
    inBucket.append(item->url());
    EXPECT_EQ(item->isDirectory(), item->url() == album) << qPrintable(item->url());
    EXPECT_EQ(item->state().kind(), State::uploaded) << qPrintable(item->url());
  }
  EXPECT_EQ(inBucket, urls);
  // units lists the files the folder expanded into: one.jpg and two.jpg.
  EXPECT_EQ(session->units(itemFor(album)->id()).size(), 2);
}

// A large batch goes to the uploader a few thousand units at a time, so that what one registration holds
// stays small; the files of one item always go together, and every unit goes once.
TEST_F(UploadSessionTest, ALargeBatchIsRegisteredInSlicesOfWholeItems) {
  auto session = open();
  constexpr qsizetype kLimit = UploadSession::kUnitsPerRegistration;
  // Many holds kLimit-1 one-byte files and Two holds two, so together they reach kLimit+1 units,
  // one past the limit.
  for (qsizetype n = 0; n < kLimit - 1; ++n) file(QStringLiteral("Many/%1.txt").arg(n), 1);
  const QString many = root.path() + QStringLiteral("/files/Many");
  const QString two = QFileInfo(file(QStringLiteral("Two/x.txt"), 1)).absolutePath();
  file(QStringLiteral("Two/y.txt"), 1);
  const QString single = file(QStringLiteral("single.txt"), 1);
  // The first registration closes after Two, the item that crosses the limit, so its files stay
  // together; single goes alone into a second batch.
  session->enqueue({many, two, single});
  ASSERT_TRUE(test::runUntil([&] { return settled(many) && settled(two) && settled(single); }));

  ASSERT_EQ(uploader->registered.size(), 2);
  EXPECT_EQ(uploader->registered.at(0).size(), kLimit + 1) << "the item that reaches the limit goes whole";
  ASSERT_EQ(uploader->registered.at(1).size(), 1);
  EXPECT_EQ(uploader->registered.at(1).first().url, single);
  // (kLimit-1) + 2 + 1 = kLimit+2 files, each started once.
  EXPECT_EQ(uploader->started.size(), kLimit + 2);
  for (const QString& url : {many, two, single}) EXPECT_EQ(itemFor(url)->state().kind(), State::uploaded);
}

// Registering runs ahead of uploading only so far: each registered item holds its destinations until it
// is sent, and a hundred thousand files would otherwise all be planned long before most are sent.
TEST_F(UploadSessionTest, RegisteringWaitsWhileTheRegisteredItemsFillTheQueue) {
  auto session = open();
  // One more than the queue and one registration after it can hold, with every upload running.
  const qsizetype count = UploadSession::kItemsRegisteredAhead + UploadSession::kUnitsPerRegistration +
                          UploadSession::kMaxItemTasks + 1;
  QStringList urls;
  for (qsizetype n = 0; n < count; ++n) {
    const QString name = QStringLiteral("%1.txt").arg(n);
    urls.append(file(name, 1));
    // Every file is held, so no upload ends and the queue can only fill.
    uploader->held.insert(name);
  }
  // Sums the units of every registration batch so far.
  const auto registeredUnits = [&] {
    qsizetype units = 0;
    for (const QList<UploadUnit>& batch : std::as_const(uploader->registered)) units += batch.size();
    return units;
  };
  session->enqueue(urls);
  // queued is the registered list not yet started; registering is expected to stop once it holds
  // kItemsRegisteredAhead items.
  const auto queueFull = [&] { return session->queued().size() >= UploadSession::kItemsRegisteredAhead; };
  ASSERT_TRUE(test::runUntil(queueFull));
  ASSERT_TRUE(test::runUntil([&] { return uploader->started.size() == UploadSession::kMaxItemTasks; }));
  // Waiting for arriving to empty rules out files still entering as the reason some are
  // unregistered.
  ASSERT_TRUE(test::runUntil([&] { return session->arriving().isEmpty(); }));
  const qsizetype registered = registeredUnits();
  // The count taken before the spin must not grow during it, which shows registering has stopped
  // and is not just slow.
  test::spin(50ms);
  EXPECT_LT(registered, count) << "the last files wait for room in the queue";
  EXPECT_EQ(registeredUnits(), registered);
  EXPECT_FALSE(session->pending().isEmpty());
  EXPECT_FALSE(session->canFinish());

  uploader->releaseAll();
  // The long timeout leaves room for the many files this test creates to register and upload.
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }, 60s));
  EXPECT_EQ(registeredUnits(), count);
  EXPECT_EQ(uploader->started.size(), count);
  // The first and last files stand for both ends of the run.
  for (const QString& url : {urls.first(), urls.last()})
    EXPECT_EQ(itemFor(url)->state().kind(), State::uploaded);
}

TEST_F(UploadSessionTest, SettleRulesForFoldersAndSingleFiles) {
  auto session = open();
  const QString folder = QFileInfo(file(QStringLiteral("Three/a.txt"))).absolutePath();
  file(QStringLiteral("Three/b.txt"));
  file(QStringLiteral("Three/c.txt"));
  const QString both = QFileInfo(file(QStringLiteral("Two/x.txt"))).absolutePath();
  file(QStringLiteral("Two/y.txt"));
  const QString single = file(QStringLiteral("single.txt"));
  // Three fails one file of three, Two fails both its files, and single fails its only file
  // through a transport error.
  uploader->failing = {{QStringLiteral("Three/b.txt"), UploadError::http(500)},
                       {QStringLiteral("Two/x.txt"), UploadError::http(500)},
                       {QStringLiteral("Two/y.txt"), UploadError::http(503)},
                       {QStringLiteral("single.txt"), UploadError::transport(QStringLiteral("reset"))}};
  session->enqueue({folder, both, single});
  ASSERT_TRUE(test::runUntil([&] { return settled(folder) && settled(both) && settled(single); }));

  const auto three = itemFor(folder);
  EXPECT_EQ(three->state().kind(), State::uploaded) << "one failed file of three does not fail the folder";
  EXPECT_EQ(three->errors().value(QStringLiteral("Three/b.txt")), QList<UploadError>{UploadError::http(500)});
  // The other two files of Three are started exactly once between them.
  EXPECT_EQ(uploader->started.count(QStringLiteral("Three/c.txt")) + uploader->started.count(QStringLiteral("Three/a.txt")), 2);
  // itemSent equals itemTotal despite the failed file, so a failed unit counts as ended for
  // progress.
  EXPECT_EQ(session->itemSent(three->id()), session->itemTotal(three->id()));
  EXPECT_EQ(itemFor(both)->state().kind(), State::failed);
  EXPECT_EQ(itemFor(single)->state().kind(), State::failed);
  // canFinish holds although two items failed, because one item uploaded.
  EXPECT_TRUE(session->canFinish());
}

TEST_F(UploadSessionTest, UnitWithoutDestinationOrRefusalIsNotRegistered) {
  auto session = open();
  const QString folder = QFileInfo(file(QStringLiteral("F/1.txt"))).absolutePath();
  file(QStringLiteral("F/2.txt"));
  file(QStringLiteral("F/3.txt"));
  QString dropped;
  // Gives a destination to every unit but the last, which is neither given one nor refused; its
  // relative path is kept to look up its error.
  uploader->registerScript = [&](const QList<UploadUnit>& units) {
    Registration registration;
    for (qsizetype n = 0; n < units.size() - 1; ++n) registration.destinations.append({units[n].id, QUrl(), {}, {}});
    dropped = units.last().relativePath;
    return registration;
  };
  session->enqueue({folder});
  ASSERT_TRUE(test::runUntil([&] { return settled(folder); }));
  const auto item = itemFor(folder);
  EXPECT_EQ(item->state().kind(), State::uploaded);
  // The skipped unit gets notRegistered under its relative path, and the folder still counts as
  // uploaded, as with one failed file of three.
  EXPECT_EQ(item->errors().value(dropped), QList<UploadError>{UploadError::notRegistered()});
  // Only the two files that got destinations are started.
  EXPECT_EQ(uploader->started.size(), 2);
}

TEST_F(UploadSessionTest, RefusedUnitCarriesTheRefusal) {
  auto session = open();
  const QString url = file(QStringLiteral("big.iso"));
  uploader->registerScript = [](const QList<UploadUnit>& units) {
    Registration registration;
    registration.refused.insert(units.first().id, UploadError::rejected(QStringLiteral("Too large.")));
    // A refusal keyed by an id that no unit has must not affect anything.
    registration.refused.insert(QUuid::createUuid(), UploadError::rejected(QStringLiteral("ignored")));
    return registration;
  };
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return settled(url); }));
  // Its only file refused, the item fails and keeps the refusal under the file's relative path.
  EXPECT_EQ(itemFor(url)->state().kind(), State::failed);
  EXPECT_EQ(itemFor(url)->errors().value(QStringLiteral("big.iso")),
            QList<UploadError>{UploadError::rejected(QStringLiteral("Too large."))});
}

TEST_F(UploadSessionTest, FailingRegistrationFailsItsItemsAndQueuesNothing) {
  auto session = open();
  const QString a = file(QStringLiteral("a.txt"));
  const QString folder = QFileInfo(file(QStringLiteral("D/1.txt"))).absolutePath();
  file(QStringLiteral("D/2.txt"));
  // registerFailure fails the whole registration, so each unit of the batch gets that error.
  uploader->registerFailure = UploadError::quotaExceeded(QStringLiteral("Over quota."));
  session->enqueue({a, folder});
  ASSERT_TRUE(test::runUntil([&] { return settled(a) && settled(folder); }));
  EXPECT_EQ(itemFor(a)->state().kind(), State::failed);
  EXPECT_EQ(itemFor(folder)->state().kind(), State::failed) << "one error per unit reaches the unit count";
  // Two errors, one for each of D's files, which is what makes the folder fail.
  EXPECT_EQ(itemFor(folder)->errors().size(), 2);
  EXPECT_TRUE(session->queued().isEmpty());
  EXPECT_TRUE(uploader->started.isEmpty());
  EXPECT_FALSE(session->canFinish()) << "nothing was uploaded";
}

TEST_F(UploadSessionTest, SensitiveItemWaitsForApprovalOrRemoval) {
  auto session = open();
  const QString plain = file(QStringLiteral("notes.txt"));
  // prod.env here, and id_rsa below, stay registering until approved or removed, while notes.txt
  // settles on its own.
  const QString secret = file(QStringLiteral("prod.env"));
  session->enqueue({plain, secret});
  ASSERT_TRUE(test::runUntil([&] { return settled(plain); }));
  // spin gives the sensitive item time to move on if it were going to.
  test::spin(20ms);
  EXPECT_EQ(itemFor(secret)->state().kind(), State::registering);
  EXPECT_FALSE(session->canFinish());

  session->approve(itemFor(secret)->id());
  ASSERT_TRUE(test::runUntil([&] { return settled(secret); }));
  EXPECT_TRUE(session->canFinish());

  const QString another = file(QStringLiteral("id_rsa"));
  session->enqueue({another});
  // canFinish turns false at once on enqueue, before the new item has even entered the bucket.
  EXPECT_FALSE(session->canFinish());
  ASSERT_TRUE(test::runUntil([&] { return itemFor(another) != nullptr; }));
  EXPECT_FALSE(session->canFinish());
  // Removing the only waiting item leaves nothing unsettled, so canFinish is true with no further
  // wait.
  session->remove(itemFor(another)->id());
  EXPECT_TRUE(session->canFinish());
}

// The files held back for consent are named as what alone keeps the bucket open only once nothing else is
// on its way: not while another file uploads, nor once one of them is approved and on its way itself.
TEST_F(UploadSessionTest, FilesHeldBackForConsentAloneKeepTheBucketOpenOnceEverythingElseSettled) {
  auto session = open();
  const QString first = file(QStringLiteral("prod.env"));
  const QString plain = file(QStringLiteral("notes.txt"));
  const QString broken = file(QStringLiteral("broken.txt"));
  const QString second = file(QStringLiteral("id_rsa"));
  // notes.txt is held mid-upload and broken.txt fails, while prod.env and id_rsa wait for consent.
  uploader->held = {QStringLiteral("notes.txt")};
  uploader->failing = {{QStringLiteral("broken.txt"), UploadError::http(500)}};
  session->enqueue({first, plain, broken, second});
  // A running count of one means notes.txt is the only upload still going.
  ASSERT_TRUE(test::runUntil([&] { return settled(broken) && session->runningItemCount() == 1; }));
  EXPECT_EQ(session->heldForConsentAlone(), std::nullopt) << "notes.txt still uploads";

  uploader->releaseAll();
  ASSERT_TRUE(test::runUntil([&] { return settled(plain); }));
  EXPECT_EQ(session->heldForConsentAlone(), itemFor(first)->id()) << "the first of the two, with a failed file beside";
  EXPECT_FALSE(session->canFinish());

  // heldForConsentAlone names the earliest item still held back; it moves on to id_rsa once
  // prod.env settles.
  session->approve(itemFor(first)->id());
  EXPECT_EQ(session->heldForConsentAlone(), std::nullopt) << "the approved file is on its way";
  ASSERT_TRUE(test::runUntil([&] { return settled(first); }));
  EXPECT_EQ(session->heldForConsentAlone(), itemFor(second)->id());
  session->remove(itemFor(second)->id());
  EXPECT_EQ(session->heldForConsentAlone(), std::nullopt);
  EXPECT_TRUE(session->canFinish());
}

TEST_F(UploadSessionTest, RemovingTheOnlyUploadingItemCancelsWithdrawsAndDiscards) {
  auto session = open();
  const QString url = file(QStringLiteral("movie.mov"));
  uploader->held = {QStringLiteral("movie.mov")};
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return session->runningItemCount() == 1; }));
  const QUuid id = itemFor(url)->id();
  // Removing the only item mid-upload ends the session at once: it empties the bucket and
  // publishes nullopt before the cancelled upload has wound down.
  session->remove(id);
  EXPECT_FALSE(store.session());
  EXPECT_TRUE(store.current().items().isEmpty());
  EXPECT_EQ(published.last(), std::nullopt);
  // The uploader records the withdrawal and an entry in finished only later, on the event loop.
  ASSERT_TRUE(test::runUntil([&] { return !uploader->withdrawn.isEmpty() && !uploader->finished.isEmpty(); }));
  EXPECT_EQ(uploader->withdrawn.first().itemID, id);
  // No history record is written, because the session was discarded rather than the bucket
  // completed.
  EXPECT_TRUE(history.records().isEmpty());
}

// The bar's only tile goes while a drop is still on its way in: the dropped files are the bucket's next
// items, so the session stays for them and they arrive in this bucket, on the bar the user sees.
TEST_F(UploadSessionTest, RemovingTheLastTileWhileADropArrivesKeepsTheSessionForIt) {
  auto session = open();
  const QString first = file(QStringLiteral("first.txt"));
  session->enqueue({first});
  ASSERT_TRUE(test::runUntil([&] { return settled(first); }));
  // Counts published values, so the end can show that no withdrawal was published.
  const qsizetype publishedBefore = published.size();

  const QStringList dropped{file(QStringLiteral("dropped.txt")), file(QStringLiteral("photo.jpg"))};
  // Workers stay busy so the drop is still in arriving when the only tile is removed.
  BusyWorkers workers;
  session->enqueue(dropped);
  ASSERT_EQ(session->arriving(), dropped);
  session->remove(itemFor(first)->id());
  EXPECT_TRUE(store.current().items().isEmpty());
  ASSERT_EQ(store.session(), session) << "the session went with files still arriving for it";
  EXPECT_FALSE(session->canFinish());

  workers.release();
  ASSERT_TRUE(test::runUntil([&] { return settled(dropped.at(0)) && settled(dropped.at(1)); }));
  EXPECT_EQ(store.session(), session);
  EXPECT_EQ(published.size(), publishedBefore) << "the open bucket was never taken back";
  for (const QString& url : dropped) EXPECT_EQ(itemFor(url)->state().kind(), State::uploaded);
  EXPECT_TRUE(session->canFinish());

  // With nothing on its way, the last tile out ends the session as ever.
  session->remove(itemFor(dropped.at(0))->id());
  // One tile still remains, so the session stays; removing the second and last tile ends it.
  EXPECT_EQ(store.session(), session);
  session->remove(itemFor(dropped.at(1))->id());
  EXPECT_FALSE(store.session());
}

// An item taken out while its files are being registered: its removal finds nothing planned to withdraw, so
// once the plan comes back, what the connection planned for it is withdrawn; nothing of it is sent.
TEST_F(UploadSessionTest, AnItemRemovedWhileItIsRegisteredIsWithdrawnOnceItsPlanComes) {
  auto session = open();
  const QString kept = file(QStringLiteral("kept.txt"));
  const QString removed = file(QStringLiteral("removed.txt"));
  QUuid removedID;
  qsizetype withdrawnBeforePlan = -1;
  // Runs during registration: removes the second item, notes how many withdrawals exist at that
  // moment, then plans a destination for every unit, including the removed one.
  uploader->registerScript = [&](const QList<UploadUnit>& units) {
    removedID = itemFor(removed)->id();
    session->remove(removedID);
    withdrawnBeforePlan = uploader->withdrawn.size();
    Registration planned;
    for (const UploadUnit& unit : units)
      planned.destinations.append(UploadDestination{unit.id, QUrl(QStringLiteral("http://127.0.0.1:9/u")), {}, {}});
    return planned;
  };
  session->enqueue({kept, removed});
  // Waits for a withdrawal beyond the count seen inside the script.
  ASSERT_TRUE(test::runUntil([&] { return settled(kept) && uploader->withdrawn.size() > withdrawnBeforePlan; }));
  // A value still at -1 would mean the script never ran.
  ASSERT_GE(withdrawnBeforePlan, 0);
  // Exactly one withdrawal follows the plan, for the removed item and its relative path.
  ASSERT_EQ(uploader->withdrawn.size(), withdrawnBeforePlan + 1);
  EXPECT_EQ(uploader->withdrawn.last().itemID, removedID);
  EXPECT_EQ(uploader->withdrawn.last().relativePath, QStringLiteral("removed.txt"));
  EXPECT_EQ(uploader->started, QList<QString>{QStringLiteral("kept.txt")});
  EXPECT_EQ(store.current().items().size(), 1);
}

TEST_F(UploadSessionTest, RemovingAQueuedItemDropsItBeforeItStarts) {
  auto session = open();
  QStringList urls;
  for (int n = 0; n < 5; ++n) urls.append(file(QStringLiteral("q%1.txt").arg(n)));
  // All five are held, so four start and the fifth waits in queued.
  for (int n = 0; n < 5; ++n) uploader->held.insert(QStringLiteral("q%1.txt").arg(n));
  session->enqueue(urls);
  ASSERT_TRUE(test::runUntil([&] { return session->queued().size() == 1; }));
  const QUuid waiting = session->queued().first();
  // Removing the queued item takes it out of the queue at once.
  session->remove(waiting);
  EXPECT_TRUE(session->queued().isEmpty());
  uploader->releaseAll();
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  EXPECT_EQ(uploader->started.size(), 4);
  // Although it never started, the removed item was registered, so it is withdrawn.
  ASSERT_EQ(uploader->withdrawn.size(), 1);
  EXPECT_EQ(uploader->withdrawn.first().itemID, waiting);
}

TEST_F(UploadSessionTest, RemovalIsRefusedWhenTheUploaderForbidsIt) {
  auto session = open();
  const QString url = file(QStringLiteral("a.txt"));
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return settled(url); }));
  // With removalAllowed false, the uploader forbids removal and the item stays in the bucket.
  uploader->removalAllowed = false;
  session->remove(itemFor(url)->id());
  EXPECT_TRUE(itemFor(url));
}

TEST_F(UploadSessionTest, FailedFinishKeepsEverythingAndASecondFinishSucceeds) {
  auto session = open();
  const QString url = file(QStringLiteral("a.txt"));
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  const QUrl link(QStringLiteral("https://share.example/b/1"));
  // The first finalize fails with 502 and the second returns the copied link and its code.
  uploader->finalizeFailures = {UploadError::http(502)};
  uploader->finalizeResults = {ResponseItem::copiedBox(link, QStringLiteral("ABCD-EFGH-JK"))};

  // A failed finish yields nullopt and records the failure in phase, leaving the session, the
  // store and the history as they were.
  EXPECT_EQ(test::wait(session->finish()), std::nullopt);
  EXPECT_EQ(session->phase(), UploadSession::Phase::failed(UploadError::http(502)));
  EXPECT_TRUE(session->canFinish());
  EXPECT_EQ(store.session(), session);
  EXPECT_TRUE(history.records().isEmpty());

  const auto result = test::wait(session->finish());
  EXPECT_EQ(result, ResponseItem::copiedBox(link, QStringLiteral("ABCD-EFGH-JK")));
  EXPECT_EQ(session->phase(), UploadSession::Phase::done(link));
  // Two finalize calls, one for the failed finish and one for the one that worked.
  EXPECT_EQ(uploader->finalizeCalls, 2);
  ASSERT_EQ(history.records().size(), 1);
  EXPECT_EQ(history.records().first().shareURL, link);
  EXPECT_FALSE(session->canFinish());
  EXPECT_EQ(test::wait(session->finish()), std::nullopt) << "done is final";
}

// The share goes without what failed in the bucket, whichever way it failed; the finished result names
// those files so the user learns of them. An empty folder lacks no file.
TEST_F(UploadSessionTest, TheFinishedResultNamesTheFilesThatFailed) {
  auto session = open();
  const QString folder = QFileInfo(file(QStringLiteral("Three/a.txt"))).absolutePath();
  file(QStringLiteral("Three/b.txt"));
  file(QStringLiteral("Three/c.txt"));
  const QString refused = file(QStringLiteral("big.iso"));
  const QString whole = file(QStringLiteral("whole.txt"));
  // Empty is a folder with no files in it.
  const QString empty = root.file(QStringLiteral("files/Empty"));
  ASSERT_TRUE(QDir().mkpath(empty));
  uploader->failing = {{QStringLiteral("Three/b.txt"), UploadError::http(500)}};
  // Refuses big.iso and gives every other unit a destination.
  uploader->registerScript = [](const QList<UploadUnit>& units) {
    Registration registration;
    for (const UploadUnit& unit : units) {
      if (unit.relativePath == QLatin1String("big.iso")) {
        registration.refused.insert(unit.id, UploadError::rejected(QStringLiteral("Too large.")));
      } else {
        registration.destinations.append({unit.id, QUrl(), {}, {}});
      }
    }
    return registration;
  };
  session->enqueue({folder, refused, whole, empty});
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  uploader->finalizeResults = {ResponseItem::copied(QUrl(QStringLiteral("https://share.example/b/1")))};

  const std::optional<ResponseItem> result = test::wait(session->finish());
  ASSERT_TRUE(result);
  QStringList missing = result->missingFiles;
  // Sorted because the order of missingFiles is not asserted.
  missing.sort();
  // Three/b.txt failed to upload and big.iso was refused; whole.txt uploaded and Empty adds no
  // name.
  EXPECT_EQ(missing, (QStringList{QStringLiteral("Three/b.txt"), QStringLiteral("big.iso")}));
  EXPECT_EQ(result->missingCount(), 2);
}

TEST_F(UploadSessionTest, AWholeShareNamesNoMissingFile) {
  auto session = open();
  session->enqueue({file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt"))});
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  // Both files uploaded, so the result names no missing file.
  const std::optional<ResponseItem> result = test::wait(session->finish());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->missingCount(), 0);
}

TEST_F(UploadSessionTest, ProgressCountsEndedUnitsPlusTheShareInFlight) {
  auto session = open();
  // P holds a 400-byte file and a 600-byte file, 1000 bytes in total.
  const QString folder = QFileInfo(file(QStringLiteral("P/a.bin"), 400)).absolutePath();
  file(QStringLiteral("P/b.bin"), 600);
  qint64 firstSize = 0;
  qint64 secondSize = 0;
  // Runs as each unit starts: the first unit returns at once and ends, while the second is held
  // and reports half done.
  uploader->onStart = [&](const UploadUnit& unit, const ProgressCallback& progress) {
    if (firstSize == 0) {
      firstSize = unit.size;
      return;
    }
    secondSize = unit.size;
    uploader->held.insert(unit.relativePath);
    progress(0.5);
  };
  session->enqueue({folder});
  // The fraction is ended bytes plus the in-flight share, over the total: (400 + 0.5*600)/1000 =
  // 0.7 with the 400-byte file first, (600 + 0.5*400)/1000 = 0.8 with the 600-byte file first.
  const auto expected = [&] { return (double(firstSize) + 0.5 * double(secondSize)) / 1000.0; };
  ASSERT_TRUE(test::runUntil(
      [&] { return secondSize != 0 && std::abs(itemFor(folder)->state().fraction() - expected()) < 1e-9; }));
  test::spin(10ms);  // nothing moves it further
  EXPECT_DOUBLE_EQ(itemFor(folder)->state().fraction(), (double(firstSize) + 0.5 * double(secondSize)) / 1000.0);
  EXPECT_DOUBLE_EQ(itemFor(folder)->state().fraction(), firstSize == 400 ? 0.7 : 0.8);

  uploader->releaseAll();
  ASSERT_TRUE(test::runUntil([&] { return settled(folder); }));
  EXPECT_EQ(itemFor(folder)->state().kind(), State::uploaded);
}

TEST_F(UploadSessionTest, AFinishedUnitsLastReportIsNotCountedTwice) {
  auto session = open();
  const QString folder = QFileInfo(file(QStringLiteral("Q/a.bin"), 400)).absolutePath();
  file(QStringLiteral("Q/b.bin"), 600);
  qint64 firstSize = 0;
  bool secondStarted = false;
  // The first unit reports 1.0 as it ends; the second stays in flight without a report.
  uploader->onStart = [&](const UploadUnit& unit, const ProgressCallback&) {
    if (firstSize == 0) {
      firstSize = unit.size;
      return;
    }
    uploader->held.insert(unit.relativePath);
    secondStarted = true;
  };
  session->enqueue({folder});
  // The fraction should equal the first unit's bytes over 1000, for example 0.4 with the 400-byte
  // file first; counting its final 1.0 again would push it above that.
  ASSERT_TRUE(test::runUntil([&] {
    return secondStarted && std::abs(itemFor(folder)->state().fraction() - double(firstSize) / 1000.0) < 1e-9;
  }));
  test::spin(20ms);  // a second count of the ended unit would show by now
  EXPECT_DOUBLE_EQ(itemFor(folder)->state().fraction(), double(firstSize) / 1000.0);

  uploader->releaseAll();
  ASSERT_TRUE(test::runUntil([&] { return settled(folder); }));
}

TEST_F(UploadSessionTest, LateProgressNeverMovesASettledItem) {
  auto session = open();
  const QString url = file(QStringLiteral("late.txt"));
  ProgressCallback keep;
  // Keeps the progress callback past the end of its unit.
  uploader->onStart = [&](const UploadUnit&, const ProgressCallback& progress) { keep = progress; };
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return settled(url); }));
  // Calling it after the item settled must leave the state exactly uploaded.
  keep(0.3);
  test::spin(20ms);
  EXPECT_EQ(itemFor(url)->state(), BucketItem::State::uploaded());
}

TEST_F(UploadSessionTest, CancellationTheSessionDidNotCauseIsAFailure) {
  auto session = open();
  const QString url = file(QStringLiteral("a.txt"));
  // A cancellation that the uploader reports on its own, not one caused by a removal, is stored
  // and fails the item like any other error.
  uploader->failing = {{QStringLiteral("a.txt"), UploadError::cancelled()}};
  session->enqueue({url});
  ASSERT_TRUE(test::runUntil([&] { return settled(url); }));
  EXPECT_EQ(itemFor(url)->state().kind(), State::failed);
  EXPECT_EQ(itemFor(url)->errors().value(QStringLiteral("a.txt")), QList<UploadError>{UploadError::cancelled()});
}

TEST_F(UploadSessionTest, FilesArrivingWhileFinishingJoinTheNextBucketAndRemovalWaits) {
  auto session = open();
  const QString first = file(QStringLiteral("first.txt"));
  session->enqueue({first});
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  const QUrl link(QStringLiteral("https://share.example/b/2"));
  uploader->finalizeResults = {ResponseItem::copied(link)};
  // Kept to show that the next bucket's session gets a different uploader.
  ScriptedUploader* finishing = uploader;

  // finish switches phase to finalizing at once, before the task is awaited.
  auto finishing_task = session->finish();
  ASSERT_EQ(session->phase().kind(), UploadSession::Phase::Case::finalizing);
  const QString late = file(QStringLiteral("late.txt"));
  // late.txt arrives during finalizing and must end up in the new current bucket, not this one.
  session->enqueue({late});
  // Removal is refused while finalizing, because the item already belongs to the share.
  session->remove(itemFor(first)->id());
  EXPECT_TRUE(itemFor(first)) << "the item is already part of the share being finished";
  // Still only first.txt: late.txt has not joined the bucket being finished.
  EXPECT_EQ(store.current().items().size(), 1);

  const auto result = test::wait(std::move(finishing_task));
  EXPECT_EQ(result, ResponseItem::copied(link));
  ASSERT_TRUE(store.session());
  EXPECT_NE(store.session(), session);
  EXPECT_NE(uploader, finishing);
  // Two buckets: the completed one and the new one opened for late.txt.
  EXPECT_EQ(store.buckets().size(), 2);
  ASSERT_TRUE(test::runUntil([&] { return !store.current().items().isEmpty(); }));
  ASSERT_EQ(store.current().items().size(), 1);
  EXPECT_EQ(store.current().items().first()->url(), late);
  ASSERT_TRUE(test::runUntil([&] { return settled(late); }));
}

TEST_F(UploadSessionTest, FilesArrivingWhileAFinishFailsJoinTheSameBucket) {
  auto session = open();
  const QString first = file(QStringLiteral("first.txt"));
  session->enqueue({first});
  ASSERT_TRUE(test::runUntil([&] { return session->canFinish(); }));
  uploader->finalizeFailures = {UploadError::http(500)};
  auto finishing = session->finish();
  const QString late = file(QStringLiteral("late.txt"));
  // Enqueued during finalizing; because the finish then fails, the late file joins the same
  // bucket.
  session->enqueue({late});
  test::wait(std::move(finishing));
  ASSERT_TRUE(test::runUntil([&] { return settled(late); }));
  EXPECT_EQ(store.current().items().size(), 2);
  // Only one bucket, since nothing was completed.
  EXPECT_EQ(store.buckets().size(), 1);
}

// ---- the store ----------------------------------------------------------------------------------------

TEST_F(UploadSessionTest, StoreKeepsOneSessionWhateverTheConnection) {
  UploaderConfig s3(UploaderConfig::Kind::customS3);
  s3.name = QStringLiteral("Archive");
  // Opening publishes one OpenBucket carrying the config's id and name and the clock's current
  // time.
  auto first = open(s3);
  ASSERT_EQ(published.size(), 1);
  EXPECT_EQ(published.first()->uploaderID, s3.id);
  EXPECT_EQ(published.first()->displayName, QStringLiteral("Archive"));
  EXPECT_EQ(published.first()->startedAt, clock.now());
  EXPECT_EQ(first->store(), &store);

  int made = 0;
  // A second request, even for another kind of connection, returns the existing session without
  // calling the factory or publishing.
  auto second = store.session(UploaderConfig(UploaderConfig::Kind::ftp), [&] {
    ++made;
    return std::make_unique<ScriptedUploader>(network);
  });
  EXPECT_EQ(second, first);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(published.size(), 1);
}

TEST_F(UploadSessionTest, StoreCompletesWithAndWithoutALink) {
  // One round with a link and one without; each round opens a session on the fresh bucket the
  // previous round left.
  for (const std::optional<QUrl>& link : {std::optional<QUrl>(QUrl(QStringLiteral("https://s.example/1"))),
                                          std::optional<QUrl>()}) {
    open();
    const auto finished = store.currentPointer();
    const qsizetype before = history.records().size();
    // complete marks the bucket completed with the link, adds a history record, drops the session,
    // publishes nullopt and opens a new empty current bucket at the end of buckets.
    store.complete(link);
    EXPECT_EQ(finished->state(), Bucket::State::completed(link));
    ASSERT_EQ(history.records().size(), before + 1);
    EXPECT_EQ(history.records().last().shareURL, link);
    EXPECT_FALSE(store.session());
    EXPECT_EQ(published.last(), std::nullopt);
    EXPECT_NE(store.currentPointer(), finished);
    EXPECT_EQ(store.buckets().last(), store.currentPointer());
    EXPECT_TRUE(store.current().state().isOpen());
    EXPECT_TRUE(store.current().items().isEmpty());
  }
}

TEST_F(UploadSessionTest, DiscardingLeavesTheBucketAndTheHistoryAlone) {
  auto session = open();
  const auto bucket = store.currentPointer();
  // discardSession drops the session and publishes nullopt, but keeps the bucket and writes no
  // history.
  store.discardSession();
  EXPECT_FALSE(store.session());
  EXPECT_EQ(store.currentPointer(), bucket);
  EXPECT_EQ(store.buckets().size(), 1);
  EXPECT_TRUE(history.records().isEmpty());
  EXPECT_EQ(published.last(), std::nullopt);
  // The session object lives on through the local shared_ptr, but enqueueing on it adds nothing to
  // the bucket.
  session->enqueue({file(QStringLiteral("after.txt"))});
  EXPECT_TRUE(bucket->items().isEmpty()) << "a discarded session starts nothing";
}

// The agent's store goes when the agent quits; a bucket it had open is open no more.
TEST_F(UploadSessionTest, AStoreThatGoesWithdrawsItsOpenBucket) {
  QList<std::optional<SharedInbox::OpenBucket>> told;
  // Collects this loop's published values apart from the fixture's published list.
  const auto publish = [&told](const std::optional<SharedInbox::OpenBucket>& open) { told.append(open); };
  for (const bool withSession : {false, true}) {
    SCOPED_TRACE(withSession ? "with a session" : "without one");
    told.clear();
    {
      BucketStore going(history, publish, clock);
      if (withSession)
        going.session(UploaderConfig(UploaderConfig::Kind::customS3),
                      [this] { return std::make_unique<ScriptedUploader>(network); });
    }
    // Without a session nothing is published; with one, the open bucket is published and then
    // withdrawn as nullopt on destruction.
    ASSERT_EQ(told.size(), withSession ? 2 : 0);
    if (withSession) {
      EXPECT_EQ(told.last(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace pm
