#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "core/SessionIssuer.h"
#include "platform/Keychain.h"
#include "platform/SharedNames.h"

namespace pm {

static void PrintTo(const StoredSession& session, std::ostream* out) {
  *out << "{answered " << session.answered << ", token " << qPrintable(session.token.value_or(QStringLiteral("-")))
       << ", other service " << qPrintable(session.otherService.value_or(QStringLiteral("-"))) << "}";
}

namespace {

const QString kHere = QStringLiteral("http://127.0.0.1:47600");
const QString kThere = QStringLiteral("https://service.parcelmoor.invalid");

QString keychainService() { return QString::fromLatin1(names::keychain::kSessionService); }

// A keychain that keeps nothing stored under one account, as a keyring that takes the call and keeps
// nothing.
class RefusingKeychain final : public Keychain {
 public:
  explicit RefusingKeychain(QString refused) : refused_(std::move(refused)) {}
  Lookup find(const QString& service, const QString& account) const override { return items.find(service, account); }
  bool store(const QString& service, const QString& account, const QByteArray& data) override {
    return account != refused_ && items.store(service, account, data);
  }
  bool remove(const QString& service, const QString& account) override { return items.remove(service, account); }

  MemoryKeychain items;

 private:
  QString refused_;
};

StoredSession ours(const QString& token) { return {true, token, std::nullopt}; }
StoredSession kept(const QString& service) { return {true, std::nullopt, service}; }
const StoredSession kNone{true, std::nullopt, std::nullopt};

// What the keychain holds, read by a program at each of the two services in turn.
TEST(SessionIssuer, ATokenIsTheSessionOfTheServiceThatIssuedItAndOfNoOther) {
  const struct {
    const char* name;
    std::function<void(MemoryKeychain&)> store;
    StoredSession here;   // read first, by the program at kHere
    StoredSession there;  // then by the one at kThere
  } cases[] = {
      {"stored here", [](MemoryKeychain& k) { ASSERT_TRUE(storeSession(k, QStringLiteral("t1"), kHere)); },
       ours(QStringLiteral("t1")), kept(kHere)},
      {"stored there", [](MemoryKeychain& k) { ASSERT_TRUE(storeSession(k, QStringLiteral("t1"), kThere)); },
       kept(kThere), ours(QStringLiteral("t1"))},
      // Stored before the issuer was recorded: the first program to read it takes it for its own service.
      {"stored by an earlier version",
       [](MemoryKeychain& k) { storeKeychainString(k, QStringLiteral("t1"), sessionTokenAccount()); },
       ours(QStringLiteral("t1")), kept(kHere)},
      // An earlier version signed in again after the record was written: the record is not this token's.
      {"replaced by an earlier version",
       [](MemoryKeychain& k) {
         ASSERT_TRUE(storeSession(k, QStringLiteral("t1"), kThere));
         storeKeychainString(k, QStringLiteral("t2"), sessionTokenAccount());
       },
       ours(QStringLiteral("t2")), kept(kHere)},
      {"nothing stored", [](MemoryKeychain&) {}, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeychain keychain;
    c.store(keychain);
    EXPECT_EQ(lookupSession(keychain, kHere), c.here);
    EXPECT_EQ(lookupSession(keychain, kThere), c.there);
    // Reading never deletes: the program at the other address finds the token as it was.
    EXPECT_EQ(lookupSession(keychain, kHere), c.here);
  }
}

TEST(SessionIssuer, AKeychainThatDoesNotAnswerGivesNoSessionAndKeepsItsItems) {
  MemoryKeychain keychain;
  ASSERT_TRUE(storeSession(keychain, QStringLiteral("t1"), kThere));
  keychain.setFailing(true);
  EXPECT_EQ(lookupSession(keychain, kHere), StoredSession{});
  EXPECT_EQ(deleteSession(keychain, kThere), StoredSession{});
  keychain.setFailing(false);
  EXPECT_EQ(lookupSession(keychain, kThere), ours(QStringLiteral("t1")));
}

TEST(SessionIssuer, ASignOutDeletesOnlyTheSessionOfItsOwnService) {
  MemoryKeychain keychain;
  ASSERT_TRUE(storeSession(keychain, QStringLiteral("t1"), kThere));
  EXPECT_EQ(deleteSession(keychain, kHere), kept(kThere));
  EXPECT_EQ(lookupSession(keychain, kThere), ours(QStringLiteral("t1")));
  EXPECT_EQ(deleteSession(keychain, kThere), kNone);
  EXPECT_EQ(keychain.itemCount(), 0);

  // A token of no recorded service is the service's that reads it first: this one's.
  storeKeychainString(keychain, QStringLiteral("t2"), sessionTokenAccount());
  EXPECT_EQ(deleteSession(keychain, kHere), kNone);
  EXPECT_EQ(keychain.itemCount(), 0);
}

TEST(SessionIssuer, ASignInReplacesTheSessionOfTheOtherServiceOrLeavesNoneAtAll) {
  MemoryKeychain keychain;
  ASSERT_TRUE(storeSession(keychain, QStringLiteral("t1"), kThere));
  ASSERT_TRUE(storeSession(keychain, QStringLiteral("t2"), kHere));
  EXPECT_EQ(lookupSession(keychain, kHere), ours(QStringLiteral("t2")));
  EXPECT_EQ(lookupSession(keychain, kThere), kept(kHere));
  EXPECT_EQ(keychain.itemCount(), 2);

  // A keyring that keeps the record but not the token, or the token but not the record: the sign-in did
  // not happen, and no token is left that a program could take for its own service's.
  for (const QString& refused : {sessionTokenAccount(), sessionIssuerAccount()}) {
    SCOPED_TRACE(refused.toStdString());
    RefusingKeychain refusing(refused);
    ASSERT_TRUE(storeSession(refusing.items, QStringLiteral("t1"), kThere));
    EXPECT_FALSE(storeSession(refusing, QStringLiteral("t2"), kHere));
    EXPECT_EQ(lookupSession(refusing, kHere), kNone);
    EXPECT_EQ(lookupSession(refusing, kThere), kNone);
    EXPECT_EQ(refusing.items.itemCount(), 0);
  }
}

TEST(SessionIssuer, TheRecordSitsBesideTheTokenItemWhichStaysAsAnEarlierVersionReadsIt) {
  MemoryKeychain keychain;
  ASSERT_TRUE(storeSession(keychain, QStringLiteral("t1"), kHere));
  EXPECT_EQ(keychain.load(keychainService(), QStringLiteral("session-token")), QByteArray("t1"));
  const std::optional<QByteArray> record =
      keychain.load(keychainService(), QStringLiteral("session-token-issuer"));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, QByteArray(R"({"service":"http://127.0.0.1:47600","tokenSHA256":)"
                                R"("628b49d96dcde97a430dd4f597705899e09a968f793491e4b704cae33a40dc02"})"));
}

TEST(SessionIssuer, AServiceIsKnownByItsAddress) {
  const struct {
    const char* url;
    const char* identity;
  } cases[] = {
      {"http://127.0.0.1:47600", "http://127.0.0.1:47600"},
      {"http://127.0.0.1:47600/", "http://127.0.0.1:47600"},
      {"http://127.0.0.1:47601", "http://127.0.0.1:47601"},
      {"HTTPS://Service.Parcelmoor.Invalid:443/", "https://service.parcelmoor.invalid"},
      {"https://user:secret@example.test/parcelmoor/?x=1#top", "https://example.test/parcelmoor"},
      {"http://example.test:80/a/../b", "http://example.test/b"},
      {"https://example.test:80", "https://example.test:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(serviceIdentity(QUrl(QString::fromLatin1(c.url))).toStdString(), c.identity);
  }
}

}  // namespace
}  // namespace pm
