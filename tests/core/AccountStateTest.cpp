/*
 * Tests AccountState's JSON form and its storage. Each state encodes as an object with one key
 * naming its case, and the case's fields sit inside that key. Decoding rejects a wrong shape or a
 * missing required field, but an optional field of the wrong type is read as absent. Equality
 * tells apart states that differ in any field, and save writes the bytes into shared defaults and
 * then posts a change signal, while load falls back to signed out when nothing there decodes.
 */
#include <gtest/gtest.h>

#include "core/AccountState.h"
#include "platform/SharedDefaults.h"
#include "platform/Signals.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// Each row is checked both ways: toJson must give exactly the text shown, and fromJson must give
// the state back. The comparison is on bytes, so any change in key order or spacing fails, and the
// optional service, sessionCheckFailure and sessionKeptFor keys must be left out when unset.
TEST(AccountState, TheFourShapesRoundTrip) {
  const struct {
    AccountState state;
    const char* json;
  } table[] = {
      {AccountState::signedOut(), R"({"signedOut":{}})"},
      {AccountState::waiting(), R"({"waiting":{}})"},
      {AccountState::waiting({QStringLiteral("WDJB-MJHT"), QStringLiteral("https://example.com/device"),
                              QStringLiteral("https://example.com/device?user_code=WDJB-MJHT")}),
       R"({"waiting":{"userCode":"WDJB-MJHT","verificationUri":"https://example.com/device",)"
       R"("verificationUriComplete":"https://example.com/device?user_code=WDJB-MJHT"}})"},
      {AccountState::signedIn(QStringLiteral("ada@example.com"), true),
       R"({"signedIn":{"email":"ada@example.com","subscribed":true}})"},
      // The service a session belongs to, and a session check that got no answer about it.
      {AccountState::signedIn(QStringLiteral("ada@example.com"), true, QStringLiteral("http://127.0.0.1:47600")),
       R"({"signedIn":{"email":"ada@example.com","service":"http://127.0.0.1:47600","subscribed":true}})"},
      {AccountState::signedIn(QStringLiteral("ada@example.com"), false, QStringLiteral("http://127.0.0.1:47600"), 0),
       R"({"signedIn":{"email":"ada@example.com","service":"http://127.0.0.1:47600","sessionCheckFailure":0,)"
       R"("subscribed":false}})"},
      {AccountState::signedIn(QString(), true, QStringLiteral("http://127.0.0.1:47600"), 503),
       R"({"signedIn":{"email":"","service":"http://127.0.0.1:47600","sessionCheckFailure":503,"subscribed":true}})"},
      // A session kept for another address.
      {AccountState::signedOut(QStringLiteral("http://127.0.0.1:47600")),
       R"({"signedOut":{"sessionKeptFor":"http://127.0.0.1:47600"}})"},
      {AccountState::failed(AccountState::Failure::expired), R"({"failed":{"_0":"expired"}})"},
      {AccountState::failed(AccountState::Failure::denied), R"({"failed":{"_0":"denied"}})"},
      {AccountState::failed(AccountState::Failure::network), R"({"failed":{"_0":"network"}})"},
      {AccountState::failed(AccountState::Failure::keychain), R"({"failed":{"_0":"keychain"}})"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.json);
    // Within signedIn the expected keys run email, service, sessionCheckFailure, subscribed, so
    // the encoder must keep that order.
    EXPECT_EQ(row.state.toJson(), QByteArray(row.json));
    EXPECT_EQ(AccountState::fromJson(row.json), row.state);
  }
}

// A nullopt expectation means decoding must fail. Rejected: two case keys or none, a signedIn
// without a boolean subscribed, an unknown failure name, a case whose value is not an object, a
// top-level array, and text that is not JSON. Accepted: an unrelated key beside the case key,
// extra fields inside waiting, and optional fields of the wrong type or out of range, such as a
// negative or fractional sessionCheckFailure, which are simply dropped.
TEST(AccountState, DecodingTable) {
  const struct {
    const char* json;
    std::optional<AccountState> expected;
  } table[] = {
      {R"({"signedOut":{},"waiting":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"signedIn":{"email":"a@b.c"}})", std::nullopt},
      {R"({"signedIn":{"email":"a@b.c","subscribed":"true"}})", std::nullopt},
      {R"({"signedIn":{"email":"a@b.c","subscribed":false},"unrelated":1})",
       AccountState::signedIn(QStringLiteral("a@b.c"), false)},
      {R"({"failed":{"_0":"lost"}})", std::nullopt},
      {R"({"failed":"expired"})", std::nullopt},
      {R"({"waiting":{"ignored":true}})", AccountState::waiting()},
      // A code part that is no text reads as missing; the state still waits.
      {R"({"waiting":{"userCode":7,"verificationUri":"https://example.com/device"}})",
       AccountState::waiting({QString(), QStringLiteral("https://example.com/device"), QString()})},
      {R"({"waiting":[]})", std::nullopt},
      // The additions are help: one that is not what it should be reads as absent, and the shape stands.
      {R"({"signedIn":{"email":"a@b.c","subscribed":true,"service":7,"sessionCheckFailure":"502"}})",
       AccountState::signedIn(QStringLiteral("a@b.c"), true)},
      {R"({"signedIn":{"email":"a@b.c","subscribed":true,"sessionCheckFailure":-1}})",
       AccountState::signedIn(QStringLiteral("a@b.c"), true)},
      {R"({"signedIn":{"email":"a@b.c","subscribed":true,"sessionCheckFailure":2.5}})",
       AccountState::signedIn(QStringLiteral("a@b.c"), true)},
      {R"({"signedOut":{"sessionKeptFor":false}})", AccountState::signedOut()},
      {R"(["signedOut"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(AccountState::fromJson(row.json), row.expected);
  }
  // The optional error pointer receives the reason for a rejected decode, here for an object with
  // two case keys.
  QString error;
  AccountState::fromJson(R"({"signedOut":{},"waiting":{}})", &error);
  EXPECT_EQ(error, QStringLiteral("Invalid number of keys found, expected one."));
}

// Every field takes part in equality: a service against none, a check failure of 0 against none,
// and 0 against 502 all differ, so 0 is a real value and not the same as no failure.
TEST(AccountState, Equality) {
  EXPECT_NE(AccountState::waiting(), AccountState::signedOut());
  EXPECT_NE(AccountState::signedIn(QStringLiteral("a"), true), AccountState::signedIn(QStringLiteral("a"), false));
  EXPECT_NE(AccountState::signedIn(QStringLiteral("a"), true), AccountState::signedIn(QStringLiteral("b"), true));
  EXPECT_NE(AccountState::failed(AccountState::Failure::denied), AccountState::failed(AccountState::Failure::expired));
  const QString here = QStringLiteral("http://127.0.0.1:47600");
  EXPECT_NE(AccountState::signedIn(QStringLiteral("a"), true, here), AccountState::signedIn(QStringLiteral("a"), true));
  EXPECT_NE(AccountState::signedIn(QStringLiteral("a"), true, here, 0), AccountState::signedIn(QStringLiteral("a"), true, here));
  EXPECT_NE(AccountState::signedIn(QStringLiteral("a"), true, here, 0), AccountState::signedIn(QStringLiteral("a"), true, here, 502));
  EXPECT_NE(AccountState::signedOut(here), AccountState::signedOut());
}

// Load reads the "accountState" key; with nothing stored it gives signedOut.
TEST(AccountState, SaveStoresThenSignalsAndLoadFallsBackToSignedOut) {
  MemorySharedDefaults defaults;
  LocalSignals signals;
  EXPECT_EQ(AccountState::load(defaults), AccountState::signedOut());

  const AccountState state = AccountState::signedIn(QStringLiteral("ada@example.com"), true);
  state.save(defaults, signals);
  // save posts exactly one change notification, and stores the very bytes toJson produces.
  EXPECT_EQ(signals.posted(), QStringList{QStringLiteral("com.wrenfold.Parcelmoor.accountChanged")});
  EXPECT_EQ(defaults.dataValue(QStringLiteral("accountState")), state.toJson());
  EXPECT_EQ(AccountState::load(defaults), state);

  // Stored data that does not decode (subscribed is missing) loads as signedOut instead of
  // failing.
  defaults.set(QStringLiteral("accountState"), QByteArray(R"({"signedIn":{"email":"x"}})"));
  EXPECT_EQ(AccountState::load(defaults), AccountState::signedOut());
  // The same JSON stored as a QString instead of a QByteArray is not accepted, so anything writing
  // this key must store bytes.
  defaults.set(QStringLiteral("accountState"), QString::fromLatin1(state.toJson()));
  EXPECT_EQ(AccountState::load(defaults), AccountState::signedOut()) << "the state is stored as data, not text";
}

}  // namespace
}  // namespace pm
