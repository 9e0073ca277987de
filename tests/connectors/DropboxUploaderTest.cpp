/*
 * Tests DropboxUploader against a fake Dropbox that records each request by host ("api" or
 * "content") and route, and keeps the files it stores. The fixture saves credentials for the
 * connection in an in-memory keychain before each test and shares one DropboxSignIn whose
 * endpoints point at the fake, so uploader() builds uploaders that register units, upload them in
 * one request or through a session of pieces, and withdraw them. Registration makes the bucket's
 * folder, named after the manual clock's second under the connection's prefix, and fixes each
 * unit's path; an upload needs that registration first. Uploaders get temporary_ as their scratch
 * directory, and the session tests check it is left empty.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include "BackgroundUpload.h"
#include "LocalUnits.h"
#include "UploadErrorPrinting.h"
#include "connectors/DropboxApiArg.h"
#include "connectors/DropboxSignIn.h"
#include "connectors/DropboxUploader.h"
#include "connectors/EndpointUrl.h"
#include "connectors/OAuthCredentials.h"
#include "platform/Keychain.h"
#include "support/AnswerLosingProxy.h"
#include "support/FakeDropbox.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::localUnit;

// Shorthand for the rejected errors whose texts the tests compare; the text is read as UTF-8 so
// the dash in one of the messages survives.
UploadError rejected(const char* text) {
  return UploadError::rejected(QString::fromUtf8(text));
}

class DropboxUploaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.isValid() && temporary_.isValid());
    // The prefix has a doubled slash and a trailing one, while folder() expects /Inbox/Shared/, so
    // every test holds the uploader to folding empty pieces away.
    config_.keyPrefix = QStringLiteral("Inbox//Shared/");
    // No browser or callback is given: these uploaders only use credentials already saved in the
    // keychain.
    signIn_ = std::make_shared<DropboxSignIn>(
        network_, BundleInfo({{QStringLiteral("DROPBOX_APP_KEY"), QStringLiteral("app-key-1")}}), clock_,
        nullptr, nullptr,
        DropboxSignInOptions{{dropbox_.apiEndpoint(), dropbox_.contentEndpoint(), dropbox_.apiEndpoint()}});
    // Runs before any uploader is built, so a fresh uploader of this connection finds a valid
    // token.
    signInAccount();
  }
  void signInAccount() {
    // Access token token-1 stays valid for an hour on the manual clock; no test here moves the
    // clock that far, so no upload triggers a renewal.
    ASSERT_TRUE(
        OAuthCredentials::save(keychain_,
                               OAuthCredentials{QStringLiteral("refresh"), QStringLiteral("me"),
                                                QStringLiteral("token-1"), clock_.now().addSecs(3600)},
                               config_.id, OAuthProvider::dropbox));
  }
  // Default sizes are the real threshold and piece size; tests pass small ones, as threshold then
  // piece, to force sessions with only a few bytes.
  std::unique_ptr<DropboxUploader> uploader(DropboxUploadSizes sizes = {}) {
    return std::make_unique<DropboxUploader>(config_, network_, keychain_, signIn_, temporary_.path(), sizes);
  }
  // The bucket folder expected for the clock's current second, with the prefix's empty piece and
  // trailing slash folded away.
  QString folder() const { return QStringLiteral("/Inbox/Shared/") + timestampFolderName(clock_.now()); }
  // The requests that carried file data, leaving out the one that made the bucket's folder.
  QList<test::FakeDropbox::Request> contentRequests() const {
    QList<test::FakeDropbox::Request> content;
    for (const auto& request : dropbox_.requests())
      if (request.host == QLatin1String("content")) content.append(request);
    return content;
  }
  // Registers and uploads `unit`; returns the fractions reported.
  QList<double> send(DropboxUploader& dropbox, const UploadUnit& unit) {
    // A single unit must get exactly one destination; a refusal would leave the list empty and the
    // upload below would get a default destination.
    const Registration registration = test::wait(dropbox.registerUnits({unit}));
    EXPECT_EQ(registration.destinations.size(), 1);
    QList<double> fractions;
    // Two minutes bounds the real-size sparse upload, the slowest caller of this helper.
    test::wait(
        dropbox.upload(unit, registration.destinations.value(0), [&](double f) { fractions.append(f); }, {}),
        std::chrono::seconds(120));
    return fractions;
  }

  QTemporaryDir files_;
  QTemporaryDir temporary_;
  test::FakeDropbox dropbox_;
  test::ManualClock clock_;
  QNetworkAccessManager network_;
  MemoryKeychain keychain_;
  UploaderConfig config_{UploaderConfig::Kind::dropbox};
  std::shared_ptr<DropboxSignIn> signIn_;
};

TEST_F(DropboxUploaderTest, PathsJoinPrefixFolderAndRelativePathAndNumberRepeats) {
  const auto dropbox = uploader();
  struct Case {
    const char* relative;
    const char* expected;
  };
  // Repeats within one registration get a number before the last extension: a.txt, then a 2.txt,
  // then a 3.txt, since /a.txt loses its leading slash and repeats a.txt; archive.tar.gz becomes
  // archive.tar 2.gz, and a name without an extension takes the number at its end.
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"a.txt", "a 2.txt"},
      {"/a.txt", "a 3.txt"},
      {"Photos/a.jpg", "Photos/a.jpg"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar 2.gz"},
      {"README", "README"},
      {"README", "README 2"},
  };
  QList<UploadUnit> units;
  for (const Case& c : cases) units.append(localUnit(files_, QString::fromUtf8(c.relative), "x"));
  const Registration registration = test::wait(dropbox->registerUnits(units));

  ASSERT_EQ(registration.destinations.size(), units.size());
  EXPECT_TRUE(registration.refused.isEmpty());
  for (qsizetype i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(cases[i].relative);
    // Paths are looked up by unit ID, so each unit keeps its own numbered name.
    EXPECT_EQ(dropbox->paths().value(units[i].id),
              folder() + QLatin1Char('/') + QString::fromUtf8(cases[i].expected));
    EXPECT_EQ(registration.destinations[i].unitID, units[i].id);
    // Every unit uploads to the same content route; the path travels in the argument header, not
    // in the URL.
    EXPECT_EQ(registration.destinations[i].url.toString(),
              dropbox_.contentEndpoint().toString() + QStringLiteral("/2/files/upload"));
  }
  // The one request made the bucket's folder.
  const auto requests = dropbox_.requests();
  // Registration sends only the folder creation: the numbering of repeats is worked out without
  // asking Dropbox.
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].path, QStringLiteral("/2/files/create_folder_v2"));
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
            (QJsonObject{{"autorename", true}, {"path", folder()}}));

  // Without a prefix the bucket folder sits directly under the root.
  config_.keyPrefix.clear();
  const auto unprefixed = uploader();
  const UploadUnit photo = localUnit(files_, QStringLiteral("Photos/a.jpg"), "x");
  test::wait(unprefixed->registerUnits({photo}));
  EXPECT_EQ(unprefixed->paths().value(photo.id),
            QLatin1Char('/') + timestampFolderName(clock_.now()) + QStringLiteral("/Photos/a.jpg"));
}

// Buckets of one connection that start in the same second (files sent quickly one after the other, or
// another computer on the connection) each make a folder of their own, and removing an item of one never
// deletes the other's finished file of the same name and size.
TEST_F(DropboxUploaderTest, BucketsOfTheSameSecondKeepApartAndRemovalNeverReachesTheOther) {
  const struct {
    const char* name;
    bool stored;  // else the upload is refused before anything is stored
  } table[] = {{"refusedBeforeStoring", false}, {"storedWithoutAnAnswerNamingIt", true}};
  // The fake stamps its files with its own now, kept in step with the manual clock so both
  // buckets' files share a second.
  dropbox_.setNow(clock_.now());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row moves to a new second, so its folders never meet the previous row's.
    clock_.advance(1s);
    dropbox_.setNow(clock_.now());
    // Two uploaders of one connection stand for two buckets that start in the same second.
    const auto finished = uploader();
    const auto open = uploader();
    const UploadUnit theirs = localUnit(files_, QStringLiteral("twin.txt"), "same");
    const UploadUnit mine = localUnit(files_, QStringLiteral("twin.txt"), "same");
    // The first bucket's answers name its file, so that bucket owns it; the second bucket's
    // answers will name nothing.
    dropbox_.nameStoredFiles(true);
    send(*finished, theirs);
    const QString theirPath = finished->paths().value(theirs.id);
    dropbox_.nameStoredFiles(false);
    const Registration registration = test::wait(open->registerUnits({mine}));
    ASSERT_TRUE(finished->bucketFolder() && open->bucketFolder());
    EXPECT_EQ(*finished->bucketFolder(), folder());
    // Both registered in the same second, so the second folder creation met the first's name and
    // autorename gave it " (1)".
    EXPECT_EQ(*open->bucketFolder(), folder() + QStringLiteral(" (1)"));
    // In the refused row the upload route answers 503, so nothing is stored.
    if (!row.stored) dropbox_.script(QStringLiteral("/2/files/upload"), {503, {}, {}});
    const qsizetype held = dropbox_.files().size();
    // Either way the upload fails: refused outright, or stored with no answer naming the file.
    EXPECT_THROW(test::wait(open->upload(mine, registration.destinations.first(), {}, {})), UploadError);
    EXPECT_EQ(dropbox_.files().size(), held + (row.stored ? 1 : 0));

    // Withdrawing the failed unit sends no delete at all, so the other bucket's file of the same
    // name and size survives.
    test::wait(open->withdraw({mine}));
    EXPECT_TRUE(dropbox_.requests(QStringLiteral("/2/files/delete_v2")).isEmpty());
    EXPECT_TRUE(dropbox_.file(theirPath)) << "the other bucket's file stays";
  }
}

TEST_F(DropboxUploaderTest, TheArgumentHeaderIsSortedEscapedAscii) {
  const QString path = QStringLiteral("/Inbox/Shared/caf\u00e9 \U0001F600.txt");
  EXPECT_EQ(
      dropboxapiarg::header(DropboxUploader::commitInfo(path)),
      QByteArray(
          R"({"autorename":true,"mode":"add","mute":true,"path":"\/Inbox\/Shared\/caf\u00e9 \ud83d\ude00.txt"})"));
  const DropboxUploader::Headers append =
      DropboxUploader::appendHeaders(QStringLiteral("s-1"), 5'000'000'000, "t");
  EXPECT_EQ(append.value("Dropbox-API-Arg"),
            QStringLiteral(R"({"close":false,"cursor":{"offset":5000000000,"session_id":"s-1"}})"));
  EXPECT_EQ(append.value("Authorization"), QStringLiteral("Bearer t"));
  EXPECT_EQ(append.value("Content-Type"), QStringLiteral("application/octet-stream"));
  EXPECT_EQ(dropboxapiarg::json({{"q", "a\"b\\c\n\x01"}}), QStringLiteral(R"({"q":"a\"b\\c\n\u0001"})"));
  // DEL may not travel raw in a header either.
  EXPECT_EQ(dropboxapiarg::header(DropboxUploader::commitInfo(QStringLiteral("/a\x7f.txt"))),
            QByteArray(R"({"autorename":true,"mode":"add","mute":true,"path":"\/a\u007f.txt"})"));

  // A lone surrogate cannot be written as UTF-8, so Dropbox could not be told the name.
  const QString broken = QStringLiteral("/a") + QChar(char16_t(0xD800));
  try {
    // The header is refused before any request, so the upload fails with a rejection instead of
    // sending a garbled path.
    DropboxUploader::uploadHeaders(broken, "t");
    ADD_FAILURE() << "a header was made of a broken name";
  } catch (const UploadError& error) {
    EXPECT_EQ(error, rejected("Dropbox could not be told where to put this file."));
  }
}

TEST_F(DropboxUploaderTest, ASmallFileGoesInOneRequestWithItsHeaders) {
  const auto dropbox = uploader();
  const UploadUnit unit = localUnit(files_, QStringLiteral("caf\u00e9.txt"), "hello");
  const QList<double> fractions = send(*dropbox, unit);

  // A one-request upload still ends its progress at exactly 1.
  EXPECT_EQ(fractions.last(), 1.0);
  const QList<test::FakeDropbox::Request> requests = contentRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].host, QStringLiteral("content"));
  EXPECT_EQ(requests[0].path, QStringLiteral("/2/files/upload"));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  // The expected header escapes each slash of the folder, as the argument writer does.
  QString escapedFolder = folder();
  escapedFolder.replace(QLatin1Char('/'), QLatin1String("\\/"));
  EXPECT_EQ(requests[0].header("Dropbox-API-Arg"), R"({"autorename":true,"mode":"add","mute":true,"path":")" +
                                                       escapedFolder.toLatin1() + R"(\/caf\u00e9.txt"})");
  const auto stored = dropbox_.file(folder() + QStringLiteral("/caf\u00e9.txt"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, "hello");
}

TEST_F(DropboxUploaderTest, ALargerFileGoesThroughASessionInPieces) {
  // Threshold 100 bytes, pieces of 32: a 100-byte file still goes in one request, while 101 bytes
  // opens a session.
  const auto dropbox = uploader(DropboxUploadSizes{100, 32});
  QByteArray bytes;
  // 101 bytes cycling through the alphabet, so a piece sent at the wrong offset would change the
  // stored bytes.
  for (int i = 0; i < 101; ++i) bytes.append(char('a' + i % 26));
  const UploadUnit exact = localUnit(files_, QStringLiteral("exact.bin"), bytes.left(100));
  send(*dropbox, exact);
  EXPECT_EQ(contentRequests().size(), 1);

  const UploadUnit unit = localUnit(files_, QStringLiteral("big.bin"), bytes);
  const QList<double> fractions = send(*dropbox, unit);
  // Skips the single content request of the 100-byte upload.
  const QList<test::FakeDropbox::Request> requests = contentRequests().mid(1);
  QStringList routes;
  QList<qint64> offsets;
  QList<qint64> sizes;
  for (const auto& request : requests) {
    routes.append(request.path.section(QLatin1Char('/'), -1));
    // -1 marks a request without a cursor; only the start carries none.
    offsets.append(request.argument().value("cursor").toObject().value("offset").toInteger(-1));
    sizes.append(request.bodySize);
  }
  EXPECT_EQ(routes, (QStringList{"start", "append_v2", "append_v2", "append_v2", "append_v2", "finish"}));
  // Start with an empty body, appends at 0, 32, 64 and 96 with the last holding 101 − 96 = 5
  // bytes, then a finish at offset 101 with an empty body.
  EXPECT_EQ(offsets, (QList<qint64>{-1, 0, 32, 64, 96, 101}));
  EXPECT_EQ(sizes, (QList<qint64>{0, 32, 32, 32, 5, 0}));
  // The finish carries the same commit info a one-request upload sends in its header.
  EXPECT_EQ(requests.last().argument().value("commit").toObject(),
            DropboxUploader::commitInfo(folder() + "/big.bin"));
  EXPECT_EQ(dropbox_.file(folder() + "/big.bin")->bytes, bytes);
  ASSERT_FALSE(fractions.isEmpty());
  EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
  EXPECT_EQ(fractions.last(), 1.0);
  // Nothing the session wrote is left in the scratch directory.
  EXPECT_TRUE(QDir(temporary_.path()).isEmpty());
}

// At the real sizes, with a sparse file so the disk holds next to nothing.
TEST_F(DropboxUploaderTest, TheRealThresholdAndPieceSizes) {
  const auto dropbox = uploader();
  // 157,286,400 bytes is 150 MiB, the real threshold: a file of exactly that size still goes in
  // one request.
  const qint64 limit = 157'286'400;
  const QString path = files_.filePath(QStringLiteral("sparse.bin"));
  {
    QFile file(path);
    // Resizing without writing makes a sparse file, so the test costs almost no disk.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(limit));
  }
  send(*dropbox,
       UploadUnit{QUuid::createUuid(), QUuid::createUuid(), path, QStringLiteral("exact.bin"), limit});
  ASSERT_EQ(contentRequests().size(), 1);
  EXPECT_EQ(contentRequests()[0].bodySize, limit);

  // One byte more crosses into a session.
  ASSERT_TRUE(QFile::resize(path, limit + 1));
  const QList<double> fractions = send(*dropbox, UploadUnit{QUuid::createUuid(), QUuid::createUuid(), path,
                                                            QStringLiteral("big.bin"), limit + 1});
  QList<std::pair<qint64, qint64>> pieces;
  for (const auto& request : dropbox_.requests(QStringLiteral("/2/files/upload_session/append_v2")))
    pieces.append(
        {request.argument().value("cursor").toObject().value("offset").toInteger(), request.bodySize});
  // Pieces of 33,554,432 bytes (32 MiB): four full ones reach 134,217,728, and the fifth holds the
  // rest, 157,286,401 − 134,217,728 = 23,068,673.
  EXPECT_EQ(pieces, (QList<std::pair<qint64, qint64>>{{0, 33'554'432},
                                                      {33'554'432, 33'554'432},
                                                      {67'108'864, 33'554'432},
                                                      {100'663'296, 33'554'432},
                                                      {134'217'728, 23'068'673}}));
  const auto finish = dropbox_.requests(QStringLiteral("/2/files/upload_session/finish"));
  ASSERT_EQ(finish.size(), 1);
  EXPECT_EQ(finish[0].argument().value("cursor").toObject().value("offset").toInteger(), limit + 1);
  EXPECT_EQ(dropbox_.file(folder() + "/big.bin")->size, limit + 1);
  EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
  EXPECT_EQ(fractions.last(), 1.0);
  EXPECT_TRUE(QDir(temporary_.path()).isEmpty());
}

TEST_F(DropboxUploaderTest, RefusalsBecomeDropboxsTexts) {
  struct Case {
    int status;
    QByteArray body;
    const char* text;
  };
  // Known summaries map to fixed texts; others are quoted with trailing slashes and dots trimmed,
  // so path/conflict/file/.. becomes path/conflict/file, while a summary that trims to nothing, a
  // non-string one or an empty body gives the status in parentheses.
  const Case cases[] = {
      {507, R"({"error_summary":"insufficient_space/.."})", "This Dropbox is full."},
      {401, R"({"error_summary":"invalid_access_token/"})",
       "Dropbox refused this account. Connect it again."},
      {409, R"({"error_summary":"path/conflict/file/.."})", "Dropbox refused the upload: path/conflict/file"},
      {409, R"({"error_summary":" ./ "})", "Dropbox refused the upload (409)."},
      {500, R"({"error_summary":3})", "Dropbox refused the upload (500)."},
      {0, "", "Dropbox refused the upload (0)."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DropboxUploader::dropboxFailure(c.status, c.body), rejected(c.text)) << c.status;

  // uploadFailure sees only a status, so 401 gets a text about the token's permissions rather than
  // the account's; a status without a known meaning gives the status.
  const Case transfers[] = {
      {507, {}, "This Dropbox is full."},
      {401,
       {},
       "Dropbox would not accept this upload. Connect the account again — a token keeps the permissions it "
       "was given when it was made."},
      {409, {}, "Dropbox refused the upload (409)."},
  };
  for (const Case& c : transfers) {
    EXPECT_EQ(DropboxUploader::uploadFailure(UploadError::http(c.status)), rejected(c.text)) << c.status;
  }
  // Transport failures pass through unchanged.
  EXPECT_EQ(DropboxUploader::uploadFailure(UploadError::transport("gone")), UploadError::transport("gone"));
}

TEST_F(DropboxUploaderTest, FailedTransfersAndSessionsReachTheItem) {
  const auto dropbox = uploader(DropboxUploadSizes{10, 4});
  const UploadUnit small = localUnit(files_, QStringLiteral("small.txt"), "hi");
  const UploadUnit big = localUnit(files_, QStringLiteral("big.txt"), "0123456789abc");
  const Registration registration = test::wait(dropbox->registerUnits({small, big}));

  // A refused one-request upload reaches the item as the text uploadFailure gives for the same
  // status.
  dropbox_.script(QStringLiteral("/2/files/upload"), {401, {}});
  EXPECT_EQ(failureOf(dropbox->upload(small, registration.destinations[0], {}, {})),
            DropboxUploader::uploadFailure(UploadError::http(401)));

  // A 200 start answer that carries no session is treated as a refusal, reported with its status.
  dropbox_.script(QStringLiteral("/2/files/upload_session/start"), {200, R"({"other":1})"});
  EXPECT_EQ(failureOf(dropbox->upload(big, registration.destinations[1], {}, {})),
            rejected("Dropbox refused the upload (200)."));
  // A 200 start answer carrying an error summary is reported with that summary.
  dropbox_.script(QStringLiteral("/2/files/upload_session/start"), {200, R"({"error_summary":"too_many/"})"});
  EXPECT_EQ(failureOf(dropbox->upload(big, registration.destinations[1], {}, {})),
            rejected("Dropbox refused the upload: too_many"));
  // The session's finish refused with 507 after all the appends went through.
  dropbox_.script(QStringLiteral("/2/files/upload_session/finish"), {507, {}});
  EXPECT_EQ(failureOf(dropbox->upload(big, registration.destinations[1], {}, {})),
            rejected("This Dropbox is full."));

  // A unit that was never registered fails as notRegistered even when handed a valid destination.
  EXPECT_EQ(
      failureOf(dropbox->upload(localUnit(files_, "never.txt", "x"), registration.destinations[0], {}, {})),
      UploadError::notRegistered());
  // None of these failures leaves a file in the scratch directory.
  EXPECT_TRUE(QDir(temporary_.path()).isEmpty());
}

TEST_F(DropboxUploaderTest, AFileThatShrinksDuringASessionFailsAndLeavesNoPiece) {
  const auto dropbox = uploader(DropboxUploadSizes{10, 4});
  UploadUnit unit = localUnit(files_, QStringLiteral("shrinking.txt"), "0123456789");
  // Registered as 15 bytes while only 10 are on disk; the session finds fewer bytes than
  // registered and fails before any finish.
  unit.size = 15;  // the size it had when it was added
  const Registration registration = test::wait(dropbox->registerUnits({unit}));

  EXPECT_EQ(failureOf(dropbox->upload(unit, registration.destinations[0], {}, {})),
            rejected("This file changed while it was being uploaded."));
  EXPECT_TRUE(dropbox_.requests(QStringLiteral("/2/files/upload_session/finish")).isEmpty());
  EXPECT_TRUE(QDir(temporary_.path()).isEmpty());
}

TEST_F(DropboxUploaderTest, ACancelledSessionStopsAndLeavesNoPiece) {
  const auto dropbox = uploader(DropboxUploadSizes{10, 4});
  const UploadUnit unit = localUnit(files_, QStringLiteral("big.txt"), "0123456789abcdef");
  const Registration registration = test::wait(dropbox->registerUnits({unit}));
  const CancelTokenPtr cancel = makeCancelToken();
  // Cancelled once Dropbox has the first piece and while its answer is still on the way (the answer is
  // read: the piece went out whole).
  dropbox_.holdPieces(1s);
  QTimer watch;
  // Polling every millisecond, the timer cancels as soon as the fake has recorded an append.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!dropbox_.requests(QStringLiteral("/2/files/upload_session/append_v2")).isEmpty()) cancel->cancel();
  });
  watch.start(1);

  EXPECT_EQ(failureOf(dropbox->upload(unit, registration.destinations[0], {}, cancel)),
            UploadError::cancelled());
  // Exactly one append went out: the cancellation stopped the session before the second piece and
  // before the finish.
  EXPECT_EQ(dropbox_.requests(QStringLiteral("/2/files/upload_session/append_v2")).size(), 1);
  EXPECT_TRUE(dropbox_.requests(QStringLiteral("/2/files/upload_session/finish")).isEmpty());
  EXPECT_TRUE(QDir(temporary_.path()).isEmpty());
}

TEST_F(DropboxUploaderTest, AnAccountWithoutCredentialsFailsAtRegistration) {
  // Saving nullopt clears this connection's credentials, so registration cannot get a token.
  ASSERT_TRUE(OAuthCredentials::save(keychain_, std::nullopt, config_.id, OAuthProvider::dropbox));
  EXPECT_EQ(failureOf(uploader()->registerUnits({localUnit(files_, "a.txt", "a")})),
            rejected("This connection has no Dropbox account yet."));
}

TEST_F(DropboxUploaderTest, WithdrawDeletesOnlyWhatTheUploadStored) {
  const auto dropbox = uploader();
  const UploadUnit renamed = localUnit(files_, QStringLiteral("a.txt"), "mine");
  const UploadUnit unsent = localUnit(files_, QStringLiteral("b.txt"), "later");
  const UploadUnit stranger = localUnit(files_, QStringLiteral("c.txt"), "never registered");
  const Registration registration = test::wait(dropbox->registerUnits({renamed, unsent}));
  // Someone else's file sits where the upload asked to go, so Dropbox renames the upload.
  dropbox_.addFile(folder() + QStringLiteral("/a.txt"), "theirs");
  test::wait(dropbox->upload(renamed, registration.destinations[0], {}, {}));
  ASSERT_TRUE(dropbox_.file(folder() + QStringLiteral("/a (1).txt")));
  const QString renamedID = dropbox_.file(folder() + QStringLiteral("/a (1).txt"))->id;
  // The request count after the upload, to show that the next withdrawal sends nothing.
  const qsizetype sent = dropbox_.requests().size();

  // One unit was never registered and the other never uploaded, so neither has a file to delete.
  test::wait(dropbox->withdraw({stranger, unsent}));
  EXPECT_EQ(dropbox_.requests().size(), sent);

  test::wait(dropbox->withdraw({renamed}));
  const auto deletes = dropbox_.requests(QStringLiteral("/2/files/delete_v2"));
  ASSERT_EQ(deletes.size(), 1);
  EXPECT_EQ(deletes[0].host, QStringLiteral("api"));
  EXPECT_EQ(deletes[0].header("Content-Type"), "application/json");
  // The delete names the file by the ID from the upload's answer, not by its path, so the other
  // file at a.txt is untouched.
  EXPECT_EQ(QJsonDocument::fromJson(deletes[0].body).object(), (QJsonObject{{"path", renamedID}}));

  EXPECT_FALSE(dropbox_.file(folder() + QStringLiteral("/a (1).txt")));
  ASSERT_TRUE(dropbox_.file(folder() + QStringLiteral("/a.txt")));
  EXPECT_EQ(dropbox_.file(folder() + QStringLiteral("/a.txt"))->bytes, "theirs");
  // Withdrawal also forgets the unit's path.
  EXPECT_TRUE(dropbox->paths().isEmpty());

  // Withdrawing again, or without credentials, sends nothing and does not fail.
  test::wait(dropbox->withdraw({renamed}));
  // Credentials cleared: withdraw still completes, and sends no request.
  ASSERT_TRUE(OAuthCredentials::save(keychain_, std::nullopt, config_.id, OAuthProvider::dropbox));
  test::wait(dropbox->withdraw({renamed, unsent}));
  EXPECT_EQ(dropbox_.requests(QStringLiteral("/2/files/delete_v2")).size(), 1);
}

// Dropbox holds every byte, but its answer has not arrived when the item is removed: withdrawing waits for
// the answer that names the file, then deletes it.
TEST_F(DropboxUploaderTest, AFileStoredWhileItsAnswerWasUnderWayIsDeletedWhenItsItemIsRemoved) {
  const auto dropbox = uploader();
  // Upload answers are held for a second, so the file is stored before its answer arrives.
  dropbox_.holdUploads(1s);
  const UploadUnit sent = localUnit(files_, QStringLiteral("held.txt"), "held");
  const Registration registration = test::wait(dropbox->registerUnits({sent}));
  const CancelTokenPtr cancel = makeCancelToken();
  // Started without waiting, so the test can act while the answer is held.
  const auto upload = test::startUpload(dropbox.get(), sent, registration.destinations.first(), cancel);
  ASSERT_TRUE(test::runUntil([&] { return dropbox_.files().size() == 1; }, 30s));

  // Cancelled and withdrawn while the answer is still under way; the withdrawal waits for that
  // answer, then deletes the file it names.
  cancel->cancel();
  test::wait(dropbox->withdraw({sent}), 30s);
  EXPECT_TRUE(upload->done) << "the withdrawal waited for the transfer";
  EXPECT_TRUE(dropbox_.files().isEmpty());
  EXPECT_TRUE(dropbox->paths().isEmpty());
}

// After its answer was lost, or came back naming no file, an upload is never taken for the file at the path
// it asked for: the user, or another computer through the user's Dropbox, may have put a file of the same
// name, bytes and second there, and nothing Dropbox keeps tells this upload's file from such a twin. The
// unit's outcome stays open, and removing its item deletes nothing: not the twin, and not this upload's own
// file either, which no answer named.
TEST_F(DropboxUploaderTest, AFileNoAnswerNamedIsNeverTakenForTheUploadsOwnNorDeleted) {
  using Loss = test::AnswerLosingProxy::Loss;
  const QString lost = BucketUploader::unansweredText();
  const QString unreadable = QStringLiteral(
      "Dropbox sent an answer we could not read once the whole file had gone: it may have stored the file, "
      "or not.");
  const struct {
    const char* name;
    bool twin;        // a file of the same name and bytes at the path, put there first, in the same second
    bool inSession;   // else in one request
    bool stored;      // else Dropbox refused it
    bool answerLost;  // else the answer came whole, naming no file
    QString failure;
  } table[] = {
      {"besideATwinWithItsAnswerLost", true, false, true, true, lost},
      {"refusedBesideATwinWithItsAnswerLost", true, false, false, true, lost},
      {"besideATwinWithAnAnswerNamingNothing", true, false, true, false, unreadable},
      // The finish goes over a control request, which reads the head that says 200 and then nothing.
      {"besideATwinWithItsSessionsFinishLost", true, true, true, true, unreadable},
      {"aloneWithItsAnswerLost", false, false, true, true, lost},
  };
  // File data goes through a proxy that can lose an answer once Dropbox has acted on the request.
  test::AnswerLosingProxy losing(dropbox_.apiEndpoint().port());
  const auto signIn = std::make_shared<DropboxSignIn>(
      network_, BundleInfo({{QStringLiteral("DROPBOX_APP_KEY"), QStringLiteral("app-key-1")}}), clock_,
      nullptr, nullptr,
      DropboxSignInOptions{{dropbox_.apiEndpoint(), endpointUrl(losing.url(), QStringLiteral("/content")),
                            dropbox_.apiEndpoint()}});
  dropbox_.setNow(clock_.now());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Threshold 4 with the 7-byte content sends the file through a session in pieces of 4;
    // otherwise the real sizes send it in one request.
    const DropboxUploadSizes sizes = row.inSession ? DropboxUploadSizes{4, 4} : DropboxUploadSizes{};
    DropboxUploader dropbox(config_, network_, keychain_, signIn, temporary_.path(), sizes);
    const UploadUnit sent =
        localUnit(files_, QString::fromLatin1(row.name) + QStringLiteral(".txt"), "7 bytes");
    const Registration registration = test::wait(dropbox.registerUnits({sent}));
    const QString path = dropbox.paths().value(sent.id);
    // The twin is put at the exact path registration chose, before the upload, with the same
    // bytes.
    const QString twinID = row.twin ? dropbox_.addFile(path, "7 bytes") : QString();
    if (!row.stored)
      dropbox_.script(QStringLiteral("/2/files/upload"),
                      {503, R"({"error_summary":"too_many_write_operations/"})"});
    // Stored files are named in answers only in the lost-answer rows, where the proxy drops the
    // answer anyway; in the other row the answer arrives whole and names nothing.
    dropbox_.nameStoredFiles(row.answerLost);
    const QByteArray lastRoute = row.inSession ? "/2/files/upload_session/finish" : "/2/files/upload";
    if (row.answerLost) {
      // Loses the body of the next answer to the upload's last request, once Dropbox has acted on
      // it.
      losing.loseNextAnswer(
          [lastRoute](const QByteArray& method, const QByteArray& target) {
            return method == "POST" && target.endsWith(lastRoute);
          },
          Loss::body);
    }
    // Baselines taken before the upload, so each row counts only its own losses, files and
    // deletions.
    const int lostBefore = losing.lostAnswers();
    const qsizetype held = dropbox_.files().size();
    const qsizetype deletions = dropbox_.requests(QStringLiteral("/2/files/delete_v2")).size();

    // Every row fails as a transport error, leaving the unit's outcome open rather than refused,
    // even where Dropbox did refuse.
    EXPECT_EQ(failureOf(dropbox.upload(sent, registration.destinations.first(), {}, {})),
              UploadError::transport(row.failure));
    EXPECT_EQ(losing.lostAnswers() - lostBefore, row.answerLost ? 1 : 0);
    EXPECT_EQ(dropbox_.files().size(), held + (row.stored ? 1 : 0));

    // Withdrawal sends no delete and logs one warning; the file count stays the same, this
    // upload's own stored file included.
    test::LogCapture log;
    test::wait(dropbox.withdraw({sent}));
    EXPECT_EQ(dropbox_.requests(QStringLiteral("/2/files/delete_v2")).size(), deletions);
    EXPECT_EQ(dropbox_.files().size(), held + (row.stored ? 1 : 0));
    if (row.twin) {
      ASSERT_TRUE(dropbox_.file(path));
      EXPECT_EQ(dropbox_.file(path)->id, twinID) << "the twin stays";
    }
    EXPECT_EQ(log.warnings(QStringLiteral("no answer of Dropbox's named a file")), 1);
  }
  dropbox_.nameStoredFiles(true);
}

// "." and ".." pieces in a unit's path or in the folder prefix never reach Dropbox, which would resolve them.
TEST_F(DropboxUploaderTest, DotPiecesNeverMoveAFileOutOfItsBucketFolder) {
  // A prefix of . and .. pieces: they are dropped, not resolved, so it reduces to
  // Elsewhere/Uploads.
  config_.keyPrefix = QStringLiteral("../../Elsewhere/./Uploads/..");
  const auto dropbox = uploader();
  send(*dropbox, localUnit(files_, QStringLiteral("../inner.txt"), "inner"));
  send(*dropbox, localUnit(files_, QStringLiteral("./Sub/../deeper.txt"), "deeper"));
  // ../inner.txt lands as inner.txt and ./Sub/../deeper.txt as Sub/deeper.txt, both inside the
  // bucket; resolving the pieces would have given deeper.txt instead.
  const QString bucket = QStringLiteral("/Elsewhere/Uploads/") + timestampFolderName(clock_.now());
  QStringList stored;
  for (const test::FakeDropbox::File& file : dropbox_.files()) stored.append(file.path);
  stored.sort();
  EXPECT_EQ(stored, (QStringList{bucket + "/Sub/deeper.txt", bucket + "/inner.txt"}));
  EXPECT_EQ(dropbox_.file(bucket + QStringLiteral("/inner.txt"))->bytes, "inner");
}

TEST_F(DropboxUploaderTest, TheAccountLabelIsTheEmailElseTheDisplayName) {
  struct Case {
    std::optional<QString> email;
    std::optional<QString> name;
    QString expected;
  };
  // An empty email counts as missing and falls back to the name; with both missing or empty the
  // label is empty.
  const Case cases[] = {
      {QStringLiteral("me@example.com"), QStringLiteral("Me"), QStringLiteral("me@example.com")},
      {QString(), QStringLiteral("Me"), QStringLiteral("Me")},
      {std::nullopt, QString(), QString()},
      {std::nullopt, std::nullopt, QString()},
  };
  for (const Case& c : cases) {
    dropbox_.setAccount(c.email, c.name);
    EXPECT_EQ(test::wait(DropboxUploader::fetchAccountLabel(network_, signIn_->endpoints(), "t")),
              c.expected);
  }
  const auto lookups = dropbox_.requests(QStringLiteral("/2/users/get_current_account"));
  ASSERT_FALSE(lookups.isEmpty());
  EXPECT_EQ(lookups[0].host, QStringLiteral("api"));
  EXPECT_EQ(lookups[0].header("Authorization"), "Bearer t");
  // The lookup carries no body and no Content-Type.
  EXPECT_TRUE(lookups[0].header("Content-Type").isEmpty());
  EXPECT_EQ(lookups[0].bodySize, 0);

  // A 401 on the lookup gives the same account text that an invalid access token gives in
  // dropboxFailure.
  dropbox_.script(QStringLiteral("/2/users/get_current_account"), {401, {}});
  EXPECT_EQ(failureOf(DropboxUploader::fetchAccountLabel(network_, signIn_->endpoints(), "t")),
            rejected("Dropbox refused this account. Connect it again."));
}

}  // namespace
}  // namespace pm
