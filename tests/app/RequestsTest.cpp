/*
 * Checks how the launched agent answers each request posted as a notification named after a verb.
 * Every test builds a test::AgentRig of fakes (keychain, defaults, service, sync coordinator,
 * drives, workspace, notifier, iCloud) and launches it through Launched, which waits out start-up
 * and then clears the recorded posts, coordinator calls and trace. Each test then posts one or
 * more verbs, waits with test::runUntil for a visible effect, and checks the fakes. State that
 * start-up must see, such as a signed-in token or a scripted service reply, is set before launch;
 * state meant only for the request is set after it. The parameterised suites turn each table row
 * into a test named by the row's name field.
 */
#include <gtest/gtest.h>

#include "AgentRig.h"
#include "Literal.h"
#include "support/PrivateBus.h"
#include "app/Updater.h"
#include "core/AccountState.h"
#include "core/AppSettings.h"
#include "core/ConnectorBookkeeping.h"
#include "core/SessionToken.h"
#include "platform/SharedNames.h"
#include "support/LogCapture.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// Builds the full request name by putting the shared prefix in front of the verb, so "signOut"
// becomes the prefix followed by "signOut"; every post and the subscription check use this same
// form.
QString request(const char* verb) {
  return QStringLiteral("com.wrenfold.Parcelmoor.") + literal(verb);
}

// A launched agent whose start-up posts and calls are forgotten, so a test sees only its request's.
struct Launched {
  // With no signals given, the rig makes its own choice; the bus test passes DBusSignals so that
  // requests arrive over a private bus connection.
  explicit Launched(std::unique_ptr<Signals> signals = nullptr) : rig(std::move(signals)) {}
  AppDelegate& launch() {
    AppDelegate& delegate = rig.launch();
    // A signed-in start-up check publishes twice (at once, then confirmed); until then a second refresh
    // would be skipped as one already running.
    const bool signedIn = loadKeychainString(rig.keychain, sessionTokenAccount()).has_value();
    // postedCount dereferences rig.recording, so the wait for both account posts happens only when
    // a recording exists and a session token was stored before launch.
    if (signedIn && rig.recording) {
      EXPECT_TRUE(test::runUntil([&] { return postedCount(names::signal::kAccountChanged) >= 2; }));
    }
    // The short spin lets any remaining start-up work finish before settle clears what it
    // recorded.
    test::spin(20ms);
    settle();
    return delegate;
  }
  void settle() {
    // Only the recording is null-checked; the sync fake and the trace are cleared unconditionally,
    // so the rig must always have a sync fake.
    if (rig.recording) rig.recording->posted.clear();
    rig.sync->calls.clear();
    rig.trace.clear();
  }
  void post(const char* verb) { rig.signals.postDarwinNotification(request(verb)); }
  // Counts exact matches of the Latin-1 name in the recorded posts; this needs rig.recording to be
  // set.
  int postedCount(const char* name) const { return rig.recording->posted.count(literal(name)); }

  test::AgentRig rig;
};

// Uses a plain rig, since only the subscription matters: the list must match in order, with
// postNotification first and the fifteen verbs after it, sixteen names in all.
TEST(AgentRequests, ObservesTheSixteenSignalsInOrder) {
  test::AgentRig rig;
  rig.launch();
  QStringList expected{request("postNotification")};
  for (const char* verb :
       {"checkForUpdates", "settingsChanged", "signIn", "cancelSignIn", "signOut",
        "requestNotificationAccess", "checkICloud", "connectDrive", "refreshAccount", "syncEnable",
        "syncDisable", "syncSubmitCode", "syncOffer", "syncCancelPairing", "openBilling"}) {
    expected.append(request(verb));
  }
  EXPECT_EQ(rig.recording->subscribed, expected);
}

// ---- connecting a drive ----------------------------------------------------------------------------

struct DriveRow {
  const char* name;
  std::optional<QString> stored;  // "%1" is the connection's UUID; nothing: no key at all
  // Clears every provider's credentials, so the browser sign-in fails for whichever provider the
  // key names.
  bool signInFails = false;
  // Clears every label, so the label lookup fails after a successful sign-in.
  bool labelFails = false;
  std::optional<OAuthProvider> signedIn = std::nullopt;  // the provider whose sign-in ran
  bool labelAsked = false;
  std::optional<QString> savedAccount = std::nullopt;  // what was saved as the account, when anything was
  const char* logLine = nullptr;                       // expected; none: no "connecting" line at all
};

