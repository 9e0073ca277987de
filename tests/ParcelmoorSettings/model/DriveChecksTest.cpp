/*
 * Tests the settings program's account checks for Google Drive, OneDrive and Dropbox against local
 * servers. ScriptedApi gives every request one settable status and body, and records each request
 * under a mutex it shares with the server's handler. CountingRenewal stands in for a provider's
 * token renewal. DriveChecks stores OAuth credentials in a memory keychain with an expiry relative
 * to a manual clock, then runs testDriveConnection to its end. The tests check which requests go
 * out and in what order, what is stored afterwards, and the texts a failure shows.
 */
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>

#include "QStringPrinting.h"
#include "connectors/GoogleSignIn.h"
#include "connectors/OAuthCredentials.h"
#include "connectors/OAuthFailure.h"
#include "model/DropboxConnection.h"
#include "model/DropboxTokenRenewal.h"
#include "model/GoogleDriveConnection.h"
#include "model/OneDriveConnection.h"
#include "platform/Keychain.h"
#include "support/FakeGoogle.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

namespace pm::settings {
namespace {

using Kind = UploaderConfig::Kind;

// A drive API that gives one scripted answer to everything and remembers what it was asked.
class ScriptedApi {
 public:
  // One recorded request. authorization is empty when no Authorization header was sent.
  struct Request {
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
  };

  // The new answer holds for every later request until answer() is called again.
  void answer(int status, QByteArray body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy, so the caller can index it while the server keeps recording.
  std::vector<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  QUrl url() const { return server_.url(); }

 private:
  mutable std::mutex mutex_;
  int status_ = 200;
  QByteArray body_ = "{}";
  std::vector<Request> requests_;
  // The handler records a request before answering it, so even a refused request shows up in
  // requests().
  test::LocalHttpServer server_{[this](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(
        {request.method, request.target, request.get_header_value("Authorization"), request.body});
    response.status = status_;
    response.set_content(body_.toStdString(), "application/json");
  }};
};

// A provider's token renewal that counts its calls and hands out a token valid for an hour.
class CountingRenewal final : public TokenRenewal {
 public:
  // Keeps the clock by reference, so the clock must outlive this renewal.
  explicit CountingRenewal(const Clock& clock) : clock_(clock) {}

  // Each call raises calls and returns "renewed-<n>", so the first renewal gives "renewed-1",
  // expiring an hour after the clock's now. The refresh token passes through unchanged.
  QCoro::Task<OAuthCredentials> refreshed(OAuthCredentials credentials) const override {
    ++calls;
    credentials.accessToken = QStringLiteral("renewed-%1").arg(calls);
    credentials.expiresAt = clock_.now().addSecs(3600);
    co_return credentials;
  }

  // Mutable so that the const refreshed() can count.
  mutable int calls = 0;

 private:
  const Clock& clock_;
};

class DriveChecks : public ::testing::Test {
 protected:
  // Saves a refresh token and a "stored-access" token, expiring validFor seconds from the clock's
  // now, under the new config's id. In these tests, 0, 30 and 60 seconds lead the check to renew
  // first, while 3600 makes it use the stored token as is.
  UploaderConfig connection(Kind kind, OAuthProvider provider, const QString& refreshToken, qint64 validFor) {
    UploaderConfig config(kind);
    config.account = QStringLiteral("a@example.com");
    OAuthCredentials::save(keychain,
                           OAuthCredentials{refreshToken, config.account, QStringLiteral("stored-access"),
                                            clock.now().addSecs(validFor)},
                           config.id, provider);
    return config;
  }
  std::optional<QString> check(const UploaderConfig& config, const DriveAccount& account) {
    // test::wait runs the check to its end. nullopt means the account answered as expected;
    // otherwise the result is the text the user would see.
    return test::wait(testDriveConnection(config, account, keychain, clock));
  }

