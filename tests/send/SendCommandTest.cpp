#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "connectors/ICloudUploader.h"
#include "core/AccountState.h"
#include "core/Identifiers.h"
#include "core/InboxBatchWriter.h"
#include "core/InboxTurn.h"
#include "core/SharedInbox.h"
#include "core/UploaderConfig.h"
#include "platform/RunningProcess.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/SingleInstance.h"
#include "platform/SingleInstanceProbeProcess.h"
#include "platform/VersionText.h"
#include "send/ConnectionChoice.h"
#include "send/SendCommand.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using test::runUntil;

QString literal(const char* key) {
  return QString::fromLatin1(key);
}

// A connection that can take files now as far as the suite tells: an S3 or R2 bucket with its endpoint and
// bucket, an FTP server with its address.
UploaderConfig readyConnection(UploaderConfig::Kind kind, const QString& name) {
  UploaderConfig config(kind);
  config.name = name;
  config.endpoint = QStringLiteral("https://s3.example.com");
  config.bucketName = QStringLiteral("files");
  return config;
}

struct SendFixture {
  test::TempRoot root;
  MemorySharedDefaults defaults;
  SystemClock clock;
  SharedInbox inbox{root.paths(), defaults, clock};
  SendCommandEnvironment environment;
  QString output;
  QString errors;

  SendFixture() {
    environment.paths = root.paths();
    environment.defaults = &defaults;
    environment.serviceName =
        QStringLiteral("com.wrenfold.ParcelmoorTest.S") + QUuid::createUuid().toString(QUuid::Id128);
    // Never this test program itself: a start that was not expected leaves no trace and fails nothing.
    environment.agentProgram = root.file(QStringLiteral("no-agent-expected"));
  }

  int send(const QStringList& arguments) {
    QTextStream out(&output);
    QTextStream err(&errors);
    return runSendCommand(arguments, out, err, environment);
  }

  // Stores a connection that can take files under `id`, as the agent keeps its connections.
  void storeConnection(const QString& id) {
    UploaderConfig config = readyConnection(UploaderConfig::Kind::customS3, QString());
    config.id = QUuid(id);
    storeConnections({config});
  }
  void storeConnections(const QList<UploaderConfig>& configs) {
    defaults.set(literal(names::key::kUploaderConfigs), *UploaderConfig::encodeList(configs));
  }

  ~SendFixture() { stopStandInAgent(); }

