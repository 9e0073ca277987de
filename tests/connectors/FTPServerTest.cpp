#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "LocalUnits.h"
#include "UploadErrorPrinting.h"
#include "connectors/BucketFolders.h"
#include "connectors/FTPUploader.h"
#include "platform/Keychain.h"
#include "support/FTPServerPeer.h"
#include "support/ImplicitTLSServerPeer.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/UploadErrorTesting.h"
#include "upload/BucketStore.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

QByteArray randomWords(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  return bytes;
}

// The files below `folder`, relative to it, sorted.
QStringList filesBelow(const QString& folder) {
  QStringList found;
  QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString path = dir.filePath(name);
    if (QFileInfo(path).isDir()) {
      for (const QString& inner : filesBelow(path)) found.append(name + QLatin1Char('/') + inner);
    } else {
      found.append(name);
    }
  }
  return found;
}

// One upload's outcome, filled in by a task that runs on its own.
struct TransferOutcome {
  bool done = false;
  std::optional<UploadError> error;
  QList<double> progress;
};

// The real servers, started once for the suite: pyftpdlib plain and with explicit TLS, vsftpd with
// implicit TLS, all trusting nothing but a throw-away CA.
class FTPServerTest : public ::testing::Test {
 protected:
  struct Peers {
    QTemporaryDir plainRoot;
    QTemporaryDir tlsRoot;
    QTemporaryDir implicitRoot;
    test::TestCertificates certificates;
    std::unique_ptr<test::FTPServerPeer> plain;
    std::unique_ptr<test::FTPServerPeer> explicitTLS;
    std::unique_ptr<test::ImplicitTLSServerPeer> implicitTLS;
  };

  static void SetUpTestSuite() {
    peers = new Peers;
    if (!peers->certificates.failure().isEmpty()) return;
    // vsftpd serves anonymous uploads into a folder that everybody may write, as it requires.
    QFile::setPermissions(peers->implicitRoot.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther);
    peers->plain = std::make_unique<test::FTPServerPeer>(test::FTPServerPeer::Options{peers->plainRoot.path()});
    peers->explicitTLS = std::make_unique<test::FTPServerPeer>(test::FTPServerPeer::Options{
        peers->tlsRoot.path(), QStringLiteral("parcel"), QStringLiteral("moor-secret"),
        peers->certificates.certificateFile(), peers->certificates.keyFile()});
    peers->implicitTLS = std::make_unique<test::ImplicitTLSServerPeer>(
        peers->implicitRoot.path(), peers->certificates.certificateFile(), peers->certificates.keyFile());
  }

  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

  void SetUp() override {
    // A missing peer fails the run: the tests never pass by not running.
    ASSERT_EQ(peers->certificates.failure(), QString());
    ASSERT_EQ(peers->plain->failure(), QString());
    ASSERT_EQ(peers->explicitTLS->failure(), QString());
    ASSERT_EQ(peers->implicitTLS->failure(), QString());
  }

  UploaderConfig connection(int port, FTPSecurity security, const QString& prefix = {},
                            FTPCredentials login = {QStringLiteral("parcel"), QStringLiteral("moor-secret")}) {
    UploaderConfig config(UploaderConfig::Kind::ftp);
    config.endpoint = QStringLiteral("127.0.0.1");
    config.port = port;
    config.ftpSecurity = security;
    config.keyPrefix = prefix;
    FTPCredentials::save(keychain, login, config.id);
    return config;
  }

  std::unique_ptr<FTPUploader> uploader(const UploaderConfig& config, FTPTransfer::Options options = {},
                                        std::shared_ptr<BucketFolders> folders = {}) {
    options.caFile = peers->certificates.caFile();
    auto made = std::make_unique<FTPUploader>(config, keychain, network, std::move(folders));
    made->setTransferOptions(options);
    return made;
  }

  UploadUnit localFile(const QString& relativePath, const QByteArray& bytes) {
    return test::localUnit(local, relativePath, bytes);
  }

