#include <QDir>

#include <gtest/gtest.h>

#include "AgentProgramFixture.h"
#include "ServedFTPConnection.h"
#include "core/AccountState.h"
#include "core/SharedInbox.h"
#include "core/UploaderConfig.h"
#include "platform/SharedNames.h"

namespace pm::test {
namespace {

// The account as an earlier run of the agent recorded it, and as the service knows it when files are sent.
struct AccountRow {
  const char* name;
  bool recorded;      // the subscription on record
  bool atTheService;  // the subscription the service knows
  bool chosen;        // sent with --connection Parcelmoor; else with no choice
  bool toTheService;  // where the files go; else to the FTP server
};

class OwnServiceAccountSend : public AgentProgramFixture, public ::testing::WithParamInterface<AccountRow> {
 protected:
  std::optional<SharedInbox::OpenBucket> openBucket() const {
    return SharedInbox::OpenBucket::fromJson(
        agent->preference(QString::fromLatin1(names::key::kOpenBucket)).toByteArray());
  }
};

// A send starts the agent, which finds the account as the service described it in an earlier run: the user
// has subscribed since, or let the subscription lapse. With the own service first and an FTP server next,
// the files go where the service's word, asked as the agent takes them up, sends them: a record of no
// subscription neither sends them to the FTP server nor has the send refuse them, and a record of one does
// not send them to a service that would refuse them.
TEST_P(OwnServiceAccountSend, FilesGoWhereTheServicesWordOnTheAccountSendsThemNotWhereTheRecordDoes) {
  // Only ends a hang: the send waits for the agent it starts, whose start on two busy cores has taken over
  // 30 s.
  constexpr std::chrono::seconds kHangBound{70};
  const AccountRow& row = GetParam();
  const ServedFTPConnection server(keychain);
  const QString email = QStringLiteral("ann@example.com");
  ASSERT_NO_FATAL_FAILURE(startService(email, 8 * 1024 * 1024, row.atTheService));
  const UploaderConfig own(UploaderConfig::Kind::parcelmoor);
  agent->setPreference(QString::fromLatin1(names::key::kUploaderConfigs),
                       *UploaderConfig::encodeList({own, server.config}));
  agent->setPreference(QString::fromLatin1(names::key::kAccountState),
                       AccountState::signedIn(email, row.recorded, serviceIdentity(service->url())).toJson());

  const QString name = QStringLiteral("annual-report.pdf");
  const QByteArray bytes = "%PDF-1.7 annual report";
  QStringList arguments{QStringLiteral("send")};
  if (row.chosen) arguments << QStringLiteral("--connection") << QStringLiteral("Parcelmoor");
  arguments << QStringLiteral("--") << root.write(QStringLiteral("files/") + name, bytes);
  const AgentProcess::Finished sent = agent->launch(arguments, false, kHangBound);
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();

  ASSERT_TRUE(runUntil([&] { return openBucket().has_value(); }, kHangBound)) << agent->log().toStdString();
  ASSERT_EQ(openBucket()->uploaderID, row.toTheService ? own.id : server.config.id)
      << "the bucket opened for " << openBucket()->displayName.toStdString();
  if (row.toTheService) {
    EXPECT_TRUE(runUntil([&] { return service->storedFile(name) == bytes; }, kHangBound)) << agent->log().toStdString();
    EXPECT_TRUE(QDir(server.folder()).isEmpty()) << "nothing reached the FTP server";
  } else {
    EXPECT_TRUE(runUntil([&] { return filesNamed(server.folder(), name) == QList<QByteArray>{bytes}; }, kHangBound))
        << agent->log().toStdString();
    EXPECT_FALSE(service->storedFile(name).has_value());
  }
  const std::optional<AccountState> account =
      AccountState::fromJson(agent->preference(QString::fromLatin1(names::key::kAccountState)).toByteArray());
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->subscribed(), row.atTheService) << "the record follows the service's word";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OwnServiceAccountSend,
    ::testing::Values(AccountRow{"subscribedSinceTheRecord", false, true, false, true},
                      AccountRow{"lapsedSinceTheRecord", true, false, false, false},
                      AccountRow{"chosenAndSubscribedSinceTheRecord", false, true, true, true}),
    [](const ::testing::TestParamInfo<AccountRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pm::test
