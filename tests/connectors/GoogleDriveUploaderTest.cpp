/*
 * Tests the Google Drive uploader against the in-process FakeGoogle server, which answers the
 * Drive API, the token endpoint and the upload sessions. It records every request so tests can
 * inspect targets, headers and bodies. The fixture points `GoogleSignIn` at FakeGoogle and gives
 * it a manual clock. It stores OAuth credentials valid for an hour, so no renewal happens unless a
 * test asks for one. Tests cover how the bucket folder is built below the prefix, unique file
 * names, query escaping, refused or unanswered sessions, withdrawal, lost upload answers, token
 * renewal, a missing account and the account label.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include "BackgroundUpload.h"
#include "LocalUnits.h"
#include "UploadErrorPrinting.h"
#include "connectors/GoogleDriveUploader.h"
#include "connectors/GoogleSignIn.h"
#include "connectors/HttpExchange.h"
#include "connectors/OAuthCredentials.h"
#include "core/Identifiers.h"
#include "platform/Keychain.h"
#include "support/AnswerLosingProxy.h"
#include "support/FakeGoogle.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::FakeGoogle;
using test::registerAndUpload;

// FakeGoogle serves the Drive API under this path. Request filters such as "/api/drive/v3/files"
// rely on it.
const QString kApi = QStringLiteral("/api");

class GoogleDriveUploaderTest : public testing::Test {
 protected:
  GoogleDriveUploaderTest() {
    config_.keyPrefix = QStringLiteral("Uploads/2024/");
    // One hour of validity is far above the renewal margin that `AnExpiringTokenIsRenewed…` shows:
    // 61 seconds left is used as it is.
    storeCredentials(3600);
  }

  // The access token is always "stored-access", expiring `validForSeconds` after the manual
  // clock's current time. A negative value stores an already expired token.
  void storeCredentials(qint64 validForSeconds, QString refreshToken = QStringLiteral("refresh-1")) {
    OAuthCredentials::save(keychain_,
                           OAuthCredentials{std::move(refreshToken), QStringLiteral("me@example.com"),
                                            QStringLiteral("stored-access"), clock_.now().addSecs(validForSeconds)},
                           config_.id, OAuthProvider::google);
  }

  std::unique_ptr<GoogleDriveUploader> uploader() {
    return std::make_unique<GoogleDriveUploader>(config_, network_, keychain_, signIn_);
  }

  // The bytes go to a temporary file under a random name, and the unit's size is their length. The
  // default "content" is 7 bytes, which is the X-Upload-Content-Length checked below.
  UploadUnit unit(const QString& relativePath, const QByteArray& bytes = "content") {
    const QString path = root_.write(QUuid::createUuid().toString(QUuid::WithoutBraces), bytes);
    return UploadUnit{QUuid::createUuid(), QUuid::createUuid(), path, relativePath, bytes.size()};
  }


  // The manual clock does not move unless advanced, so this matches the bucket folder name every
  // uploader in the test makes.
  QString timestamp() const { return timestampFolderName(clock_.now()); }

  // Reads the "name" field from the JSON body of each session-opening POST, in the order the
  // requests arrived.
  QStringList sessionNames() const {
    QStringList names;
    for (const auto& request : google_.requests(QStringLiteral("/api/upload/drive/v3/files")))
      names.append(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("name")).toString());
    return names;
  }

  // Drive paths of every stored file that is not a folder.
  QStringList storedPaths() const {
    QStringList paths;
    for (const FakeGoogle::File& file : google_.files())
      if (file.mimeType.isEmpty()) paths.append(google_.pathOf(file.id));
    paths.sort();
    return paths;
  }

  FakeGoogle google_;
  test::ManualClock clock_;
  test::TempRoot root_;
  QNetworkAccessManager network_;
  MemoryKeychain keychain_;
  UploaderConfig config_{UploaderConfig::Kind::googleDrive};
  // The API, accounts and base URLs all come from FakeGoogle. The client id and secret come from
  // the bundle info.
  std::shared_ptr<const GoogleSignIn> signIn_ = std::make_shared<GoogleSignIn>(
      network_,
      BundleInfo({{QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client")},
                  {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("secret")}}),
      clock_, nullptr,
      GoogleSignInOptions{GoogleEndpoints{google_.url(kApi), google_.url(QStringLiteral("/accounts")), google_.url()}, {}});
};

TEST_F(GoogleDriveUploaderTest, NoUnitsStillMakeTheBucketFolderBelowThePrefix) {
  // Prefix rows: an empty prefix puts the bucket at the Drive root, and a trailing slash is
  // optional. Repeated slashes collapse, while the trailing space in "b " stays part of the folder
  // name.
  const struct {
    const char* prefix;
    QString folder;
  } table[] = {
      {"", QStringLiteral("root/%1")},
      {"Uploads/2024/", QStringLiteral("root/Uploads/2024/%1")},
      {"//a//b ", QStringLiteral("root/a/b /%1")},
      {"Uploads/2024", QStringLiteral("root/Uploads/2024/%1")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.prefix);
    config_.keyPrefix = QString::fromLatin1(row.prefix);
    test::LogCapture log;
    auto drive = uploader();
    // Even with no units, registration makes the bucket folder and logs that no sessions were
    // opened.
    const Registration registration = test::wait(drive->registerUnits({}));
    EXPECT_TRUE(registration.destinations.isEmpty());
    EXPECT_TRUE(registration.refused.isEmpty());
    ASSERT_TRUE(drive->bucketFolderID());
    EXPECT_EQ(google_.pathOf(*drive->bucketFolderID()), row.folder.arg(timestamp()));
    EXPECT_TRUE(log.contains(QStringLiteral("opened 0 of 0 upload sessions")));
  }
  // Every request carried the stored token, and the last bucket found the prefix folders the second one
  // made but made a time-stamped folder of its own beside the second one's.
  for (const auto& request : google_.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer stored-access");
  // Worked count: row 1 makes 1 folder, the timestamp. Row 2 makes Uploads, 2024 and the timestamp
  // (3). Row 3 makes a, "b " and the timestamp (3). Row 4 finds Uploads/2024 and makes only a new
  // timestamp (1). That totals 8.
  EXPECT_EQ(google_.files().size(), 8);
}

TEST_F(GoogleDriveUploaderTest, NamesAreUniqueAcrossTheBucketAndFoldersFollowTheRelativePath) {
  auto drive = uploader();
  // Names are unique across the whole bucket, not per folder, so b/x.txt becomes x 2.txt and the
  // root x.txt becomes x 3.txt. The number goes before the last extension, giving archive.tar
  // 2.gz. "a//b/c.txt" collapses to a/b/c.txt, and "///" has no pieces, so it is stored under that
  // name in the bucket root.
  const QList<UploadUnit> units{unit(QStringLiteral("a/x.txt")),       unit(QStringLiteral("b/x.txt")),
                                unit(QStringLiteral("x.txt")),         unit(QStringLiteral("notes")),
                                unit(QStringLiteral("c/notes")),       unit(QStringLiteral("archive.tar.gz")),
                                unit(QStringLiteral("archive.tar.gz")), unit(QStringLiteral("a//b/c.txt")),
                                unit(QStringLiteral("///"))};
  const Registration registration = registerAndUpload(*drive, units);
  ASSERT_EQ(registration.destinations.size(), units.size());
  for (qsizetype i = 0; i < units.size(); ++i) {
    EXPECT_EQ(registration.destinations[i].unitID, units[i].id);
    EXPECT_EQ(registration.destinations[i].method, QStringLiteral("PUT"));
    EXPECT_TRUE(registration.destinations[i].headers.isEmpty());
  }
  EXPECT_EQ(sessionNames(), (QStringList{"x.txt", "x 2.txt", "x 3.txt", "notes", "notes 2", "archive.tar.gz",
                                         "archive.tar 2.gz", "c.txt", "///"}));
  const QString bucket = QStringLiteral("root/Uploads/2024/") + timestamp() + QLatin1Char('/');
  QStringList expected{"a/x.txt", "b/x 2.txt", "x 3.txt", "notes", "c/notes 2", "archive.tar.gz", "archive.tar 2.gz",
                       "a/b/c.txt", "///"};
  for (QString& path : expected) path.prepend(bucket);
  expected.sort();
  EXPECT_EQ(storedPaths(), expected);

  // The bytes went to the session URL without the account's token.
  for (const auto& request : google_.requests(QStringLiteral("/upload/session/"))) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    EXPECT_EQ(request.body, "content");
  }
  const auto session = google_.requests(QStringLiteral("/api/upload/drive/v3/files")).first();
  // Each session is opened as a resumable upload declaring the file size: 7 for "content".
  EXPECT_EQ(session.target, QStringLiteral("/api/upload/drive/v3/files?uploadType=resumable"));
  EXPECT_EQ(session.header("X-Upload-Content-Length"), "7");
  EXPECT_EQ(session.header("Content-Type"), "application/json");
}

TEST_F(GoogleDriveUploaderTest, QueriesQuoteApostrophesAndBackslashes) {
  config_.keyPrefix.clear();
  auto drive = uploader();
  // "Bob's.txt" is used both as a folder and as a file name. "back\\/x.txt" is the folder "back\"
  // holding x.txt.
  const Registration registration = registerAndUpload(
      *drive, {unit(QStringLiteral("Bob's.txt/Bob's.txt")), unit(QStringLiteral("back\\/x.txt")),
               unit(QStringLiteral("Bob's.txt/y.txt"))});
  ASSERT_EQ(registration.destinations.size(), 3);

  QStringList targets;
  for (const auto& request : google_.requests(QStringLiteral("/api/drive/v3/files")))
    if (request.method == "GET") targets.append(request.target);
  const QString bucketID = *drive->bucketFolderID();
  // Builds the folder lookup Drive receives: a folder that is not trashed, with the given name,
  // inside the bucket folder, asking for one id.
  const auto target = [&](const QString& encodedName) {
    return QStringLiteral("/api/drive/v3/files?q=mimeType%3D%27application%2Fvnd.google-apps.folder%27%20and%20"
                          "trashed%3Dfalse%20and%20name%3D%27") +
           encodedName + QStringLiteral("%27%20and%20%27") + bucketID +
           QStringLiteral("%27%20in%20parents&fields=files(id)&pageSize=1");
  };
  // An apostrophe is sent as \' and then URL-encoded, giving %5C%27. The single backslash in
  // "back\" is doubled to \\, giving %5C%5C.
  EXPECT_TRUE(targets.contains(target(QStringLiteral("Bob%5C%27s.txt")))) << targets.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(targets.contains(target(QStringLiteral("back%5C%5C"))));
  // The escaped names found their folders again instead of making second ones.
  const QString bucket = QStringLiteral("root/") + timestamp() + QLatin1Char('/');
  EXPECT_EQ(storedPaths(),
            (QStringList{bucket + "Bob's.txt/Bob's.txt", bucket + "Bob's.txt/y.txt", bucket + "back\\/x.txt"}));
  // The session body carries the plain name; escaping applies only inside queries.
  EXPECT_EQ(sessionNames().first(), QStringLiteral("Bob's.txt"));
}

TEST_F(GoogleDriveUploaderTest, RefusedSessionsStayWithTheirUnitAndCarryDrivesText) {
  const QByteArray message = R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded."}})";
  const struct {
    FakeGoogle::Answer answer;
    QString text;
  } table[] = {
      {{401, message, {}, {}}, QStringLiteral("Google refused this account. Connect it again.")},
      {{403, message, {}, {}}, QStringLiteral("The user's Drive storage quota has been exceeded.")},
      {{403, {}, {}, {}}, QStringLiteral("Google refused this account. Connect it again.")},
      {{500, {}, {}, {}}, QStringLiteral("Google Drive refused the upload (500).")},
      {{500, R"({"error":{"code":500,"message":""}})", {}, {}}, QStringLiteral("Google Drive refused the upload (500).")},
      {{403, R"({"error":{"message":""}})", {}, {}}, QStringLiteral("Google refused this account. Connect it again.")},
      {{200, message, {}, {}}, QStringLiteral("The user's Drive storage quota has been exceeded.")},
      {{200, {}, {}, {}}, QStringLiteral("Google Drive refused the upload (200).")},
      {{200, {}, {{"Location", "not a url"}}, {}}, QStringLiteral("Google Drive refused the upload (200).")},
      {{201, {}, {{"Location", "http://127.0.0.1:1/s"}}, {}}, QStringLiteral("Google Drive refused the upload (201).")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text.toStdString());
    auto drive = uploader();
    // The script matches only the session whose body names "refused.txt", so fine.txt still gets
    // its session.
    google_.script("POST", QStringLiteral("/api/upload/drive/v3/files"), row.answer, "\"refused.txt\"");
    const QList<UploadUnit> units{unit(QStringLiteral("refused.txt")), unit(QStringLiteral("fine.txt"))};
    const Registration registration = test::wait(drive->registerUnits(units));
    ASSERT_EQ(registration.destinations.size(), 1);
    EXPECT_EQ(registration.destinations.first().unitID, units[1].id);
    ASSERT_TRUE(registration.refused.contains(units[0].id));
    EXPECT_EQ(*registration.refused.constFind(units[0].id), UploadError::rejected(row.text));
    // A refused unit leaves nothing in `placed`, so withdrawing it later deletes nothing.
    EXPECT_FALSE(drive->placed().contains(units[0].id));
  }
}

TEST_F(GoogleDriveUploaderTest, NoAnswerForOneUnitEndsTheWholeRegistration) {
  auto drive = uploader();
  drive->setRequestTimeout(1s);
  // c.txt's answer is delayed 10 seconds against a 1-second timeout.
  google_.script("POST", QStringLiteral("/api/upload/drive/v3/files"), {200, {}, {}, 10s}, "\"c.txt\"");
  const QList<UploadUnit> units{unit(QStringLiteral("a.txt")), unit(QStringLiteral("b.txt")), unit(QStringLiteral("c.txt")),
                                unit(QStringLiteral("d.txt")), unit(QStringLiteral("e.txt"))};
  // Sessions open one unit at a time, so a and b are placed, c was sent, and d and e are never
  // asked for.
  EXPECT_THROW(test::wait(drive->registerUnits(units)), NetworkFailure);
  EXPECT_EQ(drive->placed().size(), 2);
  EXPECT_EQ(sessionNames(), (QStringList{"a.txt", "b.txt", "c.txt"}));
  // The names of the first two stay taken.
  EXPECT_EQ(drive->uniqueName(QStringLiteral("a.txt")), QStringLiteral("a 2.txt"));
  // `NetworkFailure` maps to a transport error, not a refusal.
  EXPECT_EQ(UploadError::from(std::make_exception_ptr(NetworkFailure(QStringLiteral("x")))).kind(),
            UploadError::Kind::transport);
}

TEST_F(GoogleDriveUploaderTest, WithdrawDeletesOnlyTheFileThisBucketUploaded) {
  // Two buckets started in the same second each make a folder of that time.
  auto first = uploader();
  auto second = uploader();
  const UploadUnit mine = unit(QStringLiteral("x.txt"));
  const UploadUnit theirs = unit(QStringLiteral("x.txt"));
  const UploadUnit neverSent = unit(QStringLiteral("y.txt"));
  registerAndUpload(*second, {theirs});
  const Registration registration = test::wait(first->registerUnits({mine, neverSent}));
  test::wait(first->upload(mine, registration.destinations.first(), {}, {}));
  // Same clock second, so the folders have the same path but different ids.
  EXPECT_NE(*first->bucketFolderID(), *second->bucketFolderID());
  EXPECT_EQ(google_.pathOf(*first->bucketFolderID()), google_.pathOf(*second->bucketFolderID()));
  const QString bucket = QStringLiteral("root/Uploads/2024/") + timestamp() + QLatin1Char('/');
  ASSERT_EQ(storedPaths(), (QStringList{bucket + "x.txt", bucket + "x.txt"}));
  const QString theirID = second->placed().value(theirs.id).fileID;
  const QString myID = first->placed().value(mine.id).fileID;
  ASSERT_FALSE(myID.isEmpty());

  // `neverSent` was registered but not uploaded, and unknown.txt was never registered. Neither
  // leads to a deletion, so exactly one DELETE is expected.
  test::wait(first->withdraw({mine, neverSent, unit(QStringLiteral("unknown.txt"))}));
  EXPECT_TRUE(first->placed().isEmpty());
  EXPECT_TRUE(google_.file(theirID));
  EXPECT_FALSE(google_.file(myID));
  const auto deletions = google_.requests(QStringLiteral("/api/drive/v3/files/"));
  ASSERT_EQ(deletions.size(), 1);
  EXPECT_EQ(deletions.first().method, "DELETE");
  EXPECT_EQ(deletions.first().target, QStringLiteral("/api/drive/v3/files/") + myID);
}

// The upload session is made for one upload, and Drive names to it the file that upload made and no other:
// an upload whose answer was lost, or came back naming no file, is settled by asking it. A file of the same
// name, size and second beside it, the user's or another computer's, is never taken for it: removing the item
// deletes the file the session named, and nothing when the session shows the upload unfinished or cannot
// tell.
TEST_F(GoogleDriveUploaderTest, AnUploadWhoseAnswerWasLostIsSettledByItsUploadSessionAlone) {
  using Loss = test::AnswerLosingProxy::Loss;
  // `lapsed` makes a status query look as if the session expired, and `nameless` answers without a
  // file id.
  const FakeGoogle::Answer lapsed{404, R"({"error":{"message":"Not Found"}})", {}, {}};
  const FakeGoogle::Answer nameless{200, "{}", {}, {}};
  const QString lost = BucketUploader::unansweredText();
  const QString notStored = QStringLiteral(
      "No answer came back from Google Drive, and its upload session shows that the file was not stored.");
  const struct {
    const char* name;
    bool stored;                         // else Drive refused the bytes
    bool answerLost;                     // else the answer came whole, naming no file
    QList<FakeGoogle::Answer> statuses;  // what status queries hear instead of what the session holds
    std::optional<QString> failure;
    bool deleted;  // removing the item deleted this upload's file
    bool couldNotRemove;
  } table[] = {
      {"storedWithItsAnswerLost", true, true, {}, std::nullopt, true, false},
      {"storedWithAnAnswerNamingNothing", true, false, {}, std::nullopt, true, false},
      {"refusedWithItsAnswerLost", false, true, {}, notStored, false, false},
      {"sessionLapsedOnceThenTold", true, true, {lapsed}, lost, true, false},
      {"sessionLapsed", true, true, {lapsed, lapsed}, lost, false, true},
      {"statusWithoutAnID", true, true, {nameless, nameless}, lost, false, true},
  };
  // The proxy sits between the uploader and FakeGoogle's upload base, so only session PUTs pass
  // through it and can lose their answers.
  test::AnswerLosingProxy losing(google_.url().port());
  google_.setUploadBase(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(losing.url().port())));
  google_.setNow(clock_.now());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto drive = uploader();
    const UploadUnit sent = unit(QStringLiteral("twin.txt"), "7 bytes");
    const Registration registration = test::wait(drive->registerUnits({sent}));
    const QString folder = drive->placed().value(sent.id).folder;
    // A file with the same name, folder and size, made in the same second, that must never be
    // taken for the upload.
    const QString twinID = google_.addFile(QStringLiteral("twin.txt"), folder, {}, 7);
    if (!row.stored) {
      // Matches the 7-byte PUT, so Drive refuses the bytes for this row.
      google_.script("PUT", QStringLiteral("/upload/session/"),
                     {503, R"({"error":{"message":"Backend Error"}})", {}, {}}, "7 bytes");
    }
    google_.nameStoredFiles(row.answerLost);
    google_.answerStatusQueries(row.statuses);
    if (row.answerLost) {
      losing.loseNextAnswer(
          [](const QByteArray& method, const QByteArray& target) {
            return method == "PUT" && target.startsWith("/upload/session/");
          },
          Loss::body);
    }
    const int lostBefore = losing.lostAnswers();
    const QStringList held = storedPaths();

    std::optional<UploadError> failure;
    try {
      test::wait(drive->upload(sent, registration.destinations.first(), {}, {}));
    } catch (const UploadError& error) {
      failure = error;
    }
    EXPECT_EQ(failure, row.failure ? std::optional(UploadError::transport(*row.failure)) : std::nullopt);
    EXPECT_EQ(losing.lostAnswers() - lostBefore, row.answerLost ? 1 : 0);
    // Only a stored upload adds a file, and the twin is counted in `held`.
    EXPECT_EQ(storedPaths().size(), held.size() + (row.stored ? 1 : 0));

    test::LogCapture log;
    test::wait(drive->withdraw({sent}));
    EXPECT_EQ(storedPaths().size(), held.size() + (row.stored && !row.deleted ? 1 : 0));
    EXPECT_TRUE(google_.file(twinID)) << "the twin stays";
    EXPECT_EQ(log.contains(QStringLiteral("could not remove")), row.couldNotRemove);
    // A status query names the whole size, sends no bytes and, like the upload, no token.
    const auto query = google_.requests(registration.destinations.first().url.path()).last();
    EXPECT_EQ(query.method, "PUT");
    EXPECT_EQ(query.header("Content-Range"), "bytes */7");
    EXPECT_TRUE(query.body.isEmpty());
    EXPECT_FALSE(query.headers.contains("authorization"));
  }
  google_.nameStoredFiles(true);
}