  test::ManualClock clock;
  MemoryKeychain keychain;
  QNetworkAccessManager network;
};

class GoogleDriveCheck : public DriveChecks {
 protected:
  // The default values give a client id and a secret; passing {} builds a sign-in without them.
  GoogleSignIn signIn(QHash<QString, QString> values = {
                          {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client-7")},
                          {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("s")}}) {
    return GoogleSignIn(
        network, BundleInfo(std::move(values)), clock, nullptr,
        GoogleSignInOptions{GoogleEndpoints{google.url(QStringLiteral("/api")),
                                            google.url(QStringLiteral("/accounts")), google.url()},
                            {}});
  }

  test::FakeGoogle google;
};

// The token has 60 s left, so the first check renews at /token and then asks the account with
// renewed-1. The manual clock does not move, so the second check uses the stored token and sends
// only the account request, three requests in all.
TEST_F(GoogleDriveCheck, AStaleTokenIsRenewedAndStoredOnceThenTheAccountIsAsked) {
  const UploaderConfig config =
      connection(Kind::googleDrive, OAuthProvider::google, QStringLiteral("refresh-1"), 60);
  const GoogleSignIn google_ = signIn();
  const GoogleDriveConnection account(google_);

  EXPECT_EQ(check(config, account), std::nullopt);
  EXPECT_EQ(check(config, account), std::nullopt);

  const QList<test::FakeGoogle::Request> requests = google.requests();
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(requests[0].path, QStringLiteral("/token"));
  EXPECT_EQ(requests[1].target, QStringLiteral("/api/drive/v3/about?fields=user(emailAddress)"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer renewed-1");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer renewed-1");
  const auto stored = OAuthCredentials::load(keychain, config.id, OAuthProvider::google);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, QStringLiteral("renewed-1"));
  EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-1"));  // the answer carried none
  EXPECT_EQ(stored->expiresAt, clock.now().addSecs(3599));
}

// Each case saves a fresh connection whose token expires now, so every check goes to /token first.
// Whatever the refusal, the stored credentials afterwards equal those loaded before.
TEST_F(GoogleDriveCheck, TheTokenEndpointsRefusalsLeaveTheStoredTokensAlone) {
  struct Case {
    int status;
    QByteArray body;
    const char* result;
  };
  const Case cases[] = {
      // Only 200 gives tokens; a 201 that carries them is still a refusal.
      {201, R"({"access_token":"new","expires_in":3600})", "Google refused the sign-in."},
      // The token endpoint's own words are said as Google's.
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "Google said: \u201cToken has been expired or revoked.\u201d"},
      {400, R"({"error":"invalid_grant"})", "Google said: \u201cinvalid_grant\u201d"},
      {200, R"({"access_token":"new"})", "The answer could not be read."},
  };
  const GoogleSignIn google_ = signIn();
  const GoogleDriveConnection account(google_);
  for (const Case& c : cases) {
    const UploaderConfig config =
        connection(Kind::googleDrive, OAuthProvider::google, QStringLiteral("r"), 0);
    const auto before = OAuthCredentials::load(keychain, config.id, OAuthProvider::google);
    google.script("POST", QStringLiteral("/token"), {c.status, c.body, {}, {}});

    EXPECT_EQ(check(config, account), QString::fromUtf8(c.result)) << c.body.toStdString();
    EXPECT_EQ(OAuthCredentials::load(keychain, config.id, OAuthProvider::google), before);
  }
  // No case gets as far as the account request under /api.
  EXPECT_TRUE(google.requests(QStringLiteral("/api")).isEmpty());
}

TEST_F(GoogleDriveCheck, ABuildWithoutAClientIdentifierCannotRenew) {
  const UploaderConfig config = connection(Kind::googleDrive, OAuthProvider::google, QStringLiteral("r"), 0);
  // Without GOOGLE_CLIENT_ID the check fails before any request reaches the fake.
  const GoogleSignIn google_ = signIn({});
  const GoogleDriveConnection account(google_);

  EXPECT_EQ(check(config, account),
            QStringLiteral("This build cannot connect an account: it was made without a client id."));
  EXPECT_TRUE(google.requests().isEmpty());
}

// The token is good for an hour, so there is no renewal. The only request is the account request,
// whose scripted 403 message is quoted under Drive's name.
TEST_F(GoogleDriveCheck, ARefusedAccountRequestSaysDrivesWordsAsItsOwn) {
  const UploaderConfig config =
      connection(Kind::googleDrive, OAuthProvider::google, QStringLiteral("r"), 3600);
  const GoogleSignIn google_ = signIn();
  const GoogleDriveConnection account(google_);
  google.script("GET", QStringLiteral("/api/drive/v3/about"),
                {403, R"({"error":{"message":"Drive API has not been used in project 7."}})", {}, {}});

  EXPECT_EQ(check(config, account),
            QStringLiteral("Google Drive said: \u201cDrive API has not been used in project 7.\u201d"));
}

// An empty stored refresh token is treated like a config with nothing stored at all. Neither one
// renews or sends any request; each says which provider's account is missing.
TEST_F(DriveChecks, NoStoredRefreshTokenMakesNoRequest) {
  ScriptedApi api;
  CountingRenewal renewal(clock);
  const OneDriveConnection oneDrive(network, renewal, api.url());
  const DropboxConnection dropbox(network, renewal, api.url());
  const UploaderConfig emptyToken = connection(Kind::dropbox, OAuthProvider::dropbox, QString(), 0);
  const UploaderConfig nothingStored(Kind::oneDrive);

  EXPECT_EQ(check(emptyToken, dropbox), QStringLiteral("This connection has no Dropbox account yet."));
  EXPECT_EQ(check(nothingStored, oneDrive), QStringLiteral("This connection has no Microsoft account yet."));
  EXPECT_EQ(renewal.calls, 0);
  EXPECT_TRUE(api.requests().empty());
}

// The token has 30 s left, so the first check renews. The clock does not move, so the later checks
// reuse renewed-1 and calls stays 1. An answer with no id, or with an empty id, cannot be read.
TEST_F(DriveChecks, OneDriveMustNameTheApplicationsFolder) {
  ScriptedApi api;
  CountingRenewal renewal(clock);
  const OneDriveConnection oneDrive(network, renewal, api.url());
  const UploaderConfig config = connection(Kind::oneDrive, OAuthProvider::microsoft, QStringLiteral("r"), 30);

  api.answer(200, R"({"id":"01ABC"})");
  EXPECT_EQ(check(config, oneDrive), std::nullopt);
  api.answer(200, R"({"name":"Apps"})");
  EXPECT_EQ(check(config, oneDrive), QStringLiteral("OneDrive sent an answer we could not read."));
  api.answer(200, R"({"id":""})");
  EXPECT_EQ(check(config, oneDrive), QStringLiteral("OneDrive sent an answer we could not read."));

  EXPECT_EQ(renewal.calls, 1);
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1.0/me/drive/special/approot?$select=id");
  EXPECT_EQ(requests[0].authorization, "Bearer renewed-1");
}

// The token is good for an hour, so stored-access goes straight into an empty POST without
// renewal. accountLabel prefers the email and falls back to display_name. The 409's summary
// "path/not_found/.." is shown as "path/not_found".
TEST_F(DriveChecks, DropboxAsksForTheCurrentAccountWithAnEmptyPost) {
  ScriptedApi api;
  CountingRenewal renewal(clock);
  const DropboxConnection dropbox(network, renewal, api.url());
  const UploaderConfig config = connection(Kind::dropbox, OAuthProvider::dropbox, QStringLiteral("r"), 3600);
  api.answer(200, R"({"name":{"display_name":"Ada"}})");

  EXPECT_EQ(check(config, dropbox), std::nullopt);
  EXPECT_EQ(test::wait(dropbox.accountLabel(QStringLiteral("t"))), QStringLiteral("Ada"));
  api.answer(200, R"({"email":"ada@example.com","name":{"display_name":"Ada"}})");
  EXPECT_EQ(test::wait(dropbox.accountLabel(QStringLiteral("t"))), QStringLiteral("ada@example.com"));
  api.answer(409, R"({"error_summary":"path/not_found/.."})");
  EXPECT_EQ(check(config, dropbox), QStringLiteral("Dropbox refused the upload: path/not_found"));

  EXPECT_EQ(renewal.calls, 0);
  const auto requests = api.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/2/users/get_current_account");
  EXPECT_EQ(requests[0].authorization, "Bearer stored-access");
  EXPECT_EQ(requests[0].body, "");
}

// Dropbox's renewal at its own token endpoint, as the settings program runs it: what goes out, what is
// stored, and the texts a refusal shows.
TEST_F(DriveChecks, DropboxRenewsAStaleTokenAtItsTokenEndpoint) {
  struct Case {
    int status;
    QByteArray body;
    std::optional<QString> result;
    bool renewed;
  };
  const Case cases[] = {
      // One answer serves the renewal and the account request alike.
      {200, R"({"access_token":"fresh","expires_in":3600,"refresh_token":"r2","email":"ada@example.com"})",
       std::nullopt, true},
      // Only 200 gives tokens.
      {201, R"({"access_token":"fresh","expires_in":3600})", QStringLiteral("Dropbox refused the sign-in."),
       false},
      {400, R"({"error":"invalid_grant","error_description":"refresh token is malformed"})",
       QStringLiteral("Dropbox said: \u201crefresh token is malformed\u201d"), false},
      {400, R"({"error":"invalid_grant"})", QStringLiteral("Dropbox said: \u201cinvalid_grant\u201d"), false},
      {401, "", QStringLiteral("Dropbox refused the sign-in."), false},
      {200, R"({"expires_in":3600})", QStringLiteral("The answer could not be read."), false},
  };
  ScriptedApi api;
  const DropboxTokenRenewal renewal(network, BundleInfo({{QStringLiteral("DROPBOX_APP_KEY"), QStringLiteral("key-9")}}),
                                    clock, api.url());
  const DropboxConnection dropbox(network, renewal, api.url());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const UploaderConfig config = connection(Kind::dropbox, OAuthProvider::dropbox, QStringLiteral("r1"), 30);
    const auto before = OAuthCredentials::load(keychain, config.id, OAuthProvider::dropbox);
    // Requests are counted before each case, so this case's renewal sits at index asked whatever
    // earlier cases sent.
    const std::size_t asked = api.requests().size();
    api.answer(c.status, c.body);

    EXPECT_EQ(check(config, dropbox), c.result);

    const auto requests = api.requests();
    ASSERT_GT(requests.size(), asked);
    // The case's first request is always the renewal: a form POST carrying the stored refresh
    // token r1 and the build's app key key-9.
    const ScriptedApi::Request& renewing = requests[asked];
    EXPECT_EQ(renewing.method, "POST");
    EXPECT_EQ(renewing.target, "/oauth2/token");
    const QUrlQuery form(QString::fromStdString(renewing.body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("refresh_token")), QStringLiteral("r1"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("client_id")), QStringLiteral("key-9"));
    const auto stored = OAuthCredentials::load(keychain, config.id, OAuthProvider::dropbox);
    ASSERT_TRUE(stored);
    // A renewal that succeeds stores both new tokens and then sends exactly one account request
    // with the new access token.
    if (c.renewed) {
      EXPECT_EQ(stored->accessToken, QStringLiteral("fresh"));
      EXPECT_EQ(stored->refreshToken, QStringLiteral("r2"));
      ASSERT_EQ(requests.size(), asked + 2);
      EXPECT_EQ(requests[asked + 1].authorization, "Bearer fresh");
    } else {
      // A refused renewal keeps what was stored and asks nothing of the account.
      EXPECT_EQ(stored, before);
      EXPECT_EQ(requests.size(), asked + 1);
    }
  }
}

// An empty BundleInfo has no DROPBOX_APP_KEY. The token expires now, so a renewal is needed, and
// it fails before any request is sent.
TEST_F(DriveChecks, DropboxCannotRenewWithoutTheBuildsAppKey) {
  ScriptedApi api;
  const DropboxTokenRenewal renewal(network, BundleInfo({}), clock, api.url());
  const DropboxConnection dropbox(network, renewal, api.url());
  const UploaderConfig config = connection(Kind::dropbox, OAuthProvider::dropbox, QStringLiteral("r1"), 0);

  EXPECT_EQ(check(config, dropbox),
            QStringLiteral("This build cannot connect an account: it was made without a client id."));
  EXPECT_TRUE(api.requests().empty());
}

// In these cases, 401 asks the user to connect again. Other statuses quote error.message when it
// is present and non-empty. Otherwise a 403 also asks to connect again, and a 500 with a non-JSON
// body gives the status number.
TEST(DriveFailureTexts, GoogleAndMicrosoftSayConnectAgainForA401AndTheBodysWordsAsTheirsOtherwise) {
  const QByteArray withMessage = R"({"error":{"message":"Insufficient permissions."}})";
  struct Case {
    int status;
    QByteArray body;
    const char* google;
    const char* microsoft;
  };
  const Case cases[] = {
      {401, withMessage, "Google refused this account. Connect it again.",
       "Microsoft refused this account. Connect it again."},
      {403, withMessage, "Google Drive said: \u201cInsufficient permissions.\u201d",
       "OneDrive said: \u201cInsufficient permissions.\u201d"},
      {403, "", "Google refused this account. Connect it again.",
       "Microsoft refused this account. Connect it again."},
      {403, R"({"error":{"message":""}})", "Google refused this account. Connect it again.",
       "Microsoft refused this account. Connect it again."},
      {429, withMessage, "Google Drive said: \u201cInsufficient permissions.\u201d",
       "OneDrive said: \u201cInsufficient permissions.\u201d"},
      {500, "<html>", "Google Drive refused the upload (500).", "OneDrive refused the upload (500)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GoogleDriveConnection::failure(c.status, c.body), QString::fromUtf8(c.google)) << c.status;
    EXPECT_EQ(OneDriveConnection::failure(c.status, c.body), QString::fromUtf8(c.microsoft)) << c.status;
  }
}

// In these cases the summary loses spaces, a leading "./" and a trailing "/" or "/..". So "
// ./too_many_write_operations/ " becomes too_many_write_operations. "/./" trims to nothing, so the
// status number is shown instead. 507 and 401 have texts of their own.
TEST(DriveFailureTexts, DropboxTrimsItsSummary) {
  struct Case {
    int status;
    QByteArray body;
    const char* text;
  };
  const Case cases[] = {
      {507, R"({"error_summary":"insufficient_space/"})", "This Dropbox is full."},
      {401, R"({"error_summary":"invalid_access_token/"})",
       "Dropbox refused this account. Connect it again."},
      {409, R"({"error_summary":"path/conflict/file/.."})", "Dropbox refused the upload: path/conflict/file"},
      {409, R"({"error_summary":" ./too_many_write_operations/ "})",
       "Dropbox refused the upload: too_many_write_operations"},
      {409, R"({"error_summary":"/./"})", "Dropbox refused the upload (409)."},
      {400, "Error in call to API function", "Dropbox refused the upload (400)."},
      {0, "", "Dropbox refused the upload (0)."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DropboxConnection::failure(c.status, c.body), QString::fromUtf8(c.text))
        << c.body.toStdString();
}

}  // namespace
}  // namespace pm::settings