  // A file of `size` bytes made quickly (a sparse file reads as zeros).
  UploadUnit largeFile(const QString& relativePath, qint64 size) {
    const QString path = local.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    return UploadUnit{QUuid::createUuid(), QUuid::createUuid(), path, relativePath, size};
  }

  static QCoro::Task<> track(FTPUploader& uploader, UploadUnit unit, UploadDestination destination,
                             CancelTokenPtr cancel, std::shared_ptr<TransferOutcome> outcome) {
    try {
      const ProgressCallback progress = [outcome](double f) { outcome->progress.append(f); };
      QCoro::Task<> upload = uploader.upload(unit, destination, progress, cancel);
      co_await std::move(upload);
    } catch (const UploadError& error) {
      outcome->error = error;
    }
    outcome->done = true;
  }

  // Registers and uploads one unit; the outcome holds the error, if any, and every progress report.
  std::shared_ptr<TransferOutcome> send(FTPUploader& uploader, const UploadUnit& unit,
                                        CancelTokenPtr cancel = {}) {
    auto outcome = std::make_shared<TransferOutcome>();
    const Registration registration = test::wait(uploader.registerUnits({unit}));
    EXPECT_EQ(registration.destinations.size(), 1);
    if (registration.destinations.isEmpty()) return outcome;
    track(uploader, unit, registration.destinations.first(), std::move(cancel), outcome);
    return outcome;
  }

  // Registers and uploads one unit, and waits for the end; the error of either, if any (the first
  // registration makes the bucket's folder, so a server that cannot be used fails it).
  std::optional<UploadError> sendAndWait(FTPUploader& uploader, const UploadUnit& unit) {
    Registration registration;
    try {
      registration = test::wait(uploader.registerUnits({unit}));
    } catch (const UploadError& error) {
      return error;
    }
    EXPECT_EQ(registration.destinations.size(), 1);
    if (registration.destinations.isEmpty()) return std::nullopt;
    const auto outcome = std::make_shared<TransferOutcome>();
    track(uploader, unit, registration.destinations.first(), {}, outcome);
    EXPECT_TRUE(test::runUntil([&] { return outcome->done; }));
    return outcome->error;
  }

  // A plain server of its own in `root` that records the commands it receives.
  static test::FTPServerPeer::Options recording(const QTemporaryDir& root) {
    test::FTPServerPeer::Options options{root.path()};
    options.recordCommands = true;
    return options;
  }

  static QStringList deletions(const test::FTPServerPeer& server) {
    return server.commands().filter(
        QRegularExpression(QStringLiteral("^DELE "), QRegularExpression::CaseInsensitiveOption));
  }

  static inline Peers* peers = nullptr;
  QNetworkAccessManager network;
  MemoryKeychain keychain;
  QTemporaryDir local;
};

TEST_F(FTPServerTest, UploadsLandByteForByteInTheBucketFolder) {
  const struct {
    const char* name;
    int port;
    FTPSecurity security;
    QString root;
    FTPCredentials login;
  } table[] = {
      {"plain", peers->plain->port(), FTPSecurity::plain, peers->plainRoot.path(),
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}},
      {"explicit TLS", peers->explicitTLS->port(), FTPSecurity::explicitTLS, peers->tlsRoot.path(),
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}},
      {"implicit TLS", peers->implicitTLS->port(), FTPSecurity::implicitTLS, peers->implicitRoot.path(),
       {QStringLiteral("anonymous"), QStringLiteral("guest")}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const auto ftp = uploader(connection(row.port, row.security, QStringLiteral("incoming/drop"), row.login));
    const QByteArray bytes = randomWords(3 * 1024 * 1024 + 17);
    const UploadUnit unit = localFile(QStringLiteral("Photos/report #1 ä.pdf"), bytes);
    const UploadUnit empty = localFile(QStringLiteral("empty"), {});
    const auto outcome = send(*ftp, unit);
    const auto emptyOutcome = send(*ftp, empty);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done && emptyOutcome->done; }));
    ASSERT_FALSE(outcome->error) << outcome->error->message().toStdString();
    ASSERT_FALSE(emptyOutcome->error) << emptyOutcome->error->message().toStdString();

    const QString folder = row.root + QStringLiteral("/incoming/drop/") + ftp->folder();
    EXPECT_EQ(test::fileContents(folder + QStringLiteral("/Photos/report #1 ä.pdf")), bytes);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/empty")).isFile());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/empty")).size(), 0);
    ASSERT_FALSE(outcome->progress.isEmpty());
    EXPECT_EQ(outcome->progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(outcome->progress.begin(), outcome->progress.end()));
    EXPECT_EQ(emptyOutcome->progress, QList<double>{1.0});
  }
}

