#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DevService.h"
#include "DevStore.h"
#include "core/BucketHistory.h"
#include "core/Identifiers.h"
#include "core/ParcelmoorAPI.h"
#include "core/S3Credentials.h"
#include "core/SessionToken.h"
#include "platform/Keychain.h"
#include "platform/SharedDefaults.h"
#include "support/ReproducibleBytes.h"
#include "support/SignatureCheckedS3.h"
#include "support/TestSupport.h"
#include "upload/BoxManifest.h"
#include "upload/BucketStore.h"
#include "upload/CustomS3Uploader.h"
#include "upload/HandedOutFolders.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

const QString kBucket = QStringLiteral("shared");
// Where the user moves the connection later.
const QString kMovedBucket = QStringLiteral("moved");
// What the page of a box says once its connection points elsewhere and it kept no keys for its own bucket.
const QByteArray kMovedSentence =
    "The owner of these files has since moved their S3 connection to another bucket, so this link cannot "
    "fetch them any more.";

using test::reproducibleBytes;

// What a browser got.
struct Answer {
  int status = 0;
  QByteArray body;
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
};

// A box as its recipient meets it: the agent's own S3 uploader sends a folder of files to s3rver (behind
// the reference signature checker, which refuses any request not signed exactly as it arrives) and
// registers the box with the development service; the test then opens the link as a browser would.
class BoxPageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { s3_ = new test::SignatureCheckedS3({kBucket, kMovedBucket}); }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s3_->failure().isEmpty()) << s3_->failure().toStdString();
    const QString state = root.file(QStringLiteral("state"));
    {
      dev::DevStore store(state);
      token = store.createSession(QStringLiteral("ada@example.com"));
      otherToken = store.createSession(QStringLiteral("mallory@example.com"));
    }
    service = std::make_unique<dev::DevService>(dev::DevService::Options{state});
    ASSERT_TRUE(service->start()) << service->failure().toStdString();
    storeKeychainString(keychain, token, sessionTokenAccount());
    ParcelmoorAPI::Options options;
    options.baseUrl = service->baseUrl();
    options.preferredLanguages = {QStringLiteral("en")};
    api = std::make_unique<ParcelmoorAPI>(network, keychain, options);

    config.endpoint = s3_->checker.endpoint();
    config.bucketName = kBucket;
    config.keyPrefix = QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
    config.parcelmoorDownloads = true;
    S3Credentials::save(keychain, S3Credentials{QStringLiteral("S3RVER"), QStringLiteral("S3RVER")}, config.id);
  }

  // Sends every file of `files` (relative path → bytes) as one dropped folder "drop" and finishes the
  // bucket; returns what the agent puts on the clipboard.
  ResponseItem share(const QMap<QString, QByteArray>& files) {
    for (auto it = files.cbegin(); it != files.cend(); ++it)
      root.write(QStringLiteral("drop/") + it.key(), it.value());
    BucketHistory history(root.file(QStringLiteral("history/buckets.json")), clock);
    BucketStore buckets(
        history, [](const std::optional<SharedInbox::OpenBucket>&) {}, clock);
    // Small parts, so the larger files go up as multipart uploads.
    const auto session = buckets.session(config, [&] {
      return std::make_unique<CustomS3Uploader>(config, kPart, 2 * kPart, network, *api, keychain, defaults,
                                                folders, clock);
    });
    session->enqueue({root.file(QStringLiteral("drop"))});
    EXPECT_TRUE(test::runUntil([&] { return session->canFinish(); }));
    const std::optional<ResponseItem> finished = test::wait(session->finish());
    if (!finished) {
      ADD_FAILURE() << "the bucket did not finish";
      return ResponseItem::done();
    }
    return *finished;
  }

  std::unique_ptr<QNetworkReply> send(const QByteArray& method, const QUrl& url, const QByteArray& body = {}) {
    QNetworkRequest request(url);
    if (!body.isEmpty())
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return std::unique_ptr<QNetworkReply>(network.sendCustomRequest(request, method, body));
  }
  static Answer answer(QNetworkReply& reply) {
    Answer result{reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply.readAll(), {}};
    for (const auto& [name, value] : reply.rawHeaderPairs()) result.headers.insert(name.toLower(), value);
    return result;
  }
  Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {}) {
    const std::unique_ptr<QNetworkReply> reply = send(method, url, body);
    EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    return answer(*reply);
  }
  // A connector as the agent registers one for this test's connection, over `endpoint` and its `bucket`.
  QJsonObject connector(const QString& endpoint, const QString& bucket, const QString& accessKeyId,
                        const QString& secretAccessKey = QStringLiteral("S3RVER")) const {
    return QJsonObject{{QStringLiteral("connectorId"), uuidText(config.id)},
                       {QStringLiteral("type"), QStringLiteral("r2")},
                       {QStringLiteral("endpoint"), endpoint},
                       {QStringLiteral("bucket"), bucket},
                       {QStringLiteral("region"), QStringLiteral("auto")},
                       {QStringLiteral("accessKeyId"), accessKeyId},
                       {QStringLiteral("secretAccessKey"), secretAccessKey}};
  }
  QJsonObject ownConnector() const {
    return connector(s3_->checker.endpoint(), kBucket, QStringLiteral("S3RVER"));
  }
  // One whose links would lead the recipients elsewhere.
  QJsonObject elsewhere() const {
    return connector(QStringLiteral("https://elsewhere.example"), QStringLiteral("elsewhere"),
                     QStringLiteral("ELSEWHERE"));
  }
  // The connection moved in place to another account's bucket at another endpoint, with that account's keys.
  QJsonObject anotherAccounts() const {
    return connector(QStringLiteral("https://otheraccount.example"), QStringLiteral("theirs"),
                     QStringLiteral("OTHERACCOUNTKEY"), QStringLiteral("OTHERACCOUNTSECRET"));
  }
  ParcelmoorAPI::Response putConnector(const QJsonObject& body, const QString& as) {
    return test::wait(api->request(QStringLiteral("connectors"), "PUT", ParcelmoorAPI::Body::json(body), as));
  }
  int withdrawConnector(const QString& as) {
    return test::wait(api->request(QStringLiteral("connectors/") + uuidText(config.id), "DELETE",
                                   ParcelmoorAPI::Body::none(), as))
        .status;
  }
  // The box's list opened with its password names `bucket`, and every file fetched from its link holds
  // what was sent.
  void expectTheFilesAsSent(const ResponseItem& shared, const QMap<QString, QByteArray>& files,
                            const QString& bucket = kBucket) {
    const Answer opened = tryPassword(shared.url, shared.password);
    ASSERT_EQ(opened.status, 200) << opened.body.toStdString();
    EXPECT_TRUE(opened.body.contains("in the S3 bucket <code>" + bucket.toUtf8() + "</code> at <code>" +
                                     s3_->checker.endpoint().toUtf8() + "</code>"))
        << opened.body.toStdString();
    static const QRegularExpression kEntry(QStringLiteral("<a href=\"([^\"]+)\">drop/([^<]+)</a>"));
    int found = 0;
    for (const QRegularExpressionMatch& entry : kEntry.globalMatch(QString::fromUtf8(opened.body))) {
      ++found;
      const QUrl download(entry.captured(1).replace(QLatin1String("&amp;"), QLatin1String("&")));
      EXPECT_EQ(fetch("GET", download).body, files.value(entry.captured(2)))
          << entry.captured(2).toStdString();
    }
    EXPECT_EQ(found, files.size()) << opened.body.toStdString();
  }

  // A list of one file "x/a.txt" of one byte, sealed with few iterations so it opens quickly.
  static PMRM1::Sealed quicklySealed(const QString& password) {
    return PMRM1::seal({{QStringLiteral("a.txt"), QStringLiteral("x/a.txt"), 1}}, password,
                       QByteArray(PMRM1::kSaltBytes, 's'), QByteArray(12, 'n'), 1000);
  }
  // Registers a box over this test's connector with `manifest` under `verifierHash`; returns its link.
  QUrl registerBox(const QByteArray& manifest, const QString& verifierHash) {
    const QJsonObject box{{QStringLiteral("kind"), QStringLiteral("r2")},
                          {QStringLiteral("connectorId"), uuidText(config.id)},
                          {QStringLiteral("prefix"), QStringLiteral("x/")},
                          {QStringLiteral("manifest"), QString::fromLatin1(manifest.toBase64())},
                          {QStringLiteral("verifierHash"), verifierHash},
                          {QStringLiteral("fileCount"), 1},
                          {QStringLiteral("idempotencyKey"), uuidText(QUuid::createUuid())}};
    const ParcelmoorAPI::Response registered =
        test::wait(api->request(QStringLiteral("boxes"), "POST", ParcelmoorAPI::Body::json(box), token));
    EXPECT_EQ(registered.status, 200) << registered.body.toStdString();
    return QUrl(QJsonDocument::fromJson(registered.body).object().value(QStringLiteral("url")).toString());
  }
  // Changes the service's state folder as an earlier build run on it would, while the service runs.
  template <typename Change>
  void changeStore(Change&& change) {
    dev::DevStore(root.file(QStringLiteral("state"))).write(std::forward<Change>(change));
  }
  // What an earlier version kept with a box of where its files went.
  enum class Kept { nothing, itsPlace };
  // A copy of the box behind `link` as an earlier version registered it: knowing nothing of where its files
  // went, or their place without the keys that reach them; returns its link.
  QUrl keptAsAnEarlierVersionKeptIt(const QUrl& link, Kept kept = Kept::nothing) {
    const QString id = link.path().section(QLatin1Char('/'), -1);
    const QString copy = id + QStringLiteral("-earlier");
    changeStore([&](dev::StoreTransaction& t) {
      const dev::StoredBox box = t.box(id).value();
      t.addBox(dev::StoredBox{copy, copy, box.registration, kept == Kept::itsPlace ? box.place : std::nullopt,
                              std::nullopt});
    });
    QUrl copied = link;
    copied.setPath(QStringLiteral("/b/") + copy);
    return copied;
  }

  // The box behind `link` as the service's store holds it.
  dev::StoredBox storedBox(const QUrl& link) {
    return dev::DevStore(root.file(QStringLiteral("state")))
        .read([&](dev::StoreTransaction& t) { return t.box(link.path().section(QLatin1Char('/'), -1)); })
        .value();
  }
  // The box behind `link`, asked for and given `password`, answers `status` with `sentence` both times, and
  // links nothing, asks for no password and names neither its file "a.txt" nor `alsoAbsent`.
  void expectItFetchesNothing(const QUrl& link, const QString& password, int status,
                              const QByteArray& sentence, const QByteArray& alsoAbsent = "a.txt") {
    for (const Answer& page : {fetch("GET", link), tryPassword(link, password)}) {
      EXPECT_EQ(page.status, status);
      EXPECT_TRUE(page.body.contains(sentence)) << page.body.toStdString();
      for (const QByteArray& absent :
           {QByteArray("href"), QByteArray("<form"), QByteArray("a.txt"), alsoAbsent})
        EXPECT_FALSE(page.body.contains(absent)) << absent.toStdString() << page.body.toStdString();
    }
  }
  // The page's answer to a password typed into its form.
  Answer tryPassword(const QUrl& link, const QString& password) {
    return fetch("POST", link, "password=" + QUrl::toPercentEncoding(password));
  }

  static constexpr qint64 kPart = 64 * 1024;
  static test::SignatureCheckedS3* s3_;

  test::TempRoot root;
  // s3rver refuses presigned URLs whose time is up, so the clock starts at the real time.
  test::ManualClock clock{QDateTime::currentDateTimeUtc()};
  MemoryKeychain keychain;
  MemorySharedDefaults defaults;
  HandedOutFolders folders;
  QNetworkAccessManager network;
  QString token;
  QString otherToken;  // another account's session
  std::unique_ptr<dev::DevService> service;
  std::unique_ptr<ParcelmoorAPI> api;
  UploaderConfig config{UploaderConfig::Kind::customS3};
};