  // A stand-in agent started when none runs, which takes the agent's name as the agent does; returns the
  // file it leaves when it is started.
  QString useStandInAgent() {
    const QString started = root.file(QStringLiteral("started"));
    environment.agentProgram =
        root.write(QStringLiteral("agent.sh"),
                   "#!/bin/sh\necho started > '" + started.toUtf8() + "'\necho $$ > '" +
                       root.file(QStringLiteral("agent.pid")).toUtf8() + "'\nexec '" +
                       PM_SINGLE_INSTANCE_PROBE + "' --takes '" + root.paths().inbox().toUtf8() + "' '" +
                       environment.serviceName.toUtf8() + "'\n");
    EXPECT_TRUE(QFile::setPermissions(environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    return started;
  }
  // The stand-in runs detached, as the agent would, so nothing else ends it. Its bus name is this fixture's
  // alone, so nothing waits for it to go: in a session of its own, a process that was told to end may wait
  // long for a busy machine's processor before it can (half a minute and more on two cores beside busy
  // loops), and the test's outcome does not hang on it.
  void stopStandInAgent() {
    QFile file(root.file(QStringLiteral("agent.pid")));
    if (!file.open(QIODevice::ReadOnly)) return;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    if (pid > 0 && isOwnStandIn(pid)) ::kill(pid_t(pid), SIGTERM);
  }
  // Whether `pid` still names this fixture's stand-in, the script or the probe it became, both of which
  // name files in this test's folder: the number of one that ended may be another process's by now.
  bool isOwnStandIn(qint64 pid) const {
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(root.path().toUtf8());
  }

  // Every batch a send left, whether a stand-in agent took it (into "taken" beside the inbox) or it waits.
  QList<SharedInbox::Batch> leftBatches() const {
    return SharedInbox::waitingIn(root.paths().groupContainer + QStringLiteral("/taken")) +
           SharedInbox::waitingIn(root.paths().inbox());
  }

  bool nothingWasLeft() const {
    return (!QFileInfo::exists(root.paths().inbox()) || QDir(root.paths().inbox()).isEmpty()) &&
           !QFileInfo::exists(root.paths().uploadWake());
  }
};

void markSyncedFolderAvailable(SharedDefaults& defaults) {
  defaults.set(literal(names::key::kICloudState), QString());
}

TEST(SendCommand, WakesTheRunningAgentAfterLeavingTheBatch) {
  SendFixture f;
  test::SingleInstanceProbe agent(f.environment.serviceName, {}, f.root.paths().inbox());
  ASSERT_TRUE(agent.waitForLine(QStringLiteral("primary")));
  const QString file = f.root.write(QStringLiteral("report.pdf"), "%PDF");
  f.storeConnection(QStringLiteral("D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B"));

  EXPECT_EQ(
      f.send({QStringLiteral("--connection"), QStringLiteral("d2b1e4a0-3c5f-4f6e-8a7b-9c0d1e2f3a4b"), file}),
      0)
      << f.errors.toStdString();
  EXPECT_TRUE(agent.waitForLine(QStringLiteral("reopen")));
  EXPECT_EQ(agent.lines().size(), 2);
  EXPECT_TRUE(f.inbox.consumeUploadWake());
  const QList<SharedInbox::Batch> batches = f.leftBatches();
  ASSERT_EQ(batches.size(), 1);
  EXPECT_EQ(batches[0].paths, QStringList{file});
  EXPECT_EQ(batches[0].uploaderID, QUuid(QStringLiteral("D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B")));
}

TEST(SendCommand, StartsTheAgentDetachedWhenNoneRunsAndWaitsUntilItTakesItsName) {
  SendFixture f;
  const QString started = f.useStandInAgent();

  EXPECT_EQ(f.send({f.root.write(QStringLiteral("a.txt"), "a")}), 0) << f.errors.toStdString();
  EXPECT_TRUE(QFileInfo::exists(started));
  EXPECT_TRUE(SingleInstance::isRunning(f.environment.connection, f.environment.serviceName));
  EXPECT_EQ(f.leftBatches().size(), 1);
}

// An agent that cannot run here (no display, a broken install) ends at once; its words would go nowhere,
// and the send would say nothing of files nobody takes.
TEST(SendCommand, AnAgentThatEndsAsItStartsIsReportedInItsOwnWords) {
  const struct {
    QByteArray script;
    QString said;
  } cases[] = {
      {"echo 'Parcelmoor: no display.' >&2\necho 'Start it from a terminal of your desktop.' >&2\nexit 1\n",
       QStringLiteral(
           "Parcelmoor send: Parcelmoor ended as it started:\n  Parcelmoor: no display.\n  Start it "
           "from a terminal of your desktop.\n")},
      {"exit 0\n", QStringLiteral("Parcelmoor send: Parcelmoor ended as it started, without saying why.\n")},
  };
  for (const auto& c : cases) {
    SendFixture f;
    f.environment.agentProgram = f.root.write(QStringLiteral("agent.sh"), "#!/bin/sh\n" + c.script);
    ASSERT_TRUE(
        QFile::setPermissions(f.environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(f.send({f.root.write(QStringLiteral("a.txt"), "a")}), 3) << "left for the next start";
    EXPECT_EQ(f.errors,
              c.said + QStringLiteral("Parcelmoor send: The files wait in the inbox and are taken when "
                                      "Parcelmoor next starts.\n"));
    EXPECT_EQ(f.leftBatches().size(), 1);
  }
}

TEST(SendCommand, AnAgentThatCannotBeStartedLeavesTheBatchAndSaysSo) {
  SendFixture f;
  EXPECT_EQ(f.send({f.root.write(QStringLiteral("a.txt"), "a")}), 3);
  EXPECT_TRUE(f.errors.contains(QStringLiteral("Parcelmoor could not be started"))) << f.errors.toStdString();
  EXPECT_EQ(f.leftBatches().size(), 1);
}

TEST(SendCommand, AnAgentThatHoldsTheNameButDoesNotAnswerIsReportedAndNoSecondOneStarts) {
  SendFixture f;
  // Owns the agent's name on a connection of its own, without the agent object.
  QDBusConnection squatter =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, f.environment.serviceName);
  ASSERT_TRUE(squatter.registerService(f.environment.serviceName));
  const QString started = f.root.file(QStringLiteral("started"));
  f.environment.agentProgram =
      f.root.write(QStringLiteral("agent.sh"), "#!/bin/sh\ntouch '" + started.toUtf8() + "'\n");
  QFile::setPermissions(f.environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

  EXPECT_EQ(f.send({f.root.write(QStringLiteral("a.txt"), "a")}), 3);
  EXPECT_TRUE(f.errors.contains(QStringLiteral("Parcelmoor is running but did not answer")))
      << f.errors.toStdString();
  EXPECT_EQ(f.leftBatches().size(), 1);
  test::spin(std::chrono::milliseconds(200));
  EXPECT_FALSE(QFileInfo::exists(started));
  squatter.unregisterService(f.environment.serviceName);
  QDBusConnection::disconnectFromBus(f.environment.serviceName);
}

// Files for a chosen connection are never left for a later agent: by then the connection might take files no
// more, and that agent would send them to its first ready connection instead.
TEST(SendCommand, FilesForAChosenConnectionThatNoAgentTakesUpAreTakenBack) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  const QString notSent = QStringLiteral(
      "Parcelmoor send: Files sent to \"Archive\" (AWS S3) do not wait in the inbox: it might no longer take "
      "files by the time Parcelmoor takes them.\nParcelmoor send: Nothing was sent.\n");
  const struct {
    const char* what;
    // The agent started; empty: none can be started. "squat": one holds the name and does not answer;
    // "answers": one runs and answers but does not take the batch (as one that ends before its drain).
    QByteArray script;
    QString said;  // what the send says first
    QString then;  // and last
    bool noBus = false;  // the send has no session bus to follow the agent on
  } cases[] = {
      {"ended as it started", "echo 'Parcelmoor: no display.' >&2\nexit 1\n",
       QStringLiteral("Parcelmoor send: Parcelmoor ended as it started:\n  Parcelmoor: no display.\n"), notSent},
      {"ended as it started, without a session bus", "echo 'Parcelmoor: no display.' >&2\nexit 1\n",
       QStringLiteral("Parcelmoor send: Parcelmoor ended as it started:\n  Parcelmoor: no display.\n"), notSent,
       true},
      {"could not be started", {}, QStringLiteral("Parcelmoor send: Parcelmoor could not be started ("), notSent},
      {"running but mute", "squat", QStringLiteral("Parcelmoor send: Parcelmoor is running but did not answer.\n"),
       notSent},
      {"running but not taking it", "answers",
       QStringLiteral("Parcelmoor send: Parcelmoor did not take the files up within 1 s.\n"), notSent},
      {"took the batch and ended", "rm \"$INBOX\"/*.json\nexit 1\n",
       QStringLiteral("Parcelmoor send: Parcelmoor ended as it started, without saying why.\n"),
       QStringLiteral("Parcelmoor send: It took the files before it ended, so some or all of them may not have "
                      "been sent.\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    f.storeConnections({archive});
    f.environment.batchTakenWait = std::chrono::seconds(1);
    if (c.noBus) {
      // Long enough that only the agent's end can end the wait.
      f.environment.batchTakenWait = std::chrono::minutes(10);
      f.environment.connection = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("pm-send-test-no-bus"));
      ASSERT_FALSE(f.environment.connection.isConnected());
    }
    std::optional<QDBusConnection> squatter;
    std::optional<test::SingleInstanceProbe> agent;
    if (c.script == "squat") {
      squatter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, f.environment.serviceName);
      ASSERT_TRUE(squatter->registerService(f.environment.serviceName));
    } else if (c.script == "answers") {
      agent.emplace(f.environment.serviceName, QStringList{});
      ASSERT_TRUE(agent->waitForLine(QStringLiteral("primary")));
    } else if (!c.script.isEmpty()) {
      f.environment.agentProgram = f.root.write(
          QStringLiteral("agent.sh"), "#!/bin/sh\nINBOX='" + f.root.paths().inbox().toUtf8() + "'\n" + c.script);
      ASSERT_TRUE(
          QFile::setPermissions(f.environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Archive"),
                      f.root.write(QStringLiteral("a.txt"), "a")}),
              1);
    EXPECT_TRUE(f.errors.startsWith(c.said)) << f.errors.toStdString();
    EXPECT_TRUE(f.errors.endsWith(c.then)) << f.errors.toStdString();
    EXPECT_TRUE(f.leftBatches().isEmpty());
    if (squatter) {
      squatter->unregisterService(f.environment.serviceName);
      QDBusConnection::disconnectFromBus(f.environment.serviceName);
    }
    if (c.noBus) QDBusConnection::disconnectFromBus(QStringLiteral("pm-send-test-no-bus"));
  }
}

// Another send may hold the inbox for long (one that hangs): taking a batch back does not wait for it, so
// files for a chosen connection are never left behind for a later agent.
TEST(SendCommand, AnotherSendHoldingTheInboxCannotKeepAChosenBatchWaiting) {
  SendFixture f;
  f.storeConnections({readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"))});
  const QString held = f.root.file(QStringLiteral("turn-held"));
  // It ends as it started once the other send holds the inbox.
  f.environment.agentProgram = f.root.write(
      QStringLiteral("agent.sh"), "#!/bin/sh\nfor i in $(seq 600); do [ -e '" + held.toUtf8() +
                                      "' ] && break; sleep 0.05; done\necho 'Parcelmoor: no display.' >&2\nexit 1\n");
  ASSERT_TRUE(QFile::setPermissions(f.environment.agentProgram, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  std::atomic<bool> sent = false;
  std::thread otherSend([&] {
    const QDeadlineTimer bound(std::chrono::seconds(30));
    while (SharedInbox::waitingIn(f.root.paths().inbox()).isEmpty() && !bound.hasExpired()) QThread::msleep(10);
    // Once this send let go of the inbox, until it ends.
    const InboxTurn turn(f.root.paths(), std::chrono::seconds(30));
    if (turn.isTaken()) f.root.write(QStringLiteral("turn-held"), "");
    while (!sent && !bound.hasExpired()) QThread::msleep(10);
  });

  const int exitCode = f.send({QStringLiteral("--connection"), QStringLiteral("Archive"),
                               f.root.write(QStringLiteral("a.txt"), "a")});
  sent = true;
  otherSend.join();
  ASSERT_TRUE(QFileInfo::exists(held));
  EXPECT_EQ(exitCode, 1) << f.errors.toStdString();
  EXPECT_EQ(f.errors, QStringLiteral("Parcelmoor send: Parcelmoor ended as it started:\n  Parcelmoor: no display.\n"
                                     "Parcelmoor send: Files sent to \"Archive\" (AWS S3) do not wait in the "
                                     "inbox: it might no longer take files by the time Parcelmoor takes them.\n"
                                     "Parcelmoor send: Nothing was sent.\n"));
  EXPECT_TRUE(f.leftBatches().isEmpty());
}

// A wrong argument is answered with its one line and where the usage is, in the words the agent's own
// command line uses; a missing file with why nothing was sent.
TEST(SendCommand, WrongArgumentsOrMissingFilesWriteNothing) {
  const QString tryHelp = QStringLiteral("\nTry 'Parcelmoor send --help'.\n");
  const struct {
    QStringList arguments;
    int exitCode;
    QString message;  // for exit status 2, the whole of standard error but the line of where the usage is
  } cases[] = {
      {{QStringLiteral("/no/such/file")}, 1, QStringLiteral("No such file or folder: /no/such/file")},
      {{}, 2, QStringLiteral("Parcelmoor send: No files or folders to send.")},
      {{QStringLiteral("--connection"), QStringLiteral("not-a-uuid"), QStringLiteral("/tmp")},
       1,
       QStringLiteral("No connection is named \"not-a-uuid\".")},
      {{QStringLiteral("/tmp"), QStringLiteral("--connection")},
       2,
       QStringLiteral("Parcelmoor send: Missing value after '--connection'.")},
      {{QStringLiteral("--verbose"), QStringLiteral("/tmp")},
       2,
       QStringLiteral("Parcelmoor send: Unknown option '--verbose'.")},
      {{QStringLiteral("-x"), QStringLiteral("/tmp")}, 2, QStringLiteral("Parcelmoor send: Unknown option '-x'.")},
      {{QStringLiteral("--bogus=1"), QStringLiteral("/tmp")},
       2,
       QStringLiteral("Parcelmoor send: Unknown option '--bogus'.")},
      {{QStringLiteral("--version=2")}, 2, QStringLiteral("Parcelmoor send: Unexpected value after '--version'.")},
      // After "--" a name that looks like an option is a path.
      {{QStringLiteral("--"), QStringLiteral("--verbose")}, 1, QStringLiteral("No such file or folder: ")},
  };
  for (const auto& c : cases) {
    SendFixture f;
    const std::string label = c.arguments.join(' ').toStdString();
    EXPECT_EQ(f.send(c.arguments), c.exitCode) << label;
    if (c.exitCode == 2)
      EXPECT_EQ(f.errors, c.message + tryHelp) << label;
    else
      EXPECT_TRUE(f.errors.contains(c.message)) << f.errors.toStdString();
    EXPECT_TRUE(f.output.isEmpty()) << label << ": " << f.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.root.paths().inbox()) && !QDir(f.root.paths().inbox()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.root.paths().uploadWake()));
  }
}

// --version answers as the agent's does, whatever else the command line holds, and sends nothing.
TEST(SendCommand, VersionPrintsTheVersionLine) {
  const QStringList rows[] = {
      {QStringLiteral("--version")},
      {QStringLiteral("--connection"), QStringLiteral("Archive"), QStringLiteral("--version"),
       QStringLiteral("/tmp")},
  };
  for (const QStringList& arguments : rows) {
    SendFixture f;
    EXPECT_EQ(f.send(arguments), 0) << arguments.join(' ').toStdString();
    EXPECT_EQ(f.output, programVersionLine() + QLatin1Char('\n'));
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.toStdString();
    EXPECT_TRUE(f.nothingWasLeft());
  }
}

// A connection that is not stored would quietly become the first ready one in the agent.
TEST(SendCommand, AConnectionThatIsNotStoredSendsNothing) {
  const QString stored = QStringLiteral("D2B1E4A0-3C5F-4F6E-8A7B-9C0D1E2F3A4B");
  const struct {
    QString asked;
    int exitCode;
  } cases[] = {
      {QStringLiteral("0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C"), 1},
      {stored.toLower(), 0},
  };
  for (const auto& c : cases) {
    SendFixture f;
    f.storeConnection(stored);
    // Started when none runs, so a sent batch ends in a start of this stand-in.
    const QString started = f.useStandInAgent();

    EXPECT_EQ(f.send({QStringLiteral("--connection"), c.asked, f.root.write(QStringLiteral("a.txt"), "a")}),
              c.exitCode)
        << f.errors.toStdString();
    if (c.exitCode == 0) {
      EXPECT_EQ(f.leftBatches().size(), 1);
      EXPECT_TRUE(runUntil([&] { return QFileInfo::exists(started); }));
      continue;
    }
    EXPECT_TRUE(f.errors.contains(QStringLiteral("No connection has the identifier ") + c.asked))
        << f.errors.toStdString();
    EXPECT_TRUE(f.errors.contains(QStringLiteral("Nothing was sent."))) << f.errors.toStdString();
    EXPECT_TRUE(f.leftBatches().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.root.paths().uploadWake()));
  }
}

// A connection's identifier is shown nowhere a user looks; its name is. One name must name one connection.
TEST(SendCommand, ChoosesTheConnectionByItsNameOrItsIdentifier) {
  const UploaderConfig photos = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Photos"));
  const UploaderConfig lowerPhotos = readyConnection(UploaderConfig::Kind::r2, QStringLiteral("photos"));
  const UploaderConfig backup = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Backup"));
  const UploaderConfig otherBackup = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Backup"));
  const UploaderConfig synced(UploaderConfig::Kind::icloud);  // no name: shown by its kind
  // Named with another connection's identifier.
  const UploaderConfig impostor = readyConnection(UploaderConfig::Kind::customS3, uuidText(otherBackup.id));
  // Two connections under one identifier, as only a damaged or hand-edited store holds them.
  const UploaderConfig twin = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Twin"));
  UploaderConfig otherTwin = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Other Twin"));
  otherTwin.id = twin.id;
  const QList<UploaderConfig> stored{photos, lowerPhotos, backup, otherBackup,
                                     synced, impostor,    twin,   otherTwin};
  const struct {
    QString asked;
    std::optional<QUuid> chosen;  // nothing: refused
    QString said;
  } cases[] = {
      {QStringLiteral("Photos"), photos.id, {}},
      {QStringLiteral("photos"), lowerPhotos.id, {}},
      {QStringLiteral("Synced Folder"), synced.id, {}},
      {QStringLiteral("synced FOLDER"), synced.id, {}},
      {uuidText(backup.id).toLower(), backup.id, {}},
      {uuidText(otherBackup.id), std::nullopt,
       QLatin1Char('"') + uuidText(otherBackup.id) +
           QStringLiteral("\" is the identifier of one connection and the name of another")},
      {QStringLiteral("PHOTOS"), std::nullopt, QStringLiteral("2 connections are named \"PHOTOS\"")},
      {QStringLiteral("Backup"), std::nullopt, QStringLiteral("2 connections are named \"Backup\"")},
      {QStringLiteral("Twin"), std::nullopt,
       QStringLiteral("\"Twin\" (FTP) shares its identifier with another connection")},
      {uuidText(twin.id), std::nullopt, QStringLiteral("\"Other Twin\" (AWS S3) shares its identifier")},
      {QStringLiteral("Holiday"), std::nullopt, QStringLiteral("No connection is named \"Holiday\".")},
      {QString(), std::nullopt, QStringLiteral("No connection is named \"\".")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.toStdString());
    SendFixture f;
    f.storeConnections(stored);
    markSyncedFolderAvailable(f.defaults);
    const QString started = f.useStandInAgent();

    const int exitCode =
        f.send({QStringLiteral("--connection=") + c.asked, f.root.write(QStringLiteral("a.txt"), "a")});
    if (c.chosen) {
      EXPECT_EQ(exitCode, 0) << f.errors.toStdString();
      const QList<SharedInbox::Batch> batches = f.leftBatches();
      ASSERT_EQ(batches.size(), 1);
      EXPECT_EQ(batches[0].uploaderID, c.chosen);
      EXPECT_TRUE(runUntil([&] { return QFileInfo::exists(started); }));
      continue;
    }
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(f.errors.startsWith(QStringLiteral("Parcelmoor send: ") + c.said)) << f.errors.toStdString();
    // Every connection, by name and kind, with the identifier that names it alone.
    for (const UploaderConfig& connection : stored) {
      const QString line = QStringLiteral("\n  \"%1\" (%2)  %3\n")
                               .arg(connection.displayName(), defaultTitle(connection.kind), uuidText(connection.id));
      EXPECT_TRUE(f.errors.contains(line)) << line.toStdString() << " not in " << f.errors.toStdString();
    }
    EXPECT_TRUE(f.errors.endsWith(QStringLiteral("Parcelmoor send: Nothing was sent.\n")));
    EXPECT_TRUE(f.nothingWasLeft());
  }
}

// The agent would send a batch for a connection it cannot use to its first ready one instead.
TEST(SendCommand, AConnectionThatCannotTakeFilesNowSendsNothing) {
  UploaderConfig own(UploaderConfig::Kind::parcelmoor);
  UploaderConfig s3WithoutBucket = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  s3WithoutBucket.bucketName.clear();
  UploaderConfig ftpWithoutServer(UploaderConfig::Kind::ftp);
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  UploaderConfig drive(UploaderConfig::Kind::googleDrive);
  const QString signedIn = literal(names::key::kAccountState);
  const struct {
    UploaderConfig connection;
    QList<std::pair<QString, QVariant>> suite;
    QString reason;  // empty: it can
  } cases[] = {
      {own, {}, QStringLiteral("Parcelmoor is not signed in")},
      // A subscription taken out since the record is only the service's to tell: the agent asks it.
      {own, {{signedIn, AccountState::signedIn(QStringLiteral("ann@example.com"), false).toJson()}}, {}},
      {own, {{signedIn, AccountState::waiting().toJson()}}, QStringLiteral("Parcelmoor is not signed in")},
      {own, {{signedIn, AccountState::signedIn(QStringLiteral("ann@example.com"), true).toJson()}}, {}},
      {s3WithoutBucket, {}, QStringLiteral("Its endpoint or bucket is not set")},
      {ftpWithoutServer, {}, QStringLiteral("Its server is not set")},
      {synced,
       {{literal(names::key::kICloudState), QStringLiteral("The synced folder is switched off on this computer.")}},
       QStringLiteral("The synced folder is switched off on this computer.")},
      {synced, {{literal(names::key::kICloudState), QString()}}, {}},
      {drive, {}, QStringLiteral("It is signed in to no account")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection.displayName().toStdString() + ": " + c.reason.toStdString());
    SendFixture f;
    f.storeConnections({c.connection});
    for (const auto& [key, value] : c.suite) f.defaults.set(key, value);
    f.useStandInAgent();

    const int exitCode = f.send({QStringLiteral("--connection"), uuidText(c.connection.id),
                                 f.root.write(QStringLiteral("a.txt"), "a")});
    if (c.reason.isEmpty()) {
      EXPECT_EQ(exitCode, 0) << f.errors.toStdString();
      EXPECT_EQ(f.leftBatches().size(), 1);
      continue;
    }
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(f.errors.startsWith(QStringLiteral("Parcelmoor send: ") +
                                    ConnectionChoice::describe(c.connection) + QStringLiteral(" cannot take files now. ") +
                                    c.reason))
        << f.errors.toStdString();
    EXPECT_TRUE(f.nothingWasLeft());
  }
}

// While a bucket is open, the agent adds every batch to it, whatever connection the batch names: a file
// meant for one place would go out behind another's link.
TEST(SendCommand, WhileABucketIsOpenOnlyItsConnectionTakesFiles) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  synced.name = QStringLiteral("Private");
  SendFixture f;
  f.storeConnections({archive, synced});
  markSyncedFolderAvailable(f.defaults);
  test::SingleInstanceProbe agent(f.environment.serviceName, {}, f.root.paths().inbox());
  ASSERT_TRUE(agent.waitForLine(QStringLiteral("primary")));
  const SharedInbox::OpenBucket open{archive.id, archive.displayName(), QDateTime::currentDateTimeUtc()};
  f.defaults.set(literal(names::key::kOpenBucket), *open.toJson());

  EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Private"),
                    f.root.write(QStringLiteral("private.txt"), "p")}),
            1);
  EXPECT_TRUE(f.errors.startsWith(
      QStringLiteral("Parcelmoor send: Parcelmoor has a bucket of \"Archive\" open, and files sent now would "
                     "join it instead of going to \"Private\" (Synced Folder).")))
      << f.errors.toStdString();
  EXPECT_TRUE(f.nothingWasLeft());