// "." and ".." pieces in a unit's path or in the folder prefix never reach the server: libcurl would resolve
// them and land the file outside the bucket's folder.
TEST_F(FTPServerTest, DotPiecesNeverMoveAFileOutOfItsBucketFolder) {
  const auto ftp = uploader(connection(peers->plain->port(), FTPSecurity::plain, QStringLiteral("../../Elsewhere/./drop")));
  const auto up = send(*ftp, localFile(QStringLiteral("../inner.txt"), "inner"));
  const auto down = send(*ftp, localFile(QStringLiteral("./Sub/../deeper.txt"), "deeper"));
  ASSERT_TRUE(test::runUntil([&] { return up->done && down->done; }, 30s));
  ASSERT_FALSE(up->error) << up->error->message().toStdString();
  ASSERT_FALSE(down->error) << down->error->message().toStdString();

  EXPECT_EQ(filesBelow(peers->plainRoot.path() + QStringLiteral("/Elsewhere/drop")),
            (QStringList{ftp->folder() + QStringLiteral("/Sub/deeper.txt"), ftp->folder() + QStringLiteral("/inner.txt")}));
}

TEST_F(FTPServerTest, EveryFailureHasItsText) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int closedPort = closed.serverPort();
  closed.close();
  const QString tlsText =
      QStringLiteral("The server's TLS could not be used. Check whether it wants explicit or implicit TLS.");

  const struct {
    const char* name;
    QString host;
    int port;
    FTPSecurity security;
    FTPCredentials login;
    bool missingFile;
    bool trustsTestCA;
    UploadError expected;
  } table[] = {
      {"wrong password", QStringLiteral("127.0.0.1"), peers->plain->port(), FTPSecurity::plain,
       {QStringLiteral("parcel"), QStringLiteral("wrong")}, false, true,
       UploadError::rejected(QStringLiteral("The server refused this username and password."))},
      {"closed port", QStringLiteral("127.0.0.1"), closedPort, FTPSecurity::plain,
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}, false, true,
       UploadError::transport(QStringLiteral("Nothing answered on that host and port."))},
      {"unknown host", QStringLiteral("nonexistent.invalid"), 21, FTPSecurity::plain,
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}, false, true,
       UploadError::transport(QStringLiteral("That server name could not be found."))},
      {"TLS wanted, server plain only", QStringLiteral("127.0.0.1"), peers->plain->port(), FTPSecurity::explicitTLS,
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}, false, true, UploadError::rejected(tlsText)},
      {"certificate not trusted", QStringLiteral("127.0.0.1"), peers->explicitTLS->port(), FTPSecurity::explicitTLS,
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}, false, false, UploadError::rejected(tlsText)},
      {"missing local file", QStringLiteral("127.0.0.1"), peers->plain->port(), FTPSecurity::plain,
       {QStringLiteral("parcel"), QStringLiteral("moor-secret")}, true, true,
       UploadError::rejected(QStringLiteral("The file could not be opened."))},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    UploaderConfig config = connection(row.port, row.security, {}, row.login);
    config.endpoint = row.host;
    const auto ftp = uploader(config);
    if (!row.trustsTestCA) ftp->setTransferOptions({});
    UploadUnit unit = localFile(QStringLiteral("failing.txt"), "bytes");
    if (row.missingFile) QFile::remove(unit.url);
    EXPECT_EQ(sendAndWait(*ftp, unit), row.expected);
  }
}