test::SignatureCheckedS3* BoxPageTest::s3_ = nullptr;

TEST_F(BoxPageTest, TheSharePasswordListsEveryFileAndEachDownloadsFromTheBucketAsSent) {
  const QMap<QString, QByteArray> files{
      {QStringLiteral("report.pdf"), reproducibleBytes(3000, 1)},
      {QStringLiteral("a/notes.txt"), reproducibleBytes(700, 2)},
      {QStringLiteral("b/notes.txt"), reproducibleBytes(900, 3)},
      {QStringLiteral("notes & <draft>.txt"), reproducibleBytes(10, 4)},
      {QString::fromUtf8("caf\xC3\xA9 photo.jpg"), reproducibleBytes(5 * kPart + 17, 5)},
      {QStringLiteral("empty.txt"), QByteArray()},
  };
  const ResponseItem shared = share(files);
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  const QUrl link = shared.url;

  const Answer asked = fetch("GET", link);
  EXPECT_EQ(asked.status, 200);
  EXPECT_TRUE(asked.body.contains("<p>6 files in the S3 bucket <code>shared</code> at <code>" +
                                  s3_->checker.endpoint().toUtf8() + "</code>"))
      << asked.body.toStdString();
  EXPECT_TRUE(asked.body.contains("to list them for download")) << asked.body.toStdString();
  EXPECT_TRUE(asked.body.contains("<form method=\"post\"")) << asked.body.toStdString();
  EXPECT_TRUE(asked.body.contains("name=\"password\""));
  EXPECT_FALSE(asked.body.contains("sealed"));
  EXPECT_FALSE(asked.body.contains("report.pdf")) << "the list opens with the password only";

  // A wrong password learns nothing of the files.
  const Answer wrong = tryPassword(link, QStringLiteral("0000-0000-00"));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_TRUE(wrong.body.contains("This password does not open these files.")) << wrong.body.toStdString();
  EXPECT_FALSE(wrong.body.contains("report.pdf"));
  EXPECT_FALSE(wrong.body.contains("X-Amz-Signature"));

  // As the clipboard holds it, grouped and labelled, and typed in lower case.
  for (const QString& typed : {shared.password, QStringLiteral("Password: ") + shared.password.toLower()}) {
    const Answer opened = tryPassword(link, typed);
    ASSERT_EQ(opened.status, 200) << typed.toStdString() << opened.body.toStdString();
    EXPECT_EQ(opened.headers.value("cache-control"), "no-store");
    EXPECT_TRUE(opened.body.contains("<p>6 files in the S3 bucket <code>shared</code>"));
    EXPECT_FALSE(opened.body.contains("sealed"));

    static const QRegularExpression kEntry(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"));
    QMap<QString, QUrl> links;  // shown path → link
    QStringList shownOrder;
    for (const QRegularExpressionMatch& entry : kEntry.globalMatch(QString::fromUtf8(opened.body))) {
      links.insert(entry.captured(2), QUrl(entry.captured(1).replace(QLatin1String("&amp;"), QLatin1String("&"))));
      shownOrder.append(entry.captured(2));
    }
    ASSERT_EQ(links.size(), files.size()) << opened.body.toStdString();
    EXPECT_TRUE(std::is_sorted(shownOrder.begin(), shownOrder.end(), [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    })) << shownOrder.join(QLatin1Char(',')).toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
      const QString shown = (QStringLiteral("drop/") + it.key()).toHtmlEscaped();
      ASSERT_TRUE(links.contains(shown)) << shown.toStdString();
      const QUrl download = links.value(shown);
      EXPECT_EQ(download.port(), s3_->checker.port()) << "straight from the owner's bucket";
      const Answer file = fetch("GET", download);
      EXPECT_EQ(file.status, 200) << it.key().toStdString() << file.body.toStdString();
      EXPECT_EQ(file.body, it.value()) << it.key().toStdString();
      EXPECT_EQ(file.headers.value("content-disposition"),
                "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(it.key().section(QLatin1Char('/'), -1)));
    }
  }
}

TEST_F(BoxPageTest, GuessesPastTheLimitAreRefusedEvenWhenSentSideBySide) {
  const ResponseItem shared = share({{QStringLiteral("a.txt"), "a"}});
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);

  // Sent at once, they are all under way before any is answered.
  constexpr int kGuesses = 8;
  std::vector<std::unique_ptr<QNetworkReply>> guesses;
  for (int i = 0; i < kGuesses; ++i)
    guesses.push_back(send("POST", shared.url, "password=ZZZZ-ZZZZ-Z" + QByteArray::number(i)));
  ASSERT_TRUE(test::runUntil([&] {
    return std::all_of(guesses.begin(), guesses.end(), [](const auto& reply) { return reply->isFinished(); });
  }));
  QMap<int, int> statuses;
  for (const auto& reply : guesses) ++statuses[answer(*reply).status];
  EXPECT_EQ(statuses, (QMap<int, int>{{403, 5}, {429, kGuesses - 5}}));

  // Now the right password waits too, and says for how long.
  const Answer refused = tryPassword(shared.url, shared.password);
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.body.contains("This link has been given too many wrong passwords. It takes another in 15 minutes."))
      << refused.body.toStdString();
  const int retryAfter = refused.headers.value("retry-after").toInt();
  EXPECT_GT(retryAfter, 0);
  EXPECT_LE(retryAfter, 15 * 60);
  EXPECT_FALSE(refused.body.contains("a.txt"));
}