class ConnectDrive : public ::testing::TestWithParam<DriveRow> {};

TEST_P(ConnectDrive, TakesTheRequestOnceAndAlwaysTellsTheSettingsProgramAfterASignIn) {
  const DriveRow& row = GetParam();
  Launched agent;
  agent.launch();
  test::AgentRig& rig = agent.rig;
  const QUuid connection = QUuid::createUuid();
  const QString key = literal(names::key::kPendingDriveConnect);
  // The "%1" in the row becomes the connection UUID, upper case and without braces; for example
  // "%1|dropbox" turns into that UUID followed by "|dropbox". The absent row leaves the key unset,
  // while the empty row stores an empty string.
  if (row.stored) rig.defaults.set(key, row.stored->arg(connection.toString(QUuid::WithoutBraces).toUpper()));
  // Credentials are listed as refresh token, account, access token and one more field left empty;
  // the assertions below read refreshToken, account and accessToken back from this table.
  rig.drives.credentials = {
      {OAuthProvider::google, {QStringLiteral("g-refresh"), {}, QStringLiteral("g-access"), {}}},
      {OAuthProvider::microsoft,
       {QStringLiteral("m-refresh"), QStringLiteral("ada@outlook.com"), QStringLiteral("m-access"), {}}},
      {OAuthProvider::dropbox, {QStringLiteral("d-refresh"), {}, QStringLiteral("d-access"), {}}}};
  rig.drives.labels = {{OAuthProvider::google, QStringLiteral("ada@gmail.com")},
                       {OAuthProvider::dropbox, QStringLiteral("Ada L.")}};
  if (row.signInFails) rig.drives.credentials.clear();
  if (row.labelFails) rig.drives.labels.clear();

  test::LogCapture log;
  agent.post("connectDrive");
  // Only rows that expect a sign-in have a settings post to wait for; the 50ms spin afterwards
  // gives a second post or save time to show up in every row.
  if (row.signedIn) {
    ASSERT_TRUE(test::runUntil([&] { return agent.postedCount(names::signal::kSettingsChanged) > 0; }));
  }
  test::spin(50ms);

  // The pending key is removed in every row, even for malformed values, so the same request is
  // never taken twice.
  EXPECT_FALSE(rig.defaults.contains(key));
  EXPECT_EQ(agent.postedCount(names::signal::kSettingsChanged), row.signedIn ? 1 : 0);
  EXPECT_EQ(rig.drives.signIns, row.signedIn ? QList<OAuthProvider>{*row.signedIn} : QList<OAuthProvider>{});
  EXPECT_EQ(rig.drives.labelLookups.size(), row.labelAsked ? 1 : 0);
  if (row.labelAsked) {
    // The label lookup records a pair whose second member must be the access token of the provider
    // that signed in, for example "d-access" for dropbox.
    EXPECT_EQ(rig.drives.labelLookups.first().second,
              rig.drives.credentials.value(*row.signedIn).accessToken);
  }
  if (row.savedAccount) {
    ASSERT_EQ(rig.drives.saved.size(), 1);
    // The saved connection carries the UUID parsed from the stored key, the provider that signed
    // in, and that provider's refresh token.
    EXPECT_EQ(rig.drives.saved.first().connection, connection);
    EXPECT_EQ(rig.drives.saved.first().provider, *row.signedIn);
    EXPECT_EQ(rig.drives.saved.first().credentials.account, *row.savedAccount);
    EXPECT_EQ(rig.drives.saved.first().credentials.refreshToken,
              rig.drives.credentials.value(*row.signedIn).refreshToken);
  } else {
    EXPECT_TRUE(rig.drives.saved.isEmpty());
  }
  if (row.logLine) {
    // If the expected line is missing, the whole captured log is printed with the failure.
    EXPECT_TRUE(log.contains(literal(row.logLine))) << log.lines().join(QLatin1Char('\n')).toStdString();
  } else {
    // Rows that never start a sign-in must log nothing that begins "connecting a", not even a
    // failure.
    EXPECT_FALSE(log.contains(QStringLiteral("connecting a")));
  }
}