TEST_F(FTPServerTest, WithdrawDeletesTheFileUnderTheConnectionsFolder) {
  const auto ftp = uploader(connection(peers->plain->port(), FTPSecurity::plain, QStringLiteral("deep/er")));
  const UploadUnit kept = localFile(QStringLiteral("kept.txt"), "kept");
  const UploadUnit removed = localFile(QStringLiteral("sub/removed file.txt"), "removed");
  const auto first = send(*ftp, kept);
  const auto second = send(*ftp, removed);
  ASSERT_TRUE(test::runUntil([&] { return first->done && second->done; }));
  ASSERT_FALSE(second->error);
  const QString folder = peers->plainRoot.path() + QStringLiteral("/deep/er/") + ftp->folder();
  ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/sub/removed file.txt")));

  test::LogCapture log;
  test::wait(ftp->withdraw({removed}));
  EXPECT_FALSE(log.contains(QStringLiteral("could not delete")));
  EXPECT_EQ(filesBelow(folder), QStringList{QStringLiteral("kept.txt")});
  EXPECT_FALSE(ftp->paths().contains(removed.id));
}

// A transfer stopped midway deletes the part it stored itself, so nothing truncated stays under the file's
// name, whether its item was removed (a withdrawal follows, with nothing left to delete) or the session
// ended (none follows).
TEST_F(FTPServerTest, AnItemRemovedMidTransferLeavesNothingOnTheServer) {
  for (const bool withdrawn : {true, false}) {
    SCOPED_TRACE(withdrawn ? "the item removed" : "the session ended");
    QTemporaryDir root;
    test::FTPServerPeer::Options throttled = recording(root);
    throttled.readLimit = 2 * 1024 * 1024;
    const test::FTPServerPeer server(throttled);
    ASSERT_EQ(server.failure(), QString());
    const auto ftp = uploader(connection(server.port(), FTPSecurity::plain, QStringLiteral("in")));
    const UploadUnit unit = largeFile(QStringLiteral("large.bin"), 64 * 1024 * 1024);
    const CancelTokenPtr cancel = makeCancelToken();
    const auto outcome = send(*ftp, unit, cancel);
    const QString onServer =
        root.path() + QStringLiteral("/in/") + ftp->folder() + QStringLiteral("/large.bin");
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo(onServer).size() > 0; }));

    // What the session does when the user removes the item: cancel its task, then withdraw its units.
    cancel->cancel();
    if (withdrawn) {
      test::wait(ftp->withdraw({unit}));
      EXPECT_TRUE(outcome->done);
    }
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, UploadError::cancelled());
    EXPECT_FALSE(QFileInfo::exists(onServer));
    test::spin(500ms);
    EXPECT_EQ(filesBelow(root.path() + QStringLiteral("/in")), QStringList());
    EXPECT_EQ(deletions(server).size(), 1);
  }
}

TEST_F(FTPServerTest, RemovingAnItemFromTheSessionMidTransferLeavesNothing) {
  QTemporaryDir root;
  test::FTPServerPeer throttled({root.path(), QStringLiteral("parcel"), QStringLiteral("moor-secret"), {}, {},
                                 2 * 1024 * 1024});
  ASSERT_EQ(throttled.failure(), QString());
  const UploaderConfig config = connection(throttled.port(), FTPSecurity::plain, QStringLiteral("in"));
  auto made = uploader(config);
  FTPUploader* ftp = made.get();
  test::ManualClock clock;
  const auto session = UploadSession::create(std::make_shared<Bucket>(clock), config, std::move(made));
  // The session names a dropped file by its own name.
  const QString dropped = local.filePath(QStringLiteral("large.bin"));
  QFile file(dropped);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
  file.close();
  session->enqueue({dropped});
  // The bucket's folder is made as the file registers.
  const auto onServer = [&] {
    return root.path() + QStringLiteral("/in/") + ftp->folder() + QStringLiteral("/large.bin");
  };
  ASSERT_TRUE(test::runUntil([&] { return !ftp->folder().isEmpty() && QFileInfo(onServer()).size() > 0; }));

  session->remove(session->bucket().items().first()->id());
  EXPECT_TRUE(
      test::runUntil([&] { return !QFileInfo::exists(onServer()) && session->runningItemCount() == 0; }));
  test::spin(1s);
  EXPECT_EQ(filesBelow(root.path() + QStringLiteral("/in")), QStringList());
}