// The password goes from the owner's clipboard through mail and chat programs to its recipient, who pastes or
// types it: however those passed it on, it opens the box.
TEST_F(BoxPageTest, ThePasswordOpensTheBoxHoweverAMailOrChatProgramPassedItOn) {
  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  // With a 0 and a 1, which people take for O, I and L.
  const QString password = QStringLiteral("01KMXQ9PRT");
  const PMRM1::Sealed sealed = quicklySealed(password);
  const QUrl link = registerBox(sealed.manifest, sealed.verifierHash);
  const QString shown = PMRM1::formatPassword(password);
  const auto dashedWith = [&](char16_t dash) {
    return QString(shown).replace(QLatin1Char('-'), QChar(dash));
  };
  QString fullwidth;
  for (const QChar c : shown) fullwidth.append(QChar(c.unicode() - 0x20 + 0xFF00));

  const struct {
    const char* what;
    QString entered;
  } cases[] = {
      {"as shown", shown},
      {"as the clipboard holds it", QStringLiteral("Password: ") + shown},
      {"with a no-break space after the label", QStringLiteral("Password:\u00A0") + shown},
      {"with a trailing no-break space", shown + QChar(0x00A0)},
      {"with a leading no-break space", QChar(0x00A0) + shown},
      {"with a zero-width space after it", shown + QChar(0x200B)},
      {"with a byte order mark before it", QChar(0xFEFF) + shown},
      {"with en dashes", dashedWith(0x2013)},
      {"with non-breaking hyphens", dashedWith(0x2011)},
      {"with minus signs", dashedWith(0x2212)},
      {"with narrow no-break spaces between the groups", dashedWith(0x202F)},
      {"in fullwidth forms, the label too",
       QStringLiteral("\uFF30\uFF41\uFF53\uFF53\uFF57\uFF4F\uFF52\uFF44\uFF1A") + fullwidth},
      {"in lower case", shown.toLower()},
      {"with O for 0 and I for 1", QStringLiteral("OIKM-XQ9P-RT")},
      {"with o for 0 and l for 1", QStringLiteral("olkm-xq9p-rt")},
      {"on a line of its own", QStringLiteral("\r\n") + shown + QStringLiteral("\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer opened = tryPassword(link, c.entered);
    EXPECT_EQ(opened.status, 200) << opened.body.toStdString();
    EXPECT_TRUE(opened.body.contains(">a.txt</a>")) << opened.body.toStdString();
  }
}

// Only an entry that reads as a password of the right length is a try against the limit: a recipient who
// pastes a piece of the message, or the password cut short, is told so and can still open the box. Wrong
// passwords count however they were passed on.
TEST_F(BoxPageTest, WhatIsNoPasswordCostsNoTryWhileWrongPasswordsCountHoweverTheyArePasted) {
  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  const QString password = QStringLiteral("01KMXQ9PRT");
  const PMRM1::Sealed sealed = quicklySealed(password);
  const QUrl link = registerBox(sealed.manifest, sealed.verifierHash);

  const QString notPasswords[] = {
      QStringLiteral("01KM-XQ9P-R"),
      QStringLiteral("01KM-XQ9P-RTX"),
      // U is none of the alphabet's.
      QStringLiteral("01KM-XQ9P-RU"),
      QStringLiteral("caf\u00E9"),
      // The whole message, with the link in front.
      link.toString() + QStringLiteral("\nPassword: 01KM-XQ9P-RT"),
      QStringLiteral("Here it is"),
  };
  for (const QString& entered : notPasswords) {
    SCOPED_TRACE(entered.toStdString());
    const Answer refused = tryPassword(link, entered);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains(
        "That is not a password of this link: the password that came with it has 10 letters and digits."))
        << refused.body.toStdString();
    EXPECT_TRUE(refused.body.contains("<form")) << refused.body.toStdString();
    EXPECT_FALSE(refused.body.contains("a.txt"));
  }
  ASSERT_EQ(tryPassword(link, password).status, 200);

  const QString wrong[] = {
      QStringLiteral("01KM-XQ9P-RV"),           QStringLiteral("01KM\u2013XQ9P\u2013RW"),
      QStringLiteral("01km-xq9p-rx\u00A0"),     QStringLiteral("OIKM-XQ9P-RY"),
      QStringLiteral("Password: 01KM-XQ9P-RZ"),
  };
  for (const QString& entered : wrong) {
    SCOPED_TRACE(entered.toStdString());
    const Answer refused = tryPassword(link, entered);
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.body.contains("This password does not open this file."))
        << refused.body.toStdString();
  }
  EXPECT_EQ(tryPassword(link, password).status, 429);
}

