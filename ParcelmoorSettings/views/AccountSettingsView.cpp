/*
 * The account and sync page of the settings window. The constructor loads `AccountState` and
 * `SyncState` from the shared defaults, builds both sections, draws them once, and then subscribes
 * to the agent's account and sync notifications. Each notification reloads its state and runs
 * `showAccount`/`showSync` again; a sync change also runs `applySyncToSheets`. Buttons never
 * change the state themselves: they post a named signal through `Signals` and wait for the agent's
 * next published state. The loading window's `openChanged` redraws the account row, and the
 * recovery kit is written from the sync key the keychain holds.
 */
#include "AccountSettingsView.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ParcelmoorAPI.h"
#include "core/SessionIssuer.h"
#include "model/RecoveryKit.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "sync/SyncKey.h"
#include "views/AboutSyncPopover.h"
#include "views/AppendingPath.h"
#include "views/BreakableAddress.h"
#include "views/FlowLabel.h"
#include "views/FormRow.h"
#include "views/FormSection.h"
#include "views/Popover.h"
#include "views/SaveFolder.h"
#include "views/SignInCodePanel.h"
#include "views/Spinner.h"
#include "views/SpinnerFace.h"
#include "views/SymbolIcon.h"
#include "views/SyncCodeSheet.h"
#include "views/SyncJoinSheet.h"
#include "views/SyncTile.h"
#include "views/TextTone.h"

namespace pm::settings {

namespace {

// Offering and on count as sync running. A failed state counts only while `stillOn()` says sync is
// still on. Off, starting and both pairing cases count as off, and the final `return false` covers
// any value outside these cases.
bool syncIsOn(const SyncState& sync) {
  switch (sync.kind()) {
    case SyncState::Case::offering:
    case SyncState::Case::on:
      return true;
    case SyncState::Case::failed:
      return sync.stillOn();
    case SyncState::Case::off:
    case SyncState::Case::starting:
    case SyncState::Case::enterCode:
    case SyncState::Case::joining:
      return false;
  }
  return false;
}

// True while this computer types or submits another device's code. `applySyncToSheets` keeps the
// join sheet open for exactly this span, and `syncToggleValue` shows the switch on during it.
bool isPairing(const SyncState& sync) {
  return sync.kind() == SyncState::Case::enterCode || sync.kind() == SyncState::Case::joining;
}

bool signedIn(const AccountState& state) {
  return state.kind() == AccountState::Case::signedIn;
}

// The status text beside the account row for each failure. A keychain failure uses the shared
// `keychainFailureMessage` instead of a sentence of this page's own.
QString failureText(AccountState::Failure failure) {
  switch (failure) {
    case AccountState::Failure::denied:
      return AccountSettingsView::tr("Sign-in was refused");
    case AccountState::Failure::expired:
      return AccountSettingsView::tr("The code expired");
    case AccountState::Failure::network:
      return AccountSettingsView::tr("Could not reach Parcelmoor");
    case AccountState::Failure::keychain:
      return keychainFailureMessage();
  }
  Q_UNREACHABLE();
  return QString();
}

// What the page adds about the session beside the account row: that its check got no answer, or that a
// session is kept for another address of the service. Nothing otherwise.
QString sessionNote(const AccountState& state) {
  // With no service address recorded there is nothing to name, so there is no note in any state.
  if (state.service().isEmpty()) return QString();
  const QString address = serviceDisplayText(state.service());
  if (state.kind() == AccountState::Case::signedIn) {
    // No recorded failure means no note. A value of 0 is read as "no answer at all"; any other
    // value is shown as the HTTP status, so 503 reads "ended with HTTP 503".
    const std::optional<int> failure = state.sessionCheckFailure();
    if (!failure) return QString();
    if (*failure == 0)
      return AccountSettingsView::tr(
                 "Could not reach Parcelmoor at %1 to check this session. The session itself may be fine.")
          .arg(address);
    return AccountSettingsView::tr(
               "The check of this session at %1 ended with HTTP %2. The session itself may be fine.")
        .arg(address, QString::number(*failure));
  }
  // Signed out with an address still recorded: the note says a session is kept for that address.
  // Waiting and failed states get no note.
  if (state.kind() == AccountState::Case::signedOut)
    return AccountSettingsView::tr(
               "Your session with Parcelmoor at %1 is kept for that address. Signing in here replaces it.")
        .arg(address);
  return QString();
}

// Fills only the hooks the caller left empty, so the rest of the page can call every hook without
// a check. `serviceBase` falls back to `serviceBaseUrl()`; the Subscribe button dereferences it
// with no test.
void fillDesktopDefaults(AccountSettingsView::Environment& environment) {
  if (!environment.openUrl) environment.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!environment.serviceBase) environment.serviceBase = serviceBaseUrl();
  if (!environment.chooseSaveLocation) {
    environment.chooseSaveLocation = [](QWidget* parent, const QString& fileName) -> std::optional<QString> {
      // The dialog opens in `saveFolder()` with the suggested name already filled in. A cancelled
      // dialog gives an empty string, which becomes nullopt so that `saveRecoveryKit` stops.
      const QString chosen = QFileDialog::getSaveFileName(parent, AccountSettingsView::tr("Save Recovery Kit"),
                                                          QDir(saveFolder()).filePath(fileName));
      if (chosen.isEmpty()) return std::nullopt;
      return chosen;
    };
  }
  if (!environment.reportError) {
    environment.reportError = [](QWidget* parent, const QString& message) {
      QMessageBox::warning(parent, AccountSettingsView::tr("Recovery Kit"), message);
    };
  }
}

// A secondary-coloured line of the form, on one line while the row has room for it.
QLabel* makeStatusLabel(const char* objectName) {
  auto* label = new FlowLabel();
  label->setObjectName(QString::fromLatin1(objectName));
  setTextTone(label, TextTone::secondary);
  return label;
}

}  // namespace