TEST_F(FTPServerTest, AStalledDataConnectionTimesOut) {
  QTemporaryDir root;
  // Reads one buffer, then nothing for hours.
  test::FTPServerPeer stalled({root.path(), QStringLiteral("parcel"), QStringLiteral("moor-secret"), {}, {}, 1});
  ASSERT_EQ(stalled.failure(), QString());
  FTPTransfer::Options options;
  options.lowSpeedTime = 2s;
  const auto ftp = uploader(connection(stalled.port(), FTPSecurity::plain), options);
  const UploadUnit unit = largeFile(QStringLiteral("stalls.bin"), 64 * 1024 * 1024);
  const auto outcome = send(*ftp, unit);
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 40s));
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(*outcome->error, UploadError::transport(QStringLiteral("The server did not answer in time.")));
  // A failed file leaves no part of itself under its name.
  EXPECT_EQ(filesBelow(root.path()), QStringList());
}

// Two buckets of one connection that start in the same second (the next bucket on this computer, files sent
// while a bucket finishes go straight into it) get a folder each: the second neither writes over the first's
// file of the same name nor deletes it when its own of that name is removed before it was sent.
TEST_F(FTPServerTest, TwoBucketsOfOneSecondNeverTouchEachOthersFiles) {
  QTemporaryDir root;
  const test::FTPServerPeer server(recording(root));
  ASSERT_EQ(server.failure(), QString());
  const UploaderConfig config = connection(server.port(), FTPSecurity::plain, QStringLiteral("in/drop"));
  test::ManualClock clock;
  const auto folders = std::make_shared<BucketFolders>(clock);
  const QString stamp = timestampFolderName(clock.now());

  const auto first = uploader(config, {}, folders);
  ASSERT_EQ(sendAndWait(*first, localFile(QStringLiteral("report.pdf"), "the first bucket's")), std::nullopt);

  const auto second = uploader(config, {}, folders);
  const UploadUnit queued = localFile(QStringLiteral("report.pdf"), "removed before it was sent");
  ASSERT_EQ(test::wait(second->registerUnits({queued})).destinations.size(), 1);
  test::wait(second->withdraw({queued}));
  ASSERT_EQ(sendAndWait(*second, localFile(QStringLiteral("report.pdf"), "the second bucket's")),
            std::nullopt);

  EXPECT_EQ(first->folder(), stamp);
  EXPECT_EQ(second->folder(), stamp + QStringLiteral(" 2"));
  const QString drop = root.path() + QStringLiteral("/in/drop/");
  EXPECT_EQ(filesBelow(drop),
            (QStringList{stamp + QStringLiteral("/report.pdf"), stamp + QStringLiteral(" 2/report.pdf")}));
  EXPECT_EQ(test::fileContents(drop + stamp + QStringLiteral("/report.pdf")), "the first bucket's");
  EXPECT_EQ(test::fileContents(drop + stamp + QStringLiteral(" 2/report.pdf")), "the second bucket's");
  EXPECT_EQ(deletions(server), QStringList());
}