  // The open bucket's own connection, and no choice at all, join it.
  const QString archived = f.root.write(QStringLiteral("archived.txt"), "a");
  const QString unchosen = f.root.write(QStringLiteral("unchosen.txt"), "u");
  f.errors.clear();
  EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Archive"), archived}), 0) << f.errors.toStdString();
  EXPECT_TRUE(f.inbox.consumeUploadWake());
  EXPECT_EQ(f.send({unchosen}), 0) << f.errors.toStdString();
  EXPECT_TRUE(runUntil([&] { return agent.lines().count(QStringLiteral("reopen")) == 2; }));
  QStringList sent;
  for (const SharedInbox::Batch& batch : f.leftBatches()) sent += batch.paths;
  EXPECT_EQ(QSet<QString>(sent.cbegin(), sent.cend()), (QSet<QString>{archived, unchosen}));
  EXPECT_FALSE(f.errors.contains(QStringLiteral("private.txt")));
}

// An entry no running agent stands behind is what a crashed agent left; the next one clears it as it
// starts, a moment after it takes its name.
TEST(SendCommand, AnOpenBucketLeftByAnAgentThatIsGoneHoldsNothingBack) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  const UploaderConfig other = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Other"));
  for (const bool agentStartedSince : {false, true}) {
    SCOPED_TRACE(agentStartedSince ? "an agent started since" : "no agent");
    SendFixture f;
    f.storeConnections({archive, other});
    // The crashed agent opened it a while ago.
    const QDateTime opened = QDateTime::currentDateTimeUtc().addSecs(-5);
    f.defaults.set(literal(names::key::kOpenBucket),
                   *SharedInbox::OpenBucket{archive.id, archive.displayName(), opened}.toJson());
    std::optional<test::SingleInstanceProbe> agent;
    if (agentStartedSince) {
      agent.emplace(f.environment.serviceName, QStringList{}, f.root.paths().inbox());
      ASSERT_TRUE(agent->waitForLine(QStringLiteral("primary")));
    } else {
      f.useStandInAgent();
    }

    EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Other"),
                      f.root.write(QStringLiteral("a.txt"), "a")}),
              0)
        << f.errors.toStdString();
    ASSERT_EQ(f.leftBatches().size(), 1);
    EXPECT_EQ(f.leftBatches().first().uploaderID, other.id);
  }
}

