#include <QDir>

#include <gtest/gtest.h>

#include "AgentProgramFixture.h"
#include "ServedFTPConnection.h"
#include "core/SharedInbox.h"
#include "core/UploaderConfig.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

class SyncedFolderProgram : public AgentProgramFixture {
 protected:
  QVariant state() const { return agent->preference(QString::fromLatin1(names::key::kICloudState)); }

  std::optional<SharedInbox::OpenBucket> openBucket() const {
    return SharedInbox::OpenBucket::fromJson(
        agent->preference(QString::fromLatin1(names::key::kOpenBucket)).toByteArray());
  }
};

const QVariant kSwitchedOff(QStringLiteral("The synced folder is switched off on this computer."));

// The program checks the synced folder it would copy to, at start-up and whenever the settings program asks.
TEST_F(SyncedFolderProgram, IsCheckedAtStartAndOnRequest) {
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startAgent());
  EXPECT_TRUE(runUntil([&] { return state() == kSwitchedOff; })) << agent->log().toStdString();

  ASSERT_TRUE(QDir().mkpath(agent->ubiquityRoot()));
  DBusSignals signals;
  signals.postDarwinNotification(QString::fromLatin1(names::signal::kCheckICloud));

  EXPECT_TRUE(runUntil([&] { return state() == QVariant(QString()); })) << agent->log().toStdString();
  EXPECT_TRUE(
      QFileInfo(agent->ubiquityRoot() + QStringLiteral("/iCloud.com.wrenfold.Parcelmoor/Documents")).isDir());
}

// Where the synced folder is when the agent starts and when files are sent to it.
struct FolderRow {
  const char* name;
  bool thereAtStart;
  bool toTheFolder;  // where the files go; else to the FTP server
};

class SyncedFolderSend : public SyncedFolderProgram, public ::testing::WithParamInterface<FolderRow> {};

// A file manager's action sends without a choice, and the agent picks the first connection that can take
// files: the synced folder as it is when the files arrive, not as it was when the agent started. A disk
// mounted since then takes the files, where the next connection would get files never meant for it; one
// unmounted since then leaves the files to the next connection, where the folder would fail them.
TEST_P(SyncedFolderSend, FilesSentWithoutAChoiceGoWhereTheFolderAsItIsNowSendsThem) {
  // Only ends a hang: on two busy cores a start of the send command alone can take seconds.
  constexpr std::chrono::seconds kHangBound{60};
  const FolderRow& row = GetParam();
  const ServedFTPConnection server(keychain);
  ASSERT_NO_FATAL_FAILURE(startService());
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  synced.name = QStringLiteral("Private");
  const UploaderConfig& ftp = server.config;
  agent->setPreference(QString::fromLatin1(names::key::kUploaderConfigs),
                       *UploaderConfig::encodeList({synced, ftp}));
  if (row.thereAtStart) {
    ASSERT_TRUE(QDir().mkpath(agent->ubiquityRoot()));
  }
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const QVariant atStart = row.thereAtStart ? QVariant(QString()) : kSwitchedOff;
  ASSERT_TRUE(runUntil([&] { return state() == atStart; }, kHangBound)) << agent->log().toStdString();

  if (row.thereAtStart) {
    ASSERT_TRUE(QDir(agent->ubiquityRoot()).removeRecursively());
  } else {
    ASSERT_TRUE(QDir().mkpath(agent->ubiquityRoot()));
  }
  const QByteArray bytes = "%PDF-1.7 tax return";
  const QString file = root.write(QStringLiteral("files/tax-return.pdf"), bytes);
  const AgentProcess::Finished sent =
      agent->launch({QStringLiteral("send"), QStringLiteral("--"), file}, false, kHangBound);
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();

  ASSERT_TRUE(runUntil([&] { return openBucket().has_value(); }, kHangBound)) << agent->log().toStdString();
  ASSERT_EQ(openBucket()->uploaderID, row.toTheFolder ? synced.id : ftp.id)
      << "the bucket opened for " << openBucket()->displayName.toStdString();
  const QString arrivesIn = row.toTheFolder ? agent->ubiquityRoot() : server.folder();
  EXPECT_TRUE(runUntil(
      [&] { return filesNamed(arrivesIn, QStringLiteral("tax-return.pdf")) == QList<QByteArray>{bytes}; },
      kHangBound))
      << agent->log().toStdString();
  EXPECT_EQ(state(), row.toTheFolder ? QVariant(QString()) : kSwitchedOff) << "the record follows the look";
  if (row.toTheFolder) {
    EXPECT_TRUE(QDir(server.folder()).isEmpty()) << "nothing reached the FTP server";
  } else {
    EXPECT_FALSE(QFileInfo::exists(agent->ubiquityRoot())) << "nothing was made where the folder was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncedFolderSend,
    ::testing::Values(FolderRow{"goneAtStartBackAtTheSend", false, true},
                      FolderRow{"thereAtStartGoneAtTheSend", true, false}),
    [](const ::testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pm::test