// Another computer's bucket of the same second on the same server made the folder first (or a file holds the
// name): this bucket takes the next free name and leaves what is there alone.
TEST_F(FTPServerTest, AnotherComputersBucketOfTheSameSecondKeepsItsFolder) {
  QTemporaryDir root;
  const test::FTPServerPeer server(recording(root));
  ASSERT_EQ(server.failure(), QString());
  test::ManualClock clock;
  const QString stamp = timestampFolderName(clock.now());
  const QString drop = root.path() + QStringLiteral("/in/drop/");
  ASSERT_TRUE(QDir().mkpath(drop + stamp));
  for (const QString& theirs : {stamp + QStringLiteral("/report.pdf"), stamp + QStringLiteral(" 2")}) {
    QFile file(drop + theirs);
    ASSERT_TRUE(file.open(QIODevice::NewOnly));
    file.write("another computer's");
  }

  const auto ftp = uploader(connection(server.port(), FTPSecurity::plain, QStringLiteral("in/drop")), {},
                            std::make_shared<BucketFolders>(clock));
  const UploadUnit queued = localFile(QStringLiteral("report.pdf"), "removed before it was sent");
  ASSERT_EQ(test::wait(ftp->registerUnits({queued})).destinations.size(), 1);
  test::wait(ftp->withdraw({queued}));
  ASSERT_EQ(sendAndWait(*ftp, localFile(QStringLiteral("report.pdf"), "ours")), std::nullopt);

  EXPECT_EQ(ftp->folder(), stamp + QStringLiteral(" 3"));
  EXPECT_EQ(test::fileContents(drop + stamp + QStringLiteral("/report.pdf")), "another computer's");
  EXPECT_EQ(test::fileContents(drop + stamp + QStringLiteral(" 2")), "another computer's");
  EXPECT_EQ(test::fileContents(drop + stamp + QStringLiteral(" 3/report.pdf")), "ours");
  EXPECT_EQ(deletions(server), QStringList());
}

// Names that a server takes for one would let the second file replace the first, and a deletion of either
// remove the other: on a server that folds case fully (a casefolded disk), on one that compares upper case
// letter for letter (exFAT, ZFS), each taking a composed and a decomposed letter for one, and on one that also
// drops the dots and blanks that end a name, of a folder too (Windows). Each row sends a first file, a second
// one and a third that is withdrawn again.
TEST_F(FTPServerTest, NamesThatAServerTakesForOneStayApart) {
  struct Row {
    const char* why;
    QString first;
    QString second;
    QString withdrawn;
    QString secondPlaced;  // where the second file lands: the folder as the first one made it
  };
  const QList<Row> byCase = {
      {"case", QStringLiteral("Trip/Photo.jpg"), QStringLiteral("trip/photo.JPG"),
       QStringLiteral("TRIP/PHOTO.jpg"), QStringLiteral("Trip/photo 2.JPG")},
      {"accented case", QStringLiteral("été.txt"), QStringLiteral("ÉTÉ.txt"), QStringLiteral("Été.txt"),
       QStringLiteral("ÉTÉ 2.txt")},
      {"sharp s", QStringLiteral("Straße.txt"), QStringLiteral("STRASSE.txt"), QStringLiteral("strasse.txt"),
       QStringLiteral("STRASSE 2.txt")},
      {"dotless i", QStringLiteral("kırmızı.txt"), QStringLiteral("KIRMIZI.txt"),
       QStringLiteral("kirmizi.txt"), QStringLiteral("KIRMIZI 2.txt")},
      {"dotted capital I", QStringLiteral("İzmir.txt"), QStringLiteral("izmir.txt"),
       QStringLiteral("IZMIR.txt"), QStringLiteral("izmir 2.txt")},
      {"composed and decomposed", QStringLiteral("café.txt"), QStringLiteral("cafe\u0301.txt"),
       QStringLiteral("CAFE\u0301.txt"), QStringLiteral("cafe\u0301 2.txt")},
  };
  // The second file's name as Windows stores it: without the dots and blanks that end each piece.
  const QList<Row> byEnding = {
      {"a dot at the end", QStringLiteral("notes.txt"), QStringLiteral("notes.txt."), QStringLiteral("NOTES.TXT.."),
       QStringLiteral("notes.txt 2")},
      {"blanks and dots at the end", QStringLiteral("plan.pdf"), QStringLiteral("plan.pdf "),
       QStringLiteral("Plan.pdf . "), QStringLiteral("plan 2.pdf")},
      {"a folder's dot at the end", QStringLiteral("Days/a.txt"), QStringLiteral("Days./a.txt"),
       QStringLiteral("DAYS../A.TXT"), QStringLiteral("Days/a 2.txt")},
  };
  using Folding = test::FTPServerPeer::Options::Folding;
  const struct {
    Folding folding;
    const char* why;
    QList<Row> rows;
  } servers[] = {
      {Folding::full, "full case folding", byCase},
      {Folding::upper, "upper case", byCase},
      {Folding::windows, "Windows", byCase + byEnding},
  };
  for (const auto& each : servers) {
    SCOPED_TRACE(each.why);
    QTemporaryDir root;
    test::FTPServerPeer::Options options = recording(root);
    options.folding = each.folding;
    const test::FTPServerPeer server(options);
    ASSERT_EQ(server.failure(), QString());
    const auto ftp = uploader(connection(server.port(), FTPSecurity::plain));
    QList<UploadUnit> withdrawn;
    for (const Row& row : each.rows) {
      SCOPED_TRACE(row.why);
      for (const QString& name : {row.first, row.second, row.withdrawn}) {
        const UploadUnit unit = localFile(name, name.toUtf8());
        ASSERT_EQ(sendAndWait(*ftp, unit), std::nullopt);
        if (name == row.withdrawn) withdrawn.append(unit);
      }
    }

    test::wait(ftp->withdraw(withdrawn));
    const QString folder = root.path() + QLatin1Char('/') + ftp->folder();
    QStringList expected;
    for (const Row& row : each.rows) {
      SCOPED_TRACE(row.why);
      EXPECT_EQ(test::fileContents(folder + QLatin1Char('/') + row.first), row.first.toUtf8());
      EXPECT_EQ(test::fileContents(folder + QLatin1Char('/') + row.secondPlaced), row.second.toUtf8());
      expected << row.first << row.secondPlaced;
    }
    QStringList found = filesBelow(folder);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(deletions(server).size(), each.rows.size());
  }
}