// The entry names the agent that wrote it by its process: a clock set forward after the bucket opened (a
// network time step on a machine without a real-time clock) makes the running agent's bucket look older
// than the agent, and one set back makes a crashed agent's look newer; neither decides.
TEST(SendCommand, TheOpenBucketIsTheRunningAgentsWhateverTheClockSays) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  const UploaderConfig other = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Other"));
  const struct {
    const char* what;
    qint64 openedSecondsAgo;
    bool runningAgents;  // else: marked as a process that had the agent's number before
    int exitCode;
  } cases[] = {
      {"the running agent's, opened before it started as the clock now tells", 3600, true, 1},
      {"a crashed agent's, opened after the running one started as the clock now tells", -3600, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    f.storeConnections({archive, other});
    test::SingleInstanceProbe agent(f.environment.serviceName, {}, f.root.paths().inbox());
    ASSERT_TRUE(agent.waitForLine(QStringLiteral("primary")));
    const std::optional<qint64> started = processStartTicks(agent.processId());
    ASSERT_TRUE(started);
    SharedInbox::OpenBucket open{archive.id, archive.displayName(),
                                 QDateTime::currentDateTimeUtc().addSecs(-c.openedSecondsAgo),
                                 QStringLiteral("%1:%2").arg(agent.processId()).arg(*started - (c.runningAgents ? 0 : 1))};
    f.defaults.set(literal(names::key::kOpenBucket), *open.toJson());

    EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Other"),
                      f.root.write(QStringLiteral("other.txt"), "o")}),
              c.exitCode)
        << f.errors.toStdString();
    if (c.exitCode == 1) {
      EXPECT_TRUE(f.errors.startsWith(QStringLiteral("Parcelmoor send: Parcelmoor has a bucket of \"Archive\" open")))
          << f.errors.toStdString();
      EXPECT_TRUE(f.nothingWasLeft());
    } else {
      ASSERT_EQ(f.leftBatches().size(), 1);
      EXPECT_EQ(f.leftBatches().first().uploaderID, other.id);
    }
  }
}