AccountSettingsView::AccountSettingsView(SharedDefaults& defaults, Signals& signals, Keychain& keychain,
                                         Environment environment, QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      signals_(signals),
      keychain_(keychain),
      environment_(std::move(environment)),
      state_(AccountState::load(defaults)),
      sync_(SyncState::load(defaults)) {
  setObjectName(QStringLiteral("account"));
  // Must run before the build methods: `SignInCodePanel` takes its own copy of `openUrl` when it
  // is constructed, and Subscribe reads `serviceBase`.
  fillDesktopDefaults(environment_);
  loading_ = new SignInLoadingWindow(environment_.schedule, this);
  // The loading window opening or closing switches the account row between "Signing in…" and the
  // Sign In/Sign Out buttons.
  connect(loading_, &SignInLoadingWindow::openChanged, this, &AccountSettingsView::showAccount);

  // Installed on this widget before the build methods run, because each of them adds its section
  // through `layout()`.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(18);
  buildAccountSection();
  buildSyncSection();
  layout->addStretch(1);
  // The first drawing uses the state loaded in the initialiser list. Later drawings follow the
  // agent's notifications.
  showAccount();
  showSync();

  // Subscribed only after the widgets exist, because both handlers redraw them.
  signals_.onNotification(QString::fromLatin1(names::signal::kSyncChanged), this, [this] { syncChanged(); });
  signals_.onNotification(QString::fromLatin1(names::signal::kAccountChanged), this,
                          [this] { accountChanged(); });
}

// The sheets belong to the window, and their buttons call into this page: they go with it.
AccountSettingsView::~AccountSettingsView() {
  // Both members are `QPointer`s, so a sheet that has already been destroyed reads as null here
  // and deleting it does nothing.
  delete codeSheet_;
  delete joinSheet_;
}

QPushButton* AccountSettingsView::makeButton(const QString& text, const char* objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(objectName));
  return button;
}

