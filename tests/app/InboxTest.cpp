#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <thread>

#include "AgentRig.h"
#include "Literal.h"
#include "app/SyncedFolderCheck.h"
#include "app/SettingsProgram.h"
#include "core/AccountState.h"
#include "core/AccountStore.h"
#include "core/AppSettings.h"
#include "core/Bucket.h"
#include "core/InboxTurn.h"
#include "core/SessionIssuer.h"
#include "core/UploadError.h"
#include "platform/SharedNames.h"
#include "send/SendCommand.h"
#include "upload/BucketStore.h"

namespace pm {
namespace {

// The connections every inbox case runs with: the own service (not signed in, so not ready), an FTP
// server and an S3 bucket (both ready) and a Google Drive connection without an account (not ready).
enum class Target { none, ftp, s3, drive, unknown };

struct Connections {
  UploaderConfig own{UploaderConfig::Kind::parcelmoor};
  UploaderConfig ftp{UploaderConfig::Kind::ftp};
  UploaderConfig s3{UploaderConfig::Kind::customS3};
  UploaderConfig drive{UploaderConfig::Kind::googleDrive};

  Connections() {
    ftp.endpoint = QStringLiteral("ftp.example.com");
    s3.endpoint = QStringLiteral("https://s3.example.com");
    s3.bucketName = QStringLiteral("shared");
  }
  QList<UploaderConfig> all() const { return {own, ftp, s3, drive}; }
  std::optional<QUuid> id(Target target) const {
    switch (target) {
      case Target::none:
        return std::nullopt;
      case Target::ftp:
        return ftp.id;
      case Target::s3:
        return s3.id;
      case Target::drive:
        return drive.id;
      case Target::unknown:
        return QUuid::createUuid();
    }
    return std::nullopt;
  }
};

struct PlannedBatch {
  QStringList files;  // names under the rig's files folder; absolute paths are taken as they are
  Target target = Target::none;
};

struct DrainRow {
  const char* name;
  QList<PlannedBatch> earlier = {};  // drained before the case's own batches
  bool completeBucket = false;    // the bucket is completed before the case's batches arrive
  QList<PlannedBatch> batches = {};
  QStringList items = {};             // the bucket's items afterwards, by name
  Target uploaderFor = Target::none;  // the one connection an uploader was made for
  QStringList uploaded = {};          // files the uploader registered, in order
  QStringList failed = {};            // items that failed, each with the unreadable-file error
  int shows = 1;                      // panel shows of the case's own drain
};

struct Fixture {
  Fixture() {
    rig.storeConnections(connections.all());
    rig.launch();
    fifo = rig.root.file(QStringLiteral("files/pipe"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
  }
  QString path(const QString& file) {
    if (file.startsWith(QLatin1Char('/'))) return file;
    if (file == QLatin1String("pipe")) return fifo;
    const QString existing = rig.root.file(QStringLiteral("files/") + file);
    return QFileInfo::exists(existing) ? existing : rig.writeFile(file);
  }
  void drain(const QList<PlannedBatch>& batches) {
    for (const PlannedBatch& planned : batches) {
      QStringList paths;
      for (const QString& file : planned.files) paths.append(path(file));
      rig.writeBatch(paths, connections.id(planned.target));
      // One batch per drain: their order in a listing of the folder is not defined.
      rig.delegate->drainInbox();
    }
  }
  QStringList itemNames() const {
    QStringList names;
    for (const Bucket::ItemPointer& item : rig.delegate->store().current().items())
      names.append(item->name());
    return names;
  }
  QStringList registeredNames() const {
    QStringList names;
    for (const test::ScriptedUploader* uploader : rig.uploaders)
      for (const QList<UploadUnit>& batch : uploader->registered)
        for (const UploadUnit& unit : batch) names.append(unit.relativePath);
    return names;
  }
  QStringList failedNames() const {
    QStringList names;
    for (const Bucket::ItemPointer& item : rig.delegate->store().current().items()) {
      if (item->state().kind() != BucketItem::State::Case::failed) continue;
      const QList<QList<UploadError>> errors = item->errors().values();
      if (errors == QList<QList<UploadError>>{{UploadError::fileUnreadable()}}) names.append(item->name());
    }
    return names;
  }

  test::AgentRig rig;
  Connections connections;
  QString fifo;
};

class InboxDrain : public ::testing::TestWithParam<DrainRow> {};

TEST_P(InboxDrain, TurnsBatchesIntoItemsOfTheOpenBucket) {
  const DrainRow& row = GetParam();
  Fixture fixture;
  test::AgentRig& rig = fixture.rig;
  fixture.drain(row.earlier);
  ASSERT_TRUE(
      test::runUntil([&] { return fixture.registeredNames().size() == qsizetype(row.earlier.size()); }));
  if (row.completeBucket) rig.delegate->store().current().setState(Bucket::State::completed(std::nullopt));
  const int showsBefore = rig.panel.shows;

  fixture.drain(row.batches);
  // Everything the drain leads to, the panel's showing included, may arrive on later turns of the loop.
  const auto drained = [&] {
    return fixture.registeredNames() == row.uploaded && fixture.failedNames() == row.failed &&
           fixture.itemNames() == row.items && rig.panel.shows - showsBefore == row.shows &&
           rig.inbox.loadBatches().isEmpty();
  };
  EXPECT_TRUE(test::runUntil(drained));

  EXPECT_EQ(fixture.itemNames(), row.items);
  EXPECT_EQ(fixture.registeredNames(), row.uploaded);
  EXPECT_EQ(fixture.failedNames(), row.failed);
  EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{*fixture.connections.id(row.uploaderFor)});
  EXPECT_EQ(rig.panel.shows - showsBefore, row.shows);
  EXPECT_TRUE(rig.inbox.loadBatches().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InboxDrain,
    ::testing::Values(DrainRow{.name = "secondConnectionJoinsTheOpenBucket",
                               .earlier = {{{"a.txt"}, Target::ftp}},
                               .batches = {{{"b.txt"}, Target::s3}},
                               .items = {"a.txt", "b.txt"},
                               .uploaderFor = Target::ftp,
                               .uploaded = {"a.txt", "b.txt"}},
                      DrainRow{.name = "driveWithoutAccountGoesToTheFirstReady",
                               .batches = {{{"a.txt"}, Target::drive}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::ftp,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "unknownConnectionGoesToTheFirstReady",
                               .batches = {{{"a.txt"}, Target::unknown}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::ftp,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "noConnectionGoesToTheFirstReady",
                               .batches = {{{"a.txt"}, Target::none}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::ftp,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "ownConnectionWhenReady",
                               .batches = {{{"a.txt"}, Target::s3}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::s3,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "pathsAlreadyInTheBucketAddNothing",
                               .earlier = {{{"a.txt"}, Target::s3}},
                               .batches = {{{"a.txt"}, Target::s3}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::s3,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "completedBucketTakesNothing",
                               .earlier = {{{"a.txt"}, Target::s3}},
                               .completeBucket = true,
                               .batches = {{{"b.txt"}, Target::s3}},
                               .items = {"a.txt"},
                               .uploaderFor = Target::s3,
                               .uploaded = {"a.txt"}},
                      DrainRow{.name = "sensitiveFileWaitsForConsent",
                               .batches = {{{"notes.txt", "id_rsa"}, Target::s3}},
                               .items = {"notes.txt", "id_rsa"},
                               .uploaderFor = Target::s3,
                               .uploaded = {"notes.txt"}},
                      DrainRow{.name = "missingAndSpecialPathsFailWithoutStoppingTheDrain",
                               .batches = {{{"/no/such/file", "pipe"}, Target::s3}, {{"c.txt"}, Target::s3}},
                               .items = {"file", "pipe", "c.txt"},
                               .uploaderFor = Target::s3,
                               .uploaded = {"c.txt"},
                               .failed = {"file", "pipe"},
                               .shows = 2}),
    [](const ::testing::TestParamInfo<DrainRow>& info) { return std::string(info.param.name); });

// ---- a chosen connection --------------------------------------------------------------------------

// What becomes of the connection a send chose, after the send looked at it.
enum class Change { syncedFolderGone, endpointCleared, connectionRemoved, anotherBucketOpen };

// The own service (not ready), a ready FTP server and the connection "Private" that a send chooses: a
// synced folder, or an S3 bucket.
struct ChosenConnection {
  explicit ChosenConnection(UploaderConfig::Kind kind) : chosen(kind) {
    connections.ftp.name = QStringLiteral("FTP");
    chosen.name = QStringLiteral("Private");
    chosen.endpoint = QStringLiteral("https://private.example.com");
    chosen.bucketName = QStringLiteral("private");
    rig.storeConnections({connections.own, connections.ftp, chosen});
    QDir().mkpath(syncedFolder);
    rig.icloudCheck = &syncedFolderCheck;
  }
  void change(Change change) {
    switch (change) {
      case Change::syncedFolderGone:
        EXPECT_TRUE(QDir(syncedFolder).removeRecursively());
        break;
      case Change::endpointCleared:
        chosen.endpoint.clear();
        rig.storeConnections({connections.own, connections.ftp, chosen});
        break;
      case Change::connectionRemoved:
        rig.storeConnections({connections.own, connections.ftp});
        break;
      case Change::anotherBucketOpen: {
        rig.writeBatch({rig.writeFile(QStringLiteral("earlier.txt"))});
        rig.delegate->drainInbox();
        break;
      }
    }
  }

  test::AgentRig rig;
  Connections connections;
  UploaderConfig chosen;
  const QString syncedFolder = rig.root.file(QStringLiteral("synced"));
  SyncedFolderCheck syncedFolderCheck{syncedFolder, rig.defaults, rig.signals};
};

// A send to a chosen connection that no agent takes up (here one that ends as it starts, as without a
// display) must not leave its files for a later agent: by then the connection may take files no more, and
// that agent's drain would send them to its first ready connection.
TEST(InboxDrainOfAChosenSend, FilesForAConnectionThatCanNoLongerTakeThemGoNowhere) {
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"the synced folder is gone", Change::syncedFolderGone},
      {"the endpoint is cleared", Change::endpointCleared},
      {"the connection is removed", Change::connectionRemoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChosenConnection f(c.change == Change::syncedFolderGone ? UploaderConfig::Kind::icloud
                                                            : UploaderConfig::Kind::customS3);
    test::AgentRig& rig = f.rig;
    SendCommandEnvironment environment;
    environment.paths = rig.root.paths();
    environment.defaults = &rig.defaults;
    environment.serviceName =
        QStringLiteral("com.wrenfold.ParcelmoorTest.C") + QUuid::createUuid().toString(QUuid::Id128);
    environment.checkSyncedFolder = [&] { f.syncedFolderCheck.checkAvailability(); };
    environment.agentProgram = rig.root.write(QStringLiteral("agent.sh"),
                                              "#!/bin/sh\necho 'Parcelmoor: no display.' >&2\nexit 1\n");
    ASSERT_TRUE(QFile::setPermissions(environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString output;
    QString errors;
    QTextStream out(&output);
    QTextStream err(&errors);
    const int exitCode = runSendCommand(
        {QStringLiteral("--connection"), QStringLiteral("Private"), rig.writeFile(QStringLiteral("private.txt"))},
        out, err, environment);
    EXPECT_EQ(exitCode, 1) << errors.toStdString();
    EXPECT_TRUE(errors.endsWith(QStringLiteral("Parcelmoor send: Nothing was sent.\n"))) << errors.toStdString();

    f.change(c.change);
    // The agent starts, checks the synced folder and drains the inbox; then a batch without a choice opens
    // the bucket, at the first ready connection, with nothing else in it.
    rig.launch();
    const QString later = rig.writeFile(QStringLiteral("later.txt"));
    rig.writeBatch({later});
    rig.delegate->drainInbox();
    EXPECT_EQ(rig.handedPaths(), QStringList{later});
    EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{f.connections.ftp.id});
  }
}

// The sender judged the connection by the stored list; the settings program's word of the change may reach
// the agent only after the batch does.
TEST(InboxDrainOfAChosenSend, AConnectionStoredAMomentAgoTakesItsBatch) {
  Fixture fixture;
  test::AgentRig& rig = fixture.rig;
  UploaderConfig made(UploaderConfig::Kind::customS3);
  made.name = QStringLiteral("Private");
  made.endpoint = QStringLiteral("https://private.example.com");
  made.bucketName = QStringLiteral("private");
  QList<UploaderConfig> stored = fixture.connections.all();
  stored.append(made);
  rig.storeConnections(stored);

  const QString file = fixture.path(QStringLiteral("private.txt"));
  rig.writeBatch({file}, made.id);
  rig.delegate->drainInbox();
  EXPECT_EQ(rig.handedPaths(), QStringList{file});
  EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{made.id});
}

// A batch as a sender leaves it, with the mark of a connection the user chose or without it (as every
// earlier sender wrote them).
SharedInbox::Batch leaveBatch(test::AgentRig& rig, const QStringList& paths, const QUuid& connection, bool chosen) {
  SharedInbox::Batch batch{QUuid::createUuid(), connection, paths, {}};
  QJsonObject json{{QStringLiteral("id"), batch.id.toString(QUuid::WithoutBraces)},
                   {QStringLiteral("uploaderID"), connection.toString(QUuid::WithoutBraces)},
                   {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
  if (chosen) json.insert(QStringLiteral("uploaderChosen"), true);
  batch.file = rig.root.write(QStringLiteral("group/Inbox/") + batch.id.toString(QUuid::WithoutBraces).toUpper() +
                                  QStringLiteral(".json"),
                              QJsonDocument(json).toJson());
  return batch;
}

// The connection a send chose may stop taking files after the send's check and before the agent's drain:
// its synced folder goes, it is edited or removed, or another connection's bucket opens. The drain gives
// such a batch back, with its reason for the sender, and tells the user; it never carries it to another
// connection. A batch without the mark keeps the rule of the first ready connection.
TEST(InboxDrainOfAChosenSend, ABatchItsConnectionCannotTakeIsGivenBackNeverCarriedElsewhere) {
  const struct {
    const char* what;
    Change change;
    bool chosen;
    QString why;  // what the sender and the user are told; empty: the batch goes to the first ready one
  } cases[] = {
      {"the synced folder is gone", Change::syncedFolderGone, true,
       QStringLiteral("\"Private\" (Synced Folder) cannot take files now. The synced folder is switched off on "
                      "this computer.")},
      {"the endpoint is cleared", Change::endpointCleared, true,
       QStringLiteral("\"Private\" (AWS S3) cannot take files now. Its endpoint or bucket is not set: complete "
                      "it on the Apps page of Parcelmoor Settings.")},
      {"the connection is removed", Change::connectionRemoved, true,
       QStringLiteral("The connection the files were sent to (")},
      {"another connection's bucket is open", Change::anotherBucketOpen, true,
       QStringLiteral("Parcelmoor has a bucket of \"FTP\" (FTP) open, and the files would have joined it instead "
                      "of going to \"Private\" (AWS S3).")},
      {"an earlier sender's batch", Change::endpointCleared, false, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChosenConnection f(c.change == Change::syncedFolderGone ? UploaderConfig::Kind::icloud
                                                            : UploaderConfig::Kind::customS3);
    test::AgentRig& rig = f.rig;
    const QString file = rig.writeFile(QStringLiteral("private.txt"));
    // As the send left it once it found the connection able to take files; then the agent starts, checks
    // the synced folder and drains the inbox. An open bucket needs the agent first.
    std::optional<SharedInbox::Batch> batch;
    if (c.change == Change::anotherBucketOpen) {
      rig.launch();
      f.change(c.change);
      batch = leaveBatch(rig, {file}, f.chosen.id, c.chosen);
      rig.delegate->drainInbox();
    } else {
      batch = leaveBatch(rig, {file}, f.chosen.id, c.chosen);
      f.change(c.change);
      rig.launch();
    }
    EXPECT_TRUE(SharedInbox::waitingIn(rig.root.paths().inbox()).isEmpty());
    const std::optional<QString> refusal = SharedInbox::takeRefusal(rig.root.paths().inbox(), batch->id);
    if (c.why.isEmpty()) {
      EXPECT_EQ(rig.handedPaths(), QStringList{file});
      EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{f.connections.ftp.id});
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    EXPECT_FALSE(rig.handedPaths().contains(file));
    EXPECT_FALSE(rig.uploadersMadeFor.contains(f.chosen.id));
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->startsWith(c.why)) << refusal->toStdString();
    ASSERT_TRUE(test::runUntil([&] { return !rig.notifier.requests().isEmpty(); }));
    EXPECT_EQ(rig.notifier.requests().size(), 1);
    EXPECT_EQ(rig.notifier.requests().constFirst().title, QStringLiteral("Files not sent"));
    EXPECT_EQ(rig.notifier.requests().constFirst().body,
              *refusal + QStringLiteral(" These files were not sent: private.txt."));
  }
}

// The send of a chosen connection waits for the agent, which finds the connection edited a moment after the
// send checked it: the send says why nothing was sent, in the agent's words. Without a session bus, the
// agent the send started tells it only by taking the batch.
TEST(InboxDrainOfAChosenSend, TheWaitingSendSaysWhyTheAgentGaveItsBatchBack) {
  ChosenConnection f(UploaderConfig::Kind::customS3);
  test::AgentRig& rig = f.rig;
  rig.launch();

  SendCommandEnvironment environment;
  environment.paths = rig.root.paths();
  environment.defaults = &rig.defaults;
  environment.connection = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                         QStringLiteral("pm-inbox-test-no-bus"));
  ASSERT_FALSE(environment.connection.isConnected());
  // It runs until its batch is gone, as an agent would.
  environment.agentProgram = rig.root.write(
      QStringLiteral("agent.sh"), "#!/bin/sh\nwhile ls '" + rig.root.paths().inbox().toUtf8() +
                                      "'/*.json >/dev/null 2>&1; do sleep 0.05; done\n");
  ASSERT_TRUE(QFile::setPermissions(environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  QString errors;
  int exitCode = -1;
  std::atomic<bool> sent = false;
  std::thread send([&] {
    QString output;
    QTextStream out(&output);
    QTextStream err(&errors);
    exitCode = runSendCommand({QStringLiteral("--connection"), QStringLiteral("Private"),
                               rig.writeFile(QStringLiteral("private.txt"))},
                              out, err, environment);
    sent = true;
  });
  // Without turning the event loop, so the agent's watcher cannot drain before the connection changes.
  const QDeadlineTimer bound(std::chrono::seconds(30));
  bool left = false;
  while (!(left = !SharedInbox::waitingIn(rig.root.paths().inbox()).isEmpty()) && !bound.hasExpired())
    QThread::msleep(10);
  if (left) {
    f.change(Change::endpointCleared);
    rig.delegate->drainInbox();
    // The sender may still hold the inbox's turn just after its batch appeared: the drain then looks again a
    // moment later, on the event loop.
    EXPECT_TRUE(test::runUntil([&] { return sent.load(); }));
  }
  send.join();
  QDBusConnection::disconnectFromBus(QStringLiteral("pm-inbox-test-no-bus"));
  ASSERT_TRUE(left);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(errors, QStringLiteral("Parcelmoor send: \"Private\" (AWS S3) cannot take files now. Its endpoint or "
                                   "bucket is not set: complete it on the Apps page of Parcelmoor Settings.\n"
                                   "Parcelmoor send: Nothing was sent.\n"));
  EXPECT_TRUE(rig.handedPaths().isEmpty());
  EXPECT_TRUE(QDir(rig.root.paths().inbox()).isEmpty()) << "neither the batch nor its reason stays";
}

// ---- the synced folder ----------------------------------------------------------------------------

// The drain looks at the synced folder as it hands each batch over, and what it sees decides where the files
// go, whatever the check on record says: one made as the agent started, before a disk was mounted or
// unmounted, or one the look could not store.
TEST(InboxDrainOfTheSyncedFolder, WhatTheLookSeesDecidesNotTheCheckOnRecord) {
  const QString switchedOff = QStringLiteral("The synced folder is switched off on this computer.");
  const struct {
    const char* what;
    QString recorded;              // the check on record; empty: the folder takes files
    std::optional<QString> seen;   // what the drain's look finds
    bool chosen;                   // the batch names the synced folder as the user's choice
    bool toTheFolder;              // else to the FTP server, or nowhere for a chosen batch
  } cases[] = {
      {"back since the check, no choice", switchedOff, std::nullopt, false, true},
      {"gone since the check, no choice", QString(), switchedOff, false, false},
      {"gone since the check, chosen", QString(), switchedOff, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::AgentRig rig;
    Connections connections;
    UploaderConfig synced(UploaderConfig::Kind::icloud);
    synced.name = QStringLiteral("Private");
    rig.storeConnections({synced, connections.ftp});
    // The stand-in check stores nothing: the record stays as it is.
    rig.defaults.set(literal(names::key::kICloudState), c.recorded);
    rig.icloud.seen = c.seen;
    rig.launch();

    const QString file = rig.writeFile(QStringLiteral("tax-return.pdf"));
    const SharedInbox::Batch batch = c.chosen ? leaveBatch(rig, {file}, synced.id, true) : rig.writeBatch({file});
    rig.delegate->drainInbox();
    EXPECT_EQ(rig.icloud.looks, 1);
    EXPECT_TRUE(SharedInbox::waitingIn(rig.root.paths().inbox()).isEmpty());
    const std::optional<QString> refusal = SharedInbox::takeRefusal(rig.root.paths().inbox(), batch.id);
    if (c.chosen) {
      EXPECT_TRUE(rig.uploadersMadeFor.isEmpty());
      EXPECT_EQ(refusal.value_or(QString()).toStdString(),
                (QStringLiteral("\"Private\" (Synced Folder) cannot take files now. ") + switchedOff).toStdString());
      continue;
    }
    EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{c.toTheFolder ? synced.id : connections.ftp.id});
    EXPECT_EQ(rig.handedPaths(), QStringList{file});
    EXPECT_FALSE(refusal);
  }
}

// ---- the own service's account ---------------------------------------------------------------------

const QString kAda = QStringLiteral("ada@example.com");

// What the service says of the account when it is asked.
enum class Service { subscribed, notSubscribed, sessionGone, unreached, gateway };
// Where a batch ends up.
enum class Goes { ownService, ftp, givenBack };

// The own service first, then a ready FTP server, and an agent signed in at the fake service whose start-up
// check is over: the account it published then is what a drain finds on record, until a test records
// another.
struct OwnServiceFirst {
  OwnServiceFirst() {
    connections.ftp.name = QStringLiteral("FTP");
    rig.storeConnections({connections.own, connections.ftp});
    token = rig.signIn();
    rig.make();
    QObject::connect(&rig.delegate->accounts(), &AccountStore::sessionChecked, [this] { ++checksEnded; });
    rig.launch();
    EXPECT_TRUE(test::runUntil([&] { return checksEnded == 1; }));
    rig.service.clearLog();
  }
  // Signed in at this service, with or without a subscription, as the agent last heard.
  void record(bool subscribed) {
    AccountState::signedIn(kAda, subscribed, serviceIdentity(rig.service.baseUrl())).save(rig.defaults, rig.signals);
  }
  void serviceSays(Service says) {
    const QString session = QStringLiteral("auth/get-session");
    switch (says) {
      case Service::subscribed:
      case Service::notSubscribed:
        rig.service.setSubscribed(kAda, says == Service::subscribed);
        break;
      case Service::sessionGone:
        rig.service.endSession(token);
        break;
      case Service::unreached:
        rig.service.script("GET", session, test::FakeService::Reply::routedAnswerCut());
        break;
      case Service::gateway:
        rig.service.script("GET", session, test::FakeService::Reply::fromGateway(502));
        break;
    }
  }
  int asked() const { return rig.service.count("GET", QStringLiteral("auth/get-session")); }
  QUuid idOf(Goes goes) const { return goes == Goes::ftp ? connections.ftp.id : connections.own.id; }

  test::AgentRig rig;
  Connections connections;
  QString token;
  int checksEnded = 0;
};

// The account on record is the service's word from the agent's start, a day ago at most, or the settings
// program's last activation: the user may have subscribed, or let the subscription lapse, since. Where the
// record alone would decide between the own service and the next connection, the files wait for the
// service's word, given as they are taken up. A service that gives none leaves the record to decide: the
// files go nowhere the record would not send them.
TEST(InboxDrainOfTheOwnService, WhereTheAccountDecidesTheServiceIsAskedAsTheFilesAreTakenUp) {
  const QString cannot = QStringLiteral("\"Parcelmoor\" (Parcelmoor) cannot take files now. ");
  const struct {
    const char* what;
    bool recorded;  // the subscription on record
    Service says;
    bool chosen;  // sent to the own service by choice; else with none
    Goes goes;
    QString why = {};  // told of a batch given back
  } cases[] = {
      {"subscribed since the last check", false, Service::subscribed, false, Goes::ownService},
      {"lapsed since the last check", true, Service::notSubscribed, false, Goes::ftp},
      {"signed out at the service since", true, Service::sessionGone, false, Goes::ftp},
      {"no answer, subscribed on record", true, Service::unreached, false, Goes::ownService},
      {"a gateway's answer, no subscription on record", false, Service::gateway, false, Goes::ftp},
      {"chosen, subscribed since", false, Service::subscribed, true, Goes::ownService},
      {"chosen, still without a subscription", false, Service::notSubscribed, true, Goes::givenBack,
       cannot + QStringLiteral("The account ada@example.com has no subscription.")},
      {"chosen, no answer", false, Service::unreached, true, Goes::givenBack,
       cannot + QStringLiteral("The account ada@example.com had no subscription when Parcelmoor last answered, "
                               "and Parcelmoor at <address> gave no answer when asked again.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnServiceFirst f;
    test::AgentRig& rig = f.rig;
    f.record(c.recorded);
    f.serviceSays(c.says);
    const QString file = rig.writeFile(QStringLiteral("report.pdf"));
    const SharedInbox::Batch batch =
        c.chosen ? leaveBatch(rig, {file}, f.connections.own.id, true) : rig.writeBatch({file});

    rig.delegate->drainInbox();
    EXPECT_TRUE(QFileInfo::exists(batch.file)) << "the batch waits for the service's word";
    EXPECT_TRUE(rig.uploadersMadeFor.isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return !QFileInfo::exists(batch.file); }));
    EXPECT_EQ(f.asked(), 1);
    const std::optional<QString> refusal = SharedInbox::takeRefusal(rig.root.paths().inbox(), batch.id);
    if (c.goes == Goes::givenBack) {
      const QString address = serviceDisplayText(serviceIdentity(rig.service.baseUrl()));
      EXPECT_EQ(refusal.value_or(QString()).toStdString(),
                QString(c.why).replace(QStringLiteral("<address>"), address).toStdString());
      EXPECT_TRUE(rig.uploadersMadeFor.isEmpty());
      EXPECT_TRUE(rig.handedPaths().isEmpty());
      continue;
    }
    EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{f.idOf(c.goes)});
    EXPECT_EQ(rig.handedPaths(), QStringList{file});
    EXPECT_FALSE(refusal);
  }
}

// A file manager sends each selected file on its own: the batches that arrive while the service is asked
// wait for its one answer, and go together. A batch after the answer joins their bucket, asking nothing.
TEST(InboxDrainOfTheOwnService, ABurstOfBatchesWaitsForOneAnswer) {
  OwnServiceFirst f;
  test::AgentRig& rig = f.rig;
  f.record(false);
  f.serviceSays(Service::subscribed);
  QStringList files;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    files.append(rig.writeFile(QLatin1String(name)));
    rig.writeBatch({files.last()});
    // As the inbox watcher calls it; the answer cannot come in between, as the event loop does not turn.
    rig.delegate->drainInbox();
  }
  EXPECT_TRUE(rig.uploadersMadeFor.isEmpty());
  ASSERT_TRUE(test::runUntil([&] { return rig.handedPaths().size() == files.size(); }));
  QStringList handed = rig.handedPaths();
  handed.sort();
  files.sort();
  EXPECT_EQ(handed, files);
  EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{f.connections.own.id});
  EXPECT_EQ(f.asked(), 1);
  EXPECT_EQ(rig.service.count("GET", QStringLiteral("me")), 1);

  const QString later = rig.writeFile(QStringLiteral("later.txt"));
  rig.writeBatch({later});
  rig.delegate->drainInbox();
  EXPECT_TRUE(rig.handedPaths().contains(later));
  EXPECT_EQ(f.asked(), 1);
}

// Nothing waits for the service where the account on record decides nothing, or is this computer's own: a
// connection chosen, a bucket open, the own service alone or after a ready connection, signed out.
TEST(InboxDrainOfTheOwnService, NothingWaitsWhereTheAccountDecidesNothing) {
  enum class Arrangement { signedOut, ftpFirst, ownServiceAlone, ftpChosen, ownServiceChosen, bucketOpen };
  const struct {
    const char* what;
    Arrangement arrangement;
    Goes goes;
  } cases[] = {
      {"signed out", Arrangement::signedOut, Goes::ftp},
      {"a ready connection before the own service", Arrangement::ftpFirst, Goes::ftp},
      {"the own service alone", Arrangement::ownServiceAlone, Goes::ownService},
      {"another connection chosen", Arrangement::ftpChosen, Goes::ftp},
      {"the own service chosen, subscribed on record", Arrangement::ownServiceChosen, Goes::ownService},
      {"a bucket open", Arrangement::bucketOpen, Goes::ftp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnServiceFirst f;
    test::AgentRig& rig = f.rig;
    // The service's word would change where the files go, were it asked.
    f.record(c.arrangement == Arrangement::ownServiceChosen);
    f.serviceSays(c.arrangement == Arrangement::ownServiceChosen ? Service::notSubscribed : Service::subscribed);
    QStringList files{rig.writeFile(QStringLiteral("report.pdf"))};
    switch (c.arrangement) {
      case Arrangement::signedOut:
        AccountState::signedOut().save(rig.defaults, rig.signals);
        rig.writeBatch(files);
        break;
      case Arrangement::ftpFirst:
        rig.storeConnections({f.connections.ftp, f.connections.own});
        rig.writeBatch(files);
        break;
      case Arrangement::ownServiceAlone:
        rig.storeConnections({f.connections.own});
        rig.writeBatch(files);
        break;
      case Arrangement::ftpChosen:
        leaveBatch(rig, files, f.connections.ftp.id, true);
        break;
      case Arrangement::ownServiceChosen:
        leaveBatch(rig, files, f.connections.own.id, true);
        break;
      case Arrangement::bucketOpen:
        leaveBatch(rig, files, f.connections.ftp.id, true);
        rig.delegate->drainInbox();
        files.append(rig.writeFile(QStringLiteral("later.pdf")));
        rig.writeBatch({files.last()});
        break;
    }
    rig.delegate->drainInbox();
    EXPECT_EQ(rig.handedPaths(), files);
    EXPECT_EQ(rig.uploadersMadeFor, QList<QUuid>{f.idOf(c.goes)});
    EXPECT_EQ(f.asked(), 0);
  }
}

// ---- reopening ------------------------------------------------------------------------------------

// A sender holds the inbox for a few file operations while it looks and leaves its batch: the drain waits
// for it without holding up the agent's event loop, and takes the batches anyway from a sender that hangs.
TEST(InboxDrainTurn, ADrainWaitsForASendersTurnOnTheEventLoopAndNotForever) {
  for (const bool senderLetsGo : {true, false}) {
    SCOPED_TRACE(senderLetsGo ? "the sender lets go" : "the sender hangs");
    Fixture fixture;
    test::AgentRig& rig = fixture.rig;
    std::optional<InboxTurn> sender(std::in_place, rig.root.paths(), std::chrono::milliseconds(0));
    ASSERT_TRUE(sender->isTaken());
    rig.writeBatch({fixture.path(QStringLiteral("a.txt"))}, fixture.connections.id(Target::s3));
    rig.delegate->drainInbox();
    // Returned at once, the batch left for later.
    EXPECT_EQ(rig.inbox.loadBatches().size(), 1) << "not taken during the sender's turn";
    EXPECT_TRUE(fixture.itemNames().isEmpty());
    if (senderLetsGo) sender.reset();
    EXPECT_TRUE(test::runUntil([&] { return fixture.itemNames() == QStringList{QStringLiteral("a.txt")}; }));
    EXPECT_TRUE(rig.inbox.loadBatches().isEmpty());
  }
}

struct ReopenRow {
  const char* name;
  std::optional<int> markerAgeSeconds;
  bool drains;
};

class Reopen : public ::testing::TestWithParam<ReopenRow> {};

TEST_P(Reopen, AFreshWakeMarkerDrainsAnythingElseOpensTheSettings) {
  const ReopenRow& row = GetParam();
  test::AgentRig rig;
  AppDelegate& delegate = rig.launch();
  const QString file = rig.writeFile(QStringLiteral("a.txt"));
  rig.writeBatch({file});
  const QString marker = rig.root.paths().uploadWake();
  if (row.markerAgeSeconds) {
    rig.root.write(QStringLiteral("group/upload-wake"), {});
    rig.clock.set(QFileInfo(marker).lastModified().toUTC().addSecs(*row.markerAgeSeconds));
  }

  // Before the event loop runs, so the watcher cannot take the batch first.
  EXPECT_TRUE(delegate.reopen());

  EXPECT_EQ(rig.handedPaths(), row.drains ? QStringList{file} : QStringList{});
  EXPECT_EQ(rig.workspace.openedPrograms, row.drains ? QStringList{} : QStringList{*rig.settingsProgram});
  EXPECT_FALSE(QFile::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Rows, Reopen,
                         ::testing::Values(ReopenRow{"after9Seconds", 9, true},
                                           ReopenRow{"after11Seconds", 11, false},
                                           ReopenRow{"withoutMarker", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<ReopenRow>& info) {
                           return std::string(info.param.name);
                         });

// ---- opened URLs ----------------------------------------------------------------------------------

struct UrlRow {
  const char* name;
  QStringList urls;
  QStringList accepting;
  QStringList offered;
  bool opensSettings;
};

class OpenedUrls : public ::testing::TestWithParam<UrlRow> {};

TEST_P(OpenedUrls, GoToAWaitingSignInFirstElseToTheSettings) {
  const UrlRow& row = GetParam();
  test::AgentRig rig;
  AppDelegate& delegate = rig.launch();
  for (const QString& url : row.accepting) rig.oauth.accepting.insert(url);

  delegate.openUrls(row.urls);

  EXPECT_EQ(rig.oauth.offered, row.offered);
  EXPECT_EQ(rig.workspace.openedPrograms.size(), row.opensSettings ? 1 : 0);
  EXPECT_TRUE(rig.workspace.openedUrls.isEmpty()) << "nothing handed over is opened";
}

const QString kFirst = QStringLiteral("parcelmoor://oauth/dropbox?state=s1&code=c1");
const QString kSecond = QStringLiteral("parcelmoor://oauth/onedrive?state=s2&code=c2");

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenedUrls,
    ::testing::Values(UrlRow{"firstAcceptedEndsTheRound", {kFirst, kSecond}, {kFirst}, {kFirst}, false},
                      UrlRow{"laterAccepted", {kFirst, kSecond}, {kSecond}, {kFirst, kSecond}, false},
                      UrlRow{"noneAccepted", {kFirst}, {}, {kFirst}, true}, UrlRow{"empty", {}, {}, {}, true},
                      UrlRow{"otherSchemesAreNeverOffered",
                             {QStringLiteral("https://example.com/oauth?state=s1&code=c1"),
                              QStringLiteral("file:///etc/passwd")},
                             {},
                             {},
                             true},
                      UrlRow{"otherSchemeBeforeAnAcceptedOne",
                             {QStringLiteral("https://example.com/"), kFirst},
                             {kFirst},
                             {kFirst},
                             false}),
    [](const ::testing::TestParamInfo<UrlRow>& info) { return std::string(info.param.name); });

// ---- the settings program -------------------------------------------------------------------------

struct HelperRow {
  const char* name;
  bool inside;           // a settings program in Helpers/ inside the agent's folder
  bool override;         // a program named for the run
  const char* expected;  // relative to the test root
};

class SettingsProgram : public ::testing::TestWithParam<HelperRow> {};

TEST_P(SettingsProgram, IsFoundInsideElseBesideTheAgentsFolder) {
  const HelperRow& row = GetParam();
  test::AgentRig rig;
  rig.settingsProgram =
      row.override ? std::optional<QString>(rig.root.file(QStringLiteral("chosen"))) : std::nullopt;
  if (row.inside) rig.root.write(QStringLiteral("bin/Helpers/ParcelmoorSettings"), "#!/bin/sh\n");
  rig.launch().openSettingsApp();
  EXPECT_EQ(rig.workspace.openedPrograms, QStringList{rig.root.file(QString::fromLatin1(row.expected))});
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsProgram,
                         ::testing::Values(HelperRow{"inside", true, false, "bin/Helpers/ParcelmoorSettings"},
                                           HelperRow{"beside", false, false, "Helpers/ParcelmoorSettings"},
                                           HelperRow{"override", true, true, "chosen"}),
                         [](const ::testing::TestParamInfo<HelperRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pm