// Batches left while no agent runs (or before it drains) are taken oldest first: the first opens the bucket
// and the later ones join it, whatever connection they name.
TEST(SendCommand, WhileEarlierFilesWaitOnlyTheConnectionTheyGoToTakesFiles) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  const UploaderConfig other = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Other"));
  const QUuid gone = QUuid::createUuid();
  const QString toArchiveNotOther = QStringLiteral(
      "Files sent earlier still wait for Parcelmoor and go to \"Archive\" (AWS S3), and files sent now would "
      "join them instead of going to \"Other\" (FTP).");
  const struct {
    const char* what;
    std::optional<QUuid> earlier;  // the connection the waiting batch names
    QString asked;                 // empty: no choice
    QString refusal;               // empty: sent
    std::optional<QUuid> sentTo;   // the connection the new batch names
  } cases[] = {
      {"another's batch", archive.id, QStringLiteral("Other"), toArchiveNotOther, {}},
      // A batch without a choice, or naming a connection no longer stored, goes to the first ready one.
      {"an unchosen batch", std::nullopt, QStringLiteral("Other"), toArchiveNotOther, {}},
      {"a batch for a connection gone", gone, QStringLiteral("Other"), toArchiveNotOther, {}},
      {"an unchosen batch, to where it goes", std::nullopt, QStringLiteral("Archive"), {}, archive.id},
      {"its own connection's batch", archive.id, QStringLiteral("Archive"), {}, archive.id},
      // Whichever of two batches left in one clock tick the agent takes first, both go to Archive.
      {"no choice after a chosen batch", archive.id, {}, {}, archive.id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    f.storeConnections({archive, other});
    const auto earlier =
        InboxBatchWriter(f.root.paths()).write({f.root.write(QStringLiteral("earlier.txt"), "e")}, c.earlier);
    ASSERT_TRUE(earlier.ok());
    f.useStandInAgent();

    QStringList arguments;
    if (!c.asked.isEmpty()) arguments << QStringLiteral("--connection") << c.asked;
    const int exitCode = f.send(arguments << f.root.write(QStringLiteral("now.txt"), "n"));
    const QList<SharedInbox::Batch> batches = f.leftBatches();
    if (c.refusal.isEmpty()) {
      EXPECT_EQ(exitCode, 0) << f.errors.toStdString();
      ASSERT_EQ(batches.size(), 2);
      const SharedInbox::Batch& sent = batches[0].id == earlier.batch->id ? batches[1] : batches[0];
      EXPECT_EQ(sent.uploaderID, c.sentTo);
      continue;
    }
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(f.errors.startsWith(QStringLiteral("Parcelmoor send: ") + c.refusal))
        << f.errors.toStdString();
    EXPECT_EQ(batches.size(), 1) << "only the earlier batch";
    EXPECT_FALSE(QFileInfo::exists(f.root.paths().uploadWake()));
  }
}

