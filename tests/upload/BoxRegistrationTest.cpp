/*
 * Tests registerBox. It first sends the connection's storage credentials to the service as a
 * connector and records the connection's id under registeredConnectors in shared defaults. It then
 * posts a box holding the sealed file list and returns the box's link with the grouped password.
 * Each test runs against a signed-in fake service whose request log shows the routes taken.
 * Scripted failures check that a refused connector sends no box and records nothing, that a
 * connector the service may have acted on is recorded, and that a failed box is resent under the
 * same idempotency key.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>

#include "ManifestReader.h"
#include "S3UploaderRig.h"
#include "core/Identifiers.h"
#include "platform/Crypto.h"
#include "platform/SharedDefaults.h"
#include "support/FailedServiceAnswers.h"
#include "support/FakeServiceBoxes.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"
#include "upload/BoxRegistration.h"

namespace pm {
namespace {

using Kind = UploaderConfig::Kind;

// Passed straight through; the connector body must carry these exact strings.
const S3Credentials kCredentials{QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJxsh/F5DULJL+bGhHhnOY")};
const QString kPrefix = QStringLiteral("shared/2024-03-01 12-00-00/");

// Region is left to the caller; an empty one for customS3 is sent as auto, as the first
// registration test expects.
UploaderConfig connection(Kind kind, const QString& region) {
  UploaderConfig config(kind);
  config.endpoint = QStringLiteral(" https://s3.eu-west-1.amazonaws.com/ ");  // sent as stored
  config.bucketName = QStringLiteral("holiday-bucket");
  config.region = region;
  config.parcelmoorDownloads = true;
  return config;
}

// Paths start with kPrefix, the prefix passed to registerBox; the sizes are 12 and 70,000.
QList<PMRM1::File> twoFiles() {
  return {{QStringLiteral("b.txt"), kPrefix + QStringLiteral("a/b.txt"), 12},
          {QStringLiteral("c.jpg"), kPrefix + QStringLiteral("c.jpg"), 70'000}};
}

class BoxRegistration : public testing::Test {
 protected:
  // Signs in before each test so a session token exists; WithoutASessionNothingIsSent removes it.
  BoxRegistration() { harness_.signIn(); }

  // A fresh idempotency key per call by default, so each call asks for a new box.
  QCoro::Task<ResponseItem> registerBox(const UploaderConfig& config, const QList<PMRM1::File>& files,
                                        const QUuid& key = QUuid::createUuid()) {
    return pm::registerBox(harness_.api, defaults_, config, kCredentials, kPrefix, files, key);
  }

  QStringList registeredConnectors() const {
    return defaults_.object(QStringLiteral("registeredConnectors")).toStringList();
  }
  // Method and path of every request the fake service logged, in order, such as PUT connectors.
  QStringList routes() const {
    QStringList lines;
    for (const auto& request : harness_.service.requests())
      lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return lines;
  }

  test::ServiceHarness harness_;
  // Bound to the harness's service, it answers connector and box requests and keeps their bodies.
  test::FakeServiceBoxes boxes_{harness_.service};
  MemorySharedDefaults defaults_;
};

TEST(ConnectorType, FollowsTheConnectionKind) {
  // parcelmoor and customS3 connections both become s3 connectors; googleDrive becomes drive.
  const std::pair<Kind, const char*> cases[] = {
      {Kind::parcelmoor, "s3"}, {Kind::customS3, "s3"},   {Kind::r2, "r2"},         {Kind::ftp, "ftp"},
      {Kind::icloud, "icloud"}, {Kind::googleDrive, "drive"}, {Kind::oneDrive, "onedrive"}, {Kind::dropbox, "dropbox"},
  };
  for (const auto& [kind, type] : cases) EXPECT_EQ(connectorType(kind).toStdString(), type);
}

TEST_F(BoxRegistration, SendsTheConnectorThenASealedBoxAndHandsBackTheGroupedPassword) {
  const UploaderConfig config = connection(Kind::customS3, QString());
  const QUuid key = QUuid::createUuid();
  const ResponseItem result = test::wait(registerBox(config, twoFiles(), key));

  // The connector request comes before the box request, and nothing else is sent.
  EXPECT_EQ(routes(), (QStringList{QStringLiteral("PUT connectors"), QStringLiteral("POST boxes")}));
  const QJsonObject connector = boxes_.connectorBodies().value(0);
  // Region reads auto because the config's region is empty; the endpoint is the config's own,
  // spaces and trailing slash included.
  EXPECT_EQ(connector, (QJsonObject{{QStringLiteral("connectorId"), uuidText(config.id)},
                                    {QStringLiteral("type"), QStringLiteral("s3")},
                                    {QStringLiteral("endpoint"), config.endpoint},
                                    {QStringLiteral("bucket"), QStringLiteral("holiday-bucket")},
                                    {QStringLiteral("region"), QStringLiteral("auto")},
                                    {QStringLiteral("accessKeyId"), kCredentials.accessKeyID},
                                    {QStringLiteral("secretAccessKey"), kCredentials.secretAccessKey}}));
  EXPECT_EQ(registeredConnectors(), QStringList{uuidText(config.id)});

  ASSERT_EQ(boxes_.boxes().size(), 1);
  const test::FakeServiceBoxes::Box box = boxes_.boxes().first();
  // The box names the same type and connector id the connector carried.
  EXPECT_EQ(box.body.value(QStringLiteral("kind")), connector.value(QStringLiteral("type")));
  EXPECT_EQ(box.body.value(QStringLiteral("connectorId")), connector.value(QStringLiteral("connectorId")));
  EXPECT_EQ(box.body.value(QStringLiteral("prefix")).toString(), kPrefix);
  EXPECT_EQ(box.body.value(QStringLiteral("fileCount")).toInteger(), 2);
  EXPECT_EQ(box.body.value(QStringLiteral("idempotencyKey")).toString(), uuidText(key));

  EXPECT_EQ(result.type, ResponseItem::Kind::copiedBox);
  EXPECT_EQ(result.url.toString(), box.url);
  const QString alphabet = QString(PMRM1::alphabet);
  // Four, four and two alphabet characters joined by dashes, the display form of a ten-character
  // password.
  const QRegularExpression grouped(QStringLiteral("^[%1]{4}-[%1]{4}-[%1]{2}$").arg(alphabet));
  EXPECT_TRUE(grouped.match(result.password).hasMatch()) << result.password.toStdString();

  // The manifest arrives base64-encoded. It opens with bytes derived from the password without
  // dashes, and not with the grouped form.
  const QByteArray sealed = QByteArray::fromBase64(box.body.value(QStringLiteral("manifest")).toString().toLatin1());
  const QString ungrouped = QString(result.password).remove(QLatin1Char('-'));
  const std::optional<QByteArray> derived = test::manifestReader::derive(sealed, ungrouped);
  ASSERT_TRUE(derived);
  // The verifierHash sent equals SHA-256, in hex, of the derived bytes from offset 32 on.
  EXPECT_EQ(box.body.value(QStringLiteral("verifierHash")).toString(),
            QString::fromLatin1(crypto::sha256(derived->sliced(32)).toHex()));
  EXPECT_EQ(test::manifestReader::open(sealed, *derived), PMRM1::Manifest{twoFiles()}.toJson());
  EXPECT_FALSE(test::manifestReader::open(sealed, result.password));
}

TEST_F(BoxRegistration, EveryRegistrationSendsTheConnectorFirstAndAnEmptyListIsCounted) {
  const UploaderConfig config = connection(Kind::r2, QStringLiteral("weur"));
  // An empty list still registers a box, with fileCount 0.
  test::wait(registerBox(config, {}));
  test::wait(registerBox(config, twoFiles()));

  EXPECT_EQ(routes(), (QStringList{QStringLiteral("PUT connectors"), QStringLiteral("POST boxes"),
                                   QStringLiteral("PUT connectors"), QStringLiteral("POST boxes")}));
  for (const QJsonObject& connector : boxes_.connectorBodies()) {
    EXPECT_EQ(connector.value(QStringLiteral("type")).toString(), QStringLiteral("r2"));
    EXPECT_EQ(connector.value(QStringLiteral("region")).toString(), QStringLiteral("weur"));
  }
  ASSERT_EQ(boxes_.boxes().size(), 2);
  EXPECT_EQ(boxes_.boxes()[0].body.value(QStringLiteral("kind")).toString(), QStringLiteral("r2"));
  // toInteger(-1) makes a missing fileCount read as -1, so 0 has to be sent explicitly.
  EXPECT_EQ(boxes_.boxes()[0].body.value(QStringLiteral("fileCount")).toInteger(-1), 0);
  EXPECT_EQ(boxes_.boxes()[1].body.value(QStringLiteral("fileCount")).toInteger(-1), 2);
  // Two registrations of the same connection record its id once.
  EXPECT_EQ(registeredConnectors(), QStringList{uuidText(config.id)});
}

TEST_F(BoxRegistration, AFailingConnectorRequestSendsNoBoxAndRecordsNothing) {
  // The service refuses the connector with 403; its message becomes the error text.
  harness_.service.script("PUT", QStringLiteral("connectors"),
                          test::FakeService::Reply::error(403, QStringLiteral("FORBIDDEN"), QStringLiteral("No.")));
  const UploadError error = test::failureOf(registerBox(connection(Kind::customS3, QString()), twoFiles()));

  EXPECT_EQ(error.message(), QStringLiteral("No."));
  EXPECT_EQ(routes(), QStringList{QStringLiteral("PUT connectors")});
  EXPECT_TRUE(registeredConnectors().isEmpty());
}

// Unless the service itself refused the connector, it may hold the key pair: the connection is recorded, so
// the connector is withdrawn once the connection no longer wants one. The box is not asked for either way.
TEST_F(BoxRegistration, AConnectorRequestThatMayHaveReachedTheServiceIsRecorded) {
  for (const test::FailedServiceAnswer& row : test::failedServiceAnswers()) {
    SCOPED_TRACE(row.name);
    // clearLog limits routes() to this row's requests.
    harness_.service.clearLog();
    const UploaderConfig config = connection(Kind::customS3, QString());  // of an identifier of its own
    harness_.service.script("PUT", QStringLiteral("connectors"), row.reply);

    const UploadError error = test::failureOf(registerBox(config, twoFiles()));
    // nothingDone holds only when the service itself refused; serviceActs tells whether the fake
    // kept the connector despite the failed answer.
    EXPECT_EQ(error.nothingDone(), row.refusedByService);
    EXPECT_EQ(harness_.service.hasConnector(uuidText(config.id)), row.serviceActs);
    // Recorded whenever the service did not refuse, even if the connector may never have been
    // stored.
    EXPECT_EQ(registeredConnectors().contains(uuidText(config.id)), !row.refusedByService);
    EXPECT_EQ(routes(), QStringList{QStringLiteral("PUT connectors")});
  }
}

// Whoever answered a failed box request, the next finish sends the same box under the same key: the service
// makes it, or hands back the one it made, and the password given out opens it.
TEST_F(BoxRegistration, AFailedBoxRequestIsSentAgainAsTheSameBox) {
  const UploaderConfig config = connection(Kind::customS3, QString());
  // Sealing once keeps password and manifest fixed between the failed send and the resend; each
  // row's copy replaces the null key.
  const SealedBox sealed = test::wait(sealBox(twoFiles(), QUuid()));
  for (const test::FailedServiceAnswer& row : test::failedServiceAnswers()) {
    SCOPED_TRACE(row.name);
    const qsizetype before = boxes_.boxes().size();
    SealedBox box = sealed;
    box.idempotencyKey = QUuid::createUuid();  // a box of its own
    harness_.service.script("POST", QStringLiteral("boxes"), row.reply);
    test::failureOf(pm::registerBox(harness_.api, defaults_, config, kCredentials, kPrefix, box));
    // The failed request made a box only when the scripted answer lets the service act.
    ASSERT_EQ(boxes_.boxes().size(), before + (row.serviceActs ? 1 : 0));

    // Sent again with the same key and manifest, the row must end with exactly one box, whether
    // the service makes it now or returns the earlier one.
    const ResponseItem result = test::wait(pm::registerBox(harness_.api, defaults_, config, kCredentials, kPrefix, box));
    ASSERT_EQ(boxes_.boxes().size(), before + 1) << "one box under the key";
    EXPECT_EQ(result.url.toString(), boxes_.boxes().last().url);
    // The password handed back is the display form of the one sealed into the box.
    EXPECT_EQ(result.password, PMRM1::formatPassword(box.password));
  }
}

TEST_F(BoxRegistration, AFailingBoxRequestKeepsTheConnectorRecorded) {
  // A 429 from the box request maps to the rate-limit message, while the connector recorded before
  // it stays.
  harness_.service.script("POST", QStringLiteral("boxes"), test::FakeService::Reply::error(429));
  const UploaderConfig config = connection(Kind::customS3, QString());
  const UploadError error = test::failureOf(registerBox(config, twoFiles()));

  EXPECT_EQ(error.message(), QStringLiteral("Too many boxes in a short time. Try again in a little while."));
  EXPECT_EQ(registeredConnectors(), QStringList{uuidText(config.id)});
}

TEST_F(BoxRegistration, AnAnswerWithoutAUsableLinkIsATransportError) {
  // Each answer lacks a usable link or id: no url, a url that is not a link, no id, or no JSON at
  // all.
  const QByteArray answers[] = {
      R"({"id":"B1"})",
      R"({"id":"B1","url":"not a link"})",
      R"({"url":"https://parcelmoor.example/b/B1"})",
      "<html>",
  };
  for (const QByteArray& answer : answers) {
    harness_.service.script("POST", QStringLiteral("boxes"), test::FakeService::Reply::raw(200, answer));
    // Every case ends in the same transport error and message.
    const UploadError error = test::failureOf(registerBox(connection(Kind::customS3, QString()), {}));
    EXPECT_EQ(error.kind(), UploadError::Kind::transport) << answer.toStdString();
    EXPECT_EQ(error.message(), QStringLiteral("The service sent a share link we could not read."));
  }
}

TEST_F(BoxRegistration, ABrokenRandomSourceStopsBeforeTheBox) {
  // The failing source lives only inside the lambda, so the assertions after it run with the
  // normal source.
  const UploadError error = [&] {
    test::RandomSourceFailing failing;
    return test::failureOf(registerBox(connection(Kind::customS3, QString()), twoFiles()));
  }();

  EXPECT_EQ(error.message(), QStringLiteral("The share password could not be prepared."));
  // No box request goes out once the password cannot be made.
  EXPECT_EQ(harness_.service.count("POST", QStringLiteral("boxes")), 0);
}

TEST_F(BoxRegistration, WithoutASessionNothingIsSent) {
  // Removing the session token signs the harness out; registerBox then fails as signedOut before
  // sending any request, the connector included.
  deleteKeychainString(harness_.keychain, sessionTokenAccount());
  const UploadError error = test::failureOf(registerBox(connection(Kind::customS3, QString()), twoFiles()));

  EXPECT_EQ(error.kind(), UploadError::Kind::signedOut);
  EXPECT_TRUE(harness_.service.requests().isEmpty());
}

}  // namespace
}  // namespace pm
