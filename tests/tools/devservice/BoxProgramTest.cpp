#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/DevServiceProcess.h"
#include "support/TestSupport.h"
#include "upload/BoxManifest.h"

namespace pm {
namespace {

const QString kConnectorID = QStringLiteral("9B2D5C7E-3F4A-4B8C-9D1E-2F3A4B5C6D7E");
const QString kPassword = QStringLiteral("7K2MXQ9PRT");
const QByteArray kFirstSecret = "first-secret-7f3e9c1a5b2d4e6f";

struct PageAnswer {
  int status = 0;
  QByteArray body;
};

PageAnswer pageAnswer(QNetworkReply& reply) {
  return PageAnswer{reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply.readAll()};
}

// The service's own program, as scripts/run starts it, with a signed-in account, its request and
// derivation lines kept; connectors and boxes registered as the agent registers them, and boxes opened as
// their recipients' browsers open them.
class BoxProgramTest : public testing::Test {
 protected:
  BoxProgramTest()
      : state(root.file(QStringLiteral("state"))),
        token(test::DevServiceProcess::createSession(state, QStringLiteral("ada@example.com"))),
        service(state, 8 * 1024 * 1024, QStringLiteral("com.wrenfold.Parcelmoor.devservice.info=true")) {}

  std::unique_ptr<QNetworkReply> send(const QByteArray& method, const QString& path, const QByteArray& body,
                                      const QByteArray& contentType) {
    QNetworkRequest request(service.url().resolved(QUrl(path)));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return std::unique_ptr<QNetworkReply>(network.sendCustomRequest(request, method, body));
  }
  PageAnswer call(const QByteArray& method, const QString& path, const QJsonObject& body = {}) {
    const std::unique_ptr<QNetworkReply> reply =
        send(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
             "application/json");
    EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    return pageAnswer(*reply);
  }
  // The connector of the agent's connection, over `bucket` at `endpoint` with the key pair given.
  int putConnector(const QString& endpoint, const QString& bucket, const QString& accessKeyId,
                   const QByteArray& secret) {
    return call("PUT", QStringLiteral("/api/connectors"),
                {{QStringLiteral("connectorId"), kConnectorID},
                 {QStringLiteral("type"), QStringLiteral("s3")},
                 {QStringLiteral("endpoint"), endpoint},
                 {QStringLiteral("bucket"), bucket},
                 {QStringLiteral("region"), QStringLiteral("auto")},
                 {QStringLiteral("accessKeyId"), accessKeyId},
                 {QStringLiteral("secretAccessKey"), QString::fromLatin1(secret)}})
        .status;
  }
  // A box of one file over the connector, its list sealed under kPassword with `iterations`; its link.
  QUrl registerBox(quint32 iterations) {
    const PMRM1::Sealed sealed =
        PMRM1::seal({{QStringLiteral("a.txt"), QStringLiteral("x/a.txt"), 1}}, kPassword,
                    QByteArray(PMRM1::kSaltBytes, 's'), QByteArray(12, 'n'), iterations);
    const PageAnswer registered = call(
        "POST", QStringLiteral("/api/boxes"),
        {{QStringLiteral("kind"), QStringLiteral("s3")},
         {QStringLiteral("connectorId"), kConnectorID},
         {QStringLiteral("prefix"), QStringLiteral("x/")},
         {QStringLiteral("manifest"), QString::fromLatin1(sealed.manifest.toBase64())},
         {QStringLiteral("verifierHash"), sealed.verifierHash},
         {QStringLiteral("fileCount"), 1},
         {QStringLiteral("idempotencyKey"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()}});
    EXPECT_EQ(registered.status, 200) << registered.body.toStdString();
    return QUrl(QJsonDocument::fromJson(registered.body).object().value(QStringLiteral("url")).toString());
  }
  std::unique_ptr<QNetworkReply> enter(const QUrl& link, const QString& password) {
    return send("POST", link.path(), "password=" + QUrl::toPercentEncoding(password),
                "application/x-www-form-urlencoded");
  }
  PageAnswer tryPassword(const QUrl& link, const QString& password) {
    const std::unique_ptr<QNetworkReply> reply = enter(link, password);
    EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    return pageAnswer(*reply);
  }
  // No file of the service's state folder holds `secret`: neither the database nor its log.
  void expectKeptNowhere(const QByteArray& secret) {
    int files = 0;
    for (QDirIterator it(state, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
      QFile file(it.next());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
      EXPECT_FALSE(file.readAll().contains(secret)) << file.fileName().toStdString();
      ++files;
    }
    EXPECT_GT(files, 0);
  }

  test::TempRoot root;
  const QString state;
  const QString token;
  test::DevServiceProcess service;
  QNetworkAccessManager network;
};

// The owner rotates the key while the connection still points at the box's bucket (the agent sends the
// connector again), perhaps deleting the first at the provider, then moves the connection to another
// bucket: the box's links reach its files with the rotated key, and the first secret is gone for good.
TEST_F(BoxProgramTest, ABoxSignsWithTheKeyRotatedAtItsBucketAfterAMoveAndTheReplacedSecretIsKeptNowhere) {
  const QString endpoint = QStringLiteral("https://s3.example");
  ASSERT_EQ(putConnector(endpoint, QStringLiteral("shared"), QStringLiteral("FIRSTKEY"), kFirstSecret), 200);
  const QUrl link = registerBox(1000);
  ASSERT_TRUE(link.isValid());

  ASSERT_EQ(putConnector(endpoint + QLatin1Char('/'), QStringLiteral("shared"), QStringLiteral("ROTATEDKEY"),
                         "rotated-secret"),
            200);
  expectKeptNowhere(kFirstSecret);
  ASSERT_EQ(putConnector(QStringLiteral("https://other.example"), QStringLiteral("moved"),
                         QStringLiteral("MOVEDKEY"), "moved-secret"),
            200);

  const PageAnswer opened = tryPassword(link, kPassword);
  ASSERT_EQ(opened.status, 200) << opened.body.toStdString();
  EXPECT_TRUE(opened.body.contains("bucket <code>shared</code> at <code>https://s3.example</code>"))
      << opened.body.toStdString();
  EXPECT_TRUE(opened.body.contains("X-Amz-Credential=ROTATEDKEY")) << opened.body.toStdString();
  EXPECT_FALSE(opened.body.contains("FIRSTKEY")) << opened.body.toStdString();
  EXPECT_FALSE(opened.body.contains("MOVEDKEY")) << opened.body.toStdString();
  expectKeptNowhere(kFirstSecret);
}

// The owner takes back the service's access: the secret goes with it, from the log too.
TEST_F(BoxProgramTest, AWithdrawnConnectorsSecretIsKeptNowhere) {
  ASSERT_EQ(putConnector(QStringLiteral("https://s3.example"), QStringLiteral("shared"),
                         QStringLiteral("FIRSTKEY"), kFirstSecret),
            200);
  const QUrl link = registerBox(1000);
  ASSERT_EQ(call("DELETE", QStringLiteral("/api/connectors/") + kConnectorID).status, 200);
  expectKeptNowhere(kFirstSecret);
  EXPECT_EQ(tryPassword(link, kPassword).status, 410);
}

// Recipients who hold the link and its password open the box side by side, as often as they like: the
// service derives the key once and answers the rest from it, and none is told of wrong passwords. Wrong
// passwords still lock the box after five, the right one too.
TEST_F(BoxProgramTest, ManyOpeningsSideBySideCostOneDerivationAndFiveWrongPasswordsStillLockTheBox) {
  ASSERT_EQ(putConnector(QStringLiteral("https://s3.example"), QStringLiteral("shared"),
                         QStringLiteral("KEY"), "secret"),
            200);
  // As the agent seals: each derivation holds a core for a good fraction of a second.
  const QUrl link = registerBox(PMRM1::kIterations);

  constexpr int kOpenings = 24;
  std::vector<std::unique_ptr<QNetworkReply>> openings;
  for (int i = 0; i < kOpenings; ++i)
    openings.push_back(enter(link, i % 2 ? kPassword : PMRM1::formatPassword(kPassword)));
  ASSERT_TRUE(test::runUntil([&] {
    return std::all_of(openings.begin(), openings.end(),
                       [](const auto& reply) { return reply->isFinished(); });
  }));
  for (const auto& reply : openings) {
    const PageAnswer opened = pageAnswer(*reply);
    EXPECT_EQ(opened.status, 200) << opened.body.toStdString();
    EXPECT_FALSE(opened.body.contains("wrong")) << opened.body.toStdString();
  }

  for (const QString& wrong :
       {QStringLiteral("7K2MXQ9PRV"), QStringLiteral("7K2MXQ9PRW"), QStringLiteral("7K2MXQ9PRX"),
        QStringLiteral("7K2MXQ9PRY"), QStringLiteral("7K2MXQ9PRZ")})
    EXPECT_EQ(tryPassword(link, wrong).status, 403) << wrong.toStdString();
  const PageAnswer locked = tryPassword(link, kPassword);
  EXPECT_EQ(locked.status, 429);
  EXPECT_TRUE(locked.body.contains("This link has been given too many wrong passwords."))
      << locked.body.toStdString();

  const QString log = service.stop();
  EXPECT_EQ(log.count(QStringLiteral("a password was derived; it opens the box")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("a password was derived; it does not open it")), 5) << log.toStdString();
}

}  // namespace
}  // namespace pm