// A second try of the same unit, long after the first stored the file and lost its answer, still finds the
// file through the session the first try used.
TEST_F(GoogleDriveUploaderTest, ALaterTryStillRemovesWhatTheFirstStored) {
  google_.setNow(clock_.now());
  google_.nameStoredFiles(false);
  auto drive = uploader();
  const UploadUnit sent = unit(QStringLiteral("again.txt"));
  // With stored files left unnamed, the first try finishes without learning the file id.
  const Registration registration = test::wait(drive->registerUnits({sent}));
  test::wait(drive->upload(sent, registration.destinations.first(), {}, {}));
  // Ten minutes pass before the second try, and its failure is ignored because only the file count
  // matters.
  clock_.advance(std::chrono::minutes(10));
  try {
    test::wait(drive->upload(sent, registration.destinations.first(), {}, {}));
  } catch (const UploadError&) {
  }
  ASSERT_EQ(storedPaths().size(), 1);

  test::wait(drive->withdraw({sent}));
  EXPECT_TRUE(storedPaths().isEmpty());
}

// Drive holds every byte, but its answer has not arrived when the item is removed: withdrawing waits for
// the answer that names the file, then deletes it.
TEST_F(GoogleDriveUploaderTest, AFileStoredWhileItsAnswerWasUnderWayIsDeletedWhenItsItemIsRemoved) {
  auto drive = uploader();
  // FakeGoogle stores the bytes and then holds the answer for 1 second, so the file exists while
  // the upload is still under way.
  google_.holdUploads(1s);
  const UploadUnit sent = unit(QStringLiteral("held.txt"));
  const Registration registration = test::wait(drive->registerUnits({sent}));
  const CancelTokenPtr cancel = makeCancelToken();
  const auto upload = test::startUpload(drive.get(), sent, registration.destinations.first(), cancel);
  ASSERT_TRUE(test::runUntil([&] { return storedPaths().size() == 1; }, 30s));

  // Cancelling before withdrawing is not enough. Withdrawal must still wait for the answer that
  // names the file.
  cancel->cancel();
  test::wait(drive->withdraw({sent}), 30s);
  EXPECT_TRUE(upload->done) << "the withdrawal waited for the transfer";
  EXPECT_TRUE(storedPaths().isEmpty());
  EXPECT_TRUE(drive->placed().isEmpty());
}

