/*
 * Runs each Keychain behaviour against both MemoryKeychain and SecretServiceKeychain through the
 * parameterised KeychainKinds fixture. It also covers the helpers built on a keychain: the
 * session-token string functions, and S3Credentials, which stores JSON under an upper-case id. Two
 * tests start the PM_KEYCHAIN_PROBE helper as a child process, with its bus pointed either at
 * nothing or at a private bus whose Secret Service never answers, then read its one-line report
 * and its logged errors. The last test gives SecretServiceKeychain a library that cannot serve it
 * and shows that reads and writes still go over the bus while deletes fail.
 */
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

#include "core/S3Credentials.h"
#include "core/SessionToken.h"
#include "platform/Keychain.h"
#include "platform/SecretServiceLibrary.h"
#include "support/LogCapture.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// Every behaviour runs against the in-memory fake and the real Secret Service (gnome-keyring on the test's
// private session bus), so the fake cannot drift from what the programs really get.
class KeychainKinds : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter true selects the Secret Service and false the in-memory fake; the suite names
  // them to match.
  KeychainKinds() {
    if (GetParam()) {
      keychain = std::make_unique<SecretServiceKeychain>();
    } else {
      keychain = std::make_unique<MemoryKeychain>();
    }
  }
  // The real keyring outlives the test, so the items the S3 and token tests may write are removed
  // after every test; removing an absent item is not a failure.
  void TearDown() override {
    keychain->remove(S3Credentials::keychainService(), S3Credentials::keychainAccount(id));
    deleteKeychainString(*keychain, tokenAccount);
  }
  std::unique_ptr<Keychain> keychain;
  // A new id per test keeps the S3 items of parallel tests apart.
  QUuid id = QUuid::createUuid();
  // The programs use only "session-token"; tests run in parallel on one keyring, so each takes its own.
  QString tokenAccount = QStringLiteral("session-token-") + QUuid::createUuid().toString(QUuid::Id128);
};

TEST_P(KeychainKinds, StoreLoadReplaceRemove) {
  const QString service = QStringLiteral("com.wrenfold.Parcelmoor.test");
  const QString account = QUuid::createUuid().toString();
  EXPECT_EQ(keychain->find(service, account).status, Keychain::Status::NotFound);
  // The explicit length of 11 keeps the embedded zero byte, which checks that values are stored as
  // bytes and not cut at the first zero.
  ASSERT_TRUE(keychain->store(service, account, QByteArray("first\0bytes", 11)));
  EXPECT_EQ(keychain->load(service, account), QByteArray("first\0bytes", 11));
  ASSERT_TRUE(keychain->store(service, account, "second"));
  EXPECT_EQ(keychain->load(service, account), QByteArray("second"));
  // Items are keyed by service as well as account, so the same account under another service is
  // absent.
  EXPECT_EQ(keychain->load(service + QLatin1String(".other"), account), std::nullopt);
  EXPECT_TRUE(keychain->remove(service, account));
  EXPECT_EQ(keychain->load(service, account), std::nullopt);
  EXPECT_TRUE(keychain->remove(service, account)) << "removing an absent item is no failure";
}

TEST_P(KeychainKinds, SessionToken) {
  // This is the fixed account name the programs use; the test itself writes under tokenAccount.
  EXPECT_EQ(sessionTokenAccount(), QStringLiteral("session-token"));
  const QString account = tokenAccount;
  EXPECT_EQ(loadKeychainString(*keychain, account), std::nullopt);
  EXPECT_TRUE(storeKeychainString(*keychain, QStringLiteral("tok-1"), account));
  EXPECT_TRUE(storeKeychainString(*keychain, QStringLiteral("tok-2"), account));
  EXPECT_EQ(loadKeychainString(*keychain, account), QStringLiteral("tok-2"));
  // The string helpers keep the token as plain bytes under the program's main service, where the
  // raw keychain can read them.
  EXPECT_EQ(keychain->load(QStringLiteral("com.wrenfold.Parcelmoor"), account),
            QByteArray("tok-2"));
  // Storing nullopt removes the item instead of storing an empty value.
  storeKeychainString(*keychain, std::nullopt, account);
  EXPECT_EQ(loadKeychainString(*keychain, account), std::nullopt);
}

TEST_P(KeychainKinds, SessionTokenThatIsNotUtf8ReadsAsAbsent) {
  // These two bytes are not valid UTF-8, so the string helper must reject them.
  keychain->store(QStringLiteral("com.wrenfold.Parcelmoor"), tokenAccount, QByteArray("\xff\xfe", 2));
  EXPECT_EQ(loadKeychainString(*keychain, tokenAccount), std::nullopt);
}

