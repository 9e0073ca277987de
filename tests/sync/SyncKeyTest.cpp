/*
 * Checks how the sync key is stored, loaded and deleted, both on an in-memory keychain and on the
 * desktop Secret Service through libsecret. It also checks the form of new keys and what happens
 * when randomness fails. For the Secret Service, items are counted by a direct libsecret search,
 * because loading alone would not reveal a duplicate left by a second save.
 */
#include <QRegularExpression>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "platform/Keychain.h"
#include "support/TestSupport.h"
#include "sync/SyncKey.h"

namespace pm {
namespace {

// These must match the service and account strings in the libsecret search below.
const QString kService = QStringLiteral("com.wrenfold.Parcelmoor.sync");
const QString kKeyAccount = QStringLiteral("sync-key");

// How many Secret Service items hold the sync key: a save must leave one, never two.
int secretServiceItemCount() {
  // Two string attributes, service and account. SECRET_SCHEMA_DONT_MATCH_NAME matches items by
  // those attributes alone, whatever schema name they were stored with.
  static const SecretSchema schema = {"com.wrenfold.Parcelmoor.GenericPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every matching item, not only the first, so a duplicate shows in the
  // count.
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             "com.wrenfold.Parcelmoor.sync", "account", "sync-key", nullptr);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // After ADD_FAILURE, -1 also fails any expected count.
    return -1;
  }
  const int count = int(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// The whole life of the one sync key item, in one test per keychain: the item has a fixed name, so the
// steps must not run in parallel with each other on the shared keyring.
class SyncKeyStorage : public ::testing::TestWithParam<bool> {
 protected:
  // Both the constructor and the destructor delete the fixed item, so each run starts and ends
  // with no key on the shared keyring.
  SyncKeyStorage() {
    if (realKeychain()) {
      keychain = std::make_unique<SecretServiceKeychain>();
    } else {
      keychain = std::make_unique<MemoryKeychain>();
    }
    deleteSyncKey(*keychain);
  }
  ~SyncKeyStorage() override { deleteSyncKey(*keychain); }
  bool realKeychain() const { return GetParam(); }
  int itemCount() const {
    // The static_cast holds because a false parameter always builds a MemoryKeychain.
    return realKeychain() ? secretServiceItemCount() : static_cast<MemoryKeychain&>(*keychain).itemCount();
  }

  std::unique_ptr<Keychain> keychain;
};

TEST_P(SyncKeyStorage, KeepsTheKeyTextExactlyInOneItem) {
  EXPECT_EQ(loadSyncKey(*keychain), std::nullopt);
  // Saving none when nothing is stored counts as success and creates no item.
  EXPECT_TRUE(saveSyncKey(*keychain, std::nullopt)) << "saving none with none stored";
  EXPECT_EQ(itemCount(), 0);

  for (const QString& key :
       {QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"), QStringLiteral("abc-def ÄÖ "), QStringLiteral("x")}) {
    SCOPED_TRACE(key.toStdString());
    ASSERT_TRUE(saveSyncKey(*keychain, key));
    EXPECT_EQ(loadSyncKey(*keychain), key);
    EXPECT_EQ(keychain->load(kService, kKeyAccount), key.toUtf8()) << "UTF-8 without a terminator";
  }
  // A save over an existing key replaces the item, leaving a count of 1.
  ASSERT_TRUE(saveSyncKey(*keychain, QStringLiteral("SECOND0000000000000Z")));
  EXPECT_EQ(itemCount(), 1);
  EXPECT_EQ(loadSyncKey(*keychain), QStringLiteral("SECOND0000000000000Z"));

  EXPECT_TRUE(saveSyncKey(*keychain, QString())) << "an empty key is no key";
  EXPECT_EQ(loadSyncKey(*keychain), std::nullopt);

  ASSERT_TRUE(saveSyncKey(*keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC")));
  deleteSyncKey(*keychain);
  EXPECT_EQ(itemCount(), 0);
  // Deleting with no key stored must also go through.
  deleteSyncKey(*keychain);

  // Six raw bytes, 0xff and 0xfe before " key", are not valid UTF-8. Loading treats them as no key
  // rather than failing.
  ASSERT_TRUE(keychain->store(kService, kKeyAccount, QByteArray("\xff\xfe key", 6)));
  EXPECT_EQ(loadSyncKey(*keychain), std::nullopt) << "bytes that are not UTF-8";
}

// Names the instances Memory and SecretService after the parameter.
INSTANTIATE_TEST_SUITE_P(Keychains, SyncKeyStorage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

// Storing a key reports the keychain's failure. Saving none reports success, and loading gives
// none.
TEST(SyncKey, AFailingKeychainIsReportedOnlyWhenAKeyWasToBeStored) {
  MemoryKeychain keychain;
  keychain.setFailing(true);
  EXPECT_FALSE(saveSyncKey(keychain, QStringLiteral("NEW0000000000000000Z")));
  EXPECT_TRUE(saveSyncKey(keychain, std::nullopt));
  EXPECT_EQ(loadSyncKey(keychain), std::nullopt);
}

TEST(SyncKey, NewKeysAreTwentyAlphabetCharacters) {
  // Digits and capitals without I, L, O and U, exactly 20 of them.
  const QRegularExpression alphabetOnly(QStringLiteral("^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{20}$"));
  QSet<QString> seen;
  for (int i = 0; i < 100; ++i) {
    const QString key = makeSyncKey();
    EXPECT_TRUE(alphabetOnly.match(key).hasMatch()) << key.toStdString();
    seen.insert(key);
  }
  // A hundred keys in a row, all distinct.
  EXPECT_EQ(seen.size(), 100);
}

// A random-source failure propagates as RandomSourceFailure instead of producing a key.
TEST(SyncKey, AFailingRandomSourceMakesNoKey) {
  const test::RandomSourceFailing failing;
  EXPECT_THROW(makeSyncKey(), crypto::RandomSourceFailure);
}

}  // namespace
}  // namespace pm
