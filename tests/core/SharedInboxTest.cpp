/*
 * Exercises SharedInbox, the folder of JSON batch files that senders leave and the agent drains.
 * The tests cover which files loadBatches accepts and in what order, and how removeBatch and
 * refuseBatch delete a batch. They also cover the refusal note that takeRefusal reads once, how
 * consumeUploadWake judges and deletes the wake marker, and how publish writes or clears the
 * open-bucket entry in shared defaults. Each test builds its own temporary root, in-memory
 * defaults and manual clock through InboxFixture, so no state carries from one test to the next.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/S3Credentials.h"
#include "core/SharedInbox.h"
#include "platform/ProcessMark.h"
#include "platform/SharedDefaults.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// Fixed upper-case identifiers, so uuidText output can be compared with them directly; kBatchB is
// also written lower-cased to show that case does not matter when reading.
const QString kBatchA = QStringLiteral("6F1C7A52-0D3B-4E7A-9A51-2B7C1D9E0F11");
const QString kBatchB = QStringLiteral("0A9E3F14-77C2-4B0D-8E65-5D4C3B2A1908");
const QString kConnection = QStringLiteral("D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B");

// Members are initialised in declaration order, so inbox, declared last, is built after the root,
// defaults and clock it is given.
struct InboxFixture {
  test::TempRoot root;
  MemorySharedDefaults defaults;
  test::ManualClock clock;
  SharedInbox inbox{root.paths(), defaults, clock};

  // The absolute path a loaded Batch::file is expected to equal.
  QString inboxFile(const QString& name) const { return root.paths().inbox() + QLatin1Char('/') + name; }
  // Writes relative to the temporary root; loads find these files, so this folder and
  // paths().inbox() are the same place.
  void writeInboxFile(const QString& name, const QByteArray& json) const {
    root.write(QStringLiteral("group/Inbox/") + name, json);
  }
};

// Owner read, write and execute only, the mode that the container and inbox folders are expected
// to end up with.
QFileDevice::Permissions privateFolder() {
  return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
}

QFileDevice::Permissions ownerPermissions(const QString& path) {
  // The "user" bits mirror the owner bits for our own files; only the owner/group/other bits matter here.
  return QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Should the inbox open a FIFO, a late writer releases it, so a regression fails instead of hanging.
class FifoReleaser {
 public:
  // Polls every 10 ms and does nothing for the first 10 s. After that, a non-blocking write-only
  // open succeeds only while some reader is blocked opening the FIFO; closing it at once lets that
  // reader see end of file and return.
  explicit FifoReleaser(const QString& fifo)
      : thread_([this, path = QFile::encodeName(fifo)] {
          QElapsedTimer waited;
          waited.start();
          while (!done_) {
            if (waited.elapsed() > 10000) {
              const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  // done_ is set before join so the thread leaves its loop within one 10 ms sleep; the join must
  // finish before the members it captured through this are destroyed.
  ~FifoReleaser() {
    done_ = true;
    thread_.join();
  }
  // Not copyable, because the running thread holds this.
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Only files with a lower-case ".json" suffix and a non-empty stem are tried. Each must hold an
// unbraced id, a paths array of strings only, and an uploaderID that is absent, null or a UUID. A
// directory named folder.json is skipped too.
TEST(SharedInbox, LoadsOnlyJsonFilesThatDecodeAndLeavesEveryFileInPlace) {
  InboxFixture f;
  // The same valid content appears under rejected names, so those rows fail on their names alone.
  const QByteArray valid = R"({"id":")" + kBatchA.toLatin1() + R"(","uploaderID":")" + kConnection.toLatin1() +
                           R"(","paths":["/home/ada/a.txt","/home/ada/Photos"]})";
  const struct {
    const char* name;
    QByteArray json;
    bool loaded;
  } files[] = {
      {"with-connection.json", valid, true},
      {"without-connection.json", R"({"id":")" + kBatchB.toLower().toLatin1() + R"(","paths":[]})", true},
      {"null-connection.json", R"({"id":"11111111-2222-3333-4444-555555555555","uploaderID":null,"paths":["/x"]})",
       true},
      {"notes.txt", valid, false},
      {"batch.JSON", valid, false},
      {".json", valid, false},
      {"no-paths.json", R"({"id":"22222222-2222-3333-4444-555555555555"})", false},
      {"no-id.json", R"({"paths":["/x"]})", false},
      {"braced-id.json", R"({"id":"{33333333-2222-3333-4444-555555555555}","paths":[]})", false},
      {"bad-connection.json", R"({"id":"44444444-2222-3333-4444-555555555555","uploaderID":"main","paths":[]})",
       false},
      {"number-path.json", R"({"id":"55555555-2222-3333-4444-555555555555","paths":["/x",7]})", false},
      {"truncated.json", R"({"id":"66666666-2222-3333-4444-5555)", false},
  };
  // A directory with a batch-like name is added last, to show that only files are read.
  for (const auto& file : files) f.writeInboxFile(QString::fromLatin1(file.name), file.json);
  QDir().mkpath(f.inboxFile(QStringLiteral("folder.json")));

  QList<SharedInbox::Batch> batches = f.inbox.loadBatches();
  // All files get nearly the same modification time here, so they are sorted by path for a stable
  // comparison: "null-connection" < "with-connection" < "without-connection", because 'n' < 'w'
  // and '-' sorts before 'o'.
  std::sort(batches.begin(), batches.end(),
            [](const auto& a, const auto& b) { return a.file < b.file; });
  ASSERT_EQ(batches.size(), 3);

  EXPECT_EQ(batches[0].file, f.inboxFile(QStringLiteral("null-connection.json")));
  EXPECT_EQ(batches[0].uploaderID, std::nullopt);

  EXPECT_EQ(batches[1].file, f.inboxFile(QStringLiteral("with-connection.json")));
  EXPECT_EQ(uuidText(batches[1].id), kBatchA);
  EXPECT_EQ(batches[1].uploaderID, QUuid::fromString(kConnection));
  EXPECT_EQ(batches[1].paths, (QStringList{QStringLiteral("/home/ada/a.txt"), QStringLiteral("/home/ada/Photos")}));

  EXPECT_EQ(batches[2].file, f.inboxFile(QStringLiteral("without-connection.json")));
  EXPECT_EQ(uuidText(batches[2].id), kBatchB) << "lower-case identifiers are read";
  EXPECT_EQ(batches[2].uploaderID, std::nullopt);
  EXPECT_TRUE(batches[2].paths.isEmpty());

  // Loading deletes nothing, not even the files that failed to decode.
  for (const auto& file : files) EXPECT_TRUE(QFile::exists(f.inboxFile(QString::fromLatin1(file.name)))) << file.name;
}

// The first batch taken opens the bucket the others join: it is the one left first, whatever the names
// and however the folder lists them.
TEST(SharedInbox, BatchesAreTakenInTheOrderTheyWereLeft) {
  // Modification times are set 1, 30 and 10 seconds back, so oldest first gives FFFF…, then 7777…,
  // then AAAA…, which is neither name order nor table order.
  InboxFixture f;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const struct {
    const char* id;
    int secondsAgo;
  } left[] = {
      {"AAAAAAAA-0000-4000-8000-000000000001", 1},   // the last, though first by name
      {"FFFFFFFF-0000-4000-8000-000000000002", 30},  // the first, though last by name
      {"77777777-0000-4000-8000-000000000003", 10},
  };
  for (const auto& batch : left) {
    const QString name = QString::fromLatin1(batch.id) + QStringLiteral(".json");
    f.writeInboxFile(name, R"({"id":")" + QByteArray(batch.id) + R"(","paths":["/x"]})");
    QFile file(f.inboxFile(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // setFileTime needs an open file. The time is set from the real current time because the file
    // system stamps real times, and the manual clock plays no part here.
    ASSERT_TRUE(file.setFileTime(now.addSecs(-batch.secondsAgo), QFileDevice::FileModificationTime));
  }
  QStringList order;
  for (const SharedInbox::Batch& batch : f.inbox.loadBatches()) order << uuidText(batch.id);
  EXPECT_EQ(order, (QStringList{QString::fromLatin1(left[1].id), QString::fromLatin1(left[2].id),
                                QString::fromLatin1(left[0].id)}));
  QStringList waiting;
  // waitingIn is static and takes only the folder path, so a sender can list the queue without a
  // SharedInbox instance.
  for (const SharedInbox::Batch& batch : SharedInbox::waitingIn(f.root.paths().inbox()))
    waiting << uuidText(batch.id);
  EXPECT_EQ(waiting, order) << "a sender's look sees the drain's order";
}

// Whatever a batch name leads to, the drain returns at once and reads a bounded amount.
TEST(SharedInbox, OnlyRegularFilesOfBoundedSizeAreRead) {
  InboxFixture f;
  const QByteArray batch = R"({"id":")" + kBatchA.toLatin1() + R"(","paths":["/a"]})";
  // A regular file outside the inbox; a link in the inbox points at it and is expected to load.
  const QString target = f.root.write(QStringLiteral("elsewhere/batch"), batch);
  const QString fifo = f.root.file(QStringLiteral("elsewhere/fifo"));
  // A FIFO outside the inbox; opening it for reading through the link would block without a
  // writer.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  const auto link = [&](const QString& name, const QString& to) {
    ASSERT_TRUE(QFile::link(to, f.inboxFile(name)));
  };
  // Called first so the inbox folder exists before QFile::link creates links inside it.
  f.inbox.inboxFolder();
  // Only the link to a regular file should be read. The links to device files, to the FIFO and to
  // a missing target are skipped.
  link(QStringLiteral("to-a-file.json"), target);
  link(QStringLiteral("to-zero.json"), QStringLiteral("/dev/zero"));
  link(QStringLiteral("to-random.json"), QStringLiteral("/dev/urandom"));
  link(QStringLiteral("to-a-fifo.json"), fifo);
  link(QStringLiteral("dangling.json"), f.root.file(QStringLiteral("nowhere")));

  // A batch padded to the limit is still read; one byte more and the file is no batch (a sparse file of
  // 1 GiB shows that it is not read first either).
  const QString atLimit = QStringLiteral("0A9E3F14-77C2-4B0D-8E65-5D4C3B2A1908");
  QByteArray padded = R"({"id":")" + atLimit.toLatin1() + R"(","paths":["/b"]})";
  // Pads with spaces to exactly kMaximumBatchSize bytes; trailing whitespace is valid JSON, so the
  // file still decodes, and over-limit differs only by the one extra byte.
  padded.append(QByteArray(SharedInbox::kMaximumBatchSize - padded.size(), ' '));
  f.writeInboxFile(QStringLiteral("at-limit.json"), padded);
  f.writeInboxFile(QStringLiteral("over-limit.json"), padded + ' ');
  QFile sparse(f.inboxFile(QStringLiteral("sparse.json")));
  ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
  sparse.write(batch);
  // qint64(1) << 30 is 1073741824 bytes. The file's size is far past the limit while its first
  // bytes are a valid batch, so it can only be rejected by size.
  ASSERT_TRUE(sparse.resize(qint64(1) << 30));
  sparse.close();

  const QString stuck = f.inboxFile(QStringLiteral("stuck.json"));
  // A FIFO named like a batch inside the inbox itself.
  ASSERT_EQ(::mkfifo(QFile::encodeName(stuck).constData(), 0600), 0);

  QElapsedTimer timer;
  qint64 elapsed = 0;
  QList<SharedInbox::Batch> batches;
  {
    // Both releasers live only for the load and are destroyed at the end of the block, which stops
    // and joins their threads.
    const FifoReleaser releaseTheLink(fifo);
    const FifoReleaser releaseTheFifo(stuck);
    timer.start();
    batches = f.inbox.loadBatches();
    elapsed = timer.elapsed();
  }

  // Well short of the releasers' ten seconds, however busy the machine.
  EXPECT_LT(elapsed, 5000) << "the drain waited or read too much";
  std::sort(batches.begin(), batches.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  // Two loads are expected, sorted by path: "at-limit.json" before "to-a-file.json", which carries
  // kBatchA from the linked target.
  ASSERT_EQ(batches.size(), 2);
  EXPECT_EQ(batches[0].file, f.inboxFile(QStringLiteral("at-limit.json")));
  EXPECT_EQ(batches[1].file, f.inboxFile(QStringLiteral("to-a-file.json")));
  EXPECT_EQ(uuidText(batches[1].id), kBatchA);
  EXPECT_TRUE(QFileInfo(stuck).exists()) << "what is skipped stays";
}

TEST(SharedInbox, BatchJsonRoundTripsInTheSendersForm) {
  // The written form uses the same upper-case id text as kBatchA and kConnection, checked key by
  // key below.
  const SharedInbox::Batch batch{QUuid::fromString(kBatchA), QUuid::fromString(kConnection),
                                 {QStringLiteral("/a b/c.txt")}, {}};
  const QJsonObject json = QJsonDocument::fromJson(batch.toJson()).object();
  EXPECT_EQ(json.value(QStringLiteral("id")).toString(), kBatchA);
  EXPECT_EQ(json.value(QStringLiteral("uploaderID")).toString(), kConnection);

  const auto decoded = SharedInbox::Batch::fromJson(batch.toJson());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, batch.id);
  EXPECT_EQ(decoded->uploaderID, batch.uploaderID);
  EXPECT_EQ(decoded->paths, batch.paths);

  SharedInbox::Batch anyConnection = batch;
  anyConnection.uploaderID.reset();
  // With no uploaderID the key is left out entirely rather than written as null.
  EXPECT_FALSE(QJsonDocument::fromJson(anyConnection.toJson()).object().contains(QStringLiteral("uploaderID")));
}

// urls keeps only absolute paths, in their given order. The relative, empty, "../x" and "//[x"
// entries are dropped, and the space, '#' and '?' in the kept paths go through fromLocalFile, so
// they stay part of the path.
TEST(SharedInbox, UrlsAreTheAbsolutePathsInOrder) {
  const SharedInbox::Batch batch{QUuid::fromString(kBatchA),
                                 std::nullopt,
                                 {QStringLiteral("/home/ada/b.txt"), QStringLiteral("Documents/secret.txt"),
                                  QString(), QStringLiteral("/home/ada/a folder"), QStringLiteral("../x"),
                                  QStringLiteral("//[x"), QStringLiteral("/home/ada/c #1?.txt")},
                                 {}};
  const QList<QUrl> urls = batch.urls();
  EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/ada/b.txt")),
                               QUrl::fromLocalFile(QStringLiteral("/home/ada/a folder")),
                               QUrl::fromLocalFile(QStringLiteral("/home/ada/c #1?.txt"))}));
  for (const QUrl& url : urls) EXPECT_TRUE(url.isValid()) << url.toString().toStdString();
}

TEST(SharedInbox, RemoveBatchDeletesTheFileItWasReadFrom) {
  InboxFixture f;
  const QByteArray json = R"({"id":")" + kBatchA.toLatin1() + R"(","paths":["/a"]})";
  // The batch under a name that is not its id, and another batch under its own id that must survive.
  f.writeInboxFile(QStringLiteral("sent-by-hand.json"), json);
  f.writeInboxFile(kBatchB + QStringLiteral(".json"),
                   R"({"id":")" + kBatchB.toLatin1() + R"(","paths":["/b"]})");

  QList<SharedInbox::Batch> first = f.inbox.loadBatches();
  ASSERT_EQ(first.size(), 2);
  // Sorted descending so that first[0] is "sent-by-hand.json", because 's' sorts after the digit
  // that starts kBatchB.
  std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.file > b.file; });
  EXPECT_TRUE(f.inbox.removeBatch(first[0]));
  EXPECT_FALSE(QFile::exists(f.inboxFile(QStringLiteral("sent-by-hand.json"))));

  const QList<SharedInbox::Batch> second = f.inbox.loadBatches();
  ASSERT_EQ(second.size(), 1) << "the drained batch is not handed over again";
  EXPECT_EQ(uuidText(second[0].id), kBatchB);

  EXPECT_TRUE(f.inbox.removeBatch(second[0]));
  EXPECT_TRUE(f.inbox.loadBatches().isEmpty());
  // A second remove of the same batch returns false because its file is already gone.
  EXPECT_FALSE(f.inbox.removeBatch(second[0])) << "a file already gone was taken back by its sender";
}

// A batch whose connection the user chose says so; one of an earlier sender, or of no choice, does not.
TEST(SharedInbox, ABatchTellsWhetherTheUserChoseItsConnection) {
  // head has no closing brace, so each case appends its own fields and closes the object.
  const QByteArray head = R"({"id":")" + kBatchA.toLatin1() + R"(","paths":["/a"])";
  const QByteArray connection = R"(,"uploaderID":")" + kConnection.toLatin1() + '"';
  const struct {
    const char* what;
    QByteArray json;
    bool chosen;
  } cases[] = {
      {"chosen", head + connection + R"(,"uploaderChosen":true})", true},
      {"an earlier sender's", head + connection + "}", false},
      {"said not to be", head + connection + R"(,"uploaderChosen":false})", false},
      {"not a Boolean", head + connection + R"(,"uploaderChosen":"yes"})", false},
      {"chosen but naming none", head + R"(,"uploaderChosen":true})", false},
  };
  // uploaderChosen reads true only when it is the Boolean true and an uploaderID is present. The
  // key is written back only when it is true, so each case survives a round trip unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto batch = SharedInbox::Batch::fromJson(c.json);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->uploaderChosen, c.chosen);
    const auto again = SharedInbox::Batch::fromJson(batch->toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uploaderChosen, c.chosen);
    EXPECT_EQ(QJsonDocument::fromJson(batch->toJson()).object().contains(QStringLiteral("uploaderChosen")),
              c.chosen);
  }
}

// The drain and a sender taking its batch back both delete the batch file: only the one that did decides.
// A batch given back leaves its reason for the sender, and none when the sender took it back first.
TEST(SharedInbox, ABatchGivenBackLeavesItsReasonForTheSenderOnly) {
  InboxFixture f;
  const QByteArray json = R"({"id":")" + kBatchA.toLatin1() + R"(","paths":["/a"]})";
  f.writeInboxFile(kBatchA + QStringLiteral(".json"), json);
  QList<SharedInbox::Batch> batches = f.inbox.loadBatches();
  ASSERT_EQ(batches.size(), 1);
  // refuseBatch deletes the batch file and leaves the reason beside it. takeRefusal returns that
  // reason and deletes it, so a second call gives nullopt and the folder ends up empty.
  ASSERT_TRUE(f.inbox.refuseBatch(batches[0], QStringLiteral("It cannot take files now.")));
  EXPECT_TRUE(f.inbox.loadBatches().isEmpty());
  const QString folder = f.root.paths().inbox();
  EXPECT_EQ(SharedInbox::takeRefusal(folder, batches[0].id), QStringLiteral("It cannot take files now."));
  EXPECT_EQ(SharedInbox::takeRefusal(folder, batches[0].id), std::nullopt) << "read once";
  EXPECT_TRUE(QDir(folder).isEmpty());

  f.writeInboxFile(kBatchB + QStringLiteral(".json"), R"({"id":")" + kBatchB.toLatin1() + R"(","paths":["/b"]})");
  batches = f.inbox.loadBatches();
  ASSERT_EQ(batches.size(), 1);
  // Removing the file first stands for the sender's own take-back; refuseBatch then fails to
  // delete it, returns false and writes no reason.
  ASSERT_TRUE(QFile::remove(batches[0].file));  // the sender took it back
  EXPECT_FALSE(f.inbox.refuseBatch(batches[0], QStringLiteral("It cannot take files now.")));
  EXPECT_TRUE(QDir(folder).isEmpty()) << "no reason is left for a batch its sender took back";
}

// A reason whose sender was ended before it read it does not stay for ever.
TEST(SharedInbox, AReasonNoSenderReadIsDeletedAfterAnHour) {
  InboxFixture f;
  // Backdates a ".refused" note by the given minutes from the manual clock's now.
  const auto note = [&](const QString& id, std::chrono::minutes age) {
    f.writeInboxFile(id + QStringLiteral(".refused"), "It cannot take files now.");
    QFile file(f.inboxFile(id + QStringLiteral(".refused")));
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(f.clock.now().addSecs(-age.count() * 60), QFileDevice::FileModificationTime));
  };
  // 61 and 59 minutes sit either side of the one-hour limit; the load clears the older note and
  // keeps the newer one.
  note(kBatchA, std::chrono::minutes(61));
  note(kBatchB, std::chrono::minutes(59));
  EXPECT_TRUE(f.inbox.loadBatches().isEmpty());
  const QString folder = f.root.paths().inbox();
  EXPECT_EQ(SharedInbox::takeRefusal(folder, QUuid::fromString(kBatchA)), std::nullopt);
  EXPECT_EQ(SharedInbox::takeRefusal(folder, QUuid::fromString(kBatchB)), QStringLiteral("It cannot take files now."));
}

// A sender that writes a batch in place may write it again after the agent took it (a second close, a
// rewrite): the batch is still handed over once.
TEST(SharedInbox, ABatchSeenAgainAfterItWasTakenIsNotHandedOverTwice) {
  // After the batch was taken, the same SharedInbox remembers its id. Rewriting it under its own
  // name or as copy.json hands over nothing, and both files are deleted.
  InboxFixture f;
  const QString name = kBatchA + QStringLiteral(".json");
  const QByteArray json = R"({"id":")" + kBatchA.toLatin1() + R"(","paths":["/a"]})";
  f.writeInboxFile(name, json);
  const QList<SharedInbox::Batch> first = f.inbox.loadBatches();
  ASSERT_EQ(first.size(), 1);
  ASSERT_TRUE(f.inbox.removeBatch(first[0]));

  f.writeInboxFile(name, json);
  f.writeInboxFile(QStringLiteral("copy.json"), json);
  EXPECT_TRUE(f.inbox.loadBatches().isEmpty());
  EXPECT_FALSE(QFile::exists(f.inboxFile(name)));
  EXPECT_FALSE(QFile::exists(f.inboxFile(QStringLiteral("copy.json"))));
}

TEST(SharedInbox, RemoveBatchWithoutAFileDeletesTheFileNamedAfterItsId) {
  InboxFixture f;
  f.writeInboxFile(kBatchA + QStringLiteral(".json"), R"({"id":")" + kBatchA.toLatin1() + R"(","paths":[]})");
  f.writeInboxFile(kBatchB + QStringLiteral(".json"), R"({"id":")" + kBatchB.toLatin1() + R"(","paths":[]})");

  // The Batch has no file, so removeBatch falls back to the upper-case "<id>.json"; the lower-case
  // source string still selects kBatchA's file, and kBatchB's stays.
  EXPECT_TRUE(f.inbox.removeBatch(SharedInbox::Batch{QUuid::fromString(kBatchA.toLower()), std::nullopt, {}, {}}));
  EXPECT_FALSE(QFile::exists(f.inboxFile(kBatchA + QStringLiteral(".json"))));
  EXPECT_TRUE(QFile::exists(f.inboxFile(kBatchB + QStringLiteral(".json"))));
}

TEST(SharedInbox, ContainerAndInboxArePrivateToTheUser) {
  InboxFixture f;
  const QString container = f.root.paths().groupContainer;
  ASSERT_TRUE(QDir().mkpath(container));
  // The container starts group- and world-readable and world-writable; inboxFolder must tighten it
  // and the inbox to owner-only.
  QFile::setPermissions(container, privateFolder() | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);

  EXPECT_EQ(f.inbox.inboxFolder(), f.root.paths().inbox());
  EXPECT_EQ(ownerPermissions(container), privateFolder());
  EXPECT_EQ(ownerPermissions(f.root.paths().inbox()), privateFolder());
}

TEST(SharedInbox, AContainerThatCannotBeMadeGivesNoInbox) {
  test::TempRoot root;
  root.write(QStringLiteral("blocker"), "a file where the container should be");
  Paths paths = root.paths();
  // The container path lies under a regular file, so the folder cannot be created; inboxFolder
  // gives nullopt and loadBatches gives an empty list instead of failing.
  paths.groupContainer = root.file(QStringLiteral("blocker/group"));
  MemorySharedDefaults defaults;
  test::ManualClock clock;
  SharedInbox inbox(paths, defaults, clock);

  EXPECT_EQ(inbox.inboxFolder(), std::nullopt);
  EXPECT_TRUE(inbox.loadBatches().isEmpty());
}

TEST(SharedInbox, WakeMarkerIsFreshForLessThanTenSecondsAndAlwaysDeleted) {
  const struct {
    std::chrono::milliseconds age;
    bool fresh;
  } rows[] = {{9'900ms, true}, {10'000ms, false}, {0ms, true}, {-5'000ms, true}, {3'600'000ms, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.age.count());
    // A new fixture for each row, so every row starts with one marker and no earlier state.
    InboxFixture f;
    const QString marker = f.root.write(QStringLiteral("group/upload-wake"), "ignored");
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(f.clock.now().addMSecs(-row.age.count()), QFileDevice::FileModificationTime));
    file.close();

    // The marker is deleted whether or not it was fresh, so a second call finds none and returns
    // false.
    EXPECT_EQ(f.inbox.consumeUploadWake(), row.fresh);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(f.inbox.consumeUploadWake());
  }
}

TEST(SharedInbox, WakeFreshnessIsInjectable) {
  InboxFixture f;
  // The fourth argument replaces the 10 s window; a marker 600 ms old is stale under 500 ms
  // although it would be fresh by default.
  const SharedInbox quick(f.root.paths(), f.defaults, f.clock, 500ms);
  const QString marker = f.root.write(QStringLiteral("group/upload-wake"), {});
  QFile file(marker);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(f.clock.now().addMSecs(-600), QFileDevice::FileModificationTime));
  file.close();
  EXPECT_FALSE(quick.consumeUploadWake());
}

TEST(SharedInbox, PublishWritesTheOpenBucketAndNoneRemovesIt) {
  InboxFixture f;
  const QString key = QStringLiteral("openBucket");
  // Publishing nothing when nothing was published writes no key at all.
  f.inbox.publish(std::nullopt);
  EXPECT_TRUE(f.defaults.keys().isEmpty());

  const SharedInbox::OpenBucket open{QUuid::fromString(kConnection), QStringLiteral("Team R2"),
                                     QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 125), QTimeZone::utc())};
  f.inbox.publish(open);
  const auto data = f.defaults.dataValue(key);
  ASSERT_TRUE(data);
  const QJsonObject json = QJsonDocument::fromJson(*data).object();
  EXPECT_EQ(json.value(QStringLiteral("uploaderID")).toString(), kConnection);
  EXPECT_EQ(json.value(QStringLiteral("displayName")).toString(), QStringLiteral("Team R2"));
  // startedAt is stored as seconds since the reference date: 736672089.125 for the date above,
  // with its 125 ms kept as the fraction.
  EXPECT_DOUBLE_EQ(json.value(QStringLiteral("startedAt")).toDouble(), 736'672'089.125);
  // The agent names itself, so a sender tells its entry from one a crashed agent left.
  EXPECT_EQ(json.value(QStringLiteral("agent")).toString(), ProcessMark::own());
  SharedInbox::OpenBucket marked = open;
  marked.agent = ProcessMark::own();
  // fromJson also reads the agent back, so the expected value needs agent set before the
  // comparison.
  EXPECT_EQ(SharedInbox::OpenBucket::fromJson(*data), marked);

  f.inbox.publish(std::nullopt);
  EXPECT_FALSE(f.defaults.contains(key));

  f.inbox.publish(open);
  // An invalid QDateTime cannot be encoded, so publish removes the earlier entry rather than
  // leaving it behind.
  f.inbox.publish(SharedInbox::OpenBucket{open.uploaderID, open.displayName, QDateTime()});
  EXPECT_FALSE(f.defaults.contains(key)) << "an entry that cannot be encoded removes the key";
}

// uploaderID, displayName and numeric startedAt are each required, while agent is not. A
// lower-case id is accepted, a string time is rejected, and 1e300 is a number but too large to
// become a date.
TEST(SharedInbox, OpenBucketNeedsAllThreeKeys) {
  const struct {
    const char* json;
    bool decodes;
  } rows[] = {
      {R"({"uploaderID":"d2b1e4a0-3c5f-4f6e-8a7b-9c0d1e2f3a4b","displayName":"S3","startedAt":1.5})", true},
      {R"({"displayName":"S3","startedAt":1.5})", false},
      {R"({"uploaderID":"D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B","startedAt":1.5})", false},
      {R"({"uploaderID":"D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B","displayName":"S3"})", false},
      {R"({"uploaderID":"D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B","displayName":"S3","startedAt":"1.5"})", false},
      {R"({"uploaderID":"D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B","displayName":"S3","startedAt":1e300})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SharedInbox::OpenBucket::fromJson(row.json).has_value(), row.decodes) << row.json;
  }
}

}  // namespace
}  // namespace pm