TEST_P(KeychainKinds, S3CredentialsSaveLoadAndDelete) {
  EXPECT_EQ(S3Credentials::load(*keychain, id), std::nullopt);
  // A second save replaces the first, as the next load shows.
  ASSERT_TRUE(S3Credentials::save(*keychain, S3Credentials{QStringLiteral("AK1"), QStringLiteral("S1")}, id));
  ASSERT_TRUE(S3Credentials::save(*keychain, S3Credentials{QStringLiteral("AK2"), QStringLiteral("S2")}, id));
  EXPECT_EQ(S3Credentials::load(*keychain, id), (S3Credentials{QStringLiteral("AK2"), QStringLiteral("S2")}));
  // The account is the id without braces in upper case, and the value is compact JSON with these
  // two field names.
  EXPECT_EQ(keychain->load(QStringLiteral("com.wrenfold.Parcelmoor.s3"), id.toString(QUuid::WithoutBraces).toUpper()),
            QByteArray(R"({"accessKeyID":"AK2","secretAccessKey":"S2"})"));

  // Saving any of these must delete the item: no credentials at all, or either field empty.
  const std::optional<S3Credentials> deleting[] = {
      std::nullopt,
      S3Credentials{QStringLiteral("AK"), QString()},
      S3Credentials{QString(), QStringLiteral("S")},
  };
  for (const auto& credentials : deleting) {
    // Valid credentials are saved first in every round, so each case deletes an item that is
    // present.
    ASSERT_TRUE(S3Credentials::save(*keychain, S3Credentials{QStringLiteral("AK"), QStringLiteral("S")}, id));
    EXPECT_TRUE(S3Credentials::save(*keychain, credentials, id));
    EXPECT_EQ(S3Credentials::load(*keychain, id), std::nullopt);
  }
}

TEST_P(KeychainKinds, S3CredentialsAreFoundOnlyUnderTheUpperCaseId) {
  // Written under the lower-case form of the same id, which load must not match.
  keychain->store(S3Credentials::keychainService(), id.toString(QUuid::WithoutBraces).toLower(),
                  S3Credentials{QStringLiteral("AK"), QStringLiteral("S")}.toJson());
  EXPECT_EQ(S3Credentials::load(*keychain, id), std::nullopt);
  // TearDown removes only the upper-case account, so this item is cleaned up here.
  keychain->remove(S3Credentials::keychainService(), id.toString(QUuid::WithoutBraces).toLower());
}

TEST_P(KeychainKinds, S3CredentialsOfAnotherShapeReadAsAbsent) {
  // Text that is not JSON, a missing field and a non-string field must each make load return
  // nullopt.
  for (const QByteArray& stored : {QByteArray("not json"), QByteArray(R"({"accessKeyID":"AK"})"),
                                   QByteArray(R"({"accessKeyID":"AK","secretAccessKey":7})")}) {
    keychain->store(S3Credentials::keychainService(), S3Credentials::keychainAccount(id), stored);
    EXPECT_EQ(S3Credentials::load(*keychain, id), std::nullopt) << stored.constData();
  }
  // Field order and an extra key do not matter, and empty strings are loaded even though saving
  // them would delete the item.
  keychain->store(S3Credentials::keychainService(), S3Credentials::keychainAccount(id),
                  R"({"secretAccessKey":"","accessKeyID":"","extra":1})");
  EXPECT_EQ(S3Credentials::load(*keychain, id), (S3Credentials{QString(), QString()})) << "load accepts empty fields";
}

// The name lambda gives each instance a readable suffix in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(FakeAndSecretService, KeychainKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

TEST(MemoryKeychain, FailingKeychainStoresNothingAndReadsNothing) {
  MemoryKeychain keychain;
  keychain.setFailing(true);
  const QUuid id = QUuid::createUuid();
  EXPECT_FALSE(S3Credentials::save(keychain, S3Credentials{QStringLiteral("AK"), QStringLiteral("S")}, id));
  EXPECT_FALSE(storeKeychainString(keychain, QStringLiteral("tok"), sessionTokenAccount()));
  EXPECT_EQ(keychain.find(QStringLiteral("s"), QStringLiteral("a")).status, Keychain::Status::Failed);
  keychain.setFailing(false);
  // With the failure switched off, a count of zero shows the failed save and store left nothing
  // behind.
  EXPECT_EQ(keychain.itemCount(), 0);
}

}  // namespace
}  // namespace pm

