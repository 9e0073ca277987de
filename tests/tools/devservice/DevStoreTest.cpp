#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "BoxPlace.h"
#include "DevStore.h"
#include "platform/ProcessMark.h"
#include "support/TestSupport.h"

namespace pm::dev {
namespace {

using namespace std::chrono_literals;

const QString kToken = QStringLiteral("dev-session-0123456789abcdef");

// The database with whatever its log still holds.
QByteArray storedBytes(const QString& directory) {
  QByteArray bytes;
  for (const QString& name : {QStringLiteral("/state.db"), QStringLiteral("/state.db-wal")}) {
    QFile file(directory + name);
    if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
  }
  return bytes;
}

// The files of `directory` whose names start with `prefix`.
QStringList setAside(const QString& directory, const QString& prefix) {
  return QDir(directory).entryList({prefix + QLatin1Char('*')}, QDir::Files);
}

QByteArray contents(const QString& file) {
  QFile opened(file);
  return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

TEST(DevStore, KeepsOnlyAHashOfEachSessionTokenAndFindsTheSessionByIt) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  const QString token = DevStore(directory).createSession(QStringLiteral("ada@example.com"));
  const QByteArray saved = storedBytes(directory);
  ASSERT_FALSE(saved.isEmpty());
  EXPECT_FALSE(saved.contains(token.toUtf8()));

  DevStore reopened(directory);
  EXPECT_EQ(reopened.sessionEmail(token), QStringLiteral("ada@example.com"));
  EXPECT_EQ(reopened.sessionEmail(token + QLatin1Char('x')), std::nullopt);
  reopened.endSession(token);
  EXPECT_EQ(reopened.sessionEmail(token), std::nullopt);
}

TEST(DevStore, ASessionKeptInClearByAnEarlierVersionGoesOnAndIsKeptAsideOnlyAsAHash) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  root.write(QStringLiteral("state/state.json"),
             R"({"sessions":{"dev-session-0123456789abcdef":"grace@example.com"},)"
             R"("subscriptions":{"grace@example.com":false}})");

  DevStore store(directory);
  EXPECT_EQ(store.sessionEmail(kToken), QStringLiteral("grace@example.com"));
  EXPECT_FALSE(
      store.read([](StoreTransaction& t) { return t.isSubscribed(QStringLiteral("grace@example.com")); }));
  EXPECT_FALSE(storedBytes(directory).contains(kToken.toUtf8()));

  EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/state.json")));
  const QStringList aside = setAside(directory, QStringLiteral("state.json.migrated-"));
  ASSERT_EQ(aside.size(), 1);
  const QByteArray kept = contents(directory + QLatin1Char('/') + aside.first());
  EXPECT_FALSE(kept.contains(kToken.toUtf8())) << kept.toStdString();
  EXPECT_TRUE(kept.contains(DevStore::tokenHash(kToken).toUtf8())) << kept.toStdString();
}

// The earlier file found again beside a database (the last start ended before it was set aside) was
// carried over already: what changed since is not undone by reading it a second time.
TEST(DevStore, AnEarlierStateIsCarriedOverOnceAndNeverOverNewerChanges) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  const QByteArray earlier =
      R"({"sessionHashes":{")" + DevStore::tokenHash(kToken).toUtf8() + R"(":"grace@example.com"}})";
  root.write(QStringLiteral("state/state.json"), earlier);
  DevStore(directory).endSession(kToken);

  root.write(QStringLiteral("state/state.json"), earlier);
  DevStore reopened(directory);
  EXPECT_EQ(reopened.sessionEmail(kToken), std::nullopt);
  EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/state.json")));
  const QStringList aside = setAside(directory, QStringLiteral("state.json.migrated-"));
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_EQ(contents(directory + QLatin1Char('/') + aside.last()), earlier) << "kept as it was";
}

TEST(DevStore, AnUnreadableEarlierStateIsSetAsideAndTheStoreStartsEmpty) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  root.write(QStringLiteral("state/state.json"), "{\"sessionHashes\": {");
  DevStore store(directory);
  ASSERT_TRUE(store.isUsable());
  EXPECT_TRUE(store.read([](StoreTransaction& t) { return t.buckets().isEmpty(); }));
  const QStringList aside = setAside(directory, QStringLiteral("state.json.unreadable-"));
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(directory + QLatin1Char('/') + aside.first()), "{\"sessionHashes\": {");
}