TEST_F(BoxPageTest, AWithdrawnConnectorGetsAPageThatSaysSo) {
  const ResponseItem shared = share({{QStringLiteral("a.txt"), "a"}});
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  ASSERT_EQ(tryPassword(shared.url, shared.password).status, 200);

  EXPECT_EQ(test::wait(api->request(QStringLiteral("connectors/") + uuidText(config.id), "DELETE",
                                    ParcelmoorAPI::Body::none(), token))
                .status,
            200);
  expectItFetchesNothing(
      shared.url, shared.password, 410,
      "The owner of these files has withdrawn this service's access to their S3 bucket, so "
      "this link cannot fetch them any more.");
}

// Connectors are named by the agent's connection identifiers, which another account may learn or share
// (the same computer signed in to another account): it neither points the owner's links elsewhere nor
// ends them.
TEST_F(BoxPageTest, AnotherAccountCanNeitherReplaceNorWithdrawTheConnectorTheOwnersLinksSignWith) {
  const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "bb"}};
  const ResponseItem shared = share(files);
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);

  const ParcelmoorAPI::Response replaced = putConnector(elsewhere(), otherToken);
  EXPECT_EQ(replaced.status, 409);
  EXPECT_EQ(QJsonDocument::fromJson(replaced.body).object().value(QStringLiteral("error")).toString(),
            QStringLiteral("CONNECTOR_TAKEN"));
  // Not found for the other account, as the owner's buckets are: its agent stops asking.
  EXPECT_EQ(withdrawConnector(otherToken), 404);

  const Answer asked = fetch("GET", shared.url);
  EXPECT_EQ(asked.status, 200);
  EXPECT_FALSE(asked.body.contains("elsewhere")) << asked.body.toStdString();
  expectTheFilesAsSent(shared, files);
}