namespace pm {
namespace {

TEST(SecretServiceKeychain, WithoutASecretServiceEveryCallFailsAndNothingIsWrittenElsewhere) {
  test::TempRoot root;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The socket path is never created, so no bus can be reached.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root.file(QStringLiteral("no-bus")));
  // HOME and the XDG folders point into the temporary root, so any file a fallback writes would
  // land where the final check looks.
  env.insert(QStringLiteral("HOME"), root.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("config")));
  child.setProcessEnvironment(env);
  // The helper runs in a child process so it gets this environment and leaves the test's own bus
  // untouched.
  child.start(QStringLiteral(PM_KEYCHAIN_PROBE), {});
  ASSERT_TRUE(child.waitForFinished(30'000));
  // The report means store returned false and find gave Failed.
  EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("store=0 find=Failed"));
  EXPECT_TRUE(child.readAllStandardError().contains("Keychain write failed")) << "the failure is logged";
  // Hidden is included so that a dot-file also counts as something left behind.
  EXPECT_TRUE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << "no plaintext fallback may leave a file behind";
}

// Takes every call on the bus and answers none, as a Secret Service that hangs would.
class SilentObject final : public QDBusVirtualObject {
 public:
  // Advertises no interfaces.
  QString introspect(const QString&) const override { return {}; }
  // Returning true claims every message as handled, so the bus sends back no error and the caller
  // waits until its call times out.
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// A Secret Service that never answers: every write and read fails, each within the bus's own short limit,
// and says why. libsecret, asked again, would wait on the same service without end.
TEST(SecretServiceKeychain, ASecretServiceThatNeverAnswersFailsEveryCallAndSaysWhy) {
  // A private bus keeps this registered name away from the session's real Secret Service.
  test::PrivateBus bus;
  QDBusConnection connection = bus.connect();
  SilentObject silent;
  // SubPath sends every object path below the root to silent as well, whatever path the client
  // calls.
  ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath));
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
  // The scope guard releases the name and the object even when a later ASSERT leaves the test
  // early.
  const auto unregister = qScopeGuard([&] {
    connection.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
  });

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(PM_KEYCHAIN_PROBE), {});
  // Only ends a hang: the probe's two calls each wait out the bus's limit of a few seconds.
  ASSERT_TRUE(test::runUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(45)))
      << "a call waited on the silent service without end";
  EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("store=0 find=Failed"));
  const QByteArray errors = child.readAllStandardError();
  // Both the write and the read must log a failure naming the service and the timeout as the
  // reason.
  for (const char* failure : {"write", "read"}) {
    EXPECT_TRUE(errors.contains(QByteArray("Keychain ") + failure +
                                R"( failed for "com.wrenfold.Parcelmoor.test" - "the Secret Service gave no answer in time")"))
        << errors.toStdString();
  }
}

// libsecret is opened only when a keychain needs it: to delete, and to read or write what the bus alone
// cannot. A system without it (or with something else under its name) still reads unlocked items and
// writes into the unlocked default collection, byte for byte, items libsecret then reads as its own; every
// delete fails saying why, as with a Secret Service that does not answer.
TEST(SecretServiceKeychain, WithoutLibsecretReadsAndWritesOverTheBusAndEveryDeleteFailsAndSaysWhy) {
  const struct {
    const char* library;
    const char* why;
  } cases[] = {
      {"libparcelmoor-nowhere.so.0", "libsecret could not be loaded: libparcelmoor-nowhere.so.0"},
      {"libm.so.6", "libsecret (libm.so.6) lacks secret_password_lookup_binary_sync"},
  };
  const QString service = QStringLiteral("com.wrenfold.Parcelmoor.test");
  const QString account = QUuid::createUuid().toString();
  // 13 bytes, including a zero byte and a byte that is not valid UTF-8, so the bus route must
  // carry arbitrary bytes.
  const QByteArray stored("stored\0bytes\xff", 13);
  // A default keychain with a working libsecret writes the item first and later checks what the
  // bus-only keychain wrote.
  SecretServiceKeychain withLibsecret;
  ASSERT_TRUE(withLibsecret.store(service, account, stored));
  // Removes the item even if an ASSERT ends the test early.
  const auto removeStored = qScopeGuard([&] { withLibsecret.remove(service, account); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    // One library name cannot be loaded and the other loads but lacks a needed function; why is
    // the reason the log must give.
    SecretServiceLibrary library(c.library);
    SecretServiceKeychain keychain(library);
    test::LogCapture log;
    EXPECT_EQ(keychain.load(service, account), stored);
    // An absent item reads as NotFound, not Failed, when read over the bus alone.
    EXPECT_EQ(keychain.find(service, account + QLatin1String("-absent")).status, Keychain::Status::NotFound);
    const QString written = account + QLatin1String("-written");
    const auto removeWritten = qScopeGuard([&] { withLibsecret.remove(service, written); });
    EXPECT_TRUE(keychain.store(service, written, "first"));
    EXPECT_TRUE(keychain.store(service, written, stored)) << "a store replaces the item";
    EXPECT_EQ(withLibsecret.load(service, written), stored) << "libsecret reads what the bus wrote";
    // Deleting needs libsecret, so with this library it fails.
    EXPECT_FALSE(keychain.remove(service, account));
    // The library's functions stay unresolved after every call above.
    EXPECT_EQ(library.functions(), nullptr);
    // Only the delete fails, and it is logged once along with this case's reason.
    EXPECT_EQ(log.count(QStringLiteral("Keychain read failed for")), 0);
    EXPECT_EQ(log.count(QStringLiteral("Keychain write failed for")), 0);
    EXPECT_EQ(log.count(QStringLiteral("Keychain delete failed for")), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.count(QString::fromLatin1(c.why)), 1) << log.lines().join(u'\n').toStdString();
  }
  EXPECT_EQ(withLibsecret.load(service, account), stored) << "a failed delete leaves the item";
}

}  // namespace
}  // namespace pm