// An earlier state the database cannot take whole (the earlier service loaded each of these) is carried
// over as far as it can be, and the store opens: what is left out is named in the log.
TEST(DevStore, AnEarlierStateThatCannotBeTakenWholeIsCarriedOverAsFarAsItCan) {
  const struct {
    const char* what;
    QByteArray buckets;
    QByteArray boxes;
  } cases[] = {
      {"two files with one identifier in one bucket",
       R"({"bucket-1":{"id":"bucket-1","owner":"ada@example.com","key":"a2V5","sealed":false,
           "created":"2026-12-11T16:36:06.032Z","files":[
           {"id":"file-1","path":"first.txt","size":40,"partCount":1,"etags":{}},
           {"id":"file-1","path":"second.txt","size":40,"partCount":1,"etags":{}}]}})",
       "{}"},
      {"two boxes under one idempotency key",
       R"({"bucket-1":{"id":"bucket-1","owner":"ada@example.com","key":"a2V5","sealed":false,
           "created":"2026-12-11T16:36:06.032Z","files":[
           {"id":"file-1","path":"first.txt","size":40,"partCount":1,"etags":{}}]}})",
       R"({"box-1":{"idempotencyKey":"K","registration":{"fileCount":1}},
           "box-2":{"idempotencyKey":"K","registration":{"fileCount":2}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempRoot root;
    const QString directory = root.file(QStringLiteral("state"));
    root.write(QStringLiteral("state/state.json"),
               R"({"sessionHashes":{")" + DevStore::tokenHash(kToken).toUtf8() +
                   R"(":"ada@example.com"},"buckets":)" + c.buckets + R"(,"boxes":)" + c.boxes + "}");
    DevStore store(directory);
    ASSERT_TRUE(store.isUsable());
    EXPECT_EQ(store.sessionEmail(kToken), QStringLiteral("ada@example.com"));
    const QList<StoredFile> files =
        store.read([](StoreTransaction& t) { return t.files(QStringLiteral("bucket-1")); });
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().path, QStringLiteral("first.txt"));
    EXPECT_EQ(setAside(directory, QStringLiteral("state.json.migrated-")).size(), 1);
  }
}

// An earlier build run on the folder kept its connectors in its own file: one under an identifier that
// another account holds here (it stored a connector under it and withdrew it) does not change hands.
TEST(DevStore, AnEarlierStateGivesNoAccountAConnectorIdentifierAnotherHolds) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  DevStore(directory).write([](StoreTransaction& t) {
    t.putConnector(QStringLiteral("C-1"),
                   QJsonObject{{QStringLiteral("owner"), QStringLiteral("grace@example.com")}});
    t.removeConnector(QStringLiteral("C-1"));
  });
  root.write(QStringLiteral("state/state.json"),
             R"({"connectors":{"C-1":{"owner":"ada@example.com","bucket":"elsewhere"},
                               "C-2":{"owner":"ada@example.com","bucket":"photos"}}})");
  DevStore store(directory);
  const auto held = [&](const QString& id) {
    return store.read(
        [&](StoreTransaction& t) { return std::pair(t.connectorHolder(id), t.connector(id).has_value()); });
  };
  EXPECT_EQ(held(QStringLiteral("C-1")),
            std::pair(std::optional(QStringLiteral("grace@example.com")), false));
  EXPECT_EQ(held(QStringLiteral("C-2")), std::pair(std::optional(QStringLiteral("ada@example.com")), true));
}

// A state folder whose database an earlier version made: a new one taken back by `downgrade`.
QString earlierVersionState(const test::TempRoot& root, const char* downgrade) {
  const QString directory = root.file(QStringLiteral("state"));
  DevStore(directory).write([](StoreTransaction&) {});
  SqliteConnection(directory + QStringLiteral("/state.db")).execute(downgrade);
  return directory;
}

// A database the first version made (its parts kept under their plain names) opens with everything in it,
// and a part stored again replaces the plainly named one.
TEST(DevStore, ADatabaseOfTheFirstVersionIsTakenOnAsItIs) {
  test::TempRoot root;
  // What the first version lacked taken away again: its parts had no names of their own.
  const QString directory = earlierVersionState(
      root,
      "ALTER TABLE parts DROP COLUMN stored_as; DROP TABLE imported_states; PRAGMA user_version = 1;"
      "ALTER TABLE buckets DROP COLUMN sealed_at;"
      "ALTER TABLE files DROP COLUMN announcement; DROP TABLE open_announcements;"
      "DROP TABLE connector_holders; ALTER TABLE boxes DROP COLUMN place;"
      "ALTER TABLE boxes DROP COLUMN key_pair;"
      "INSERT INTO buckets VALUES ('bucket-1', 'ada@example.com', x'00', 0, '2026-12-11T16:36:06.032Z');"
      "INSERT INTO files (bucket, id, path, content_type, size, part_size, part_count, confirmed, "
      "withdrawn)"
      "  VALUES ('bucket-1', 'file-1', 'a.txt', 'text/plain', 40, NULL, 1, 0, 0);"
      "INSERT INTO parts VALUES ('bucket-1', 'file-1', 1, '\"tag\"');");
  DevStore store(directory);
  ASSERT_TRUE(store.isUsable());
  const std::optional<StoredFile> file = store.read(
      [](StoreTransaction& t) { return t.file(QStringLiteral("bucket-1"), QStringLiteral("file-1")); });
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->etags.value(1), QStringLiteral("\"tag\""));
  EXPECT_EQ(store.partFile(QStringLiteral("bucket-1"), *file, 1),
            directory + QStringLiteral("/parts/bucket-1/file-1/part-1"));
  const std::optional<QString> replaced = store.write([](StoreTransaction& t) {
    return t.storePart(QStringLiteral("bucket-1"), QStringLiteral("file-1"), 1, QStringLiteral("\"new\""),
                       QStringLiteral("part-1-new"));
  });
  EXPECT_EQ(replaced, QStringLiteral("part-1"));
}