// Files that wait hold a later send to another connection back; what to do next depends on whether an agent
// runs to take them up: with none, no bucket holds them yet.
TEST(SendCommand, ARefusalForWaitingFilesSaysWhatOpensTheirBucket) {
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  const UploaderConfig other = readyConnection(UploaderConfig::Kind::ftp, QStringLiteral("Other"));
  for (const bool agentRuns : {false, true}) {
    SCOPED_TRACE(agentRuns ? "an agent runs" : "no agent runs");
    SendFixture f;
    f.storeConnections({archive, other});
    ASSERT_TRUE(InboxBatchWriter(f.root.paths())
                    .write({f.root.write(QStringLiteral("earlier.txt"), "e")}, archive.id)
                    .ok());
    std::optional<test::SingleInstanceProbe> agent;
    if (agentRuns) {
      agent.emplace(f.environment.serviceName, QStringList{});
      ASSERT_TRUE(agent->waitForLine(QStringLiteral("primary")));
    }
    EXPECT_EQ(f.send({QStringLiteral("--connection"), QStringLiteral("Other"),
                      f.root.write(QStringLiteral("now.txt"), "n")}),
              1);
    const QString next = agentRuns
                             ? QStringLiteral(" Send again once that bucket is finished.\n")
                             : QStringLiteral(" Start Parcelmoor to send them, and send again once their bucket "
                                              "is finished.\n");
    EXPECT_TRUE(f.errors.contains(QStringLiteral("instead of going to \"Other\" (FTP).") + next))
        << f.errors.toStdString();
  }
}