// "." and ".." pieces in a unit's path or in the folder prefix are no folders of their own.
TEST_F(GoogleDriveUploaderTest, DotPiecesNeverBecomeFolders) {
  // ".." and "." pieces are dropped rather than resolved: "Uploads/.." keeps Uploads, and
  // "./Sub/../deeper.txt" becomes Sub/deeper.txt.
  config_.keyPrefix = QStringLiteral("../../Elsewhere/./Uploads/..");
  registerAndUpload(*uploader(), {unit(QStringLiteral("../inner.txt")), unit(QStringLiteral("./Sub/../deeper.txt"))});
  const QString bucket = QStringLiteral("root/Elsewhere/Uploads/") + timestamp() + QLatin1Char('/');
  EXPECT_EQ(storedPaths(), (QStringList{bucket + "Sub/deeper.txt", bucket + "inner.txt"}));
}

TEST_F(GoogleDriveUploaderTest, AFailedDeletionIsLoggedAndA404CountsAsDone) {
  auto drive = uploader();
  const QList<UploadUnit> units{unit(QStringLiteral("gone.txt")), unit(QStringLiteral("locked.txt"))};
  registerAndUpload(*drive, units);
  // Of the two scripted DELETE answers, the 404 counts as done with no warning. The 403 gives the
  // single warning, carrying Drive's message.
  google_.script("DELETE", QStringLiteral("/api/drive/v3/files/"), {404, {}, {}, {}});
  google_.script("DELETE", QStringLiteral("/api/drive/v3/files/"),
                 {403, R"({"error":{"message":"Insufficient permissions"}})", {}, {}});
  test::LogCapture log;
  test::wait(drive->withdraw(units));
  // A file left on the drive after the user removed it is worth a line in the terminal.
  EXPECT_EQ(log.warnings(QStringLiteral("could not delete")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Insufficient permissions")));
  // Units leave `placed` even when their deletion failed.
  EXPECT_TRUE(drive->placed().isEmpty());
}

TEST_F(GoogleDriveUploaderTest, AnExpiringTokenIsRenewedAndStoredAFreshOneIsUsedAsItIs) {
  const struct {
    qint64 validFor;
    QByteArray bearer;
    int renewals;
  } table[] = {{59, "Bearer renewed-1", 1}, {61, "Bearer stored-access", 0}, {-10, "Bearer renewed-2", 1}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.validFor);
    storeCredentials(row.validFor);
    const int before = google_.tokenForms().size();
    auto drive = uploader();
    test::wait(drive->registerUnits({}));
    EXPECT_EQ(google_.tokenForms().size() - before, row.renewals);
    EXPECT_EQ(google_.requests(QStringLiteral("/api/")).last().header("Authorization"), row.bearer);
    // A renewal is written back to the keychain, keeping the refresh token and the account.
    const auto stored = OAuthCredentials::load(keychain_, config_.id, OAuthProvider::google);
    ASSERT_TRUE(stored);
    EXPECT_EQ("Bearer " + stored->accessToken.toUtf8(), row.bearer);
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-1"));
    EXPECT_EQ(stored->account, QStringLiteral("me@example.com"));
  }
}

TEST_F(GoogleDriveUploaderTest, WithoutAGoogleAccountNothingIsSent) {
  // Two cases: credentials cleared entirely, and an access token stored with an empty refresh
  // token. Both count as no account.
  for (const bool emptyRefreshToken : {false, true}) {
    if (emptyRefreshToken) {
      keychain_.store(keychainService(OAuthProvider::google), uuidText(config_.id),
                      OAuthCredentials{QString(), {}, QStringLiteral("a"), clock_.now().addSecs(3600)}.toJson());
    } else {
      OAuthCredentials::save(keychain_, std::nullopt, config_.id, OAuthProvider::google);
    }
    auto drive = uploader();
    EXPECT_EQ(test::failureOf(drive->registerUnits({unit(QStringLiteral("a.txt"))})),
              UploadError::rejected(QStringLiteral("This connection has no Google account yet.")));
    EXPECT_FALSE(drive->bucketFolderID());
    // Withdrawing with no account finishes without sending anything.
    test::wait(drive->withdraw({unit(QStringLiteral("a.txt"))}));
  }
  EXPECT_TRUE(google_.requests().isEmpty());
}

TEST_F(GoogleDriveUploaderTest, TheAccountLabelIsTheEmailAddress) {
  const GoogleEndpoints endpoints = signIn_->endpoints();
  // The label comes from the about endpoint, using the given token rather than stored credentials.
  EXPECT_EQ(test::wait(GoogleDriveUploader::fetchAccountLabel(network_, endpoints, QStringLiteral("tok"))),
            QStringLiteral("someone@example.com"));
  const auto about = google_.requests().last();
  EXPECT_EQ(about.target, QStringLiteral("/api/drive/v3/about?fields=user(emailAddress)"));
  EXPECT_EQ(about.header("Authorization"), "Bearer tok");

  google_.setEmail(std::nullopt);
  // No email address in the answer gives an empty label, not a failure.
  EXPECT_EQ(test::wait(GoogleDriveUploader::fetchAccountLabel(network_, endpoints, QStringLiteral("tok"))), QString());

  google_.script("GET", QStringLiteral("/api/drive/v3/about"), {401, R"({"error":{"message":"Invalid Credentials"}})", {}, {}});
  EXPECT_EQ(test::failureOf(GoogleDriveUploader::fetchAccountLabel(network_, endpoints, QStringLiteral("tok"))),
            UploadError::rejected(QStringLiteral("Google refused this account. Connect it again.")));
}

TEST_F(GoogleDriveUploaderTest, FinishingSendsNothing) {
  auto drive = uploader();
  // Finishing makes no request and yields `done`.
  EXPECT_EQ(test::wait(drive->finalize()), ResponseItem::done());
  EXPECT_TRUE(drive->allowsRemoval());
  EXPECT_TRUE(google_.requests().isEmpty());
}

}  // namespace
}  // namespace pm