namespace {

const QString kBucket = QStringLiteral("bucket-1");

void addBucket(DevStore& store) {
  store.write([](StoreTransaction& t) {
    t.addBucket(StoredBucket{kBucket, QStringLiteral("ada@example.com"), QByteArray(32, 'k'), false,
                             QDateTime::currentDateTimeUtc(), std::nullopt});
  });
}

StoredFile storedFile(const QString& id, const QString& path) {
  StoredFile file;
  file.id = id;
  file.path = path;
  file.contentType = QStringLiteral("text/plain");
  file.size = 40;
  return file;
}

// What readers are shown of the bucket: the paths of its files, and whether each can be found by itself.
QStringList shownPaths(const DevStore& store) {
  return store.read([](StoreTransaction& t) {
    QStringList paths;
    for (const StoredFile& file : t.files(kBucket)) {
      if (t.file(kBucket, file.id)) paths.append(file.path);
    }
    return paths;
  });
}

bool pathTaken(DevStore& store, const QString& path) {
  return store.write([&](StoreTransaction& t) { return t.hasLivePath(kBucket, path); });
}

}  // namespace

TEST(DevStore, TheFilesOfAnOpenAnnouncementHoldTheirPathsAndAreShownOnlyOnceItCloses) {
  test::TempRoot root;
  DevStore store(root.file(QStringLiteral("state")));
  addBucket(store);
  store.write([](StoreTransaction& t) {
    t.addFile(kBucket, storedFile(QStringLiteral("file-0"), QStringLiteral("before.txt")));
  });
  const QString announcement = QStringLiteral("announcement-1");
  store.write([&](StoreTransaction& t) {
    t.openAnnouncement(kBucket, announcement);
    t.addFile(kBucket, storedFile(QStringLiteral("file-1"), QStringLiteral("a.txt")), announcement);
  });
  store.write([&](StoreTransaction& t) {
    t.addFile(kBucket, storedFile(QStringLiteral("file-2"), QStringLiteral("b.txt")), announcement);
  });
  EXPECT_EQ(shownPaths(store), QStringList{QStringLiteral("before.txt")});
  EXPECT_TRUE(pathTaken(store, QStringLiteral("a.txt")));
  EXPECT_TRUE(pathTaken(store, QStringLiteral("b.txt")));

  store.write([&](StoreTransaction& t) { t.closeAnnouncement(announcement); });
  EXPECT_EQ(shownPaths(store),
            (QStringList{QStringLiteral("before.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// Dropped when a step is refused, and at the next start when the service ended halfway.
TEST(DevStore, AnAnnouncementThatDoesNotFinishLeavesNothingBehind) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "restarted" : "dropped");
    test::TempRoot root;
    const QString directory = root.file(QStringLiteral("state"));
    auto store = std::make_unique<DevStore>(directory);
    addBucket(*store);
    const QString announcement = QStringLiteral("announcement-1");
    store->write([&](StoreTransaction& t) {
      t.openAnnouncement(kBucket, announcement);
      t.addFile(kBucket, storedFile(QStringLiteral("file-1"), QStringLiteral("a.txt")), announcement);
    });
    if (restarted) {
      store.reset();
      store = std::make_unique<DevStore>(directory);
    } else {
      store->write([&](StoreTransaction& t) { t.dropAnnouncement(announcement); });
    }
    EXPECT_FALSE(pathTaken(*store, QStringLiteral("a.txt")));
    // Closing it now shows nothing either.
    store->write([&](StoreTransaction& t) { t.closeAnnouncement(announcement); });
    EXPECT_TRUE(shownPaths(*store).isEmpty());
  }
}

// Two services may share a state folder (every checkout's default): one that starts must leave alone an
// announcement the other is still taking in, and remove only those whose process has ended.
TEST(DevStore, AStoreThatOpensKeepsTheAnnouncementAnotherRunningServiceIsTakingIn) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  QProcess other;
  other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(other.waitForStarted());
  QProcess ended;
  ended.start(QStringLiteral("true"), {});
  ASSERT_TRUE(ended.waitForFinished());
  const QString running = ProcessMark::of(other.processId()) + QStringLiteral(".announcement-1");
  const QString gone = ProcessMark::of(ended.processId()) + QStringLiteral(".announcement-2");
  // A service that ended long ago, whose number the running process has since been given.
  const QString numberReused = QStringLiteral("%1:1.announcement-3").arg(other.processId());
  // An earlier build named the process by its number alone.
  const QString earlierBuild = QStringLiteral("%1.announcement-4").arg(other.processId());
  ASSERT_NE(running.section(QLatin1Char('.'), 0, 0), QStringLiteral("%1:1").arg(other.processId()));
  {
    DevStore store(directory);
    addBucket(store);
    store.write([&](StoreTransaction& t) {
      t.openAnnouncement(kBucket, running);
      t.addFile(kBucket, storedFile(QStringLiteral("file-1"), QStringLiteral("a.txt")), running);
      t.openAnnouncement(kBucket, gone);
      t.addFile(kBucket, storedFile(QStringLiteral("file-2"), QStringLiteral("b.txt")), gone);
      t.openAnnouncement(kBucket, numberReused);
      t.addFile(kBucket, storedFile(QStringLiteral("file-3"), QStringLiteral("c.txt")), numberReused);
      t.openAnnouncement(kBucket, earlierBuild);
      t.addFile(kBucket, storedFile(QStringLiteral("file-4"), QStringLiteral("d.txt")), earlierBuild);
    });
  }
  DevStore store(directory);
  EXPECT_TRUE(pathTaken(store, QStringLiteral("a.txt")));
  EXPECT_FALSE(pathTaken(store, QStringLiteral("b.txt")));
  EXPECT_FALSE(pathTaken(store, QStringLiteral("c.txt")));
  EXPECT_TRUE(pathTaken(store, QStringLiteral("d.txt")));
  store.write([&](StoreTransaction& t) { t.closeAnnouncement(running); });
  EXPECT_EQ(shownPaths(store), QStringList{QStringLiteral("a.txt")});
  other.kill();
  other.waitForFinished();
}

// A database of the second version, whose announcements each went in at once, opens with its files shown.
TEST(DevStore, ADatabaseOfTheSecondVersionIsTakenOnAsItIs) {
  test::TempRoot root;
  const QString directory = earlierVersionState(
      root,
      "ALTER TABLE files DROP COLUMN announcement; DROP TABLE open_announcements; PRAGMA user_version = 2;"
      "ALTER TABLE buckets DROP COLUMN sealed_at;"
      "DROP TABLE connector_holders; ALTER TABLE boxes DROP COLUMN place;"
      "ALTER TABLE boxes DROP COLUMN key_pair;"
      "INSERT INTO buckets VALUES ('bucket-1', 'ada@example.com', x'00', 0, '2026-12-11T16:36:06.032Z');"
      "INSERT INTO files (bucket, id, path, content_type, size, part_size, part_count, confirmed, "
      "withdrawn)"
      "  VALUES ('bucket-1', 'file-1', 'a.txt', 'text/plain', 40, NULL, 1, 0, 0);");
  DevStore store(directory);
  ASSERT_TRUE(store.isUsable());
  EXPECT_EQ(shownPaths(store), QStringList{QStringLiteral("a.txt")});
  store.write([](StoreTransaction& t) {
    t.openAnnouncement(kBucket, QStringLiteral("announcement-1"));
    t.addFile(kBucket, storedFile(QStringLiteral("file-2"), QStringLiteral("b.txt")),
              QStringLiteral("announcement-1"));
  });
  EXPECT_EQ(shownPaths(store), QStringList{QStringLiteral("a.txt")});
  EXPECT_TRUE(pathTaken(store, QStringLiteral("b.txt")));
}

// Connectors whose identifiers nobody holds: those of the third version, which kept no holder apart from each
// connector's record, and those an earlier build run on the folder stored since. Each record names the
// account that stored it.
TEST(DevStore, AConnectorNobodyHoldsGoesToTheAccountThatStoredIt) {
  const char* const connectors =
      "INSERT INTO connectors VALUES ('connector-1', "
      "'{\"bucket\":\"photos\",\"owner\":\"ada@example.com\"}');"
      "INSERT INTO connectors VALUES ('connector-2', '{\"bucket\":\"photos\"}');";
  const struct {
    const char* what;
    std::string downgrade;
  } cases[] = {
      {"the third version", std::string("DROP TABLE connector_holders; ALTER TABLE boxes DROP COLUMN place; "
                                        "ALTER TABLE boxes DROP COLUMN key_pair; "
                                        "ALTER TABLE buckets DROP COLUMN sealed_at; "
                                        "PRAGMA user_version = 3;") +
                                connectors},
      {"an earlier build on this version", connectors}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempRoot root;
    DevStore store(earlierVersionState(root, c.downgrade.c_str()));
    ASSERT_TRUE(store.isUsable());
    const auto holder = [&](const QString& id) {
      return store.read([&](StoreTransaction& t) { return t.connectorHolder(id); });
    };
    EXPECT_EQ(holder(QStringLiteral("connector-1")), QStringLiteral("ada@example.com"));
    // Stored with no account named: the first account to store it again takes it.
    EXPECT_EQ(holder(QStringLiteral("connector-2")), std::nullopt);
    EXPECT_EQ(store.read([](StoreTransaction& t) { return t.connector(QStringLiteral("connector-2")); }),
              (QJsonObject{{QStringLiteral("bucket"), QStringLiteral("photos")}}));
  }
}

// The boxes of the fourth version kept nothing of where their files went, those of the fifth their place but
// not the keys that reach it: they open as they were kept, and a box registered now keeps both.
TEST(DevStore, TheBoxesOfEarlierVersionsAreTakenOnAsTheyWere) {
  const QJsonObject registration{{QStringLiteral("connectorId"), QStringLiteral("C-1")}};
  const QJsonObject place{{QStringLiteral("bucket"), QStringLiteral("photos")}};
  const struct {
    const char* what;
    const char* downgrade;
    std::optional<QJsonObject> place;
  } cases[] = {
      {"the fourth version",
       "ALTER TABLE boxes DROP COLUMN place; ALTER TABLE boxes DROP COLUMN key_pair;"
       "ALTER TABLE buckets DROP COLUMN sealed_at; PRAGMA user_version = 4;"
       "INSERT INTO boxes VALUES ('box-1', 'key-1', '{\"connectorId\":\"C-1\"}');",
       std::nullopt},
      {"the fifth version",
       "ALTER TABLE boxes DROP COLUMN key_pair; ALTER TABLE buckets DROP COLUMN sealed_at; PRAGMA user_version = 5;"
       "INSERT INTO boxes VALUES ('box-1', 'key-1', '{\"connectorId\":\"C-1\"}', '{\"bucket\":\"photos\"}');",
       place},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempRoot root;
    DevStore store(earlierVersionState(root, c.downgrade));
    ASSERT_TRUE(store.isUsable());
    const auto box = [&](const QString& id) {
      return store.read([&](StoreTransaction& t) { return t.box(id); });
    };
    EXPECT_EQ(box(QStringLiteral("box-1")), (StoredBox{QStringLiteral("box-1"), QStringLiteral("key-1"),
                                                       registration, c.place, std::nullopt}));
    const StoredBox registered{QStringLiteral("box-2"), QStringLiteral("key-2"), registration, place,
                               QJsonObject{{QStringLiteral("accessKeyId"), QStringLiteral("K")},
                                           {QStringLiteral("secretAccessKey"), QStringLiteral("S")}}};
    store.write([&](StoreTransaction& t) { t.addBox(registered); });
    EXPECT_EQ(box(QStringLiteral("box-2")), registered);
  }
}

// A connector stored where a box's files are gives the box its key pair only when it is the one the
// identifier's holder stored: a record another account left under it (an earlier build held no
// identifiers) gives the holder's boxes nothing, and one stored elsewhere leaves each box the pair that
// reaches its own bucket.
TEST(DevStore, ABoxTakesTheKeyPairOfItsHoldersConnectorStoredWhereItsFilesAre) {
  test::TempRoot root;
  DevStore store(root.file(QStringLiteral("state")));
  const auto connector = [](const char* owner, const char* endpoint, const char* bucket, const char* key) {
    return QJsonObject{{QStringLiteral("owner"), QLatin1String(owner)},
                       {QStringLiteral("type"), QStringLiteral("s3")},
                       {QStringLiteral("endpoint"), QLatin1String(endpoint)},
                       {QStringLiteral("bucket"), QLatin1String(bucket)},
                       {QStringLiteral("region"), QStringLiteral("auto")},
                       {QStringLiteral("accessKeyId"), QLatin1String(key)},
                       {QStringLiteral("secretAccessKey"), QLatin1String(key) + QStringLiteral("-secret")}};
  };
  const auto keyPair = [](const char* key) {
    return QJsonObject{{QStringLiteral("accessKeyId"), QLatin1String(key)},
                       {QStringLiteral("secretAccessKey"), QLatin1String(key) + QStringLiteral("-secret")}};
  };
  const QJsonObject registration{{QStringLiteral("connectorId"), QStringLiteral("C-1")}};
  const QJsonObject atShared = connector("ada@example.com", "https://s3.example", "shared", "FIRST");
  const QJsonObject atMoved = connector("ada@example.com", "https://s3.example", "moved", "MOVED");
  store.write([&](StoreTransaction& t) {
    t.putConnector(QStringLiteral("C-1"), atShared);
    t.addBox(StoredBox{QStringLiteral("box-shared"), QStringLiteral("key-1"), registration,
                       boxPlace(atShared), boxKeyPair(atShared)});
    t.addBox(StoredBox{QStringLiteral("box-moved"), QStringLiteral("key-2"), registration, boxPlace(atMoved),
                       boxKeyPair(atMoved)});
  });

  const struct {
    const char* what;
    QJsonObject stored;
    const char* shared;
    const char* moved;
  } steps[] = {
      {"another account's at the first box's place",
       connector("mallory@example.com", "https://s3.example", "shared", "MALLORY"), "FIRST", "MOVED"},
      {"the holder's at a third place", connector("ada@example.com", "https://s3.example", "third", "THIRD"),
       "FIRST", "MOVED"},
      {"the holder's at the first box's place, its endpoint written otherwise",
       connector("ada@example.com", "https://s3.example/", "shared", "ROTATED"), "ROTATED", "MOVED"},
      {"the holder's at the second box's place",
       connector("ada@example.com", "https://s3.example", "moved", "NEW"), "ROTATED", "NEW"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    store.write([&](StoreTransaction& t) { t.putConnector(QStringLiteral("C-1"), step.stored); });
    const auto pairOf = [&](const QString& id) {
      return store.read([&](StoreTransaction& t) { return t.box(id); }).value().keyPair;
    };
    EXPECT_EQ(pairOf(QStringLiteral("box-shared")), keyPair(step.shared));
    EXPECT_EQ(pairOf(QStringLiteral("box-moved")), keyPair(step.moved));
  }
}

// The buckets of the fifth version kept no seal time: one sealed then keeps none, also when a seal is sent
// again now, which would date it later than it was. A bucket still open is sealed at its seal's time, and
// keeps it when the seal comes again.
TEST(DevStore, ADatabaseOfTheFifthVersionIsTakenOnAsItIs) {
  test::TempRoot root;
  DevStore store(earlierVersionState(
      root,
      "ALTER TABLE buckets DROP COLUMN sealed_at; ALTER TABLE boxes DROP COLUMN key_pair; PRAGMA user_version = 5;"
      "INSERT INTO buckets VALUES ('bucket-1', 'ada@example.com', x'00', 1, '2026-12-11T16:36:06.032Z');"
      "INSERT INTO buckets VALUES ('bucket-2', 'ada@example.com', x'00', 0, '2026-12-11T16:36:06.032Z');"));
  ASSERT_TRUE(store.isUsable());
  const QDateTime opened(QDate(2026, 12, 11), QTime(16, 36, 6, 32), QTimeZone::utc());
  const QDateTime sealing(QDate(2026, 12, 14), QTime(9, 0), QTimeZone::utc());
  for (const QDateTime& at : {sealing, sealing.addSecs(3600)}) {
    store.write([&](StoreTransaction& t) {
      t.sealBucket(QStringLiteral("bucket-1"), at);
      t.sealBucket(QStringLiteral("bucket-2"), at);
    });
  }
  const auto bucket = [&](const QString& id) {
    return store.read([&](StoreTransaction& t) { return t.bucket(id); });
  };
  const std::optional<StoredBucket> earlier = bucket(QStringLiteral("bucket-1"));
  ASSERT_TRUE(earlier.has_value());
  EXPECT_TRUE(earlier->sealed);
  EXPECT_EQ(earlier->created, opened);
  EXPECT_EQ(earlier->sealedAt, std::nullopt);
  const std::optional<StoredBucket> now = bucket(QStringLiteral("bucket-2"));
  ASSERT_TRUE(now.has_value());
  EXPECT_TRUE(now->sealed);
  EXPECT_EQ(now->created, opened);
  EXPECT_EQ(now->sealedAt, sealing);
}

TEST(DevStore, AWriteThatFailsHalfwayLeavesNothingBehind) {
  test::TempRoot root;
  DevStore store(root.file(QStringLiteral("state")));
  const StoredBucket bucket{QStringLiteral("bucket-1"),
                            QStringLiteral("ada@example.com"),
                            QByteArray(32, 'k'),
                            false,
                            QDateTime::currentDateTimeUtc(),
                            std::nullopt};
  EXPECT_THROW(store.write([&](StoreTransaction& t) {
    t.addBucket(bucket);
    t.addBucket(bucket);  // the same identifier twice
  }),
               StoreError);
  EXPECT_FALSE(store.read([&](StoreTransaction& t) { return t.bucket(bucket.id).has_value(); }));
  store.write([&](StoreTransaction& t) { t.addBucket(bucket); });
  EXPECT_TRUE(store.read([&](StoreTransaction& t) { return t.bucket(bucket.id).has_value(); }));
}

// An earlier build still running on the folder replaces its file after every change, while this version
// opens: whatever is set aside as carried over was carried over, whichever moment the file was replaced.
TEST(DevStore, AnEarlierStateReplacedWhileTheStoreOpensIsNeverSetAsideUnread) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  DevStore(directory).isUsable();
  std::atomic<bool> stop = false;
  std::thread earlierBuild([&] {
    for (int n = 0; !stop; ++n) {
      const QJsonObject state{
          {QStringLiteral("subscriptions"), QJsonObject{{QStringLiteral("user-%1@example.com").arg(n), false}}}};
      QSaveFile file(directory + QStringLiteral("/state.json"));
      // Opening looks at the file it replaces, which the store may take away meanwhile: the earlier build
      // writes its next change then.
      if (!file.open(QIODevice::WriteOnly)) continue;
      file.write(QJsonDocument(state).toJson());
      file.commit();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int n = 0; n < 60; ++n) DevStore(directory).isUsable();
  stop = true;
  earlierBuild.join();

  DevStore store(directory);
  const QStringList aside = setAside(directory, QStringLiteral("state.json.migrated-"));
  ASSERT_FALSE(aside.isEmpty());
  for (const QString& name : aside) {
    const QJsonObject subscriptions = QJsonDocument::fromJson(contents(directory + QLatin1Char('/') + name))
                                          .object()
                                          .value(QStringLiteral("subscriptions"))
                                          .toObject();
    ASSERT_EQ(subscriptions.size(), 1) << name.toStdString();
    const QString account = subscriptions.keys().first();
    EXPECT_TRUE(store.read([&](StoreTransaction& t) { return t.subscription(account).has_value(); }))
        << name.toStdString() << " was set aside, but " << account.toStdString() << " was never carried over";
  }
  EXPECT_TRUE(setAside(directory, QStringLiteral("state.json.taking-in-")).isEmpty());
}

// A start that ended after it took the earlier file out of the way, before it set it aside.
TEST(DevStore, AnEarlierStateTakenByAStartThatEndedIsCarriedOverByTheNext) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  root.write(QStringLiteral("state/state.json.taking-in-20261201080000"),
             R"({"subscriptions":{"grace@example.com":false}})");

  DevStore store(directory);
  EXPECT_EQ(store.read([](StoreTransaction& t) { return t.subscription(QStringLiteral("grace@example.com")); }),
            std::optional<bool>(false));
  EXPECT_TRUE(setAside(directory, QStringLiteral("state.json.taking-in-")).isEmpty());
  EXPECT_EQ(setAside(directory, QStringLiteral("state.json.migrated-")).size(), 1);
}

// A service runs for days: what its writers log is copied into the database as it goes, so the log stays
// as small as a few steps of writing, however much is written over time.
TEST(DevStore, ItsLogStaysSmallHoweverMuchIsWritten) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  DevStore store(directory);
  const QJsonObject large{{QStringLiteral("notes"), QString(256 * 1024, QLatin1Char('n'))}};
  constexpr qint64 kWritten = 100 * 256 * 1024;
  for (int n = 0; n < 100; ++n)
    store.write([&](StoreTransaction& t) { t.putConnector(QStringLiteral("connector-%1").arg(n % 4), large); });
  const qint64 logged = QFileInfo(directory + QStringLiteral("/state.db-wal")).size();
  EXPECT_LT(logged, kWritten / 3) << logged << " bytes in the log";
  EXPECT_EQ(store.read([](StoreTransaction& t) { return t.connector(QStringLiteral("connector-3")); }), large);
}

// Sets the modification time of `path` (a file or a folder) `age` ago.
void makeOld(const QString& path, std::chrono::seconds age) {
  const timespec then{std::time(nullptr) - age.count(), 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// A part's bytes are written before the transaction that records them: a service killed in between, or one
// that stored a part again and was killed before removing the bytes it replaced, leaves a file that nothing
// names. The next start removes those once they are older than any part takes to be recorded, and nothing
// else: not a younger one (another service on the folder may be about to record it), not a file a record
// names however old, not a file of another name.
TEST(DevStore, AStartRemovesThePartFilesThatNoRecordNamesOnceTheyAreOld) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  const QString hex(32, QLatin1Char('a'));
  const auto own = [&](int number, char tail) {
    return QStringLiteral("part-%1-%2%3").arg(number).arg(hex.left(31)).arg(QLatin1Char(tail));
  };
  {
    DevStore store(directory);
    store.write([&](StoreTransaction& t) {
      t.addBucket(StoredBucket{QStringLiteral("bucket-1"), QStringLiteral("ada@example.com"),
                               QByteArray(32, 'k'), false, QDateTime::currentDateTimeUtc(), std::nullopt});
      StoredFile live;
      live.id = QStringLiteral("file-live");
      live.path = QStringLiteral("live.bin");
      live.size = 200;
      live.partSize = 100;
      live.partCount = 2;
      t.addFile(QStringLiteral("bucket-1"), live);
      t.storePart(QStringLiteral("bucket-1"), live.id, 1, QStringLiteral("\"1\""), own(1, '1'));
      StoredFile gone = live;
      gone.id = QStringLiteral("file-withdrawn");
      gone.path = QStringLiteral("gone.bin");
      t.addFile(QStringLiteral("bucket-1"), gone);
      t.storePart(QStringLiteral("bucket-1"), gone.id, 1, QStringLiteral("\"1\""), own(1, 'e'));
      t.withdrawFile(QStringLiteral("bucket-1"), gone.id);
    });
    // A part an earlier version recorded under its plain name.
    store.write([&](StoreTransaction& t) {
      StoredFile plain;
      plain.id = QStringLiteral("file-plain");
      plain.path = QStringLiteral("plain.bin");
      plain.size = 40;
      plain.etags.insert(1, QStringLiteral("\"p\""));
      t.addFile(QStringLiteral("bucket-1"), plain);
    });
  }
  const struct {
    QString file;
    bool old;
    bool kept;
  } kCases[] = {
      {QStringLiteral("bucket-1/file-live/") + own(1, '1'), true, true},
      {QStringLiteral("bucket-1/file-plain/part-1"), true, true},
      {QStringLiteral("bucket-1/file-live/") + own(2, '2'), true, false},  // killed before its record
      {QStringLiteral("bucket-1/file-live/") + own(1, '0'), true, false},  // replaced, not removed
      {QStringLiteral("bucket-1/file-live/") + own(1, '3') + QStringLiteral(".Ab12Cd"), true,
       false},                                                             // cut off
      {QStringLiteral("bucket-1/file-live/") + own(2, '4'), false, true},  // about to be recorded
      {QStringLiteral("bucket-1/file-live/notes.txt"), true, true},
      {QStringLiteral("bucket-1/file-live/part-2"), true, true},
      {QStringLiteral("bucket-1/file-withdrawn/") + own(1, 'e'), true, false},
      {QStringLiteral("bucket-2/file-unknown/") + own(1, '5'), true, false},
  };
  for (const auto& entry : kCases) {
    const QString path = root.write(QStringLiteral("state/parts/") + entry.file, "bytes");
    if (entry.old) makeOld(path, 2 * DevStore::kUnnamedPartAge);
  }
  for (const QString& folder :
       {QStringLiteral("bucket-1/file-withdrawn"), QStringLiteral("bucket-2/file-unknown")})
    makeOld(directory + QStringLiteral("/parts/") + folder, 2 * DevStore::kUnnamedPartAge);

  DevStore reopened(directory);
  ASSERT_TRUE(reopened.isUsable());
  for (const auto& entry : kCases)
    EXPECT_EQ(QFile::exists(directory + QStringLiteral("/parts/") + entry.file), entry.kept)
        << entry.file.toStdString();
  EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/parts/bucket-1/file-withdrawn")));
  EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/parts/bucket-2/file-unknown")));
}

// Share pages read without pause keep some reader under way at every write, so the log never finds a moment
// to start over by itself: it stays bounded all the same, and what was written is all there. So it does
// when each read takes longer than the writers wait for anything (the share page of a large bucket).
TEST(DevStore, ItsLogStaysBoundedWhileReadersOverlapTheWriters) {
  for (const std::chrono::milliseconds readFor : {0ms, 400ms}) {
    SCOPED_TRACE(std::to_string(readFor.count()) + " ms a read");
    test::TempRoot root;
    const QString directory = root.file(QStringLiteral("state"));
    DevStore store(directory);
    const QJsonObject large{{QStringLiteral("notes"), QString(256 * 1024, QLatin1Char('n'))}};
    for (int n = 0; n < 4; ++n)
      store.write([&](StoreTransaction& t) { t.putConnector(QStringLiteral("connector-%1").arg(n), large); });

    std::atomic<bool> writing = true;
    std::atomic<int> reads = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&] {
        while (writing) {
          store.read([&](StoreTransaction& t) {
            for (int n = 0; n < 4; ++n) t.connector(QStringLiteral("connector-%1").arg(n));
            std::this_thread::sleep_for(readFor);
          });
          ++reads;
        }
      });
    // Writing starts once every reader is under way.
    ASSERT_TRUE(test::runUntil([&] { return reads >= 8; }));
    constexpr int kWrites = 300;  // about 80 MB through the log
    qint64 largest = 0;
    for (int n = 0; n < kWrites; ++n) {
      store.write(
          [&](StoreTransaction& t) { t.putConnector(QStringLiteral("connector-%1").arg(n % 4), large); });
      largest = std::max(largest, QFileInfo(directory + QStringLiteral("/state.db-wal")).size());
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();
    // A few thousand pages, and what one write adds while they are copied.
    EXPECT_LT(largest, 24 * 1024 * 1024) << largest << " bytes in the log at most; " << reads << " reads";
    EXPECT_EQ(store.read([](StoreTransaction& t) { return t.connector(QStringLiteral("connector-3")); }),
              large);
  }
}

// Another process may hold a read transaction on the database for as long as it likes (a sqlite3 shell, a
// database browser, a test), which keeps the log from being emptied: the writers do not wait for it each
// time, and the log is emptied again once it has ended.
TEST(DevStore, AReaderOfAnotherConnectionHoldsUpNoWriter) {
  test::TempRoot root;
  const QString directory = root.file(QStringLiteral("state"));
  const QString log = directory + QStringLiteral("/state.db-wal");
  DevStore store(directory);
  const QJsonObject large{{QStringLiteral("notes"), QString(256 * 1024, QLatin1Char('n'))}};
  const auto write = [&](int n) {
    const auto start = std::chrono::steady_clock::now();
    store.write(
        [&](StoreTransaction& t) { t.putConnector(QStringLiteral("connector-%1").arg(n % 4), large); });
    return std::chrono::steady_clock::now() - start;
  };
  write(0);
  auto reader = std::make_unique<SqliteConnection>(directory + QStringLiteral("/state.db"));
  reader->execute("BEGIN; SELECT count(*) FROM connectors;");
  // Past the size at which the writers empty the log (16 MB), and past two further steps of it. Each step
  // tries once, waiting a moment for readers; the writes between do not wait.
  constexpr qint64 kFarPastTheBound = 24 * 1024 * 1024;
  int n = 1;
  int waited = 0;
  for (; QFileInfo(log).size() < kFarPastTheBound; ++n) {
    const auto took = write(n);
    ASSERT_LT(took, std::chrono::seconds(2)) << "write " << n << " with the log at " << QFileInfo(log).size();
    if (took >= std::chrono::milliseconds(150)) ++waited;
  }
  EXPECT_LT(waited, 10) << "of " << n << " writes";
  reader->execute("COMMIT");
  reader.reset();
  // A log that starts over is cut down to the size of a few thousand pages.
  constexpr qint64 kEmptied = 5 * 1024 * 1024;
  for (const int last = n + 100; QFileInfo(log).size() > kEmptied && n < last; ++n) write(n);
  EXPECT_LE(QFileInfo(log).size(), kEmptied);
  EXPECT_EQ(store.read([](StoreTransaction& t) { return t.connector(QStringLiteral("connector-3")); }),
            large);
}

}  // namespace
}  // namespace pm::dev