// The synced folder is judged as it is at the send, whether an agent runs or one starts for the batch: a
// check on record from before the folder went would leave files the agent then fails (or, starting, sends
// to its first ready connection), and one from before it came back would refuse a send that can go.
TEST(SendCommand, TheSyncedFolderIsJudgedAsItIsNowWithOrWithoutAnAgent) {
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  synced.name = QStringLiteral("Private");
  const QString switchedOff = QStringLiteral("The synced folder is switched off on this computer.");
  for (const bool agentRuns : {false, true}) {
    for (const bool folderThere : {false, true}) {
      SCOPED_TRACE(std::string(agentRuns ? "an agent runs" : "no agent runs") +
                   (folderThere ? ", the folder came back" : ", the folder went"));
      SendFixture f;
      f.storeConnections({synced});
      // The record says the opposite of what is there now.
      f.defaults.set(literal(names::key::kICloudState), folderThere ? switchedOff : QString());
      const QString folder = f.root.file(QStringLiteral("synced"));
      if (folderThere) {
        ASSERT_TRUE(QDir().mkpath(folder));
      }
      f.environment.checkSyncedFolder = [&] { ICloudUploader::checkAvailability(folder, f.defaults, nullptr); };
      std::optional<test::SingleInstanceProbe> agent;
      if (agentRuns) {
        agent.emplace(f.environment.serviceName, QStringList{}, f.root.paths().inbox());
        ASSERT_TRUE(agent->waitForLine(QStringLiteral("primary")));
      } else {
        f.useStandInAgent();
      }

      const int exitCode = f.send({QStringLiteral("--connection"), QStringLiteral("Private"),
                                   f.root.write(QStringLiteral("private.txt"), "p")});
      if (folderThere) {
        EXPECT_EQ(exitCode, 0) << f.errors.toStdString();
        ASSERT_EQ(f.leftBatches().size(), 1);
        EXPECT_EQ(f.leftBatches().first().uploaderID, synced.id);
        EXPECT_EQ(f.defaults.stringValue(literal(names::key::kICloudState)), QString());
        continue;
      }
      EXPECT_EQ(exitCode, 1);
      EXPECT_TRUE(f.errors.contains(switchedOff)) << f.errors.toStdString();
      EXPECT_TRUE(f.nothingWasLeft());
    }
  }
}

