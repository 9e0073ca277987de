#include <QDirIterator>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "AgentProgramFixture.h"
#include "core/AccountState.h"
#include "core/Identifiers.h"
#include "core/SharedInbox.h"
#include "core/UploaderConfig.h"
#include "platform/SharedNames.h"

namespace pm::test {
namespace {

using namespace std::chrono_literals;

QByteArray randomBytes(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator::global()->generate(bytes.begin(), bytes.end());
  return bytes;
}

class EndToEnd : public AgentProgramFixture {};

// The road scripts/run sets up: the development service and the agent, a signed-in account, files handed
// over with "Parcelmoor send". What arrives at the service is only sealed parts; opened with the bucket's
// key they must give back every byte.
TEST_F(EndToEnd, SentFilesArriveAtTheServiceAsSealedPartsOfTheOriginalBytes) {
  constexpr qint64 kPartSize = 1024 * 1024;
  ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("e2e@example.com"), kPartSize));
  ASSERT_NO_FATAL_FAILURE(startAgent());

  const QMap<QString, QByteArray> contents{
      {QStringLiteral("empty.txt"), QByteArray()},
      {QStringLiteral("notes.txt"), randomBytes(3000)},
      // Two sealed chunks, stored as five parts.
      {QStringLiteral("big.bin"), randomBytes(4 * 1024 * 1024 + 17)},
  };
  QStringList arguments{QStringLiteral("send")};
  for (auto it = contents.cbegin(); it != contents.cend(); ++it)
    arguments.append(root.write(QStringLiteral("files/") + it.key(), it.value()));
  const AgentProcess::Finished sent = agent->launch(arguments);
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();

  QMap<QString, QByteArray> stored;
  const bool allStored = runUntil(
      [&] {
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
          if (stored.contains(it.key())) continue;
          if (const std::optional<QByteArray> bytes = service->storedFile(it.key()))
            stored.insert(it.key(), *bytes);
        }
        return stored.size() == contents.size();
      },
      30s);
  ASSERT_TRUE(allStored) << "stored " << stored.size() << " of " << contents.size() << " files\n"
                         << agent->log().toStdString();
  for (auto it = contents.cbegin(); it != contents.cend(); ++it)
    EXPECT_TRUE(stored.value(it.key()) == it.value()) << it.key().toStdString();
}

// While a bucket of the own service is open, every batch joins it: a file sent to the private synced folder
// would go out behind the bucket's public link. The sender refuses it; the bucket's own connection still
// takes files, and the bucket's entry goes with the agent.
TEST_F(EndToEnd, AFileForAnotherConnectionThanTheOpenBucketsIsNotSent) {
  // Only ends a hang: on two busy cores a start of the send command alone can take seconds.
  constexpr std::chrono::seconds kHangBound{60};
  ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("e2e@example.com")));
  const UploaderConfig own(UploaderConfig::Kind::parcelmoor);
  UploaderConfig synced(UploaderConfig::Kind::icloud);
  synced.name = QStringLiteral("Private");
  agent->setPreference(QString::fromLatin1(names::key::kUploaderConfigs), *UploaderConfig::encodeList({own, synced}));
  ASSERT_TRUE(QDir().mkpath(agent->ubiquityRoot()));
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // Both connections take files once the agent has confirmed the account and checked the folder.
  const bool ready = runUntil(
      [&] {
        const auto account =
            AccountState::fromJson(agent->preference(QString::fromLatin1(names::key::kAccountState)).toByteArray());
        return account && account->subscribed() &&
               agent->preference(QString::fromLatin1(names::key::kICloudState)) == QVariant(QString());
      },
      kHangBound);
  ASSERT_TRUE(ready) << agent->log().toStdString();
  const auto openBucket = [&] {
    return SharedInbox::OpenBucket::fromJson(
        agent->preference(QString::fromLatin1(names::key::kOpenBucket)).toByteArray());
  };

  const QString first = root.write(QStringLiteral("files/first.txt"), "first");
  AgentProcess::Finished sent = agent->launch(
      {QStringLiteral("send"), QStringLiteral("--connection"), QStringLiteral("Parcelmoor"), first}, false, kHangBound);
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();
  ASSERT_TRUE(runUntil([&] { return openBucket() && openBucket()->uploaderID == own.id; }, kHangBound))
      << agent->log().toStdString();

  const QString meantForPrivate = root.write(QStringLiteral("files/private.txt"), "private");
  sent = agent->launch(
      {QStringLiteral("send"), QStringLiteral("--connection"), QStringLiteral("Private"), meantForPrivate}, false,
      kHangBound);
  EXPECT_EQ(sent.exitCode, 1);
  EXPECT_TRUE(sent.errors.contains(QLatin1String("Parcelmoor has a bucket of \"Parcelmoor\" open")))
      << sent.errors.toStdString();
  EXPECT_TRUE(inboxFiles().isEmpty()) << inboxFiles().join(' ').toStdString();
  EXPECT_FALSE(wakeMarkerExists());

  const QString second = root.write(QStringLiteral("files/second.txt"), "second");
  sent = agent->launch({QStringLiteral("send"), QStringLiteral("--connection"), uuidText(own.id), second}, false,
                       kHangBound);
  ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();
  EXPECT_TRUE(runUntil([&] { return service->storedFile(QStringLiteral("second.txt")).has_value(); }, kHangBound))
      << agent->log().toStdString();
  EXPECT_TRUE(service->storedFile(QStringLiteral("first.txt")).has_value());
  EXPECT_FALSE(service->storedFile(QStringLiteral("private.txt")).has_value());
  QDirIterator copies(agent->ubiquityRoot(), {QStringLiteral("private.txt")}, QDir::Files,
                      QDirIterator::Subdirectories);
  EXPECT_FALSE(copies.hasNext()) << copies.next().toStdString();

  agent->stop();
  EXPECT_FALSE(agent->preference(QString::fromLatin1(names::key::kOpenBucket)).isValid());
}

}  // namespace
}  // namespace pm::test
