/*
 * Tests the OneDrive uploader against a fake Graph server, which records every request, can be
 * scripted to answer a request with a chosen status and body, and can delay answers. Each test
 * first registers units, which gets the app folder, makes the prefix, bucket and subfolders, and
 * opens one upload session per unit. It then uploads each unit as ranged PUT pieces to its session
 * URL, or withdraws units, which deletes their items or cancels their open sessions. The fixture
 * shares one fake, manual clock, keychain, temporary root and sign-in among every uploader a test
 * makes, so requests and stored items build up within a test.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>

#include "BackgroundUpload.h"
#include "LocalUnits.h"
#include "UploadErrorPrinting.h"
#include "connectors/OAuthCredentials.h"
#include "connectors/OneDriveSignIn.h"
#include "connectors/OneDriveUploader.h"
#include "core/Identifiers.h"
#include "platform/Keychain.h"
#include "support/AnswerLosingProxy.h"
#include "support/FakeMicrosoft.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;
using test::registerAndUpload;

// Fills the uninitialized array one byte at a time with values 0 to 255, so piece contents and
// hashes differ from file to file and from piece to piece.
QByteArray randomBytes(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// Streams the file through SHA-256; if the file cannot be opened, the result is the digest of no
// input, so a comparison against a stored item fails instead of throwing.
QByteArray sha256Of(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
  return hash.result();
}

// Member order matters: signIn_ uses microsoft_, network_ and clock_, which are declared above it
// and so are built first.
class OneDriveUploaderTest : public testing::Test {
 protected:
  // Credentials valid for an hour keep most tests off the token endpoint; the renewal test shows
  // that 61 seconds left is already enough to skip renewal.
  OneDriveUploaderTest() {
    config_.keyPrefix = QStringLiteral("Uploads/");
    storeCredentials(3600);
  }

  // Saves under config_.id for the Microsoft provider, with the expiry counted from the manual
  // clock; with 59 seconds left the uploader renews, and with 61 it does not.
  void storeCredentials(qint64 validForSeconds) {
    OAuthCredentials::save(
        keychain_,
        OAuthCredentials{QStringLiteral("refresh-1"), QStringLiteral("ada@outlook.com"),
                         QStringLiteral("stored-access"), clock_.now().addSecs(validForSeconds)},
        config_.id, OAuthProvider::microsoft);
  }

  // Each call builds a new uploader with its own bucket, sharing the keychain, network, sign-in
  // and temporary folder with earlier ones; pieceSize is the upload piece length the uploader is
  // asked to use.
  std::unique_ptr<OneDriveUploader> uploader(qint64 pieceSize = OneDriveUploader::kPieceSize) {
    return std::make_unique<OneDriveUploader>(config_, network_, keychain_, signIn_, temporary(), pieceSize);
  }

  // Folder the uploader writes piece files into; leftInTemporary checks that it ends up empty.
  QString temporary() const { return root_.file(QStringLiteral("tmp")); }

  // The local copy gets a fresh UUID name under files/, so several units with the same
  // relativePath, such as the duplicate a.jpg units, never overwrite each other's bytes.
  UploadUnit unit(const QString& relativePath, const QByteArray& bytes = "content") {
    const QString path =
        root_.write(QStringLiteral("files/") + QUuid::createUuid().toString(QUuid::WithoutBraces), bytes);
    return UploadUnit{QUuid::createUuid(), QUuid::createUuid(), path, relativePath, bytes.size()};
  }

  // A unit for a file of `size` zero bytes that takes no room on disk.
  UploadUnit sparseUnit(const QString& relativePath, qint64 size) {
    // Writes an empty file, then QFile::resize extends it with zero bytes to the wanted size;
    // made.url holds the local path.
    UploadUnit made = unit(relativePath, {});
    QFile(made.url).resize(size);
    made.size = size;
    return made;
  }

  // Expected bucket path for the prefix set in the constructor; it reads the manual clock, so the
  // clock must not move between the upload and the check.
  QString bucket() const { return QStringLiteral("Uploads/") + timestampFolderName(clock_.now()); }

  // Collects the Content-Range header of each PUT to an upload URL, in the order sent; a PUT
  // without the header adds an empty string, which is what the empty-file row expects.
  QStringList pieceRanges() const {
    QStringList ranges;
    for (const auto& request : microsoft_.requests(QStringLiteral("/upload/")))
      if (request.method == "PUT") ranges.append(QString::fromLatin1(request.header("Content-Range")));
    return ranges;
  }

  // Lists every entry, hidden ones included, so a leftover piece file or piece folder of any name
  // shows up.
  QStringList leftInTemporary() const {
    QStringList left;
    QDir folder(temporary());
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      left.append(entry.fileName());
    return left;
  }

  FakeMicrosoft microsoft_;
  test::ManualClock clock_;
  test::TempRoot root_;
  QNetworkAccessManager network_;
  MemoryKeychain keychain_;
  UploaderConfig config_{UploaderConfig::Kind::oneDrive};
  // With no callback and no browser this sign-in can only renew from the stored refresh token; the
  // graph base is the fake's /v1.0/ and the token base is the fake's root.
  std::shared_ptr<const OneDriveSignIn> signIn_ = std::make_shared<OneDriveSignIn>(
      network_, BundleInfo({{QStringLiteral("MICROSOFT_CLIENT_ID"), QStringLiteral("client")}}), clock_,
      nullptr, nullptr,
      OneDriveSignInOptions{{microsoft_.url(QStringLiteral("/v1.0/")), microsoft_.url()}, {}});
};

TEST_F(OneDriveUploaderTest, PiecesFollowGraphsRangeRules) {
  // The default piece must be a whole number of the fake's range units; 32,768,000 is what the
  // table's ranges below are written against.
  constexpr qint64 piece = OneDriveUploader::kPieceSize;
  static_assert(piece == 32'768'000 && piece % FakeMicrosoft::kRangeUnit == 0);
  const struct {
    const char* name;
    qint64 size;
    QStringList ranges;
  } table[] = {
      {"empty", 0, {QString()}},
      {"one byte", 1, {QStringLiteral("bytes 0-0/1")}},
      {"exactly one piece", piece, {QStringLiteral("bytes 0-32767999/32768000")}},
      {"one piece and a byte",
       piece + 1,
       {QStringLiteral("bytes 0-32767999/32768001"), QStringLiteral("bytes 32768000-32768000/32768001")}},
  };
  // An empty file is sent as a single PUT with no Content-Range, which is why its expected list
  // holds one empty string; ranges are inclusive, so one byte is bytes 0-0/1 and a piece of
  // 32,768,000 ends at 32767999.
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The fake keeps requests across rows, so each row only looks at the PUTs made after this
    // count.
    const qsizetype before = microsoft_.requests(QStringLiteral("/upload/")).size();
    auto drive = uploader();
    // A sparse file lets the 32,768,001-byte row run without writing that much to disk.
    const UploadUnit sent = sparseUnit(QStringLiteral("%1.bin").arg(QLatin1String(row.name)), row.size);
    // Registration has to come first: it opens the session whose URL the upload then writes to.
    const Registration registration = test::wait(drive->registerUnits({sent}));
    ASSERT_EQ(registration.destinations.size(), 1);
    QList<double> progress;
    test::wait(
        drive->upload(sent, registration.destinations.first(), [&](double f) { progress.append(f); }, {}));

    EXPECT_EQ(pieceRanges().mid(before), row.ranges);
    for (const auto& request : microsoft_.requests(QStringLiteral("/upload/")).mid(before)) {
      EXPECT_EQ(request.method, "PUT");
      // Piece PUTs go to the session URL without a bearer token, unlike the Graph calls that
      // opened the session.
      EXPECT_FALSE(request.headers.contains("authorization"));
      EXPECT_EQ(request.headers.contains("content-range"), row.size > 0);
    }
    // Progress must be reported even for the empty file, never go backwards, and end at exactly
    // 1.0.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);
    const QString name = QStringLiteral("%1.bin").arg(QLatin1String(row.name));
    const QList<FakeMicrosoft::Item> items = microsoft_.items();
    const auto stored =
        std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.name == name; });
    ASSERT_NE(stored, items.end());
    // The stored item must sit directly in this uploader's bucket folder; a missing folder ID
    // gives an empty string, which no item's parent matches.
    EXPECT_EQ(stored->parent, drive->bucketFolderID().value_or(QString()));
    EXPECT_EQ(stored->size, row.size);
    EXPECT_EQ(stored->sha256, sha256Of(sent.url));
    // After the last piece the fake has closed the session, and the piece files are gone from the
    // temporary folder.
    EXPECT_EQ(microsoft_.openSessions(), 0);
    EXPECT_TRUE(leftInTemporary().isEmpty()) << leftInTemporary().join(QLatin1Char(' ')).toStdString();
  }
}

TEST_F(OneDriveUploaderTest, EveryRangeButTheLastIsAMultipleOf320KiB) {
  // 1,000,000 requested: 983,040 bytes (three units) a piece.
  auto drive = uploader(1'000'000);
  // 2,500,000 bytes in pieces of 983,040 give two full pieces and a last one of 533,920 bytes,
  // from 1966080 to 2499999.
  const QByteArray bytes = randomBytes(2'500'000);
  const UploadUnit sent = unit(QStringLiteral("random.bin"), bytes);
  const Registration registration = test::wait(drive->registerUnits({sent}));
  QList<double> progress;
  test::wait(
      drive->upload(sent, registration.destinations.first(), [&](double f) { progress.append(f); }, {}));

  EXPECT_EQ(pieceRanges(), (QStringList{"bytes 0-983039/2500000", "bytes 983040-1966079/2500000",
                                        "bytes 1966080-2499999/2500000"}));
  const QList<FakeMicrosoft::Request> puts = microsoft_.requests(QStringLiteral("/upload/"));
  // Every piece but the last is a whole number of 327,680-byte units; the fixture is new for each
  // test, so these are only this upload's PUTs.
  for (qsizetype i = 0; i + 1 < puts.size(); ++i) EXPECT_EQ(puts[i].body.size() % 327'680, 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // More progress reports than the three pieces means progress is reported more often than once
  // per piece.
  EXPECT_GT(progress.size(), 3);
  EXPECT_EQ(progress.last(), 1.0);
  bool found = false;
  for (const FakeMicrosoft::Item& item : microsoft_.items()) {
    // Folders are skipped; the one file item must carry exactly the random bytes sent.
    if (item.folder) continue;
    found = true;
    EXPECT_EQ(item.size, bytes.size());
    EXPECT_EQ(item.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(leftInTemporary().isEmpty());
}

TEST_F(OneDriveUploaderTest, PathsKeepTheirPiecesNumberRepeatsAndArriveEncoded) {
  // The doubled slash in the prefix collapses, so the bucket lands in a/b/.
  config_.keyPrefix = QStringLiteral("a//b/");
  auto drive = uploader();
  const QList<UploadUnit> units{unit(QStringLiteral("/x.txt")),
                                unit(QStringLiteral("a.jpg")),
                                unit(QStringLiteral("a.jpg")),
                                unit(QStringLiteral("a.jpg")),
                                unit(QStringLiteral("notes")),
                                unit(QStringLiteral("notes")),
                                unit(QStringLiteral("Photos/#1 100%.txt")),
                                unit(QStringLiteral("Photos/é.txt")),
                                unit(QStringLiteral("Holiday (1).jpg"))};
  // The expected paths show the rules: a leading slash is dropped, a repeated path gets " 2" then
  // " 3" before its extension ("a 2.jpg"), a path without an extension just gets the suffix
  // ("notes 2"), and characters such as #, % and é are kept as they are.
  const Registration registration = registerAndUpload(*drive, units);
  ASSERT_EQ(registration.destinations.size(), units.size());
  EXPECT_TRUE(registration.refused.isEmpty());

  const QString folder = QStringLiteral("a/b/") + timestampFolderName(clock_.now());
  QStringList expected{
      "x.txt",        "a.jpg",          "a 2.jpg", "a 3.jpg", "notes", "notes 2", "Photos/#1 100%.txt",
      "Photos/é.txt", "Holiday (1).jpg"};
  // paths() maps each unit's id to its path below the bucket folder, after numbering.
  for (qsizetype i = 0; i < units.size(); ++i) EXPECT_EQ(drive->paths().value(units[i].id), expected[i]);
  for (QString& path : expected) path.prepend(folder + QLatin1Char('/'));
  expected.sort();
  EXPECT_EQ(microsoft_.filePaths(), expected);

  // The bucket's folder was made in the prefix's, and the sessions are opened below it by its id.
  ASSERT_TRUE(drive->bucketFolderID());
  EXPECT_EQ(microsoft_.pathOf(*drive->bucketFolderID()), folder);
  QStringList sessionTargets;
  for (const auto& request : microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/")))
    if (request.target.endsWith(QLatin1String(":/createUploadSession")))
      sessionTargets.append(request.target);
  // Sessions are addressed as the bucket folder's id followed by ":/path:", so the relative path
  // is resolved below that folder.
  const QString encodedFolder = QStringLiteral("/v1.0/me/drive/items/") + *drive->bucketFolderID() + ':';
  // Sessions are opened in unit order, so the seventh to ninth requests belong to the last three
  // units; #, space, % and é are percent-encoded (é as its UTF-8 bytes %C3%A9), while the
  // parentheses stay as they are.
  EXPECT_EQ(sessionTargets.value(6),
            encodedFolder + QStringLiteral("/Photos/%231%20100%25.txt:/createUploadSession"));
  EXPECT_EQ(sessionTargets.value(7),
            encodedFolder + QStringLiteral("/Photos/%C3%A9.txt:/createUploadSession"));
  EXPECT_EQ(sessionTargets.value(8),
            encodedFolder + QStringLiteral("/Holiday%20(1).jpg:/createUploadSession"));

  // The session request carries the stored access token, and conflictBehavior rename makes Graph
  // pick another name instead of overwriting an item already at that path.
  const auto session = microsoft_.requests(encodedFolder).last();
  EXPECT_EQ(session.header("Authorization"), "Bearer stored-access");
  EXPECT_EQ(session.header("Content-Type"), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(session.body).object(),
            (QJsonObject{{"item", QJsonObject{{"@microsoft.graph.conflictBehavior", "rename"}}}}));
}

TEST_F(OneDriveUploaderTest, EveryUnitSendsItsFolderChainAndFoldersThatExistAreFine) {
  auto drive = uploader();
  const Registration registration =
      registerAndUpload(*drive, {unit(QStringLiteral("Photos/a.jpg")), unit(QStringLiteral("Photos/b.jpg"))});
  EXPECT_EQ(registration.destinations.size(), 2);
  const QString stamp = timestampFolderName(clock_.now());
  QStringList folders;
  QList<int> statuses;
  for (const auto& request : microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/")))
    if (request.target.endsWith(QLatin1String("/children")))
      folders.append(request.path + QLatin1Char(' ') +
                     QJsonDocument::fromJson(request.body).object().value(QStringLiteral("name")).toString());
  // The prefix and the bucket's folder once, the unit's folders below the bucket's for every unit.
  ASSERT_TRUE(drive->bucketFolderID());
  // Photos is asked for once per unit, both times under the bucket folder's id.
  const QString photos =
      QStringLiteral("/v1.0/me/drive/items/%1/children Photos").arg(*drive->bucketFolderID());
  EXPECT_EQ(folders,
            (QStringList{QStringLiteral("/v1.0/me/drive/items/approot-0/children Uploads"),
                         QStringLiteral("/v1.0/me/drive/items/approot-0:/Uploads:/children ") + stamp, photos,
                         photos}));
  // The prefix folder Uploads is created with conflictBehavior fail, so an existing one is not
  // duplicated and the test's title shows that such a failure is accepted.
  const auto create = microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/approot-0/children")).first();
  EXPECT_EQ(
      QJsonDocument::fromJson(create.body).object(),
      (QJsonObject{
          {"name", "Uploads"}, {"folder", QJsonObject()}, {"@microsoft.graph.conflictBehavior", "fail"}}));
  // The bucket folder uses rename instead, so a second bucket of the same second gets a folder of
  // its own, as the withdrawal test shows with " 1".
  const auto bucketFolder =
      microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/approot-0:/Uploads:/children"));
  EXPECT_EQ(
      QJsonDocument::fromJson(bucketFolder.first().body).object(),
      (QJsonObject{
          {"name", stamp}, {"folder", QJsonObject()}, {"@microsoft.graph.conflictBehavior", "rename"}}));
  EXPECT_EQ(microsoft_.filePaths(), (QStringList{bucket() + "/Photos/a.jpg", bucket() + "/Photos/b.jpg"}));
}

// A 401 always asks to reconnect; a 403 shows Graph's message, or asks to reconnect when there is
// none; a 500 or 507 shows Graph's message if it has one, else a status text; a 200 with an error
// message shows that message, and a 200 without a usable http upload URL (missing, not a URL, a
// file: URL, a number) gives the status text.
TEST_F(OneDriveUploaderTest, RefusedSessionsStayWithTheirUnitAndCarryGraphsText) {
  const QByteArray message =
      R"({"error":{"code":"quotaLimitReached","message":"Insufficient Space Available"}})";
  const QString reconnect = QStringLiteral("Microsoft refused this account. Connect it again.");
  const struct {
    FakeMicrosoft::Answer answer;
    QString text;
  } table[] = {
      {{401, message, {}, {}}, reconnect},
      {{403, message, {}, {}}, QStringLiteral("Insufficient Space Available")},
      {{403, {}, {}, {}}, reconnect},
      {{507, message, {}, {}}, QStringLiteral("Insufficient Space Available")},
      {{500, "<html/>", {}, {}}, QStringLiteral("OneDrive refused the upload (500).")},
      {{500, R"({"error":{"code":"generalException","message":""}})", {}, {}},
       QStringLiteral("OneDrive refused the upload (500).")},
      {{403, R"({"error":{"message":""}})", {}, {}}, reconnect},
      {{200, R"({"expirationDateTime":"2030-01-01T00:00:00Z"})", {}, {}},
       QStringLiteral("OneDrive refused the upload (200).")},
      {{200, message, {}, {}}, QStringLiteral("Insufficient Space Available")},
      {{200, R"({"uploadUrl":"not a url"})", {}, {}}, QStringLiteral("OneDrive refused the upload (200).")},
      {{200, R"({"uploadUrl":"file:///etc/passwd"})", {}, {}},
       QStringLiteral("OneDrive refused the upload (200).")},
      {{200, R"({"uploadUrl":7})", {}, {}}, QStringLiteral("OneDrive refused the upload (200).")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text.toStdString());
    test::LogCapture log;
    auto drive = uploader();
    // Only a request whose body contains "item", that is a session request, gets the scripted
    // answer; fine.txt still gets a session, so only the first such request is affected.
    microsoft_.script("POST", QStringLiteral("/v1.0/me/drive/items/folder-"), row.answer, "\"item\"");
    const QList<UploadUnit> units{unit(QStringLiteral("refused.txt")), unit(QStringLiteral("fine.txt"))};
    const Registration registration = test::wait(drive->registerUnits(units));
    ASSERT_EQ(registration.destinations.size(), 1);
    // A refused session fails only its own unit; the registration as a whole still succeeds.
    EXPECT_EQ(registration.destinations.first().unitID, units[1].id);
    ASSERT_TRUE(registration.refused.contains(units[0].id));
    EXPECT_EQ(*registration.refused.constFind(units[0].id), UploadError::rejected(row.text));
    // A refused unit gets no path, so a later withdrawal has nothing to delete for it.
    EXPECT_FALSE(drive->paths().contains(units[0].id));
    // The log keeps the raw status and body Graph sent, whichever text the user sees.
    EXPECT_TRUE(log.contains(QStringLiteral("graph refused %1: %2")
                                 .arg(row.answer.status)
                                 .arg(QString::fromUtf8(row.answer.body))));
    EXPECT_TRUE(log.contains(QStringLiteral("opened 1 of 2 upload sessions")));
  }
}

TEST_F(OneDriveUploaderTest, ARefusedFolderFailsOnlyItsUnit) {
  auto drive = uploader();
  // A 423 on making the Locked folder, matched by the folder name in the body, fails only the unit
  // below it; b.txt still gets a destination.
  microsoft_.script(
      "POST", QStringLiteral("/v1.0/me/drive/items/folder-"),
      {423, R"({"error":{"message":"The resource you are attempting to access is locked"}})", {}, {}},
      "\"Locked\"");
  const QList<UploadUnit> units{unit(QStringLiteral("Locked/a.txt")), unit(QStringLiteral("b.txt"))};
  const Registration registration = test::wait(drive->registerUnits(units));
  EXPECT_EQ(registration.destinations.size(), 1);
  EXPECT_EQ(*registration.refused.constFind(units[0].id),
            UploadError::rejected(QStringLiteral("The resource you are attempting to access is locked")));
}

TEST_F(OneDriveUploaderTest, AnUnreadableAppFolderAnswerEndsTheWholeRegistration) {
  // An approot answer without an id, with an empty id, or that is not a JSON object all end the
  // whole registration with a transport error.
  const FakeMicrosoft::Answer answers[] = {
      {200, R"({"name":"Apps"})", {}, {}}, {200, R"({"id":""})", {}, {}}, {200, "[]", {}, {}}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.body.toStdString());
    microsoft_.script("GET", QStringLiteral("/v1.0/me/drive/special/approot"), answer);
    EXPECT_EQ(test::failureOf(uploader()->registerUnits({unit(QStringLiteral("a.txt"))})),
              UploadError::transport(QStringLiteral("OneDrive sent an answer we could not read.")));
  }
  // A 401 on approot asks for the account to be connected again instead.
  microsoft_.script("GET", QStringLiteral("/v1.0/me/drive/special/approot"), {401, {}, {}, {}});
  EXPECT_EQ(test::failureOf(uploader()->registerUnits({unit(QStringLiteral("a.txt"))})),
            UploadError::rejected(QStringLiteral("Microsoft refused this account. Connect it again.")));
  // The first approot request of the test shows that only the id field is asked for; since every
  // approot answer failed, no item request was ever sent.
  const auto approot = microsoft_.requests(QStringLiteral("/v1.0/me/drive/special/approot")).first();
  EXPECT_EQ(approot.target, QStringLiteral("/v1.0/me/drive/special/approot?$select=id"));
  EXPECT_TRUE(microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/")).isEmpty());
}

TEST_F(OneDriveUploaderTest, WithdrawDeletesTheItemThisBucketStoredAndCancelsOpenSessions) {
  // Two buckets started in the same second: the second to register gets its folder renamed.
  auto first = uploader();
  auto second = uploader();
  const UploadUnit theirs = unit(QStringLiteral("x.txt"), "theirs");
  const UploadUnit mine = unit(QStringLiteral("x.txt"), "mine");
  const UploadUnit neverSent = unit(QStringLiteral("y.txt"));
  // The second uploader registers first, so the first one's bucket folder is the one renamed to "
  // 1".
  registerAndUpload(*second, {theirs});
  // Only mine is uploaded, so neverSent's session stays open, which the open-session count of 1
  // shows.
  const Registration registration = test::wait(first->registerUnits({mine, neverSent}));
  test::wait(first->upload(mine, registration.destinations.first(), {}, {}));
  // Sorted, " 1/x.txt" comes before "/x.txt" because a space sorts before a slash.
  ASSERT_EQ(microsoft_.filePaths(), (QStringList{bucket() + " 1/x.txt", bucket() + "/x.txt"}));
  EXPECT_EQ(microsoft_.openSessions(), 1);

  test::LogCapture log;
  // The unregistered unknown.txt is ignored; mine's item is deleted by its file id and neverSent's
  // open session is cancelled at its upload URL, giving exactly two DELETEs.
  test::wait(first->withdraw({mine, neverSent, unit(QStringLiteral("unknown.txt"))}));
  EXPECT_TRUE(first->paths().isEmpty());
  EXPECT_EQ(microsoft_.filePaths(), QStringList{bucket() + "/x.txt"});
  EXPECT_EQ(microsoft_.openSessions(), 0);
  EXPECT_FALSE(log.contains(QStringLiteral("could not delete")));

  QStringList deletions;
  for (const auto& request : microsoft_.requests())
    if (request.method == "DELETE") deletions.append(request.target);
  ASSERT_EQ(deletions.size(), 2);
  EXPECT_TRUE(deletions[0].startsWith(QLatin1String("/v1.0/me/drive/items/file-")))
      << deletions[0].toStdString();
  EXPECT_EQ(deletions[1], registration.destinations.last().url.path());
  const auto cancel = microsoft_.requests(registration.destinations.last().url.path()).last();
  // The session cancellation, like piece PUTs, carries no bearer token.
  EXPECT_FALSE(cancel.headers.contains("authorization"));

  // Withdrawn again, or never registered: nothing is sent.
  const qsizetype sent = microsoft_.requests().size();
  // paths() was emptied by the first withdrawal, so the second sends nothing.
  test::wait(first->withdraw({mine, neverSent}));
  EXPECT_EQ(microsoft_.requests().size(), sent);
}

// OneDrive holds every byte, but its answer has not arrived when the item is removed: withdrawing waits
// for the answer that names the item, then deletes it.
TEST_F(OneDriveUploaderTest, AFileStoredWhileItsAnswerWasUnderWayIsDeletedWhenItsItemIsRemoved) {
  auto drive = uploader();
  // The fake holds its answers for a second, so the bytes can all be stored while the answer
  // naming the item is still on its way.
  microsoft_.holdUploads(1s);
  const UploadUnit sent = unit(QStringLiteral("held.txt"));
  const Registration registration = test::wait(drive->registerUnits({sent}));
  const CancelTokenPtr cancel = makeCancelToken();
  const auto upload = test::startUpload(drive.get(), sent, registration.destinations.first(), cancel);
  // Waits until the fake holds the file, which happens before its answer is sent.
  ASSERT_TRUE(test::runUntil([&] { return microsoft_.filePaths().size() == 1; }, 30s));

  cancel->cancel();
  test::wait(drive->withdraw({sent}), 30s);
  // The withdrawal only finished after the upload had, so it could learn the item's id from the
  // answer and delete it.
  EXPECT_TRUE(upload->done) << "the withdrawal waited for the transfer";
  EXPECT_TRUE(microsoft_.filePaths().isEmpty());
  EXPECT_TRUE(drive->paths().isEmpty());
}

// After the answer to its last piece was lost, or came back naming no item, an upload is never taken for the
// item at the path it asked for: the user, or another computer through the user's OneDrive, may have put an
// item of the same name, bytes and second there, and nothing Graph keeps on every kind of account tells this
// upload's item from such a twin. The unit's outcome stays open, and removing its item deletes nothing: not
// the twin, and not this upload's own item either, which no answer named.
TEST_F(OneDriveUploaderTest, AnItemNoAnswerNamedIsNeverTakenForTheUploadsOwnNorDeleted) {
  using Loss = test::AnswerLosingProxy::Loss;
  const QString lost = BucketUploader::unansweredText();
  const QString unreadable = QStringLiteral(
      "OneDrive sent an answer we could not read once the whole file had gone: it may have stored the file, "
      "or not.");
  const struct {
    const char* name;
    bool twin;        // an item of the same name and bytes at the path, put there first, in the same second
    bool stored;      // else Graph refused the last piece
    bool answerLost;  // else the answer came whole, naming no item
    QString failure;
  } table[] = {
      {"besideATwinWithItsAnswerLost", true, true, true, lost},
      {"refusedBesideATwinWithItsAnswerLost", true, false, true, lost},
      {"besideATwinWithAnAnswerNamingNothing", true, true, false, unreadable},
      {"aloneWithItsAnswerLost", false, true, true, lost},
  };
  // The pieces go through a proxy that can lose an answer once Graph has acted on the piece.
  test::AnswerLosingProxy losing(microsoft_.url().port());
  // Upload URLs now point at the proxy, so only the piece PUTs pass through it; Graph calls still
  // go straight to the fake.
  microsoft_.setUploadBase(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(losing.url().port())));
  // The fake stamps items with the manual clock, so the twin and this upload's item fall in the
  // same second.
  microsoft_.setNow(clock_.now());
  // kRangeUnit + 7 bytes with pieces of kRangeUnit give two pieces, the last one 7 bytes long.
  const QByteArray bytes = randomBytes(FakeMicrosoft::kRangeUnit + 7);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto drive = uploader(FakeMicrosoft::kRangeUnit);
    const UploadUnit sent = unit(QString::fromLatin1(row.name) + QStringLiteral(".bin"), bytes);
    const Registration registration = test::wait(drive->registerUnits({sent}));
    ASSERT_TRUE(drive->bucketFolderID());
    // The twin is added to this row's bucket folder before the upload, under the same relative
    // path and with the same bytes.
    const QString twinID =
        row.twin ? microsoft_.addFile(sent.relativePath, *drive->bucketFolderID(), bytes) : QString();
    const QString path = microsoft_.pathOf(*drive->bucketFolderID()) + QLatin1Char('/') + sent.relativePath;
    // The 503 is scripted for the PUT whose body is the last 7 bytes, so Graph refuses the last
    // piece and stores nothing.
    if (!row.stored) {
      microsoft_.script("PUT", QStringLiteral("/upload/"),
                        {503, R"({"error":{"code":"serviceNotAvailable","message":"Try later"}})", {}, {}},
                        bytes.right(7));
    }
    // When the answer will be lost anyway, the fake names the stored item in it; otherwise the
    // answer arrives whole but names no item.
    microsoft_.nameStoredFiles(row.answerLost);
    if (row.answerLost) {
      // The second piece is the last.
      losing.loseNextAnswer(
          [pieces = 0](const QByteArray& method, const QByteArray& target) mutable {
            // The counter lives in the lambda and is only bumped by upload PUTs, so the second of
            // them, the last piece, loses its answer body.
            return method == "PUT" && target.startsWith("/upload/") && ++pieces == 2;
          },
          Loss::body);
    }
    const int lostBefore = losing.lostAnswers();
    // Items from earlier rows stay in the fake, so counts are taken against this snapshot.
    const QStringList held = microsoft_.filePaths();

    EXPECT_EQ(test::failureOf(drive->upload(sent, registration.destinations.first(), {}, {})),
              UploadError::transport(row.failure));
    EXPECT_EQ(losing.lostAnswers() - lostBefore, row.answerLost ? 1 : 0);
    // A file is added only in rows where Graph stored the last piece, the twin included in the
    // count already.
    EXPECT_EQ(microsoft_.filePaths().size(), held.size() + (row.stored ? 1 : 0));

    test::LogCapture log;
    // Withdrawal must add no request under items/: nothing is deleted, neither the twin nor this
    // upload's unnamed item.
    const qsizetype itemDeletions = microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/")).size();
    test::wait(drive->withdraw({sent}));
    EXPECT_EQ(microsoft_.filePaths().size(), held.size() + (row.stored ? 1 : 0));
    EXPECT_EQ(microsoft_.requests(QStringLiteral("/v1.0/me/drive/items/")).size(), itemDeletions);
    if (row.twin) {
      EXPECT_TRUE(microsoft_.item(twinID)) << "the twin stays";
      EXPECT_EQ(microsoft_.pathOf(twinID), path);
    }
    // A session that was still open stored nothing, and is cancelled; one that completed is left.
    EXPECT_EQ(log.warnings(QStringLiteral("no answer of OneDrive's named an item")), row.stored ? 1 : 0);
    // The refused row's session was still open and is cancelled by the withdrawal; completed
    // sessions are already closed.
    EXPECT_EQ(microsoft_.openSessions(), 0);
  }
  // Puts the fake back to naming stored files once the table is done.
  microsoft_.nameStoredFiles(true);
}

// Buckets of one connection that start in the same second (files sent quickly one after the other, or
// another computer on the connection) each make a folder of their own, and removing an item of one never
// deletes the other's finished file of the same name and size: a session still open is cancelled and
// stores nothing, and an item no answer named is left.
TEST_F(OneDriveUploaderTest, BucketsOfTheSameSecondKeepApartAndRemovalNeverReachesTheOther) {
  const struct {
    const char* name;
    bool stored;  // else the upload is refused before anything is stored
  } table[] = {{"refusedBeforeStoring", false}, {"storedWithoutAnAnswerNamingIt", true}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row moves to a new second so its two buckets do not meet the folders of the row before;
    // setNow keeps the fake's item times in step.
    clock_.advance(1s);
    microsoft_.setNow(clock_.now());
    auto finished = uploader();
    auto open = uploader();
    const UploadUnit theirs = unit(QStringLiteral("twin.txt"), "same");
    const UploadUnit mine = unit(QStringLiteral("twin.txt"), "same");
    // finished's file is named in its answer, while any file open stores is named in no answer.
    microsoft_.nameStoredFiles(true);
    registerAndUpload(*finished, {theirs});
    microsoft_.nameStoredFiles(false);
    const Registration registration = test::wait(open->registerUnits({mine}));
    ASSERT_TRUE(finished->bucketFolderID() && open->bucketFolderID());
    EXPECT_NE(*finished->bucketFolderID(), *open->bucketFolderID());
    // open registered second in the same second, so its bucket folder got the " 1" suffix.
    EXPECT_EQ(microsoft_.pathOf(*open->bucketFolderID()), bucket() + QStringLiteral(" 1"));
    if (!row.stored) microsoft_.script("PUT", QStringLiteral("/upload/"), {503, {}, {}, {}});
    const qsizetype held = microsoft_.filePaths().size();
    // Either way the upload fails: by the 503, or because no answer named the stored item.
    EXPECT_THROW(test::wait(open->upload(mine, registration.destinations.first(), {}, {})), UploadError);
    EXPECT_EQ(microsoft_.filePaths().size(), held + (row.stored ? 1 : 0));

    test::wait(open->withdraw({mine}));
    // Withdrawing open's unit deletes nothing, so the count is unchanged and finished's twin.txt
    // of the same name and bytes stays.
    EXPECT_EQ(microsoft_.filePaths().size(), held + (row.stored ? 1 : 0));
    EXPECT_TRUE(microsoft_.filePaths().contains(bucket() + QStringLiteral("/twin.txt")))
        << "the other bucket's file stays";
    EXPECT_EQ(microsoft_.openSessions(), 0);
  }
}

// "." and ".." pieces in a unit's path or in the folder prefix never reach Graph: resolved, they would climb
// out of the bucket's folder, or out of the app folder to another endpoint.
TEST_F(OneDriveUploaderTest, DotPiecesNeverMoveAFileOutOfItsBucketFolder) {
  // Each "." and ".." piece is dropped instead of applied: Uploads/.. would otherwise remove
  // Uploads, yet the expected folder is Elsewhere/Uploads.
  config_.keyPrefix = QStringLiteral("../../Elsewhere/./Uploads/..");
  // "../inner.txt" becomes inner.txt and "./Sub/../deeper.txt" becomes Sub/deeper.txt, both below
  // the bucket.
  registerAndUpload(*uploader(), {unit(QStringLiteral("../inner.txt")), unit(QStringLiteral("./Sub/../deeper.txt"))});
  const QString bucket = QStringLiteral("Elsewhere/Uploads/") + timestampFolderName(clock_.now());
  EXPECT_EQ(microsoft_.filePaths(), (QStringList{bucket + "/Sub/deeper.txt", bucket + "/inner.txt"}));
  for (const auto& request : microsoft_.requests(QStringLiteral("/v1.0/")))
    EXPECT_FALSE(request.target.contains(QLatin1String("/..")) || request.target.contains(QLatin1String("/./")))
        << request.target.toStdString();
}

TEST_F(OneDriveUploaderTest, AFailedDeletionIsLoggedAndA404CountsAsDone) {
  auto drive = uploader();
  const QList<UploadUnit> units{unit(QStringLiteral("gone.txt")), unit(QStringLiteral("locked.txt"))};
  registerAndUpload(*drive, units);
  // Scripted answers are used in order: the first deletion gets 404, which counts as done with no
  // warning, and the second gets 403, which is logged with Graph's message.
  microsoft_.script("DELETE", QStringLiteral("/v1.0/me/drive/items/"), {404, {}, {}, {}});
  microsoft_.script("DELETE", QStringLiteral("/v1.0/me/drive/items/"),
                    {403, R"({"error":{"message":"Access denied"}})", {}, {}});
  test::LogCapture log;
  test::wait(drive->withdraw(units));
  // A file left on the drive after the user removed it is worth a line in the terminal.
  EXPECT_EQ(log.warnings(QStringLiteral("could not delete")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Access denied")));
  // Paths are forgotten even when a deletion failed, so a later withdrawal does not retry.
  EXPECT_TRUE(drive->paths().isEmpty());
}

TEST_F(OneDriveUploaderTest, WithoutAMicrosoftAccountNothingIsSent) {
  auto drive = uploader();
  const UploadUnit registered = unit(QStringLiteral("a.txt"));
  registerAndUpload(*drive, {registered});
  const qsizetype sent = microsoft_.requests().size();
  // Two ways of having no account: the credentials are removed, or they are stored with an empty
  // refresh token.
  for (const bool emptyRefreshToken : {false, true}) {
    if (emptyRefreshToken) {
      // The JSON is written straight into the keychain under the Microsoft service and the
      // connection's id.
      keychain_.store(
          keychainService(OAuthProvider::microsoft), uuidText(config_.id),
          OAuthCredentials{QString(), {}, QStringLiteral("a"), clock_.now().addSecs(3600)}.toJson());
    } else {
      OAuthCredentials::save(keychain_, std::nullopt, config_.id, OAuthProvider::microsoft);
    }
    // A fresh uploader's registration is rejected before any request is sent.
    EXPECT_EQ(test::failureOf(uploader()->registerUnits({unit(QStringLiteral("b.txt"))})),
              UploadError::rejected(QStringLiteral("This connection has no Microsoft account yet.")));
    // The older uploader still knows a path, yet without an account its withdrawal sends nothing
    // either, as the request count after the loop shows.
    test::wait(drive->withdraw({registered}));
  }
  EXPECT_EQ(microsoft_.requests().size(), sent);
}

TEST_F(OneDriveUploaderTest, AnExpiringTokenIsRenewedAndStored) {
  const struct {
    qint64 validFor;
    QByteArray bearer;
    int renewals;
  } table[] = {{59, "Bearer renewed-1", 1}, {61, "Bearer stored-access", 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.validFor);
    storeCredentials(row.validFor);
    const qsizetype before = microsoft_.tokenForms().size();
    // Even with no units, registration makes a Graph request, whose bearer shows which token was
    // used.
    test::wait(uploader()->registerUnits({}));
    EXPECT_EQ(microsoft_.tokenForms().size() - before, row.renewals);
    EXPECT_EQ(microsoft_.requests(QStringLiteral("/v1.0/")).last().header("Authorization"), row.bearer);
    // The renewed access token is written back to the keychain, while the refresh token and
    // account are kept.
    const auto stored = OAuthCredentials::load(keychain_, config_.id, OAuthProvider::microsoft);
    ASSERT_TRUE(stored);
    EXPECT_EQ("Bearer " + stored->accessToken.toUtf8(), row.bearer);
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-1"));
    EXPECT_EQ(stored->account, QStringLiteral("ada@outlook.com"));
  }
}

TEST_F(OneDriveUploaderTest, AFileThatShrankOrARefusedPieceLeavesNoPieceFile) {
  auto drive = uploader(327'680);
  UploadUnit shrunk = unit(QStringLiteral("shrunk.bin"), randomBytes(400'000));
  // The file holds 400,000 bytes but claims 700,000, so the upload runs out of bytes before its
  // last piece and is rejected as changed.
  shrunk.size = 700'000;
  const UploadUnit refused = unit(QStringLiteral("refused.bin"), randomBytes(700'000));
  const Registration registration = test::wait(drive->registerUnits({shrunk, refused}));
  ASSERT_EQ(registration.destinations.size(), 2);

  EXPECT_EQ(test::failureOf(drive->upload(shrunk, registration.destinations[0], {}, {})),
            UploadError::rejected(QStringLiteral("This file changed while it was being uploaded.")));
  EXPECT_TRUE(leftInTemporary().isEmpty());

  // 700,000 bytes in pieces of 327,680 take three PUTs; the 503 on the session URL ends the upload
  // with that status, and in both cases no piece file is left.
  microsoft_.script("PUT", registration.destinations[1].url.path(), {503, {}, {}, {}});
  EXPECT_EQ(test::failureOf(drive->upload(refused, registration.destinations[1], {}, {})),
            UploadError::http(503));
  EXPECT_TRUE(leftInTemporary().isEmpty());
}

// An upload of two pieces, each held up by the fake for a while, started and left running.
class HeldUpload : public OneDriveUploaderTest {
 protected:
  // The fake starts holding answers only after registration, so opening the session is not delayed
  // and only the piece uploads are.
  std::shared_ptr<test::BackgroundUpload> start(CancelTokenPtr cancel = {}) {
    const Registration registration = test::wait(drive_->registerUnits({sent_}));
    destination_ = registration.destinations.first();
    microsoft_.holdUploads(1s);
    return test::startUpload(drive_.get(), sent_, destination_, std::move(cancel));
  }

  // The piece files, once the second piece has been copied beside the first one the fake holds up.
  QFileInfoList piecesBothCopied() {
    QFileInfoList pieces;
    const bool copied = test::runUntil([&] {
      const QStringList folders = leftInTemporary();
      // All piece files are expected in one folder of their own inside the temporary folder.
      if (folders.size() != 1) return false;
      pieces = QDir(temporary() + QLatin1Char('/') + folders.first()).entryInfoList(QDir::Files);
      // 500,000 bytes in pieces of 327,680 make a second piece of 172,320 bytes; when a piece of
      // that size is listed, the second piece has been fully copied while the first is still held.
      return pieces.size() == 2 && pieces.last().size() == kSize - kPiece;
    });
    EXPECT_TRUE(copied);
    return pieces;
  }

  static constexpr qint64 kPiece = 327'680;
  static constexpr qint64 kSize = 500'000;
  // Default member initializers run after the base constructor, so credentials are stored and the
  // prefix set before this uploader is built.
  std::unique_ptr<OneDriveUploader> drive_ = uploader(kPiece);
  const UploadUnit sent_ = unit(QStringLiteral("held.bin"), randomBytes(kSize));
  UploadDestination destination_;
};

TEST_F(HeldUpload, PieceFilesLiveInAFolderOnlyTheOwnerCanEnter) {
  const auto outcome = start();
  const QFileInfoList pieces = piecesBothCopied();
  ASSERT_EQ(pieces.size(), 2);
  const QFileInfo folder(pieces.first().absolutePath());
  // Nothing for the group or others; the "User" flags only repeat the owner's for the owner.
  constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
  constexpr auto kOwnerFolder = kOwnerOnly | QFile::ExeOwner | QFile::ExeUser;
  // The folder may carry no permission bit beyond the owner's read, write and execute, and must
  // keep the owner's execute so it can be entered.
  EXPECT_EQ(folder.permissions() & ~kOwnerFolder, QFile::Permissions());
  EXPECT_TRUE(folder.permissions() & QFile::ExeOwner);
  for (const QFileInfo& piece : pieces) {
    // Piece file names start with a fixed prefix and the unit's id, and the files themselves are
    // readable and writable by the owner only.
    EXPECT_TRUE(piece.fileName().startsWith(QStringLiteral("pmr-onedrive-") + uuidText(sent_.id)));
    EXPECT_EQ(piece.permissions() & ~kOwnerOnly, QFile::Permissions());
  }
  // The held upload still finishes, and then its piece files and folder are removed.
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 10s));
  EXPECT_FALSE(outcome->failure);
  EXPECT_TRUE(leftInTemporary().isEmpty());
}

TEST_F(HeldUpload, CancellingMidwayLeavesNoPieceAndWithdrawingEndsTheSession) {
  const CancelTokenPtr cancel = makeCancelToken();
  const auto outcome = start(cancel);
  // Cancelling only once both pieces are on disk checks that cancellation removes files already
  // copied.
  EXPECT_EQ(piecesBothCopied().size(), 2);
  cancel->cancel();
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 30s));
  EXPECT_EQ(outcome->failure, UploadError::cancelled());
  EXPECT_TRUE(leftInTemporary().isEmpty());

  // The cancelled upload left its session open; withdrawing it has to cancel that session.
  test::wait(drive_->withdraw({sent_}));
  // The held piece and the session's cancellation travel on connections of their own, so the fake may take
  // them in either order: what counts is that the cancellation reached it and nothing of the file is left.
  const auto sessionCancelled = [&] {
    const auto requests = microsoft_.requests(destination_.url.path());
    return std::any_of(requests.begin(), requests.end(), [](const auto& request) { return request.method == "DELETE"; });
  };
  EXPECT_TRUE(test::runUntil(sessionCancelled, 30s));
  EXPECT_EQ(microsoft_.openSessions(), 0);
  EXPECT_TRUE(microsoft_.filePaths().isEmpty());
}

// Finishing a bucket needs nothing from Graph: it answers done at once, and removing items stays
// allowed.
TEST_F(OneDriveUploaderTest, FinishingSendsNothing) {
  auto drive = uploader();
  EXPECT_EQ(test::wait(drive->finalize()), ResponseItem::done());
  EXPECT_TRUE(drive->allowsRemoval());
  EXPECT_TRUE(microsoft_.requests().isEmpty());
}

}  // namespace
}  // namespace pm