void AccountSettingsView::buildAccountSection() {
  accountSection_ = new FormSection();

  auto* trailing = new QWidget();
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  accountStatus_ = makeStatusLabel("account.status");
  // A failure can take a sentence to explain: it takes the room the row has and wraps only beyond that.
  accountStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Stretch factor 1 gives the status label all the row's spare width, leaving the buttons at
  // their natural size.
  row->addWidget(accountStatus_, 1);

  // A spinner beside the text inside the button: the button's own label cannot hold a moving picture.
  signingIn_ = makeButton(QString(), "account.signingIn");
  // The button's own text is empty, so the name a screen reader announces is set here;
  // `SpinnerFace` draws the visible text.
  signingIn_->setAccessibleName(tr("Signing In\u2026"));
  auto* signingInFace = new SpinnerFace(signingIn_, tr("Signing In\u2026"));
  signingInFace->label()->setObjectName(QStringLiteral("account.signingInText"));
  signingInFace->setShown(true);
  // This button only shows progress and has nothing to do when pressed.
  signingIn_->setEnabled(false);
  row->addWidget(signingIn_);

  // Left without text here; `showAccount` sets it to "Sign In" or, after a failure, "Try Again".
  signIn_ = makeButton(QString(), "account.signIn");
  connect(signIn_, &QPushButton::clicked, this, &AccountSettingsView::requestSignIn);
  row->addWidget(signIn_);
  signOut_ = makeButton(tr("Sign Out"), "account.signOut");
  // Nothing changes here until the agent publishes the signed-out state.
  connect(signOut_, &QPushButton::clicked, this, [this] { post(names::signal::kSignOut); });
  row->addWidget(signOut_);
  accountSection_->addRow(tr("Your account"), trailing);

  sessionNote_ = new QLabel();
  sessionNote_->setObjectName(QStringLiteral("account.sessionNote"));
  sessionNote_->setTextFormat(Qt::PlainText);
  sessionNote_->setWordWrap(true);
  makeCaption(sessionNote_);
  // The returned row is what `showAccount` passes to `setRowVisible`; the note row is hidden
  // whenever there is no note.
  sessionNoteRow_ = accountSection_->addRow(sessionNote_, nullptr);
  sessionNoteRow_->setObjectName(QStringLiteral("account.sessionNoteRow"));

  // The panel opens its links through the same `openUrl` hook as the rest of the page.
  signInCode_ = new SignInCodePanel(environment_.openUrl);
  signInCodeRow_ = accountSection_->addRow(signInCode_, nullptr);
  signInCodeRow_->setObjectName(QStringLiteral("account.signInCodeRow"));

  auto* subscription = new QWidget();
  auto* subscriptionLayout = new QHBoxLayout(subscription);
  subscriptionLayout->setContentsMargins(0, 0, 0, 0);
  subscriptionLayout->setSpacing(10);
  subscriptionStatus_ = makeStatusLabel("account.subscriptionStatus");
  subscriptionLayout->addWidget(subscriptionStatus_);
  billing_ = makeButton(tr("Billing"), "account.billing");
  connect(billing_, &QPushButton::clicked, this, [this] { post(names::signal::kOpenBilling); });
  subscriptionLayout->addWidget(billing_);
  subscribe_ = makeButton(tr("Subscribe"), "account.subscribe");
  // Opens the service's pricing page, formed by `appendingPath` from the base URL that
  // `fillDesktopDefaults` guarantees is set.
  connect(subscribe_, &QPushButton::clicked, this,
          [this] { environment_.openUrl(appendingPath(*environment_.serviceBase, QStringLiteral("pricing"))); });
  subscriptionLayout->addWidget(subscribe_);
  // `showAccount` shows this row only while the user is signed in.
  subscriptionRow_ = accountSection_->addRow(tr("Subscription"), subscription);
  subscriptionRow_->setObjectName(QStringLiteral("account.subscriptionRow"));

  layout()->addWidget(accountSection_);
}

