/*
 * Drives DropboxSignIn against a fake Dropbox server and a fake browser, checking the consent page
 * and code exchange, missing app keys, refused or unanswered redirects, the token endpoint's
 * refusals, and the renewal of stored credentials. Every test builds a fresh sign-in through
 * signIn(), which wires the shared network manager, manual clock, browser and callback to
 * endpoints taken from the fake server. Redirects to the program's own scheme reach the sign-in
 * only through the callback the constructor connects to the browser. Credentials sit in an
 * in-memory keychain keyed by connection and provider, so accessToken reads and rewrites them
 * across cases.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QUrlQuery>

#include "OAuthFailureTesting.h"
#include "UploadErrorPrinting.h"
#include "connectors/DropboxSignIn.h"
#include "connectors/OAuthCallback.h"
#include "connectors/OAuthFailure.h"
#include "connectors/Pkce.h"
#include "platform/Keychain.h"
#include "support/FakeBrowser.h"
#include "support/FakeDropbox.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::oauthFailureOf;

const QUuid kDropboxConnection = QUuid::fromString(QStringLiteral("{5B0F8C2E-4D7A-4E61-9C3B-2A1D0E9F8B7C}"));

// Builds the bundle values a sign-in reads its app key from; std::nullopt leaves the
// DROPBOX_APP_KEY entry out entirely, which is a different case from an entry holding an empty
// string.
BundleInfo appKey(std::optional<QString> key = QStringLiteral("app-key-1")) {
  QHash<QString, QString> values;
  if (key) values.insert(QStringLiteral("DROPBOX_APP_KEY"), *key);
  return BundleInfo(std::move(values));
}

class DropboxSignInTest : public testing::Test {
 protected:
  DropboxSignInTest() {
    // The browser hands each own-scheme redirect to the callback as text, the only route by which
    // a sign-in receives the code or the error the fake browser answers with.
    browser_.openOwnSchemeWith([this](const QUrl& url) { return callback_.handle(url.toString()); });
  }
  // Each call builds a new sign-in over the same fakes; wait bounds how long connect() waits for a
  // redirect, and the silent-browser case passes 50ms so it ends quickly.
  DropboxSignIn signIn(BundleInfo bundle = appKey(), std::chrono::milliseconds wait = 300s) {
    return DropboxSignIn(network_, std::move(bundle), clock_, &browser_, &callback_,
                         DropboxSignInOptions{endpoints(), wait});
  }
  DropboxEndpoints endpoints() const {
    // The first and third endpoints both point at the fake's API endpoint and the second at its
    // content endpoint, so every request is recorded by one fake.
    return DropboxEndpoints{dropbox_.apiEndpoint(), dropbox_.contentEndpoint(), dropbox_.apiEndpoint()};
  }
  // Credentials as they stand before a renewal: refresh token, account label, access token "old",
  // expiring the given number of seconds after the manual clock's now, so each case chooses how
  // near expiry it starts.
  OAuthCredentials expiringIn(qint64 seconds) const {
    return OAuthCredentials{QStringLiteral("refresh-old"), QStringLiteral("me@example.com"),
                            QStringLiteral("old"), clock_.now().addSecs(seconds)};
  }

  test::FakeDropbox dropbox_;
  test::FakeBrowser browser_;
  OAuthCallback callback_;
  test::ManualClock clock_;
  QNetworkAccessManager network_;
  MemoryKeychain keychain_;
};

TEST_F(DropboxSignInTest, ASignInOpensTheConsentPageAndExchangesTheRedirectedCode) {
  const OAuthCredentials credentials = test::wait(signIn().connect());

  // The label is empty and the expiry is exactly now plus 14400 seconds, because the manual clock
  // has not moved during the sign-in.
  EXPECT_EQ(credentials, (OAuthCredentials{QStringLiteral("refresh-for-the-code"), QString(),
                                           QStringLiteral("access-1"), clock_.now().addSecs(14400)}));
  ASSERT_EQ(browser_.opened().size(), 1);
  const QUrl page = browser_.opened().first();
  EXPECT_EQ(page.path(), QStringLiteral("/api/oauth2/authorize"));
  const QList<QPair<QString, QString>> items = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
  // Items are checked by position, so their order is part of the contract: four fixed values, then
  // the PKCE challenge and its method, the state, and the offline access type.
  ASSERT_EQ(items.size(), 8);
  const QList<QPair<QString, QString>> fixed{
      {"client_id", "app-key-1"},
      {"redirect_uri", "parcelmoor://oauth/dropbox"},
      {"response_type", "code"},
      {"scope", "account_info.read files.content.write"},
  };
  EXPECT_EQ(items.mid(0, 4), fixed);
  EXPECT_EQ(items[4].first, QStringLiteral("code_challenge"));
  EXPECT_EQ(items[5], (QPair<QString, QString>{"code_challenge_method", "S256"}));
  EXPECT_EQ(items[6].first, QStringLiteral("state"));
  // Only the state's length is fixed; its value is not compared.
  EXPECT_EQ(items[6].second.size(), 43);
  EXPECT_EQ(items[7], (QPair<QString, QString>{"token_access_type", "offline"}));

  ASSERT_EQ(dropbox_.tokenForms().size(), 1);
  const QMap<QString, QString> form = dropbox_.tokenForms().first();
  // QMap keeps its keys sorted, so this compares the exact set of form fields and allows no extra
  // one.
  EXPECT_EQ(form.keys(), (QStringList{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
  EXPECT_EQ(form.value("client_id"), QStringLiteral("app-key-1"));
  EXPECT_EQ(form.value("code"), QStringLiteral("the-code"));
  EXPECT_EQ(form.value("grant_type"), QStringLiteral("authorization_code"));
  EXPECT_EQ(form.value("redirect_uri"), QStringLiteral("parcelmoor://oauth/dropbox"));
  // Ties the exchange to the consent page: the verifier sent to the token endpoint must hash to
  // the challenge the page carried.
  EXPECT_EQ(pkceChallenge(form.value("code_verifier")), items[4].second);
  // Once the code has been handled the callback has stopped waiting for this sign-in.
  EXPECT_FALSE(callback_.isWaiting());
}

TEST_F(DropboxSignInTest, WithoutAnAppKeyNothingOpens) {
  // Three forms of a missing key: no entry, an empty entry, and a build variable left unexpanded;
  // each must fail both connect and refreshed as notConfigured.
  for (const std::optional<QString>& key : {std::optional<QString>(), std::optional(QString()),
                                            std::optional(QStringLiteral("$(DROPBOX_APP_KEY)"))}) {
    EXPECT_EQ(oauthFailureOf(signIn(appKey(key)).connect()), OAuthFailure::notConfigured());
    EXPECT_EQ(oauthFailureOf(signIn(appKey(key)).refreshed(expiringIn(3600))), OAuthFailure::notConfigured());
  }
  // Checked after the loop, so none of the six failures opened a page or sent a request.
  EXPECT_TRUE(browser_.opened().isEmpty());
  EXPECT_TRUE(dropbox_.requests().isEmpty());
}

TEST_F(DropboxSignInTest, ARefusalOnTheRedirectAndASilentBrowserEndTheSignIn) {
  // The browser answers the consent page with an error parameter, whose text becomes the refusal's
  // text.
  browser_.answerWithError(QStringLiteral("access_denied"));
  EXPECT_EQ(oauthFailureOf(signIn().connect()), OAuthFailure::refused(QStringLiteral("access_denied")));
  browser_.answerNothing();
  // With nothing answered, the 50ms wait ends the sign-in as noAnswer instead of hanging.
  EXPECT_EQ(oauthFailureOf(signIn(appKey(), 50ms).connect()), OAuthFailure::noAnswer());
  // Neither failure got as far as the code exchange.
  EXPECT_TRUE(dropbox_.tokenForms().isEmpty());
}

TEST_F(DropboxSignInTest, AnExchangeWithoutARefreshTokenIsABadResponse) {
  // A 200 answer without refresh_token fails the exchange as badResponse rather than yielding
  // credentials.
  dropbox_.script(QStringLiteral("/oauth2/token"), {200, R"({"access_token":"a","expires_in":100})"});
  EXPECT_EQ(oauthFailureOf(signIn().connect()), OAuthFailure::badResponse());
}

TEST_F(DropboxSignInTest, TheTokenEndpointsRefusalsCarryDropboxsText) {
  struct Case {
    int status;
    QByteArray body;
    OAuthFailure expected;
  };
  const QString fallback = QStringLiteral("Dropbox refused the sign-in.");
  // The refusal text is the error_description when it is a string, else the error when it is a
  // string, else the fallback; a numeric error_description gives the fallback even though a string
  // error sits beside it.
  const Case cases[] = {
      {400, R"({"error_description":"bad code","error":"invalid_grant"})", OAuthFailure::refused("bad code")},
      {400, R"({"error":"invalid_grant"})", OAuthFailure::refused("invalid_grant")},
      {400, R"({"error_description":7,"error":"invalid_grant"})", OAuthFailure::refused(fallback)},
      {400, R"({"error":["x"]})", OAuthFailure::refused(fallback)},
      {400, "not json", OAuthFailure::refused(fallback)},
      // Only 200 is an answer, even with a usable body.
      {201, R"({"access_token":"a","expires_in":100,"refresh_token":"r"})", OAuthFailure::refused(fallback)},
      {200, R"({"access_token":"a"})", OAuthFailure::badResponse()},
  };
  const QMap<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    // Each case scripts the token route anew and calls requestToken directly with a minimal
    // refresh form, so only the answer's handling is tested.
    dropbox_.script(QStringLiteral("/oauth2/token"), {c.status, c.body});
    EXPECT_EQ(oauthFailureOf(signIn().requestToken(form)), c.expected);
  }
}

TEST_F(DropboxSignInTest, AccessTokensAreRenewedAMinuteBeforeTheyExpire) {
  struct Case {
    qint64 expiresIn;
    bool renewed;
  };
  // 59 seconds left lies inside the one-minute margin and is renewed; 61 seconds lies outside it
  // and is used as stored.
  for (const Case c : {Case{59, true}, Case{61, false}}) {
    SCOPED_TRACE(c.expiresIn);
    ASSERT_TRUE(OAuthCredentials::save(keychain_, expiringIn(c.expiresIn), kDropboxConnection,
                                       OAuthProvider::dropbox));
    // The count of token forms before this case, so each case checks only its own requests.
    const int before = int(dropbox_.tokenForms().size());
    const QString token = test::wait(signIn().accessToken(keychain_, kDropboxConnection));
    const std::optional<OAuthCredentials> stored =
        OAuthCredentials::load(keychain_, kDropboxConnection, OAuthProvider::dropbox);
    ASSERT_TRUE(stored);
    if (!c.renewed) {
      EXPECT_EQ(token, QStringLiteral("old"));
      // Credentials that were not renewed stay in the keychain exactly as saved.
      EXPECT_EQ(*stored, expiringIn(c.expiresIn));
      EXPECT_EQ(dropbox_.tokenForms().size(), before);
      continue;
    }
    // The renewal answer has no refresh token: the old one and the account label stay.
    EXPECT_EQ(token, stored->accessToken);
    // The renewal keeps the stored refresh token and label, takes the new access token, and
    // measures the expiry from the clock's unmoved now.
    EXPECT_EQ(*stored, (OAuthCredentials{QStringLiteral("refresh-old"), QStringLiteral("me@example.com"),
                                         token, clock_.now().addSecs(14400)}));
    ASSERT_EQ(dropbox_.tokenForms().size(), before + 1);
    // A renewal form carries only the client ID, the grant type and the stored refresh token.
    EXPECT_EQ(dropbox_.tokenForms().last(), (QMap<QString, QString>{{"client_id", "app-key-1"},
                                                                    {"grant_type", "refresh_token"},
                                                                    {"refresh_token", "refresh-old"}}));
  }
}

TEST_F(DropboxSignInTest, WithoutAnAccountOrWithAFailedRenewalNothingChanges) {
  const UploadError noAccount =
      UploadError::rejected(QStringLiteral("This connection has no Dropbox account yet."));
  try {
    // Nothing is stored for the connection, so accessToken throws the rejected UploadError instead
    // of starting a sign-in.
    test::wait(signIn().accessToken(keychain_, kDropboxConnection));
    ADD_FAILURE() << "a token came without credentials";
  } catch (const UploadError& error) {
    EXPECT_EQ(error, noAccount);
  }
  OAuthCredentials signedOut = expiringIn(3600);
  signedOut.refreshToken.clear();
  // Written straight into the keychain, bypassing save, so an entry with an empty refresh token
  // exists; accessToken must still answer with the same no-account error.
  keychain_.store(QStringLiteral("com.wrenfold.Parcelmoor.dropbox"),
                  kDropboxConnection.toString(QUuid::WithoutBraces).toUpper(), signedOut.toJson());
  try {
    test::wait(signIn().accessToken(keychain_, kDropboxConnection));
    ADD_FAILURE() << "a token came without a refresh token";
  } catch (const UploadError& error) {
    EXPECT_EQ(error, noAccount);
  }

  // Credentials ten seconds from expiry force a renewal, which the scripted 400 then refuses.
  ASSERT_TRUE(OAuthCredentials::save(keychain_, expiringIn(10), kDropboxConnection, OAuthProvider::dropbox));
  dropbox_.script(QStringLiteral("/oauth2/token"), {400, R"({"error":"invalid_grant"})"});
  EXPECT_EQ(oauthFailureOf(signIn().accessToken(keychain_, kDropboxConnection)),
            OAuthFailure::refused("invalid_grant"));
  // A failed renewal leaves the stored credentials untouched, so a later attempt still has the
  // refresh token.
  EXPECT_EQ(OAuthCredentials::load(keychain_, kDropboxConnection, OAuthProvider::dropbox), expiringIn(10));
}

}  // namespace
}  // namespace pm