// The owner replaces and withdraws its connector as before; its identifier stays the owner's once withdrawn,
// so the links it ended are not brought back over another account's bucket.
TEST_F(BoxPageTest, TheOwnerReplacesAndWithdrawsItsConnectorAndItsIdentifierStaysTheOwners) {
  const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "a"}};
  const ResponseItem shared = share(files);
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);

  ASSERT_EQ(putConnector(connector(s3_->checker.endpoint(), kBucket, QStringLiteral("NEWKEY")), token).status,
            200);
  const Answer replaced = tryPassword(shared.url, shared.password);
  EXPECT_EQ(replaced.status, 200);
  EXPECT_TRUE(replaced.body.contains("X-Amz-Credential=NEWKEY")) << replaced.body.toStdString();

  EXPECT_EQ(withdrawConnector(token), 200);
  EXPECT_EQ(putConnector(elsewhere(), otherToken).status, 409);
  EXPECT_EQ(fetch("GET", shared.url).status, 410);
  EXPECT_EQ(tryPassword(shared.url, shared.password).status, 410);

  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  expectTheFilesAsSent(shared, files);
}

// Registered lists the page cannot use: each gets a page that says so, and one that would make a try cost
// more than the agent's own sealing is refused before any key is derived (2,000,000,000 iterations would
// hold a thread for hours). A list sealed with fewer iterations opens, with the count its header names.
TEST_F(BoxPageTest, AListThatCannotBeOpenedSaysSoWithoutDerivingBeyondTheAgentsCost) {
  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  const QString password = QStringLiteral("7K2MXQ9PRT");
  const PMRM1::Sealed cheap = quicklySealed(password);
  QByteArray costly = cheap.manifest;
  qToBigEndian<quint32>(2'000'000'000u, costly.data() + 6);
  QByteArray spoilt = cheap.manifest;
  spoilt[spoilt.size() - 1] = char(spoilt[spoilt.size() - 1] ^ 1);

  struct Case {
    const char* what;
    QByteArray manifest;
    int status;
  };
  const Case cases[] = {{"no sealed list", "sealed", 500},
                        {"a count above the agent's", costly, 500},
                        {"a spoilt list under the right verifier", spoilt, 500},
                        {"fewer iterations than the agent's", cheap.manifest, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QUrl link = registerBox(c.manifest, cheap.verifierHash);
    const Answer page = tryPassword(link, password);
    EXPECT_EQ(page.status, c.status) << c.what << page.body.toStdString();
    if (c.status == 200) {
      EXPECT_TRUE(page.body.contains("<p>1 file in the R2 bucket <code>shared</code>")) << page.body.toStdString();
      EXPECT_TRUE(page.body.contains(">a.txt</a>")) << page.body.toStdString();
    } else {
      EXPECT_TRUE(page.body.contains("The list of files behind this link cannot be read")) << c.what;
    }
  }
}

// The agent stores the connector again before every box, under the connection's identifier, which stays
// the same when the user moves the connection to another bucket in Settings. The boxes sent before still
// name the bucket their files went to and fetch them from there; the boxes sent after, the new one. A box
// that an earlier version registered, which kept nothing of where its files went, follows its connector.
TEST_F(BoxPageTest, ABoxKeepsTheBucketItsFilesWentToWhenTheConnectionMovesToAnother) {
  const QMap<QString, QByteArray> before{{QStringLiteral("a.txt"), "a"}};
  const ResponseItem earlier = share(before);
  ASSERT_EQ(earlier.type, ResponseItem::Kind::copiedBox);
  const QUrl ofAnEarlierVersion = keptAsAnEarlierVersionKeptIt(earlier.url);

  config.bucketName = kMovedBucket;
  const QMap<QString, QByteArray> after{{QStringLiteral("a.txt"), "after the move"}};
  const ResponseItem later = share(after);
  ASSERT_EQ(later.type, ResponseItem::Kind::copiedBox);

  const Answer asked = fetch("GET", earlier.url);
  EXPECT_TRUE(asked.body.contains("1 file in the S3 bucket <code>shared</code>")) << asked.body.toStdString();
  EXPECT_TRUE(asked.body.contains("to list it for download")) << asked.body.toStdString();
  const Answer wrong = tryPassword(earlier.url, QStringLiteral("0000-0000-00"));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_TRUE(wrong.body.contains("This password does not open this file.")) << wrong.body.toStdString();
  expectTheFilesAsSent(earlier, before, kBucket);
  expectTheFilesAsSent(later, after, kMovedBucket);
  const Answer followed = fetch("GET", ofAnEarlierVersion);
  EXPECT_TRUE(followed.body.contains("1 file in the S3 bucket <code>moved</code>"))
      << followed.body.toStdString();
}

// A connection moved to another account comes with that account's key pair, which the earlier bucket
// refuses: the boxes sent before sign with the keys they were registered with, and fetch their files from
// where they went. Back over that bucket, with a rotated key, the connector's key signs again.
TEST_F(BoxPageTest, ABoxKeepsTheKeysThatReachItsFilesWhenTheConnectionMovesToAnotherAccount) {
  const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "hello"}};
  const ResponseItem earlier = share(files);
  ASSERT_EQ(earlier.type, ResponseItem::Kind::copiedBox);

  ASSERT_EQ(putConnector(anotherAccounts(), token).status, 200);
  const Answer opened = tryPassword(earlier.url, earlier.password);
  EXPECT_TRUE(opened.body.contains("X-Amz-Credential=S3RVER")) << opened.body.toStdString();
  EXPECT_FALSE(opened.body.contains("OTHERACCOUNT")) << opened.body.toStdString();
  expectTheFilesAsSent(earlier, files);

  ASSERT_EQ(putConnector(connector(s3_->checker.endpoint(), kBucket, QStringLiteral("NEWKEY")), token).status,
            200);
  const Answer rotated = tryPassword(earlier.url, earlier.password);
  EXPECT_EQ(rotated.status, 200);
  EXPECT_TRUE(rotated.body.contains("X-Amz-Credential=NEWKEY")) << rotated.body.toStdString();
}