void AccountSettingsView::buildSyncSection() {
  syncSection_ = new FormSection();

  auto* leading = new QWidget();
  auto* label = new QHBoxLayout(leading);
  label->setContentsMargins(0, 0, 0, 0);
  label->setSpacing(10);
  syncTile_ = new SyncTile();
  syncTile_->setObjectName(QStringLiteral("account.syncTile"));
  label->addWidget(syncTile_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(new QLabel(tr("Sync")));
  syncSentence_ = new FlowLabel();
  syncSentence_->setObjectName(QStringLiteral("account.syncSentence"));
  // The sentence under "Sync" uses 85% of the label's default point size, like a caption.
  QFont caption = syncSentence_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  syncSentence_->setFont(caption);
  texts->addWidget(syncSentence_);
  label->addLayout(texts, 1);

  auto* trailing = new QWidget();
  auto* controls = new QHBoxLayout(trailing);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(8);
  syncSpinner_ = new Spinner(14);
  syncSpinner_->setObjectName(QStringLiteral("account.syncSpinner"));
  controls->addWidget(syncSpinner_);
  syncToggle_ = new QCheckBox();
  syncToggle_->setObjectName(QStringLiteral("account.syncToggle"));
  syncToggle_->setAccessibleName(tr("Sync"));
  connect(syncToggle_, &QCheckBox::clicked, this, [this](bool on) {
    // The new checked value picks the request: enable when checked, disable when unchecked.
    post(on ? names::signal::kSyncEnable : names::signal::kSyncDisable);
    // The switch shows the agent's answer, not the click: it stays as it was until "syncChanged".
    const QSignalBlocker quiet(syncToggle_);
    syncToggle_->setChecked(syncToggleValue());
  });
  controls->addWidget(syncToggle_);
  syncInfo_ = new QToolButton();
  syncInfo_->setObjectName(QStringLiteral("account.syncInfo"));
  syncInfo_->setIcon(symbolIcon(QStringLiteral("info.circle")));
  syncInfo_->setAutoRaise(true);
  syncInfo_->setAccessibleName(tr("About sync"));
  connect(syncInfo_, &QToolButton::clicked, this, [this] {
    // Each click builds a new popover anchored under the info button.
    auto* popover = new Popover(new AboutSyncPopover(), this);
    popover->showAt(*syncInfo_);
  });
  controls->addWidget(syncInfo_);
  syncSection_->addRow(leading, trailing);

  auto* advanced = new QWidget();
  auto* advancedLayout = new QHBoxLayout(advanced);
  advancedLayout->setContentsMargins(0, 0, 0, 0);
  auto* menuButton = new QToolButton();
  menuButton->setObjectName(QStringLiteral("account.syncAdvanced"));
  menuButton->setText(tr("Advanced\u2026"));
  menuButton->setPopupMode(QToolButton::InstantPopup);
  // Hides the menu arrow so the tool button looks like a plain button while still opening its menu
  // on a single press.
  menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  auto* menu = new QMenu(menuButton);
  QAction* saveKit = menu->addAction(symbolIcon(QStringLiteral("arrow.down.document")),
                                     tr("Save Recovery Kit\u2026"), this, &AccountSettingsView::saveRecoveryKit);
  saveKit->setObjectName(QStringLiteral("account.saveRecoveryKit"));
  menuButton->setMenu(menu);
  advancedLayout->addWidget(menuButton);
  advancedLayout->addStretch(1);
  auto* connectDevice = makeButton(tr("Connect Another Device\u2026"), "account.syncConnectDevice");
  // Asks the agent to offer a pairing code. The code sheet appears only once the published state
  // becomes offering.
  connect(connectDevice, &QPushButton::clicked, this, [this] { post(names::signal::kSyncOffer); });
  advancedLayout->addWidget(connectDevice);
  // `showSync` shows this row only when the user is signed in and sync is running.
  advancedRow_ = syncSection_->addRow(advanced, nullptr);
  advancedRow_->setObjectName(QStringLiteral("account.advancedRow"));

  layout()->addWidget(syncSection_);
}

// Always off when signed out. Otherwise the switch is on while sync runs, starts or pairs: for
// example, failed with `stillOn()` false shows off, and joining shows on.
bool AccountSettingsView::syncToggleValue() const {
  if (!signedIn(state_)) return false;
  return syncIsOn(sync_) || sync_.kind() == SyncState::Case::starting || isPairing(sync_);
}

// The loading window opens at once instead of waiting for the agent's waiting state, so the row
// shows "Signing in…" immediately through `openChanged`.
void AccountSettingsView::requestSignIn() {
  post(names::signal::kSignIn);
  loading_->open();
}

void AccountSettingsView::accountChanged() {
  state_ = AccountState::load(defaults_);
  // A waiting state that arrives while the loading window is closed opens it, whatever started the
  // sign-in.
  if (state_.kind() == AccountState::Case::waiting && !loading_->isOpen()) loading_->open();
  showAccount();
  // Sync drawing depends on being signed in (the tile, whether the switch is enabled, the Advanced
  // row), so an account change redraws it too.
  showSync();
}

void AccountSettingsView::syncChanged() {
  sync_ = SyncState::load(defaults_);
  // The account row reads nothing from the sync state, so only the sync section and the sheets
  // follow a sync change.
  showSync();
  applySyncToSheets();
}

void AccountSettingsView::showAccount() {
  const bool in = signedIn(state_);
  // Loading counts only while not signed in, so a finished sign-in shows the address even if the
  // loading window is still open.
  const bool loading = loading_->isOpen() && !in;
  const bool failed = state_.kind() == AccountState::Case::failed;
  QString status;
  // The first matching case wins: loading, then signed in, then failed, then not signed in.
  if (loading)
    status = tr("Signing in\u2026");
  else if (in)
    status = state_.email().isEmpty() ? tr("Your Parcelmoor account") : state_.email();
  else if (failed)
    status = failureText(state_.failure());
  else
    status = tr("Not signed in");
  // An address breaks where a reader expects it to, not only after a hyphen; a reader of the screen
  // hears it as it is.
  const bool address = !loading && in && !state_.email().isEmpty();
  accountStatus_->setText(address ? breakableAddress(status) : status);
  accountStatus_->setAccessibleName(status);
  signingIn_->setVisible(loading);
  signOut_->setVisible(!loading && in);
  signIn_->setVisible(!loading && !in);
  // Set even while the button is hidden, so it is already right when the button next appears.
  signIn_->setText(failed ? tr("Try Again") : tr("Sign In"));

  // No note while signing in, whatever the state records.
  const QString note = loading ? QString() : sessionNote(state_);
  sessionNote_->setText(note);
  // A session whose check got no answer is a warning; a session kept elsewhere is only said.
  setTextTone(sessionNote_, in ? TextTone::warning : TextTone::secondary);
  accountSection_->setRowVisible(sessionNoteRow_, !note.isEmpty());

  // A sign-in that waits can be finished from any browser with its code, as long as it waits.
  const bool waiting = state_.kind() == AccountState::Case::waiting && !state_.signInCode().userCode.isEmpty();
  // The code panel is refreshed only when it is shown; its row is hidden for any other state and
  // for an empty user code.
  if (waiting) signInCode_->showCode(state_.signInCode());
  accountSection_->setRowVisible(signInCodeRow_, waiting);

  // The subscription texts are kept up to date in every state, but their row is shown only when
  // signed in.
  subscriptionStatus_->setText(state_.subscribed() ? tr("Parcelmoor+") : tr("Not subscribed"));
  billing_->setVisible(state_.subscribed());
  subscribe_->setVisible(!state_.subscribed());
  accountSection_->setRowVisible(subscriptionRow_, in);
}

void AccountSettingsView::showSync() {
  const bool in = signedIn(state_);
  // The tile looks active only while the user is signed in.
  syncTile_->setActive(in);
  syncSentence_->setText(sync_.sentence());
  setTextTone(syncSentence_, sync_.kind() == SyncState::Case::failed ? TextTone::warning : TextTone::secondary);
  syncSpinner_->setVisible(sync_.kind() == SyncState::Case::starting);
  {
    // The blocker keeps this programmatic update from emitting the box's change signals. Requests
    // go out only from `clicked`, which `setChecked` does not emit.
    const QSignalBlocker quiet(syncToggle_);
    syncToggle_->setChecked(syncToggleValue());
  }
  syncToggle_->setEnabled(in);
  // Recovery kits and connecting devices make sense only while sync runs.
  syncSection_->setRowVisible(advancedRow_, in && syncIsOn(sync_));
}

void AccountSettingsView::applySyncToSheets() {
  const std::optional<QString> wanted =
      sync_.kind() == SyncState::Case::offering ? std::optional(sync_.code()) : std::nullopt;
  const std::optional<QString> offered = codeSheet_ ? std::optional(codeSheet_->code()) : std::nullopt;
  // A sheet is replaced when the codes differ or only one side has a code. For example, an open
  // sheet for code X with the state offering X is left open; offering Y replaces it; off closes
  // it.
  if (wanted != offered) {
    if (codeSheet_) {
      codeSheet_->hide();
      codeSheet_->deleteLater();
      // Clearing the pointer at once lets the replacement below be made in the same call, while
      // the old sheet is only scheduled for deletion.
      codeSheet_ = nullptr;
    }
    if (wanted) {
      // The sheet's parent is the window, not this page. Its cancel asks the agent to stop
      // pairing; the sheet closes only when the state changes.
      codeSheet_ = new SyncCodeSheet(*wanted, [this] { post(names::signal::kSyncCancelPairing); }, window());
      codeSheet_->open();
    }
  }

  const bool pairing = isPairing(sync_);
  // The sheet is created or removed only when pairing starts or ends. A move between entering a
  // code and joining updates the open sheet through `setJoining` instead.
  if (bool(joinSheet_) != pairing) {
    if (joinSheet_) {
      joinSheet_->hide();
      joinSheet_->deleteLater();
      joinSheet_ = nullptr;
    } else {
      joinSheet_ = new SyncJoinSheet(
          sync_.kind() == SyncState::Case::joining,
          [this](const QString& code) {
            // The typed code is stored under the pending-sync-code key before the signal goes out,
            // because the agent reads the code from there.
            defaults_.set(QString::fromLatin1(names::key::kPendingSyncCode), code);
            post(names::signal::kSyncSubmitCode);
          },
          [this](const QString& key) {
            // The agent turns sync on with whatever key is stored, and reports a key that does not fit.
            saveSyncKey(keychain_, key);
            post(names::signal::kSyncEnable);
          },
          [this] { post(names::signal::kSyncCancelPairing); }, window());
      joinSheet_->open();
    }
  }
  if (joinSheet_) joinSheet_->setJoining(sync_.kind() == SyncState::Case::joining);
}

// With no stored sync key, nothing happens and no message is shown.
void AccountSettingsView::saveRecoveryKit() {
  const std::optional<QString> key = loadSyncKey(keychain_);
  if (!key) return;
  const std::optional<QString> path =
      environment_.chooseSaveLocation(this, QString::fromLatin1(kRecoveryKitFileName));
  // The empty-path check also catches a `chooseSaveLocation` hook that returns an empty string
  // instead of nullopt.
  if (!path || path->isEmpty()) return;
  QString error;
  // The user keeps this file as the only way back to the synced apps: a kit that was not written must
  // not pass for one that was.
  if (!writeRecoveryKit(*path, recoveryKitText(*key, state_), &error))
    environment_.reportError(this, tr("The recovery kit could not be saved. %1").arg(error));
}

void AccountSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show event comes from the window system, for example a window restored from the
  // dock. Only a show caused by the program re-syncs the sheets, reopens the loading window for a
  // waiting sign-in, and asks the agent to refresh the account.
  if (event->spontaneous()) return;
  applySyncToSheets();
  if (state_.kind() == AccountState::Case::waiting) loading_->open();
  post(names::signal::kRefreshAccount);
}

// Every request to the agent goes through this one path: a Darwin notification posted by name
// through `Signals`.
void AccountSettingsView::post(const char* signal) {
  signals_.postDarwinNotification(QString::fromLatin1(signal));
}

}  // namespace pm::settings
