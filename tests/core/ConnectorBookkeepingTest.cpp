/*
 * Tests the bookkeeping that records which storage connections were registered as connectors with
 * the service, and that withdraws the ones no longer wanted. Each test stores connection configs
 * in an in-memory shared defaults store and registers connectors both in the
 * "registeredConnectors" list and at the fake service. It then runs withdrawStaleConnectors to
 * completion and checks three things: the identifiers left in the list, the DELETE requests the
 * service received, and the log lines. Across these cases a connector survives only if its config
 * is still stored, is of the custom S3 or R2 kind, and has downloads linked.
 */
#include <QUuid>

#include <QCoroTask>

#include <gtest/gtest.h>

#include "core/ConnectorBookkeeping.h"
#include "core/S3Credentials.h"
#include "core/UploaderConfig.h"
#include "platform/SharedDefaults.h"
#include "support/LogCapture.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using test::FakeService;

// Key of the registered identifiers in the defaults store; removing it starts the list from empty.
const QString kRegistered = QStringLiteral("registeredConnectors");

// Builds a config of the given kind with the downloads link on or off. The tests rely on each
// built config carrying its own id, since two customS3 configs here end up with different fates.
UploaderConfig linkedConnection(UploaderConfig::Kind kind, bool links) {
  UploaderConfig config(kind);
  config.parcelmoorDownloads = links;
  return config;
}

struct ConnectorBookkeepingTest : ::testing::Test {
  void storeConnections(const QList<UploaderConfig>& configs) {
    // value() assumes the list encodes; the stored bytes are what withdrawStaleConnectors reads
    // back as the wanted connections.
    defaults.set(QStringLiteral("uploaderConfigs"), UploaderConfig::encodeList(configs).value());
  }
  // Registered here and at the service.
  QString registerConnector(const UploaderConfig& config) {
    // Recorded in both places so that a withdrawal has an entry to drop and a connector at the
    // service to DELETE. The returned text is the form both sides use.
    markConnectorRegistered(defaults, config.id);
    harness.service.addConnector(uuidText(config.id));
    return uuidText(config.id);
  }
  QStringList registered() const {
    // A missing key reads as an empty list; sorting makes comparisons independent of stored order.
    QStringList list = defaults.stringArrayValue(kRegistered).value_or(QStringList());
    list.sort();
    return list;
  }
  // Blocks until the withdrawal coroutine has finished, so every request and log line is in place
  // before checking.
  void withdraw() { test::wait(withdrawStaleConnectors(harness.api, defaults)); }
  int deletes() const {
    int count = 0;
    // Withdrawal sends one DELETE per connector, so this count equals the number of withdrawal
    // attempts.
    for (const auto& request : harness.service.requests()) count += request.method == "DELETE" ? 1 : 0;
    return count;
  }

  test::ServiceHarness harness;
  MemorySharedDefaults defaults;
  test::LogCapture log;
};

// Marking is idempotent, and the stored text is upper case whatever uuidText yields.
TEST_F(ConnectorBookkeepingTest, MarkingTwiceKeepsOneUpperCaseEntry) {
  const QUuid id = QUuid::createUuid();
  markConnectorRegistered(defaults, id);
  markConnectorRegistered(defaults, id);
  EXPECT_EQ(registered(), QStringList{uuidText(id)});
  EXPECT_EQ(registered().first(), registered().first().toUpper());
}

TEST_F(ConnectorBookkeepingTest, ConnectorsNoLongerWantedAreWithdrawn) {
  const UploaderConfig kept = linkedConnection(UploaderConfig::Kind::customS3, true);
  const UploaderConfig keptR2 = linkedConnection(UploaderConfig::Kind::r2, true);
  const UploaderConfig linksOff = linkedConnection(UploaderConfig::Kind::r2, false);
  const UploaderConfig nowFtp = linkedConnection(UploaderConfig::Kind::ftp, true);
  const UploaderConfig deleted = linkedConnection(UploaderConfig::Kind::customS3, true);
  // The stored list also holds a parcelmoor-kind config that is never registered. "deleted" is
  // left out of the list entirely, as if its connection had been removed.
  storeConnections({UploaderConfig(UploaderConfig::Kind::parcelmoor), kept, keptR2, linksOff, nowFtp});
  harness.signIn();
  for (const auto& config : {kept, keptR2, linksOff, nowFtp, deleted}) registerConnector(config);

  withdraw();

  QStringList expected{uuidText(kept.id), uuidText(keptR2.id)};
  expected.sort();
  EXPECT_EQ(registered(), expected);
  // Three connectors are withdrawn: linksOff (downloads off), nowFtp (a kind that takes no
  // connector) and deleted (no longer stored).
  EXPECT_EQ(deletes(), 3);
  for (const auto& gone : {linksOff, nowFtp, deleted}) {
    EXPECT_FALSE(harness.service.hasConnector(uuidText(gone.id)));
    EXPECT_TRUE(log.contains(QStringLiteral("connector %1 withdrawn").arg(uuidText(gone.id))));
  }
  EXPECT_TRUE(harness.service.hasConnector(uuidText(kept.id)));
}