// A box registered before boxes kept their keys signs with its connector's while the connector points where
// its files are; once it points at another bucket, those keys would be refused, and its page says why the
// link no longer fetches the files instead of listing links that fail.
TEST_F(BoxPageTest, ABoxThatKeptNoKeysSaysItsConnectionMovedOnceItPointsElsewhere) {
  const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "a"}};
  const ResponseItem shared = share(files);
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  const ResponseItem keptNoKeys =
      ResponseItem::copiedBox(keptAsAnEarlierVersionKeptIt(shared.url, Kept::itsPlace), shared.password);
  expectTheFilesAsSent(keptNoKeys, files);

  ASSERT_EQ(putConnector(anotherAccounts(), token).status, 200);
  expectItFetchesNothing(keptNoKeys.url, keptNoKeys.password, 410, kMovedSentence, "otheraccount");
  // The box registered with its keys still lists its files.
  expectTheFilesAsSent(shared, files);
}

// The keys a box kept reach the owner's bucket only as long as the owner lets the service: a withdrawal takes
// them too, so a connector stored again elsewhere brings no link of the earlier boxes back.
TEST_F(BoxPageTest, AWithdrawalTakesTheKeysTheBoxesKeptWithIt) {
  const ResponseItem shared = share({{QStringLiteral("a.txt"), "a"}});
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  EXPECT_EQ(storedBox(shared.url).keyPair,
            (QJsonObject{{QStringLiteral("accessKeyId"), QStringLiteral("S3RVER")},
                         {QStringLiteral("secretAccessKey"), QStringLiteral("S3RVER")}}));

  EXPECT_EQ(withdrawConnector(token), 200);
  EXPECT_EQ(storedBox(shared.url).keyPair, std::nullopt);
  ASSERT_EQ(putConnector(anotherAccounts(), token).status, 200);
  expectItFetchesNothing(shared.url, shared.password, 410, kMovedSentence, "S3RVER");
}