// The kind after the separator picks the provider: "googleDrive" gives google, "oneDrive"
// microsoft, and "dropbox" dropbox. The icloud, box, no-separator, non-UUID, empty and absent rows
// keep the defaults, so nothing is signed in, looked up, saved or logged.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectDrive,
    ::testing::Values(
        DriveRow{"google", QStringLiteral("%1|googleDrive"), false, false, OAuthProvider::google, true,
                 QStringLiteral("ada@gmail.com"), "connecting a google account"},
        DriveRow{"onedrive", QStringLiteral("%1|oneDrive"), false, false, OAuthProvider::microsoft, false,
                 QStringLiteral("ada@outlook.com"), "connecting a microsoft account"},
        DriveRow{"dropbox", QStringLiteral("%1|dropbox"), false, false, OAuthProvider::dropbox, true,
                 QStringLiteral("Ada L."), "connecting a dropbox account"},
        DriveRow{"icloud", QStringLiteral("%1|icloud")}, DriveRow{"unknownKind", QStringLiteral("%1|box")},
        DriveRow{"noSeparator", QStringLiteral("%1")}, DriveRow{"notAUuid", QStringLiteral("x|dropbox")},
        DriveRow{"empty", QString()}, DriveRow{"absent", std::nullopt},
        DriveRow{"signInFails", QStringLiteral("%1|googleDrive"), true, false, OAuthProvider::google, false,
                 std::nullopt, "connecting a google account failed: the browser sign-in was refused"},
        DriveRow{"labelFails", QStringLiteral("%1|dropbox"), false, true, OAuthProvider::dropbox, true,
                 std::nullopt, "connecting a dropbox account failed: the account label could not be read"}),
    [](const ::testing::TestParamInfo<DriveRow>& info) { return std::string(info.param.name); });

// ---- account --------------------------------------------------------------------------------------

TEST(AgentRequests, SignOutEndsTheServerSessionWithTheTokenItForgot) {
  Launched agent;
  // The token is stored before launch so that start-up sees a signed-in account, and the test
  // keeps it to compare with the sign-out request.
  const QString token = agent.rig.signIn();
  agent.launch();
  agent.post("signOut");
  ASSERT_TRUE(
      test::runUntil([&] { return agent.rig.service.count("POST", QStringLiteral("auth/sign-out")) == 1; }));
  // The sign-out request must carry the token that was just removed from the keychain.
  EXPECT_EQ(agent.rig.service.requests("POST", QStringLiteral("auth/sign-out")).first().bearerToken(), token);
  EXPECT_FALSE(loadKeychainString(agent.rig.keychain, sessionTokenAccount()).has_value());
  EXPECT_EQ(AccountState::load(agent.rig.defaults), AccountState::signedOut());
}

TEST(AgentRequests, SignOutWithoutTokenForgetsLocallyAndAsksNothing) {
  Launched agent;
  agent.launch();
  agent.post("signOut");
  // With no token there is no request to wait for, so the account post marks the end of the work;
  // the spin then gives a late sign-out request time to show.
  ASSERT_TRUE(test::runUntil([&] { return agent.postedCount(names::signal::kAccountChanged) > 0; }));
  test::spin(50ms);
  EXPECT_EQ(agent.rig.service.count("POST", QStringLiteral("auth/sign-out")), 0);
  EXPECT_EQ(AccountState::load(agent.rig.defaults), AccountState::signedOut());
}

TEST(AgentRequests, SignInOpensTheVerificationPage) {
  Launched agent;
  agent.launch();
  agent.post("signIn");
  // An opened URL shows that the device-code reply came back; cancelling must then return the
  // stored account state to signed out.
  ASSERT_TRUE(test::runUntil([&] { return !agent.rig.workspace.openedUrls.isEmpty(); }));
  EXPECT_EQ(agent.rig.service.count("POST", QStringLiteral("auth/device/code")), 1);
  agent.post("cancelSignIn");
  ASSERT_TRUE(
      test::runUntil([&] { return AccountState::load(agent.rig.defaults) == AccountState::signedOut(); }));
}

struct BillingRow {
  const char* name;
  bool signedIn;
  bool portalFails;
  const char* path;  // of the opened page
};

class OpenBilling : public ::testing::TestWithParam<BillingRow> {};