// No sign-in means no token, so nothing is sent and the registration is kept.
TEST_F(ConnectorBookkeepingTest, WithoutATokenNothingIsSent) {
  storeConnections({UploaderConfig(UploaderConfig::Kind::parcelmoor)});
  const QString id = registerConnector(linkedConnection(UploaderConfig::Kind::customS3, true));
  withdraw();
  EXPECT_TRUE(harness.service.requests().isEmpty());
  EXPECT_EQ(registered(), QStringList{id});
}

TEST_F(ConnectorBookkeepingTest, AnUnreadableConnectionListWithdrawsNothing) {
  harness.signIn();
  const QString id = registerConnector(linkedConnection(UploaderConfig::Kind::customS3, true));
  // Both unreadable bytes and an empty stored list are treated as no answer about which
  // connections are wanted. Neither one withdraws anything.
  for (const QByteArray& stored : {QByteArray("not json"), QByteArray("[]")}) {
    defaults.set(QStringLiteral("uploaderConfigs"), stored);
    withdraw();
  }
  EXPECT_TRUE(harness.service.requests().isEmpty());
  EXPECT_EQ(registered(), QStringList{id});
}

// Each row gives a DELETE reply, whether the identifier leaves the list, and the log text. A 404
// carrying the service's own error code counts as gone, as does a 204.
TEST_F(ConnectorBookkeepingTest, TheServicesAnswerDecides) {
  const struct {
    FakeService::Reply reply;
    bool removed;
    const char* logged;
  } table[] = {
      {FakeService::Reply::error(404, QStringLiteral("NOT_FOUND")), true, "withdrawn"},
      {FakeService::Reply::raw(204, ""), true, "withdrawn"},
      {FakeService::Reply::raw(500, ""), false, "withdraw: HTTP 500"},
      // Only the service itself can say it no longer knows the connector: a gateway's page says nothing.
      {FakeService::Reply::fromGateway(404), false, "withdraw: HTTP 404"},
  };
  harness.signIn();
  storeConnections({UploaderConfig(UploaderConfig::Kind::parcelmoor)});
  for (const auto& row : table) {
    SCOPED_TRACE(row.logged);
    // Each row starts from an empty list and an empty log, so one row's outcome cannot satisfy the
    // next.
    defaults.remove(kRegistered);
    log.clear();
    const QString id = registerConnector(linkedConnection(UploaderConfig::Kind::customS3, true));
    harness.service.script("DELETE", QStringLiteral("connectors/") + id, row.reply);
    withdraw();
    // Exactly one connector is registered per row, so an empty list means it was dropped.
    EXPECT_EQ(registered().isEmpty(), row.removed);
    EXPECT_TRUE(log.contains(QStringLiteral("connector %1 %2").arg(id, QString::fromLatin1(row.logged))));
  }
}

TEST_F(ConnectorBookkeepingTest, AnUnreachableServiceKeepsEveryIdentifier) {
  storeConnections({UploaderConfig(UploaderConfig::Kind::parcelmoor)});
  // A client aimed at an address nothing answers.
  ParcelmoorAPI unreachable(harness.network, harness.keychain, harness.unreachableOptions());
  // A session of that address, which it would withdraw with.
  storeSession(harness.keychain, harness.service.createSession(QStringLiteral("ada@example.com")),
               serviceIdentity(unreachable.baseUrl()));
  // Two registered connectors, neither of which the stored list wants.
  registerConnector(linkedConnection(UploaderConfig::Kind::customS3, true));
  registerConnector(linkedConnection(UploaderConfig::Kind::r2, true));
  test::wait(withdrawStaleConnectors(unreachable, defaults));
  // The requests fail without any answer, so both identifiers are kept and nothing is logged.
  EXPECT_EQ(registered().size(), 2);
  EXPECT_TRUE(log.lines().isEmpty());
}

}  // namespace
}  // namespace pm