// The same check decides where files waiting without a choice go: a synced folder back since the last check
// takes them, and a send to another connection would join their bucket.
TEST(SendCommand, WithNoAgentRunningWaitingFilesAreJudgedByTheSyncedFolderAsItIsNow) {
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  synced.name = QStringLiteral("Private");
  const UploaderConfig archive = readyConnection(UploaderConfig::Kind::customS3, QStringLiteral("Archive"));
  SendFixture f;
  f.storeConnections({synced, archive});
  f.defaults.set(literal(names::key::kICloudState), QStringLiteral("The synced folder is switched off."));
  f.environment.checkSyncedFolder = [&] { markSyncedFolderAvailable(f.defaults); };
  ASSERT_TRUE(
      InboxBatchWriter(f.root.paths()).write({f.root.write(QStringLiteral("earlier.txt"), "e")}, {}).ok());

  const int exitCode = f.send({QStringLiteral("--connection"), QStringLiteral("Archive"),
                               f.root.write(QStringLiteral("archive.txt"), "a")});
  EXPECT_EQ(exitCode, 1) << f.errors.toStdString();
  EXPECT_TRUE(f.errors.contains(QStringLiteral("still wait for Parcelmoor and go to \"Private\"")))
      << f.errors.toStdString();
  EXPECT_EQ(f.leftBatches().size(), 1) << "only the earlier batch";
}

TEST(SendCommand, HelpPrintsTheUsageToStandardOutput) {
  SendFixture f;
  EXPECT_EQ(f.send({QStringLiteral("--help")}), 0);
  EXPECT_TRUE(f.output.startsWith(QStringLiteral("Usage: Parcelmoor send [--connection <NAME or UUID>]")));
  EXPECT_TRUE(f.output.endsWith(QLatin1Char('\n') + programVersionLine() + QLatin1Char('\n'))) << f.output.toStdString();
  EXPECT_TRUE(f.errors.isEmpty()) << f.errors.toStdString();
  // What a script needs to know without the README: when nothing is sent, and what each exit status means.
  const char* told[] = {
      "Nothing is sent when a path does not exist",
      "when --connection\nnames no connection, or several",
      "cannot take files now",
      "would join another connection's bucket",
      "  0  the files were handed over\n",
      "  1  nothing was sent\n",
      "  2  wrong arguments\n",
      "  3  the files wait in the inbox for an agent that has not taken them up yet\n",
  };
  for (const char* text : told) EXPECT_TRUE(f.output.contains(QLatin1String(text))) << text;
}

}  // namespace
}  // namespace pm