TEST_P(OpenBilling, OpensThePortalOrTheAccountPage) {
  const BillingRow& row = GetParam();
  Launched agent;
  if (row.signedIn) agent.rig.signIn();
  // The 500 reply is scripted before launch, so the billing POST fails from the first attempt.
  if (row.portalFails)
    agent.rig.service.script("POST", QStringLiteral("billing"), test::FakeService::Reply::error(500));
  agent.launch();
  agent.post("openBilling");
  ASSERT_TRUE(test::runUntil([&] { return !agent.rig.workspace.openedUrls.isEmpty(); }));
  // The expected page is the service base URL with its path replaced; for the portal row that
  // gives the base host with "/billing/portal".
  QUrl expected = agent.rig.service.baseUrl();
  expected.setPath(literal(row.path));
  EXPECT_EQ(agent.rig.workspace.openedUrls, QList<QUrl>{expected});
  // A signed-out agent never asks for the portal, while a refused portal is asked once and still
  // falls back to "/account".
  EXPECT_EQ(agent.rig.service.count("POST", QStringLiteral("billing")), row.signedIn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenBilling,
                         ::testing::Values(BillingRow{"signedOut", false, false, "/account"},
                                           BillingRow{"portal", true, false, "/billing/portal"},
                                           BillingRow{"portalRefused", true, true, "/account"}),
                         [](const ::testing::TestParamInfo<BillingRow>& info) {
                           return std::string(info.param.name);
                         });

// ---- settings -------------------------------------------------------------------------------------

enum class StoredList { equal, changed, unreadable };

// Equal leaves the stored list as it was; changed appends an FTP uploader; unreadable stores bytes
// that are not a list.
class SettingsChanged : public ::testing::TestWithParam<StoredList> {};

TEST_P(SettingsChanged, ReplacesOnlyADifferentListButAlwaysAppliesTheRest) {
  Launched agent;
  test::AgentRig& rig = agent.rig;
  rig.signIn();
  AppDelegate& delegate = agent.launch();
  // The list is captured after launch, so "equal" compares against what start-up loaded.
  const QList<UploaderConfig> before = delegate.settings().uploaders();
  UploaderConfig ftp(UploaderConfig::Kind::ftp);
  ftp.endpoint = QStringLiteral("ftp.example.com");
  switch (GetParam()) {
    case StoredList::equal:
      break;
    case StoredList::changed:
      rig.storeConnections(before + QList<UploaderConfig>{ftp});
      break;
    case StoredList::unreadable:
      rig.defaults.set(literal(names::key::kUploaderConfigs), QByteArrayLiteral("not a list"));
      break;
  }
  // Automatic updates are switched off in every row, so the updater check below also covers the
  // unreadable list.
  rig.defaults.set(literal(names::key::kAutomaticUpdates), false);
  const QUuid stale = QUuid::createUuid();
  const QString staleText = stale.toString(QUuid::WithoutBraces).toUpper();
  // A connector is registered locally and on the service under the upper-case UUID text; handling
  // the settings change should withdraw it from the service.
  markConnectorRegistered(rig.defaults, stale);
  rig.service.addConnector(staleText);
  int listChanges = 0;
  // Counts uploadersChanged emissions; the delegate serves as the context object for the lambda.
  QObject::connect(&delegate.settings(), &AppSettings::uploadersChanged, &delegate, [&] { ++listChanges; });

  agent.post("settingsChanged");
  // The push being scheduled marks that the settings request was handled.
  ASSERT_TRUE(test::runUntil([&] { return rig.sync->calls.contains(QStringLiteral("schedulePush")); }));
  // The withdrawal runs too, but withdraws nothing while the stored connections cannot be read.
  if (GetParam() != StoredList::unreadable) {
    ASSERT_TRUE(test::runUntil([&] { return !rig.service.hasConnector(staleText); }));
  } else {
    test::spin(50ms);
    EXPECT_TRUE(rig.service.hasConnector(staleText));
  }

  const bool replaced = GetParam() == StoredList::changed;
  // Only a list that actually differs is replaced and emitted, and exactly once.
  EXPECT_EQ(listChanges, replaced ? 1 : 0);
  EXPECT_EQ(delegate.settings().uploaders(), replaced ? before + QList<UploaderConfig>{ftp} : before);
  EXPECT_FALSE(delegate.updater().automaticallyChecks());
  // The panel's edge check runs at least once whichever list row applies.
  EXPECT_GE(rig.panel.edgeChecks, 1);
  if (!replaced) {
    EXPECT_EQ(agent.postedCount(names::signal::kSettingsChanged), 1) << "only the test's own post";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsChanged,
                         ::testing::Values(StoredList::equal, StoredList::changed, StoredList::unreadable),
                         [](const ::testing::TestParamInfo<StoredList>& info) {
                           return std::string(info.param == StoredList::equal     ? "equal"
                                              : info.param == StoredList::changed ? "changed"
                                                                                  : "unreadable");
                         });

// ---- sync -----------------------------------------------------------------------------------------

void storeSyncKey(Keychain& keychain, const QByteArray& key) {
  // Stores the sync key under a fixed service and account; both the offer test and the refresh
  // test read it back through the agent.
  keychain.store(QStringLiteral("com.wrenfold.Parcelmoor.sync"), QStringLiteral("sync-key"), key);
}

TEST(AgentRequests, SyncOfferRunsTheOfferWithTheStoredKey) {
  Launched agent;
  agent.launch();
  // The key is stored after launch, so only the offer request can have read it.
  storeSyncKey(agent.rig.keychain, QByteArrayLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  agent.post("syncOffer");
  ASSERT_TRUE(test::runUntil([&] { return !agent.rig.sync->offeredKeys.isEmpty(); }));
  // The coordinator gets exactly one startFlow call, and the key is offered as text.
  EXPECT_EQ(agent.rig.sync->calls, QStringList{QStringLiteral("startFlow")});
  EXPECT_EQ(agent.rig.sync->offeredKeys, QStringList{QStringLiteral("7K2MXQ9PDRT4VB8N3WHC")});
}

TEST(AgentRequests, SyncOfferWithoutKeyDoesNothing) {
  Launched agent;
  agent.launch();
  agent.post("syncOffer");
  test::spin(50ms);
  // Without a key, the coordinator is not called, no sync state is written, and no sync post is
  // made.
  EXPECT_TRUE(agent.rig.sync->calls.isEmpty());
  EXPECT_FALSE(agent.rig.defaults.contains(literal(names::key::kSyncState)));
  EXPECT_EQ(agent.postedCount(names::signal::kSyncChanged), 0);
}

TEST(AgentRequests, SyncRequestsReachTheCoordinator) {
  Launched agent;
  agent.launch();
  for (const char* verb : {"syncEnable", "syncDisable", "syncSubmitCode", "syncCancelPairing"})
    agent.post(verb);
  ASSERT_TRUE(test::runUntil([&] { return agent.rig.sync->calls.size() == 4; }));
  // The four posts give four calls in the same order; syncSubmitCode maps to submitPendingCode.
  EXPECT_EQ(agent.rig.sync->calls, (QStringList{"enable", "disable", "submitPendingCode", "cancelPairing"}));
}

struct RefreshRow {
  const char* name;
  bool flowRunning;
  bool keyStored;
  std::optional<QByteArray> published;  // nothing: the sync state is left alone
};

class RefreshAccount : public ::testing::TestWithParam<RefreshRow> {};

TEST_P(RefreshAccount, LeavesTheSyncStateToARunningFlowAndAlwaysPulls) {
  const RefreshRow& row = GetParam();
  Launched agent;
  test::AgentRig& rig = agent.rig;
  rig.signIn();
  agent.launch();
  // The sync state is removed after launch, so any value found later was written by the refresh
  // itself.
  rig.defaults.remove(literal(names::key::kSyncState));
  if (row.keyStored) storeSyncKey(rig.keychain, QByteArrayLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  rig.sync->flowRunning = row.flowRunning;
  // Launch already fetched the session, so the count is taken as a baseline and the refresh must
  // raise it.
  const int sessionChecks = rig.service.count("GET", QStringLiteral("auth/get-session"));

  agent.post("refreshAccount");
  ASSERT_TRUE(test::runUntil([&] { return rig.sync->calls.contains(QStringLiteral("pull")); }));
  ASSERT_TRUE(test::runUntil(
      [&] { return rig.service.count("GET", QStringLiteral("auth/get-session")) > sessionChecks; }));

  // The trace proves the iCloud check runs before the sync pull.
  EXPECT_EQ(rig.trace, (QStringList{"icloud.check", "sync.pull"}));
  EXPECT_EQ(agent.postedCount(names::signal::kNotificationAccessChanged), 1);
  // A stored key publishes {"on":{}}, no key publishes {"off":{}}, and a running flow leaves the
  // state unset with no sync post.
  EXPECT_EQ(rig.defaults.dataValue(literal(names::key::kSyncState)), row.published);
  EXPECT_EQ(agent.postedCount(names::signal::kSyncChanged), row.published ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefreshAccount,
    ::testing::Values(RefreshRow{"duringFlow", true, true, std::nullopt},
                      RefreshRow{"keyStored", false, true, QByteArrayLiteral("{\"on\":{}}")},
                      RefreshRow{"noKey", false, false, QByteArrayLiteral("{\"off\":{}}")}),
    [](const ::testing::TestParamInfo<RefreshRow>& info) { return std::string(info.param.name); });

// ---- the rest -------------------------------------------------------------------------------------

// A check always ends in something the user sees. A repository's package is updated by the desktop's software
// updater, opened on its updates where one is installed and starts; every other copy gets what to do to
// update it, as does a repository's package where no updater starts. The answer stands above the window
// that asked, named for that check alone.
TEST(AgentRequests, UpdateCheckAnswersForHowThisCopyWasInstalled) {
  // installed maps a program name to its path; starts says whether started programs start; started
  // lists the expected argument lists; told says whether an answer text is shown.
  struct Case {
    const char* name;
    InstallOrigin origin;
    QHash<QString, QString> installed;
    bool starts;
    QList<QStringList> started;
    bool told;
  };
  const QString gnome = QStringLiteral("/usr/bin/gnome-software");
  const QString discover = QStringLiteral("/usr/bin/plasma-discover");
  const QHash<QString, QString> gnomeOnly{{QStringLiteral("gnome-software"), gnome}};
  // When both updaters are installed, only GNOME's is started. An updater that fails to start is
  // still tried once, and the answer text is shown as well.
  const Case cases[] = {
      {"no updater installed", InstallOrigin::repositoryPackage, {}, true, {}, true},
      {"GNOME's", InstallOrigin::repositoryPackage, gnomeOnly, true, {{gnome, QStringLiteral("--mode=updates")}}, false},
      {"KDE's", InstallOrigin::repositoryPackage, {{QStringLiteral("plasma-discover"), discover}}, true,
       {{discover, QStringLiteral("--mode"), QStringLiteral("update")}}, false},
      {"both: GNOME's first", InstallOrigin::repositoryPackage,
       {{QStringLiteral("plasma-discover"), discover}, {QStringLiteral("gnome-software"), gnome}}, true,
       {{gnome, QStringLiteral("--mode=updates")}}, false},
      {"an updater that does not start", InstallOrigin::repositoryPackage, gnomeOnly, false,
       {{gnome, QStringLiteral("--mode=updates")}}, true},
      // The software updater knows nothing of these: it is not opened.
      {"a build of the clone", InstallOrigin::buildTree, gnomeOnly, true, {}, true},
      {"a package file", InstallOrigin::packageFile, gnomeOnly, true, {}, true},
      {"installed otherwise", InstallOrigin::other, gnomeOnly, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launched agent;
    agent.rig.installOrigin = c.origin;
    agent.rig.installedPrograms = c.installed;
    agent.rig.programsStart = c.starts;
    // Launch itself does not activate the workspace, so an activation count of 1 comes from the
    // check.
    agent.launch();
    test::LogCapture log;
    // The window id 4711 is stored before the post, and the answer must be shown above that same
    // window.
    agent.rig.defaults.set(literal(names::key::kUpdateCheckWindow), qint64(4711));
    agent.post("checkForUpdates");
    ASSERT_TRUE(test::runUntil([&] {
      return agent.rig.workspace.activations == 1 && agent.rig.toldTexts.size() == (c.told ? 1 : 0) &&
             agent.rig.startedPrograms.size() == c.started.size();
    }));
    EXPECT_EQ(log.count(QStringLiteral("update check requested")), 1);
    EXPECT_EQ(agent.rig.startedPrograms, c.started);
    EXPECT_EQ(agent.rig.toldTexts, c.told ? QStringList{UpdateSourceText::checkAnswer(c.origin)} : QStringList{});
    if (c.told) {
      EXPECT_EQ(agent.rig.toldAbove, QList<quintptr>{4711});
    }
    // The stored window id must be cleared once the check has been answered.
    EXPECT_FALSE(agent.rig.defaults.integerValue(literal(names::key::kUpdateCheckWindow)))
        << "named for this check alone";
  }
  // Pins the exact answer text shown for a copy built from a clone.
  EXPECT_EQ(UpdateSourceText::checkAnswer(InstallOrigin::buildTree),
            QStringLiteral("This copy of Parcelmoor was built from a clone of its source, and nothing installs newer "
                           "versions over it. To update, pull the clone and build it again."));
}

TEST(AgentRequests, NotificationRequestsPublishAccessAndDeliverTheQueue) {
  Launched agent;
  agent.launch();
  agent.post("requestNotificationAccess");
  ASSERT_TRUE(
      test::runUntil([&] { return agent.postedCount(names::signal::kNotificationAccessChanged) == 1; }));
  // The queue is stored as a JSON array holding one notification, and one postNotification
  // delivers it as one notifier request.
  agent.rig.defaults.set(literal(names::key::kPendingNotifications),
                         QByteArrayLiteral(R"([{"title":"Done","body":"Uploaded"}])"));
  agent.post("postNotification");
  ASSERT_TRUE(test::runUntil([&] { return agent.rig.notifier.requests().size() == 1; }));
  agent.post("checkICloud");
  // The count includes the iCloud check made at start-up, which settle does not clear, so 2 means
  // the request made one more.
  ASSERT_TRUE(test::runUntil([&] { return agent.rig.icloud.checks == 2; }));
}

TEST(AgentRequests, AfterTheDelegateIsGoneOnlyTheBoxlessWorkIsDone) {
  Launched agent;
  test::AgentRig& rig = agent.rig;
  const QString token = rig.signIn();
  agent.launch();
  // The delegate is destroyed before the verbs are posted; the pending drive key is written
  // afterwards so any connect request could still see it.
  rig.destroyDelegate();
  rig.defaults.set(literal(names::key::kPendingDriveConnect),
                   QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("|dropbox"));
  for (const char* verb : {"signOut", "connectDrive", "settingsChanged", "syncOffer", "refreshAccount",
                           "checkForUpdates", "requestNotificationAccess", "checkICloud"}) {
    agent.post(verb);
  }
  // The second iCloud check shows the last verb was handled, and the spin gives the earlier verbs
  // time to finish.
  ASSERT_TRUE(test::runUntil([&] { return rig.icloud.checks == 2; }));
  test::spin(50ms);
  // The token stays, the drive key stays and no sign-in runs, while the update check's activation
  // and the single access post still happen.
  EXPECT_EQ(loadKeychainString(rig.keychain, sessionTokenAccount()), token);
  EXPECT_TRUE(rig.defaults.contains(literal(names::key::kPendingDriveConnect)));
  EXPECT_TRUE(rig.drives.signIns.isEmpty());
  EXPECT_EQ(rig.workspace.activations, 1);
  EXPECT_EQ(agent.postedCount(names::signal::kNotificationAccessChanged), 1);
}

TEST(AgentRequests, SignalsFromAnotherProcessOnTheBusAreHandled) {
  test::PrivateBus bus;
  // The agent listens on a private bus connection instead of the rig's default signals.
  Launched agent(std::make_unique<DBusSignals>(bus.connect()));
  test::AgentRig& rig = agent.rig;
  const QString token = rig.signIn();
  agent.launch();

  // Both requests come from a second process on the bus; the sign-out must still carry the stored
  // token, and the enable must reach the coordinator.
  bus.postFromAnotherProcess(request("syncEnable"));
  bus.postFromAnotherProcess(request("signOut"));
  ASSERT_TRUE(
      test::runUntil([&] { return rig.service.count("POST", QStringLiteral("auth/sign-out")) == 1; }));
  EXPECT_EQ(rig.service.requests("POST", QStringLiteral("auth/sign-out")).first().bearerToken(), token);
  EXPECT_TRUE(rig.sync->calls.contains(QStringLiteral("enable")));
}

}  // namespace
}  // namespace pm