TEST_F(FTPServerTest, AFolderTheAccountMayNotMakeFailsTheRegistration) {
  QTemporaryDir root;
  test::FTPServerPeer::Options noFolders{root.path()};
  noFolders.permissions = QStringLiteral("elradfwMT");  // everything but making folders
  const test::FTPServerPeer server(noFolders);
  ASSERT_EQ(server.failure(), QString());
  const auto ftp = uploader(connection(server.port(), FTPSecurity::plain));
  EXPECT_EQ(test::failureOf(ftp->registerUnits({localFile(QStringLiteral("a.txt"), "a")})),
            UploadError::rejected(QStringLiteral("That folder could not be opened with this account.")));
  EXPECT_EQ(ftp->folder(), QString());
}

// Whatever lies under the name of a unit whose file never went out (queued, failed before its STOR, never
// registered) is not this bucket's to delete.
TEST_F(FTPServerTest, WithdrawingAUnitThatNeverSentItsFileDeletesNothing) {
  QTemporaryDir root;
  const test::FTPServerPeer server(recording(root));
  ASSERT_EQ(server.failure(), QString());
  const auto ftp = uploader(connection(server.port(), FTPSecurity::plain));
  const UploadUnit queued = localFile(QStringLiteral("queued.txt"), "queued");
  UploadUnit unreadable = localFile(QStringLiteral("unreadable.txt"), "unreadable");
  QFile::remove(unreadable.url);
  const Registration registration = test::wait(ftp->registerUnits({queued, unreadable}));
  ASSERT_EQ(registration.destinations.size(), 2);
  EXPECT_EQ(test::failureOf(ftp->upload(unreadable, registration.destinations[1], {}, {})),
            UploadError::rejected(QStringLiteral("The file could not be opened.")));
  const QString folder = root.path() + QLatin1Char('/') + ftp->folder();
  for (const QString& name : {QStringLiteral("queued.txt"), QStringLiteral("unreadable.txt")}) {
    QFile there(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(there.open(QIODevice::NewOnly));
    there.write("not this bucket's");
  }

  test::wait(ftp->withdraw({queued, unreadable, localFile(QStringLiteral("never registered.txt"), "x")}));
  EXPECT_EQ(deletions(server), QStringList());
  EXPECT_EQ(filesBelow(folder),
            (QStringList{QStringLiteral("queued.txt"), QStringLiteral("unreadable.txt")}));
  EXPECT_TRUE(ftp->paths().isEmpty());
}

}  // namespace
}  // namespace pm