TEST_F(BoxPageTest, SizesOfOneByteReadInTheSingular) {
  const ResponseItem shared = share({{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "bb"}});
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  const Answer opened = tryPassword(shared.url, shared.password);
  EXPECT_TRUE(opened.body.contains("<td>1 byte</td>")) << opened.body.toStdString();
  EXPECT_TRUE(opened.body.contains("<td>2 bytes</td>")) << opened.body.toStdString();
}

// A box page links its files by the connector's endpoint: one that is no web address is refused where it
// is stored, and one stored before that (the page would make it a "javascript:" link run in the service's
// own pages) leads to a page that says the files cannot be fetched, with no link.
TEST_F(BoxPageTest, OnlyAWebAddressIsTakenAsAnEndpointAndNoOtherIsLinked) {
  const struct {
    const char* endpoint;
    int status;
  } cases[] = {
      {"javascript://x", 400},
      {"JavaScript://x", 400},
      {"file:///etc/passwd", 400},
      {"ftp://files.example", 400},
      {"data://x", 400},
      {"", 400},
      {"https://", 400},
      {"https://s3.example", 200},
      {"HTTP://127.0.0.1:9000", 200},
      // As the agent's uploader reads one typed without a scheme: https.
      {"s3.example:9000", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const ParcelmoorAPI::Response put =
        putConnector(connector(QString::fromUtf8(c.endpoint), kBucket, QStringLiteral("K")), token);
    EXPECT_EQ(put.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(QJsonDocument::fromJson(put.body).object().value(QStringLiteral("message")).toString(),
                QStringLiteral("The connector's endpoint is not an http or https address."))
          << put.body.toStdString();
    }
  }

  // Registered over a connector an earlier build stored, and one that an earlier version registered.
  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  const QString password = QStringLiteral("7K2MXQ9PRT");
  const PMRM1::Sealed sealed = quicklySealed(password);
  const QUrl placed = registerBox(sealed.manifest, sealed.verifierHash);
  changeStore([&](dev::StoreTransaction& t) {
    QJsonObject script = connector(QStringLiteral("javascript://x"),
                                   QStringLiteral("\nalert(document.domain)<!--"), QStringLiteral("K"));
    script.insert(QStringLiteral("owner"), QStringLiteral("ada@example.com"));
    t.putConnector(uuidText(config.id), script);
  });
  const QUrl overIt = registerBox(sealed.manifest, sealed.verifierHash);
  for (const QUrl& link : {overIt, keptAsAnEarlierVersionKeptIt(overIt)}) {
    SCOPED_TRACE(link.toString().toStdString());
    expectItFetchesNothing(link, password, 500,
                           "The address of the bucket these files are in is not a web address, so this link "
                           "cannot fetch them.",
                           "javascript");
  }
  // The box registered over the web address before keeps its place.
  const Answer opened = tryPassword(placed, password);
  EXPECT_EQ(opened.status, 200) << opened.body.toStdString();
  EXPECT_TRUE(opened.body.contains("href=\"" + s3_->checker.endpoint().toUtf8()))
      << opened.body.toStdString();
}

// An earlier build on the folder holds no identifiers: another account could store its connector under the
// owner's identifier there, with the "owner" its own. The owner's links do not sign with that account's keys
// for its bucket; they work again once the owner stores its connector again.
TEST_F(BoxPageTest, AConnectorAnotherAccountStoredUnderTheOwnersIdentifierSignsNoLinkOfTheOwners) {
  const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), "a"}};
  const ResponseItem shared = share(files);
  ASSERT_EQ(shared.type, ResponseItem::Kind::copiedBox);
  changeStore([&](dev::StoreTransaction& t) {
    QJsonObject replaced = elsewhere();
    replaced.insert(QStringLiteral("owner"), QStringLiteral("mallory@example.com"));
    t.putConnector(uuidText(config.id), replaced);
  });
  for (const Answer& page : {fetch("GET", shared.url), tryPassword(shared.url, shared.password)}) {
    EXPECT_EQ(page.status, 410);
    EXPECT_FALSE(page.body.contains("elsewhere")) << page.body.toStdString();
    EXPECT_FALSE(page.body.contains("ELSEWHERE")) << page.body.toStdString();
  }
  ASSERT_EQ(putConnector(ownConnector(), token).status, 200);
  expectTheFilesAsSent(shared, files);
}

}  // namespace
}  // namespace pm
