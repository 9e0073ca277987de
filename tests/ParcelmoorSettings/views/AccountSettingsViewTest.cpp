/*
 * Drives the account page of the settings program through a rig that stands in for both the agent
 * and the desktop. Tests write an account or sync state into in-memory shared defaults, which
 * posts the agent's change signals, then spin the event loop so the page hears them. They then
 * read the page's widgets back by object name. What the page does in return is recorded on the rig
 * as posted signals, opened links, suggested file names and reported errors. Time moves only
 * through a manual schedule, so the ten-second hold of the signing-in state can be checked to the
 * millisecond.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "ManualSchedule.h"
#include "SettingsWindowRig.h"
#include "core/AccountState.h"
#include "platform/Keychain.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "support/TestSupport.h"
#include "sync/SyncKey.h"
#include "sync/SyncState.h"
#include "views/AboutSyncPopover.h"
#include "views/AccountSettingsView.h"
#include "views/BreakableAddress.h"
#include "views/SaveFolder.h"
#include "views/Spinner.h"
#include "views/SyncTile.h"
#include "views/TextTone.h"

namespace pm::settings {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The shared names are Latin-1 C strings; the rig's observe calls and posted counts take them as
// QString.
QString signal(const char* name) {
  return QString::fromLatin1(name);
}

// The account page in a window of its own over a suite in memory, with the agent's two "changed" signals
// relayed as the program relays them, time that moves by hand, and the desktop replaced by recorders.
class AccountPageRig {
 public:
  // Observing both change signals relays them the way the program does, so a state saved into the
  // defaults reaches the page as a notification.
  AccountPageRig() {
    signals.observeDarwinNotification(signal(names::signal::kAccountChanged));
    signals.observeDarwinNotification(signal(names::signal::kSyncChanged));
  }

  // What the agent published before the page was made.
  void seed(const AccountState& account, const SyncState& sync = SyncState::off()) {
    account.save(defaults, signals);
    sync.save(defaults, signals);
    // Saving posts change signals; settling lets them be delivered first, and clearing the record
    // afterwards makes every posted count in a test start at zero and hold only what the page
    // itself sent.
    settle();
    signals.clearPosted();
  }

  AccountSettingsView& open() {
    // Every way the page reaches the desktop is a recorder. Opened links, suggested file names and
    // error messages land in the rig's lists, and the save chooser answers with saveAt, so an
    // empty saveAt plays a user who cancels.
    AccountSettingsView::Environment environment;
    environment.openUrl = [this](const QUrl& url) { opened.append(url); };
    // The pricing test expects the subscribe link to be this base with /pricing appended.
    environment.serviceBase = QUrl(QStringLiteral("http://127.0.0.1:9/base"));
    environment.chooseSaveLocation = [this](QWidget*, const QString& fileName) {
      suggestedNames.append(fileName);
      return saveAt;
    };
    environment.reportError = [this](QWidget*, const QString& message) { errors.append(message); };
    // The page's timers run on the manual schedule, so none of them fires until a test calls
    // advanceTo.
    environment.schedule = time.schedule();
    window = std::make_unique<QWidget>();
    window->resize(520, 420);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the page to the window's layout makes the window its parent, so the window's
    // unique_ptr also frees the page; page is only a plain pointer into it.
    page = new AccountSettingsView(defaults, signals, keychain, environment);
    layout->addWidget(page);
    // Showing the window is what makes the page appear; the refresh test counts one refresh
    // request for this show.
    window->show();
    settle();
    return *page;
  }

  // The agent publishes a new state; the page hears of it through the signal.
  void publish(const AccountState& account) {
    account.save(defaults, signals);
    settle();
  }
  void publish(const SyncState& sync) {
    sync.save(defaults, signals);
    settle();
  }

  // Ten milliseconds of event loop lets queued signal deliveries and repaints run before a test
  // reads the page.
  void settle() { pm::test::spin(milliseconds(10)); }

  template <typename T = QWidget>
  T* find(const char* objectName) const {
    T* found = page->findChild<T*>(QString::fromLatin1(objectName));
    if (!found) throw std::runtime_error(std::string("no widget ") + objectName);
    return found;
  }
  bool shown(const char* objectName) const { return find(objectName)->isVisible(); }
  QString text(const char* objectName) const { return find<QLabel>(objectName)->text(); }
  // As a reader takes it in, without the places where the line may break.
  QString status() const { return plainAddress(text("account.status")); }
  void click(const char* objectName) const { find<QAbstractButton>(objectName)->click(); }
  // Counts how often the page posted the named signal since seed cleared the record, or since the
  // rig was made.
  int posted(const char* name) const { return int(signals.posted().count(signal(name))); }

  void screenshot(const QString& name) const {
    // The artifacts folder is made on each call, since a fresh run may not have it yet.
    QDir().mkpath(pm::test::artifactsDirectory());
    window->grab().save(QDir(pm::test::artifactsDirectory()).filePath(name + QLatin1String(".png")));
  }

  MemorySharedDefaults defaults;
  LocalSignals signals;
  MemoryKeychain keychain;
  test::ManualSchedule time;
  QList<QUrl> opened;
  // Empty plays a cancelled save dialog; a path means the kit is written there.
  std::optional<QString> saveAt;
  QStringList suggestedNames;
  QStringList errors;
  std::unique_ptr<QWidget> window;
  AccountSettingsView* page = nullptr;
};

// The sync row's sentence whenever the sync state carries no failure; a failure puts its own
// warning text there instead.
const QString kGeneralSentence =
    QStringLiteral("Sync your Apps, Uploads and Settings across devices. All data is end-to-end encrypted.");

TEST(AccountSettingsViewTest, TheAccountRowsFollowThePublishedAccount) {
  // One row per published account state. It gives the status text, which of the three account
  // buttons shows and with what text, and whether the subscription row shows with its status and
  // button.
  struct Case {
    const char* name;
    AccountState account;
    QString status;
    const char* button;  // the one button of the row
    QString buttonText;
    bool subscriptionRow;
    QString subscription;
    const char* subscriptionButton;
    // The sentence under the account row, if any.
    QString note = {};
  };
  const QString devService = QStringLiteral("http://127.0.0.1:47600");
  const QString builtIn = QStringLiteral("https://service.parcelmoor.invalid");
  // The fourth argument of signedIn is the session check's answer. A 0 gives the could-not-reach
  // note, 502 gives a note naming HTTP 502, and leaving it out gives no note. Cases that leave
  // note unset get the empty default, which the loop reads as no note row.
  const Case cases[] = {
      {"signed-out", AccountState::signedOut(), QStringLiteral("Not signed in"), "account.signIn",
       QStringLiteral("Sign In"), false, {}, nullptr},
      {"signed-in", AccountState::signedIn(QStringLiteral("ada@example.com"), false),
       QStringLiteral("ada@example.com"), "account.signOut", QStringLiteral("Sign Out"), true,
       QStringLiteral("Not subscribed"), "account.subscribe"},
      {"subscribed", AccountState::signedIn(QString(), true), QStringLiteral("Your Parcelmoor account"),
       "account.signOut", QStringLiteral("Sign Out"), true, QStringLiteral("Parcelmoor+"), "account.billing"},
      {"refused", AccountState::failed(AccountState::Failure::denied), QStringLiteral("Sign-in was refused"),
       "account.signIn", QStringLiteral("Try Again"), false, {}, nullptr},
      {"expired", AccountState::failed(AccountState::Failure::expired), QStringLiteral("The code expired"),
       "account.signIn", QStringLiteral("Try Again"), false, {}, nullptr},
      {"unreachable", AccountState::failed(AccountState::Failure::network),
       QStringLiteral("Could not reach Parcelmoor"), "account.signIn", QStringLiteral("Try Again"), false, {},
       nullptr},
      {"keychain", AccountState::failed(AccountState::Failure::keychain), keychainFailureMessage(),
       "account.signIn", QStringLiteral("Try Again"), false, {}, nullptr},
      // Appearing while the agent waits for the browser opens the loading window.
      {"waiting", AccountState::waiting(), QStringLiteral("Signing in\u2026"), "account.signingIn",
       QStringLiteral("Signing In\u2026"), false, {}, nullptr},
      // The agent keeps a session for another address of the service, and is signed out at its own.
      {"signed-out-elsewhere", AccountState::signedOut(devService), QStringLiteral("Not signed in"),
       "account.signIn", QStringLiteral("Sign In"), false, {}, nullptr,
       QStringLiteral("Your session with Parcelmoor at http://127.0.0.1:47600 is kept for that address. "
                      "Signing in here replaces it.")},
      // The session stands as far as anyone knows, but the service did not answer about it.
      {"check-unreached", AccountState::signedIn(QStringLiteral("ada@example.com"), true, builtIn, 0),
       QStringLiteral("ada@example.com"), "account.signOut", QStringLiteral("Sign Out"), true,
       QStringLiteral("Parcelmoor+"), "account.billing",
       QStringLiteral("Could not reach Parcelmoor at https://service.parcelmoor.invalid to check this session. "
                      "The session itself may be fine.")},
      {"check-refused", AccountState::signedIn(QStringLiteral("ada@example.com"), false, devService, 502),
       QStringLiteral("ada@example.com"), "account.signOut", QStringLiteral("Sign Out"), true,
       QStringLiteral("Not subscribed"), "account.subscribe",
       QStringLiteral("The check of this session at http://127.0.0.1:47600 ended with HTTP 502. "
                      "The session itself may be fine.")},
      {"signed-in-here", AccountState::signedIn(QStringLiteral("ada@example.com"), true, devService),
       QStringLiteral("ada@example.com"), "account.signOut", QStringLiteral("Sign Out"), true,
       QStringLiteral("Parcelmoor+"), "account.billing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case keeps one case's defaults, signals and window from reaching the next.
    AccountPageRig rig;
    rig.seed(c.account);
    rig.open();
    rig.screenshot(QStringLiteral("settings-account-") + QLatin1String(c.name));

    // Of the three account buttons only the case's own is visible; the signing-in button's text
    // sits in a separate label beside its spinner.
    EXPECT_EQ(rig.status(), c.status);
    for (const char* button : {"account.signIn", "account.signOut", "account.signingIn"})
      EXPECT_EQ(rig.shown(button), QLatin1String(button) == QLatin1String(c.button)) << button;
    // The signing-in button carries its text beside a spinner, in a label of its own.
    const QString buttonText = QLatin1String(c.button) == QLatin1String("account.signingIn")
                                   ? rig.text("account.signingInText")
                                   : rig.find<QPushButton>(c.button)->text();
    EXPECT_EQ(buttonText, c.buttonText);
    // The signing-in button is disabled in every case, the waiting one included.
    EXPECT_EQ(rig.find<QPushButton>("account.signingIn")->isEnabled(), false);
    // The note row shows exactly when the case has a note.
    EXPECT_EQ(rig.shown("account.sessionNoteRow"), !c.note.isEmpty());
    if (!c.note.isEmpty()) {
      EXPECT_EQ(rig.text("account.sessionNote"), c.note);
    }
    EXPECT_EQ(rig.shown("account.subscriptionRow"), c.subscriptionRow);
    // Cases without a subscription row stop here.
    if (!c.subscriptionRow) continue;
    EXPECT_EQ(rig.text("account.subscriptionStatus"), c.subscription);
    EXPECT_TRUE(rig.shown(c.subscriptionButton));
    // Billing and subscribe never show together: exactly one of them sits in the row.
    EXPECT_EQ(rig.shown("account.billing"), !rig.shown("account.subscribe"));
  }
}

// While a sign-in starts the row says only that; what is kept elsewhere shows again if it ends signed out.
TEST(AccountSettingsViewTest, TheSessionNoteGivesWayToASignIn) {
  AccountPageRig rig;
  // Seeded signed out with a session kept for another address, so the note row shows from the
  // start.
  rig.seed(AccountState::signedOut(QStringLiteral("http://127.0.0.1:47600")));
  rig.open();
  ASSERT_TRUE(rig.shown("account.sessionNoteRow"));
  // Pressing Sign In hides the note at once, before any new state arrives.
  rig.click("account.signIn");
  EXPECT_FALSE(rig.shown("account.sessionNoteRow"));
  // With no new state by ten seconds the hold ends and the page falls back to the stored
  // signed-out state, note included.
  rig.time.advanceTo(seconds(10));
  EXPECT_TRUE(rig.shown("account.sessionNoteRow"));
  // A sign-in published without a check result brings no note, so the row hides again.
  rig.publish(AccountState::signedIn(QStringLiteral("ada@example.com"), true, QStringLiteral("http://127.0.0.1:47601")));
  EXPECT_FALSE(rig.shown("account.sessionNoteRow"));
}

TEST(AccountSettingsViewTest, AppearingAsksTheAgentForAFreshAccount) {
  AccountPageRig rig;
  rig.open();
  // open shows the window once, so there is one refresh request; hiding and showing again sends a
  // second, so each appearance asks anew.
  EXPECT_EQ(rig.posted(names::signal::kRefreshAccount), 1);
  rig.window->hide();
  rig.window->show();
  EXPECT_EQ(rig.posted(names::signal::kRefreshAccount), 2);
}

TEST(AccountSettingsViewTest, AQuickRefusalStillShowsSigningInUntilTenSecondsAfterThePress) {
  AccountPageRig rig;
  rig.open();
  rig.click("account.signIn");
  EXPECT_EQ(rig.posted(names::signal::kSignIn), 1);
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
  rig.screenshot(QStringLiteral("settings-account-signing-in"));

  // Traced: the press is at 0 s and the refusal is published at 3 s. The page keeps Signing in… up
  // to 9.999 s and shows the refusal only at 10 s, ten seconds after the press and not after the
  // refusal.
  rig.time.advanceTo(seconds(3));
  rig.publish(AccountState::failed(AccountState::Failure::denied));
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
  rig.time.advanceTo(seconds(10) - milliseconds(1));
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
  EXPECT_TRUE(rig.shown("account.signingIn"));

  rig.time.advanceTo(seconds(10));
  EXPECT_EQ(rig.status(), QStringLiteral("Sign-in was refused"));
  EXPECT_EQ(rig.find<QPushButton>("account.signIn")->text(), QStringLiteral("Try Again"));

  // Try Again signs in anew, with a window of its own.
  rig.click("account.signIn");
  // The second press posts a second sign-in and starts the hold again from the current time.
  EXPECT_EQ(rig.posted(names::signal::kSignIn), 2);
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
}

TEST(AccountSettingsViewTest, ASecondOpeningSixSecondsLaterKeepsSigningInUntilItsOwnEnd) {
  AccountPageRig rig;
  // A stored failure makes the row's button Try Again, which still posts a sign-in.
  rig.seed(AccountState::failed(AccountState::Failure::network));
  rig.open();
  rig.click("account.signIn");
  rig.time.advanceTo(seconds(6));
  // The page comes back into view while the agent waits for the browser: a new window opens.
  rig.publish(AccountState::waiting());
  // Showing the page again while the agent waits opens a new loading window, whose own hold runs
  // from 6 s to 16 s.
  rig.window->hide();
  rig.window->show();
  rig.publish(AccountState::failed(AccountState::Failure::expired));

  // At 10 s the first hold would have ended, but the second keeps Signing in… to 15.999 s; the
  // expired state shows only at 16 s.
  rig.time.advanceTo(seconds(10));
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
  rig.time.advanceTo(seconds(16) - milliseconds(1));
  EXPECT_EQ(rig.status(), QStringLiteral("Signing in\u2026"));
  rig.time.advanceTo(seconds(16));
  EXPECT_EQ(rig.status(), QStringLiteral("The code expired"));
}

TEST(AccountSettingsViewTest, SigningInShowsAtOnceEvenWhileTheWindowIsOpen) {
  AccountPageRig rig;
  rig.open();
  rig.click("account.signIn");
  // A successful sign-in is not held: the address shows at once while the ten-second hold is still
  // running.
  rig.publish(AccountState::signedIn(QStringLiteral("ada@example.com"), true));
  EXPECT_EQ(rig.status(), QStringLiteral("ada@example.com"));
  EXPECT_TRUE(rig.shown("account.signOut"));

  // A waiting state that arrives while no window is open opens one.
  rig.time.advanceTo(seconds(10));
  // At 10 s the hold is over; a waiting state now opens the loading window again.
  rig.publish(AccountState::waiting());
  EXPECT_TRUE(rig.page->isSignInLoading());
  // Opening that window posts no second sign-in; only the press did.
  EXPECT_EQ(rig.posted(names::signal::kSignIn), 1);
}

// A sign-in whose browser never opened can be finished from any browser: the page shows the address and
// the code while the sign-in waits.
TEST(AccountSettingsViewTest, AWaitingSignInShowsItsCodeAndWhereToEnterIt) {
  AccountPageRig rig;
  rig.open();
  rig.window->resize(620, 520);
  EXPECT_FALSE(rig.shown("account.signInCode"));
  rig.click("account.signIn");
  // An agent that publishes no code leaves the row away.
  rig.publish(AccountState::waiting());
  // A waiting state without a code keeps the code row hidden.
  EXPECT_FALSE(rig.shown("account.signInCode"));

  // The user code, the plain address to type it at, and the complete address that already carries
  // it. The page shows the first two as selectable text and opens the third.
  const AccountState::SignInCode code{QStringLiteral("WDJB-MJHT"), QStringLiteral("https://parcelmoor.example/device"),
                                      QStringLiteral("https://parcelmoor.example/device?user_code=WDJB-MJHT")};
  rig.publish(AccountState::waiting(code));
  EXPECT_TRUE(rig.shown("account.signInCode"));
  EXPECT_EQ(rig.text("account.signInAddress"), code.verificationUri);
  // The plain address asks for the code.
  EXPECT_EQ(rig.text("account.signInInstructions"),
            QStringLiteral("No browser opened? Open this address in any browser and enter this code there:"));
  EXPECT_EQ(rig.text("account.signInUserCode"), code.userCode);
  for (const char* selectable : {"account.signInAddress", "account.signInUserCode"})
    EXPECT_TRUE(rig.find<QLabel>(selectable)->textInteractionFlags() & Qt::TextSelectableByMouse) << selectable;
  rig.click("account.openSignInPage");
  // The open button uses the complete address, not the plain one shown.
  EXPECT_EQ(rig.opened, QList<QUrl>{QUrl(code.verificationUriComplete)});
  rig.screenshot(QStringLiteral("settings-account-sign-in-code"));

  // The code goes with the wait, also while the loading window is still open.
  rig.publish(AccountState::signedIn(QStringLiteral("ada@example.com"), true));
  EXPECT_FALSE(rig.shown("account.signInCode"));
  // Here the plain address is not a web address and the complete one is empty, so pressing the
  // button opens nothing.
  rig.publish(AccountState::waiting({QStringLiteral("C0DE"), QStringLiteral("javascript:alert(1)"), QString()}));
  rig.opened.clear();
  rig.click("account.openSignInPage");
  EXPECT_TRUE(rig.opened.isEmpty()) << "only a web page is opened";
}

TEST(AccountSettingsViewTest, TheAccountButtonsAskTheAgentOrOpenThePricingPage) {
  AccountPageRig rig;
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false));
  rig.open();
  rig.click("account.subscribe");
  // Subscribe opens the pricing page built from the service base.
  EXPECT_EQ(rig.opened, QList<QUrl>({QUrl(QStringLiteral("http://127.0.0.1:9/base/pricing"))}));

  rig.click("account.signOut");
  EXPECT_EQ(rig.posted(names::signal::kSignOut), 1);
  // Sign Out only posts to the agent; the status stays as it was until the agent publishes.
  EXPECT_EQ(rig.status(), QStringLiteral("ada@example.com")) << "nothing changes before the agent answers";

  rig.publish(AccountState::signedIn(QStringLiteral("ada@example.com"), true));
  rig.click("account.billing");
  // Billing goes through the agent: a signal is posted and no link is opened, so opened still
  // holds only the pricing link.
  EXPECT_EQ(rig.posted(names::signal::kOpenBilling), 1);
  EXPECT_EQ(rig.opened.size(), 1);
}

TEST(AccountSettingsViewTest, TheSyncRowFollowsThePublishedSyncState) {
  using F = SyncState::Failure;
  // One row per sync state. It gives whether the switch reads on, whether the advanced row and the
  // spinner show, and the sentence under the row.
  struct Case {
    const char* name;
    SyncState sync;
    bool toggle;
    bool advanced;
    bool spinner;
    QString sentence;
  };
  // The second argument of failed decides whether the switch and the advanced row stay on despite
  // the failure.
  const Case cases[] = {
      {"off", SyncState::off(), false, false, false, kGeneralSentence},
      {"starting", SyncState::starting(), true, false, true, kGeneralSentence},
      {"enter-code", SyncState::enterCode(), true, false, false, kGeneralSentence},
      {"joining", SyncState::joining(), true, false, false, kGeneralSentence},
      {"offering", SyncState::offering(QStringLiteral("K7Q2PZ")), true, true, false, kGeneralSentence},
      {"on", SyncState::on(), true, true, false, kGeneralSentence},
      {"failed-still-on", SyncState::failed(F::keyMismatch, true), true, true, false,
       QStringLiteral("This device's key does not match what is stored. Turn sync off and on to join your other "
                      "device again.")},
      {"failed-off", SyncState::failed(F::network, false), false, false, false,
       QStringLiteral("Could not reach Parcelmoor.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPageRig rig;
    rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), true), c.sync);
    rig.open();
    rig.screenshot(QStringLiteral("settings-account-sync-") + QLatin1String(c.name));

    EXPECT_EQ(rig.find<QCheckBox>("account.syncToggle")->isChecked(), c.toggle);
    EXPECT_EQ(rig.page->syncToggleValue(), c.toggle);
    // The switch is enabled in every case here, as each case is seeded signed in.
    EXPECT_TRUE(rig.find("account.syncToggle")->isEnabled());
    EXPECT_EQ(rig.shown("account.advancedRow"), c.advanced);
    EXPECT_EQ(rig.shown("account.syncSpinner"), c.spinner);
    EXPECT_EQ(rig.text("account.syncSentence"), c.sentence);
    // Only failed states colour the sentence with the warning tone; every other state leaves it a
    // different colour.
    const bool failed = c.sync.kind() == SyncState::Case::failed;
    const QColor sentenceColour =
        rig.find("account.syncSentence")->palette().color(rig.find("account.syncSentence")->foregroundRole());
    // The warning's orange, darkened until it reads on the page.
    EXPECT_EQ(sentenceColour == toneColour(TextTone::warning, rig.page->palette()), failed);
    EXPECT_TRUE(rig.find<SyncTile>("account.syncTile")->isActive());
  }
}

TEST(AccountSettingsViewTest, SignedOutTheSyncSwitchIsOffAndLocked) {
  AccountPageRig rig;
  // Sync is stored as on, yet while signed out the switch reads off and is disabled.
  rig.seed(AccountState::signedOut(), SyncState::on());
  rig.open();
  EXPECT_FALSE(rig.find<QCheckBox>("account.syncToggle")->isChecked());
  EXPECT_FALSE(rig.find("account.syncToggle")->isEnabled());
  EXPECT_FALSE(rig.shown("account.advancedRow"));
  EXPECT_FALSE(rig.shown("account.subscriptionRow"));
  EXPECT_FALSE(rig.find<SyncTile>("account.syncTile")->isActive());

  // Signing in elsewhere brings the switch to life with the sync state as it stands.
  rig.publish(AccountState::signedIn(QStringLiteral("ada@example.com"), false));
  // The stored on state shows as soon as the account signs in, with no new sync state published.
  EXPECT_TRUE(rig.find<QCheckBox>("account.syncToggle")->isChecked());
  EXPECT_TRUE(rig.shown("account.advancedRow"));
}

TEST(AccountSettingsViewTest, TheSwitchAsksAndThenShowsTheAgentsAnswer) {
  AccountPageRig rig;
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false));
  rig.open();
  auto* toggle = rig.find<QCheckBox>("account.syncToggle");
  // The click posts enable but leaves the box unchecked; only the published starting state checks
  // it.
  toggle->click();
  EXPECT_EQ(rig.posted(names::signal::kSyncEnable), 1);
  EXPECT_FALSE(toggle->isChecked()) << "the click alone turns nothing on";
  rig.publish(SyncState::starting());
  EXPECT_TRUE(toggle->isChecked());
  rig.publish(SyncState::on());

  toggle->click();
  // Turning off works the same way: disable is posted and the box stays checked until off arrives.
  EXPECT_EQ(rig.posted(names::signal::kSyncDisable), 1);
  EXPECT_TRUE(toggle->isChecked());
  rig.publish(SyncState::off());
  EXPECT_FALSE(toggle->isChecked());

  rig.publish(SyncState::on());
  // With sync on, connecting a device posts a request for an offer.
  rig.click("account.syncConnectDevice");
  EXPECT_EQ(rig.posted(names::signal::kSyncOffer), 1);
}

TEST(AccountSettingsViewTest, AnOfferedCodeShowsItsSheetAndANewCodeReplacesIt) {
  AccountPageRig rig;
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false), SyncState::on());
  rig.open();
  EXPECT_EQ(rig.page->codeSheet(), nullptr);

  rig.publish(SyncState::offering(QStringLiteral("AAA111")));
  // QPointer turns null if the sheet is deleted, so the later check accepts a first sheet that is
  // either gone or hidden.
  QPointer<SyncCodeSheet> first = rig.page->codeSheet();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->code(), QStringLiteral("AAA111"));

  // Republishing the same code keeps the very same sheet.
  rig.publish(SyncState::offering(QStringLiteral("AAA111")));
  EXPECT_EQ(rig.page->codeSheet(), first.data()) << "the same code leaves the open sheet alone";

  rig.publish(SyncState::offering(QStringLiteral("BBB222")));
  ASSERT_TRUE(rig.page->codeSheet());
  EXPECT_NE(rig.page->codeSheet(), first.data());
  EXPECT_EQ(rig.page->codeSheet()->code(), QStringLiteral("BBB222"));
  EXPECT_TRUE(!first || !first->isVisible());

  // Rejecting posts a cancel, but the sheet stays open until the agent publishes a state other
  // than offering; on then removes it.
  rig.page->codeSheet()->reject();
  EXPECT_EQ(rig.posted(names::signal::kSyncCancelPairing), 1);
  EXPECT_TRUE(rig.page->codeSheet()->isVisible()) << "the sheet waits for the agent";

  rig.publish(SyncState::on());
  EXPECT_EQ(rig.page->codeSheet(), nullptr);
}

TEST(AccountSettingsViewTest, TheJoinSheetHandsACodeOrAKeyToTheAgent) {
  AccountPageRig rig;
  // Seeded with enterCode, the join sheet is already open when the page opens.
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false), SyncState::enterCode());
  rig.open();
  QPointer<SyncJoinSheet> sheet = rig.page->joinSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->isJoining());

  sheet->findChild<QLineEdit*>(QStringLiteral("syncJoinSheet.field"))->setText(QStringLiteral("k7q 2pz"));
  // The typed code is uppercased with its space dropped: k7q 2pz is stored as K7Q2PZ under the
  // pending code key before submit is posted.
  sheet->submit();
  EXPECT_EQ(rig.defaults.object(QString::fromLatin1(names::key::kPendingSyncCode)).toString(),
            QStringLiteral("K7Q2PZ"));
  EXPECT_EQ(rig.posted(names::signal::kSyncSubmitCode), 1);

  // The agent pairs: the same sheet stays, locked.
  rig.publish(SyncState::joining());
  // The sheet is kept, not rebuilt, and its field is disabled while joining.
  EXPECT_EQ(rig.page->joinSheet(), sheet.data());
  EXPECT_TRUE(sheet->isJoining());
  EXPECT_FALSE(sheet->findChild<QLineEdit*>(QStringLiteral("syncJoinSheet.field"))->isEnabled());

  // The code did not work: input opens again, and the user restores from a kit instead.
  rig.publish(SyncState::enterCode());
  // In recovery mode the field takes a key. Its hyphens are dropped before it goes to the
  // keychain, and sync enable is posted rather than submit code.
  sheet->setRecovering(true);
  sheet->findChild<QLineEdit*>(QStringLiteral("syncJoinSheet.field"))
      ->setText(QStringLiteral("ABCD-EFGH-JKMN-PQRS-TVWX"));
  sheet->submit();
  EXPECT_EQ(loadSyncKey(rig.keychain), QStringLiteral("ABCDEFGHJKMNPQRSTVWX"));
  EXPECT_EQ(rig.posted(names::signal::kSyncEnable), 1);

  // Cancelling posts cancel pairing; the sheet goes away only when the agent publishes on.
  sheet->reject();
  EXPECT_EQ(rig.posted(names::signal::kSyncCancelPairing), 1);
  rig.publish(SyncState::on());
  EXPECT_EQ(rig.page->joinSheet(), nullptr);
}

TEST(AccountSettingsViewTest, AKeyThatCannotBeStoredStillAsksForSync) {
  AccountPageRig rig;
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false), SyncState::enterCode());
  rig.open();
  // With the keychain refusing to store the key, submit still posts enable.
  rig.keychain.setFailing(true);
  rig.page->joinSheet()->setRecovering(true);
  rig.page->joinSheet()
      ->findChild<QLineEdit*>(QStringLiteral("syncJoinSheet.field"))
      ->setText(QStringLiteral("ABCDEFGHJKMNPQRSTVWX"));
  rig.page->joinSheet()->submit();
  EXPECT_EQ(rig.posted(names::signal::kSyncEnable), 1);
}

TEST(AccountSettingsViewTest, TheRecoveryKitIsSavedWhereTheUserChoseForTheOwnerOnly) {
  const pm::test::TempRoot root;
  AccountPageRig rig;
  rig.seed(AccountState::signedIn(QStringLiteral("ada@example.com"), false), SyncState::on());
  rig.open();

  // Without a key there is nothing to save and nothing to ask.
  rig.page->saveRecoveryKit();
  EXPECT_TRUE(rig.suggestedNames.isEmpty());

  ASSERT_TRUE(saveSyncKey(rig.keychain, QStringLiteral("ABCDEFGHJKMNPQRSTVWX")));
  // saveAt is still empty, so the chooser returns nothing as a cancelled dialog would. The
  // suggested name is recorded, but no file is written.
  rig.page->saveRecoveryKit();  // the user cancels
  EXPECT_EQ(rig.suggestedNames, QStringList({QStringLiteral("Parcelmoor Recovery Kit.txt")}));
  EXPECT_TRUE(QDir(root.path()).entryList(QDir::Files).isEmpty());

  rig.saveAt = root.file(QStringLiteral("Parcelmoor Recovery Kit.txt"));
  // The page's save action writes the kit to the path the chooser returns.
  rig.page->findChild<QAction*>(QStringLiteral("account.saveRecoveryKit"))->trigger();
  QFile kit(*rig.saveAt);
  ASSERT_TRUE(kit.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = kit.readAll().split('\n');
  // Split on newlines the kit gives eight parts. The third names the account, and the sixth holds
  // the key regrouped in fours with hyphens, ABCDEFGHJKMNPQRSTVWX becoming
  // ABCD-EFGH-JKMN-PQRS-TVWX.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[2], "Account: ada@example.com");
  EXPECT_EQ(lines[5], "ABCD-EFGH-JKMN-PQRS-TVWX");
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(*rig.saveAt).constData(), &status), 0);
  // Masking with 07777 keeps the permission and special bits; 0600 means only the owner may read
  // and write.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(rig.errors.isEmpty());

  // A kit that could not be written is not passed off as saved.
  rig.saveAt = root.file(QStringLiteral("no such folder/kit.txt"));
  // The folder does not exist, so writing fails and exactly one error is reported, starting with
  // the could-not-be-saved sentence.
  rig.page->saveRecoveryKit();
  ASSERT_EQ(rig.errors.size(), 1);
  EXPECT_TRUE(rig.errors[0].startsWith(QStringLiteral("The recovery kit could not be saved.")));
}

TEST(AccountSettingsViewTest, TheKitIsOfferedInDocumentsOrElseInTheHomeFolder) {
  QTemporaryDir home;
  const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents"));
  // saveFolder returns the documents folder only once it exists, and the home folder otherwise; an
  // empty documents path also falls back to home.
  EXPECT_EQ(saveFolder(documents, home.path()), home.path()) << "no Documents folder yet";
  ASSERT_TRUE(QDir().mkpath(documents));
  EXPECT_EQ(saveFolder(documents, home.path()), documents);
  EXPECT_EQ(saveFolder(QString(), home.path()), home.path());
}

TEST(AccountSettingsViewTest, TheInfoButtonExplainsSync) {
  AccountPageRig rig;
  rig.open();
  rig.click("account.syncInfo");
  auto* popover = rig.page->findChild<AboutSyncPopover*>(QStringLiteral("account.aboutSync"));
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isVisible());
  QStringList texts;
  // The popover holds four labels, with the heading first.
  for (const QLabel* label : popover->findChildren<QLabel*>()) texts.append(label->text());
  EXPECT_EQ(texts.first(), QStringLiteral("About sync"));
  EXPECT_EQ(texts.size(), 4);
  QDir().mkpath(pm::test::artifactsDirectory());
  popover->grab().save(QDir(pm::test::artifactsDirectory()).filePath(QStringLiteral("settings-account-about-sync.png")));
}

TEST(BreakableAddressTest, AnAddressMayBreakAfterItsAtSignAndItsDots) {
  struct Case {
    const char* address;
    const char* shown;  // | where a line may break besides the hyphens
  };
  const Case cases[] = {
      {"ada@example.com", "ada@|example.|com"},
      {"sam.lee@example-company.org", "sam.|lee@|example-company.|org"},
      {"ends.with.", "ends.|with."},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const QString shown = breakableAddress(QString::fromUtf8(c.address));
    // Each | stands for a zero-width space, U+200B, placed after the at sign and after each dot
    // followed by more text; a trailing dot gets none. plainAddress removes them all and gives
    // back the address as typed.
    EXPECT_EQ(shown, QString::fromUtf8(c.shown).replace(QLatin1Char('|'), QChar(0x200B)));
    EXPECT_EQ(plainAddress(shown), QString::fromUtf8(c.address));
  }
}

TEST(AccountSettingsViewTest, TheSettingsWindowOpensOnThePageWithTheStoredAccount) {
  test::SettingsWindowRig rig;
  // Saved before the window opens, so the page starts from the stored account and sync state.
  AccountState::signedIn(QStringLiteral("ada@example.com"), true).save(rig.defaults, rig.signals);
  SyncState::on().save(rig.defaults, rig.signals);
  rig.open();
  rig.screenshot(QStringLiteral("settings-window-account-signed-in"));
  EXPECT_EQ(plainAddress(rig.find<QLabel>("account.status")->text()), QStringLiteral("ada@example.com"));
  // The accessible name is the plain address, while the shown text carries the break marks.
  EXPECT_EQ(rig.find<QLabel>("account.status")->accessibleName(), QStringLiteral("ada@example.com"));
  EXPECT_TRUE(rig.find<QCheckBox>("account.syncToggle")->isChecked());
  EXPECT_TRUE(rig.find("account.advancedRow")->isVisible());
}

}  // namespace
}  // namespace pm::settings
