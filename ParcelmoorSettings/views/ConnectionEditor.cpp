/*
 * A modal dialog that edits a private copy of one UploaderConfig and hands it back through `saved`
 * on Save, or emits `cancelled` on Cancel. The constructor builds a fixed heading, a scrolling
 * form whose first entry is the general section, and a footer with the failure line and the
 * buttons; it then loads stored credentials, inserts the section for the current kind at form
 * index 1 and draws the state. Fields write into `config_`, `credentials_` or `ftp_` as the user
 * types, and a change of kind rebuilds only the kind section. Tests and account connections run as
 * detached coroutines that hold a QPointer to the dialog, and every result goes through `test_`,
 * `testing_` and `connecting_` into showState.
 */
#include "ConnectionEditor.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "connectors/ICloudUploader.h"
#include "connectors/OAuthCredentials.h"
#include "model/ConnectionChecks.h"
#include "model/ConnectionSymbols.h"
#include "model/OAuthSupport.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "views/AccountConnectionSection.h"
#include "views/FormRow.h"
#include "views/FormSection.h"
#include "views/Popover.h"
#include "views/PortText.h"
#include "views/S3ConnectionSection.h"
#include "views/FlowLabel.h"
#include "views/SpinnerFace.h"
#include "views/SymbolIcon.h"
#include "views/SymbolPicker.h"
#include "views/SymbolView.h"
#include "views/TextField.h"
#include "views/TextTone.h"
#include "views/TildePath.h"

namespace pm::settings {

namespace {

using Kind = UploaderConfig::Kind;

}  // namespace

// The order counts twice: the type menu lists the kinds in it with a separator between groups, and
// newConnectionKind takes the first kind in it that works here.
const QList<QList<Kind>>& ConnectionEditor::kindGroups() {
  static const QList<QList<Kind>> groups{{Kind::icloud, Kind::googleDrive, Kind::oneDrive, Kind::dropbox},
                                         {Kind::customS3, Kind::r2, Kind::ftp}};
  return groups;
}

// The order of the last three calls matters: the kind sections read `credentials_` and `ftp_` as
// they are built, so loadCredentials must come first, and showState needs the test button, the
// failure line and the icon button to exist.
ConnectionEditor::ConnectionEditor(UploaderConfig config, bool isNew, ConnectionServices services,
                                   QWidget* parent)
    : QDialog(parent), config_(std::move(config)), isNew_(isNew), services_(std::move(services)) {
  setObjectName(QStringLiteral("editor"));
  // Window modal: only the parent window is blocked while the editor is open.
  setWindowModality(Qt::WindowModal);
  setFixedSize(kSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* title = new QLabel(isNew_ ? tr("Create new app") : tr("Edit app"), this);
  title->setObjectName(QStringLiteral("editor.title"));
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  title->setContentsMargins(20, 16, 20, 10);
  column->addWidget(title);
  setWindowTitle(title->text());
  // The heading stays while the form scrolls under it: a line keeps the rows from sliding into its letters.
  auto* headingDivider = new QFrame(this);
  headingDivider->setObjectName(QStringLiteral("editor.headingDivider"));
  headingDivider->setFrameShape(QFrame::HLine);
  headingDivider->setFrameShadow(QFrame::Sunken);
  column->addWidget(headingDivider);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("editor.scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The form has no parent until setWidget gives it to the scroll area.
  auto* form = new QWidget();
  form_ = new QVBoxLayout(form);
  form_->setContentsMargins(20, 12, 20, 12);
  form_->setSpacing(18);
  // The general section is entry 0; buildKindSection puts the kind section at entry 1, between it
  // and the stretch.
  form_->addWidget(buildGeneral());
  form_->addStretch(1);
  scroll->setWidget(form);
  column->addWidget(scroll, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  // Why a test failed, whole, above the buttons: it is what the user must read to put the connection right.
  auto* footerColumn = new QVBoxLayout();
  footerColumn->setContentsMargins(12, 12, 12, 12);
  footerColumn->setSpacing(10);
  // Hidden by showState whenever there is no failure message.
  failure_ = new QWidget(this);
  failure_->setObjectName(QStringLiteral("editor.failure"));
  auto* failureLine = new QHBoxLayout(failure_);
  failureLine->setContentsMargins(0, 0, 0, 0);
  failureLine->setSpacing(6);
  failureLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 16, SymbolTone::warning,
                                        failure_),
                         0, Qt::AlignTop);
  failureText_ = new FlowLabel(QString(), failure_);
  failureText_->setObjectName(QStringLiteral("editor.failureText"));
  failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextTone(failureText_, TextTone::warning);
  failureLine->addWidget(failureText_, 1);
  footerColumn->addWidget(failure_);
  auto* footer = new QHBoxLayout();
  footerColumn->addLayout(footer);
  testButton_ = new QPushButton(this);
  testButton_->setObjectName(QStringLiteral("editor.test"));
  // Not an auto-default, so Return still goes to Save, the dialog's default button.
  testButton_->setAutoDefault(false);
  connect(testButton_, &QPushButton::clicked, this, &ConnectionEditor::runTest);
  // The spinner face takes the button's place while a test runs; showState switches it.
  testingFace_ = new SpinnerFace(testButton_, tr("Testing…"));
  testingFace_->label()->setObjectName(QStringLiteral("editor.testingText"));
  // A parcelmoor connection has no test button, no type menu and no kind section.
  testButton_->setVisible(config_.kind != Kind::parcelmoor);
  footer->addWidget(testButton_);
  footer->addStretch(1);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("editor.cancel"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, [this] {
    Q_EMIT cancelled();
    reject();
  });
  auto* saveButton = new QPushButton(tr("Save"), this);
  saveButton->setObjectName(QStringLiteral("editor.save"));
  saveButton->setDefault(true);
  connect(saveButton, &QPushButton::clicked, this, &ConnectionEditor::save);
  footer->addWidget(cancel);
  footer->addWidget(saveButton);
  column->addLayout(footerColumn);

  // Credentials first, then the kind section that reads them, then the state drawn from both.
  loadCredentials();
  buildKindSection();
  showState();
}

QWidget* ConnectionEditor::buildGeneral() {
  auto* general = new FormSection();
  // The type of a parcelmoor connection cannot be changed, so `type_` stays null and setKind
  // checks it before use.
  if (config_.kind != Kind::parcelmoor) {
    type_ = new QComboBox();
    type_->setObjectName(QStringLiteral("editor.type"));
    type_->setAccessibleName(tr("Type"));
    for (const QList<Kind>& group : kindGroups()) {
      // The separator takes an index of its own, which is why kinds are found by their data and
      // not by position.
      if (type_->count() > 0) type_->insertSeparator(type_->count());
      for (const Kind kind : group) type_->addItem(defaultTitle(kind), int(kind));
    }
    type_->setCurrentIndex(type_->findData(int(config_.kind)));
    // activated fires only on the user's choice, so setKind moving the selection does not call
    // setKind again.
    connect(type_, &QComboBox::activated, this,
            [this](int index) { setKind(Kind(type_->itemData(index).toInt())); });
    general->addRow(tr("Type"), type_);
  }

  name_ = textField(tr("Name"), "editor.name", config_.name);
  // Until the user names it, the connection is called after its kind.
  name_->setPlaceholderText(defaultTitle(config_.kind));
  // textEdited, not textChanged: only the user's typing writes back, never a programmatic setText.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.name = text; });
  general->addRow(tr("Name"), name_);

  icon_ = new QToolButton();
  icon_->setObjectName(QStringLiteral("editor.icon"));
  icon_->setAccessibleName(tr("Icon"));
  icon_->setAutoRaise(true);
  icon_->setIconSize(QSize(20, 20));
  connect(icon_, &QToolButton::clicked, this, &ConnectionEditor::pickSymbol);
  general->addRow(tr("Icon"), icon_);
  return general;
}

void ConnectionEditor::buildKindSection() {
  // The old section goes on the next event-loop pass, but every pointer into it is cleared now, so
  // showState and the FTP handlers cannot reach a section on its way out.
  if (kindSection_) kindSection_->deleteLater();
  kindSection_ = nullptr;
  accountSection_ = nullptr;
  s3Section_ = nullptr;
  ftpUser_ = ftpPassword_ = port_ = nullptr;
  switch (config_.kind) {
    // No kind section: nothing is inserted and `kindSection_` stays null.
    case Kind::parcelmoor:
      return;
    case Kind::customS3:
    case Kind::r2:
      kindSection_ = s3Section_ =
          new S3ConnectionSection(config_, credentials_, services_.serviceBase, services_.openUrl);
      break;
    case Kind::googleDrive:
    case Kind::oneDrive:
    case Kind::dropbox:
      kindSection_ = accountSection_ = new AccountConnectionSection(config_);
      connect(accountSection_, &AccountConnectionSection::connectRequested, this,
              &ConnectionEditor::connectAccount);
      break;
    case Kind::icloud:
      kindSection_ = buildSyncedFolderSection();
      break;
    case Kind::ftp:
      kindSection_ = buildFTPSection();
      break;
  }
  // Index 1 puts the kind section right after the general section and ahead of the stretch.
  form_->insertWidget(1, kindSection_);
}

namespace {

// A path the user may want to copy into a terminal, as a caption.
QLabel* selectableCaption(const QString& text, const char* objectName) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  makeCaption(label);
  return label;
}

}  // namespace

QWidget* ConnectionEditor::buildSyncedFolderSection() {
  auto* section = new FormSection(defaultTitle(Kind::icloud));
  section->setObjectName(QStringLiteral("editor.syncedFolderSection"));
  // The folder field writes `keyPrefix`, as the FTP section's folder does; setKind leaves
  // `keyPrefix` alone, so a folder typed for one of these kinds carries over to the other.
  auto* folder = textField(tr("Folder"), "editor.folder", config_.keyPrefix);
  folder->setPlaceholderText(tr("optional"));
  connect(folder, &QLineEdit::textEdited, this, [this](const QString& text) { config_.keyPrefix = text; });
  section->addRow(new FormRow(tr("Folder"),
                              tr("Inside Parcelmoor's synced folder. Uploads still get their own dated folder "
                                 "in it."),
                              folder),
                  nullptr);
  // This computer has no iCloud: the kind stands for a folder that a sync client of the user's choice
  // carries to the other devices.
  auto* note = new QLabel(tr("Files are copied into a folder that your sync client keeps in step."));
  note->setObjectName(QStringLiteral("editor.syncedFolderNote"));
  note->setWordWrap(true);
  makeCaption(note);
  section->addRow(note, nullptr);
  // Until its root exists the kind is switched off, and nothing else says which folder that is: name it
  // as the user would type it, selectable for a terminal.
  auto* how = new QLabel(tr("Parcelmoor's synced folder is the folder below. Create it, or make it a link to "
                            "the folder your sync client keeps:"));
  how->setObjectName(QStringLiteral("editor.syncedFolderHow"));
  how->setWordWrap(true);
  makeCaption(how);
  // The folder to make is what the user acts on: it reads as text, not as a caption.
  auto* root = new QLabel(tildePath(ICloudUploader::standardRoot()));
  root->setObjectName(QStringLiteral("editor.syncedFolderRoot"));
  root->setWordWrap(true);
  root->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* where = new QWidget;
  auto* lines = new QVBoxLayout(where);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->addWidget(how);
  lines->addWidget(root);
  // The long name inside the root is how the files are kept, the same on every computer: it stays, and says
  // what it is.
  lines->addWidget(selectableCaption(tr("Uploads land in %1: Parcelmoor makes this folder inside its synced "
                                        "folder, under the same name on every computer, and gives each upload a "
                                        "dated folder of its own there.")
                                         .arg(syncedFolderPath()),
                                     "editor.syncedFolderPath"));
  section->addRow(where, nullptr);
  return section;
}

// The root joined with `kContainer` and `kDocuments` as two path levels, with the home folder
// shown as a tilde.
QString ConnectionEditor::syncedFolderPath() {
  return tildePath(QDir(ICloudUploader::standardRoot())
                       .filePath(QStringLiteral("%1/%2").arg(QLatin1String(ICloudUploader::kContainer),
                                                             QLatin1String(ICloudUploader::kDocuments))));
}

QWidget* ConnectionEditor::buildFTPSection() {
  auto* section = new FormSection(tr("FTP Configuration"));
  section->setObjectName(QStringLiteral("editor.ftpSection"));
  auto* server = textField(tr("Server"), "editor.server", config_.endpoint);
  server->setPlaceholderText(QStringLiteral("ftp.example.com"));
  fitPlaceholder(server);
  connect(server, &QLineEdit::textEdited, this, [this](const QString& text) { config_.endpoint = text; });
  section->addRow(tr("Server"), server);

  auto* security = new QComboBox();
  security->setObjectName(QStringLiteral("editor.security"));
  security->setAccessibleName(tr("Security"));
  security->addItem(tr("TLS"), int(FTPSecurity::explicitTLS));
  security->addItem(tr("TLS on its own port"), int(FTPSecurity::implicitTLS));
  security->addItem(tr("None"), int(FTPSecurity::plain));
  // The stored security is selected by its data; showSecurity below then matches the warning and
  // the port placeholder to it.
  security->setCurrentIndex(security->findData(int(config_.ftpSecurity)));
  section->addRow(tr("Security"), security);

  auto* warning = new QWidget();
  auto* warningLine = new QHBoxLayout(warning);
  warningLine->setContentsMargins(0, 0, 0, 0);
  auto* warningIcon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, SymbolTone::warning);
  auto* warningText =
      new FlowLabel(tr("Without TLS your username, password and files cross the network unencrypted."));
  warningText->setObjectName(QStringLiteral("editor.plainWarningText"));
  makeCaption(warningText);
  setTextTone(warningText, TextTone::warning);
  warningLine->addWidget(warningIcon, 0, Qt::AlignTop);
  warningLine->addWidget(warningText, 1);
  QWidget* warningRow = section->addRow(warning, nullptr);
  warningRow->setObjectName(QStringLiteral("editor.plainWarning"));

  port_ = textField(tr("Port"), "editor.port", portText(config_.port));
  // Digits only: a letter typed here would show while the port stored ignores it.
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
  connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.port = portFromText(text); });
  section->addRow(new FormRow(tr("Port"), tr("Only if the server uses an unusual one."), port_), nullptr);

  // The warning row shows only for plain FTP; the placeholder shows the port the chosen security
  // implies, 990 for TLS on its own port and 21 otherwise. It runs once at build so the section
  // matches the stored setting before any choice is made.
  auto showSecurity = [this, section, warningRow] {
    section->setRowVisible(warningRow, config_.ftpSecurity == FTPSecurity::plain);
    port_->setPlaceholderText(config_.ftpSecurity == FTPSecurity::implicitTLS ? QStringLiteral("990")
                                                                               : QStringLiteral("21"));
  };
  connect(security, &QComboBox::activated, this, [this, security, showSecurity](int index) {
    config_.ftpSecurity = FTPSecurity(security->itemData(index).toInt());
    showSecurity();
  });
  showSecurity();

  auto* folder = textField(tr("Folder"), "editor.folder", config_.keyPrefix);
  folder->setPlaceholderText(tr("optional"));
  connect(folder, &QLineEdit::textEdited, this, [this](const QString& text) { config_.keyPrefix = text; });
  section->addRow(new FormRow(tr("Folder"), tr("Uploads still get their own dated folder inside it."), folder),
                  nullptr);

  // These fields hold the keychain's FTP credentials, not config fields; saveCredentials stores
  // them only when the kind is FTP.
  ftpUser_ = textField(tr("Username"), "editor.username", ftp_.username);
  connect(ftpUser_, &QLineEdit::textEdited, this, [this](const QString& text) { ftp_.username = text; });
  section->addRow(tr("Username"), ftpUser_);
  ftpPassword_ = textField(tr("Password"), "editor.password", ftp_.password);
  ftpPassword_->setEchoMode(QLineEdit::Password);
  connect(ftpPassword_, &QLineEdit::textEdited, this, [this](const QString& text) { ftp_.password = text; });
  section->addRow(tr("Password"), ftpPassword_);
  return section;
}

// Choosing the current kind again does nothing. Endpoint and region are cleared because they
// belong to the old kind's server, while name, symbol, folder and account stay. The type menu is
// kept in step for callers other than the menu itself.
void ConnectionEditor::setKind(Kind kind) {
  if (kind == config_.kind) return;
  config_.kind = kind;
  config_.endpoint.clear();
  config_.region.clear();
  if (type_) type_->setCurrentIndex(type_->findData(int(kind)));
  name_->setPlaceholderText(defaultTitle(kind));
  buildKindSection();
  showState();
}

// Both credential sets are loaded whatever the kind; a set that is not in the keychain leaves its
// member as it was.
void ConnectionEditor::loadCredentials() {
  // Whatever the kind: a later switch of kind shows what the keychain holds for this connection.
  if (auto stored = S3Credentials::load(services_.keychain, config_.id)) credentials_ = std::move(*stored);
  if (auto stored = FTPCredentials::load(services_.keychain, config_.id)) ftp_ = std::move(*stored);
}

// Only the set the current kind uses is written: FTP writes the FTP set, iCloud, Google Drive and
// OneDrive write nothing here, and the other kinds write the S3 set.
void ConnectionEditor::saveCredentials() {
  switch (config_.kind) {
    case Kind::ftp:
      FTPCredentials::save(services_.keychain, ftp_, config_.id);
      break;
    case Kind::icloud:
    case Kind::googleDrive:
    case Kind::oneDrive:
      break;
    case Kind::parcelmoor:
    case Kind::customS3:
    case Kind::r2:
    case Kind::dropbox:
      S3Credentials::save(services_.keychain, credentials_, config_.id);
      break;
  }
}

// Credentials reach the keychain before `saved` carries the config, and accept then closes the
// dialog.
void ConnectionEditor::save() {
  saveCredentials();
  Q_EMIT saved(config_);
  accept();
}

// The `testing_` guard keeps a second click from starting a second test. Clearing `test_` makes
// showState show the spinner, because it counts as running only while testing with no result.
// Credentials are saved first, so the keychain holds what the form shows when the test runs.
void ConnectionEditor::runTest() {
  if (testing_) return;
  testing_ = true;
  test_.reset();
  showState();
  saveCredentials();
  detachTask(awaitTest(QPointer<ConnectionEditor>(this), services_.checks, config_), lcApi,
             "Testing the edited connection");
}

// `config` arrives by value, so edits made during the test do not change what is tested. The
// QPointer turns null if the dialog is destroyed while the check is awaited, and the result is
// then dropped.
QCoro::Task<> ConnectionEditor::awaitTest(QPointer<ConnectionEditor> editor, ConnectionChecks& checks,
                                          UploaderConfig config) {
  std::optional<QString> failure = co_await checks.test(std::move(config));
  if (!editor) co_return;
  editor->test_ = ProbeResult::fromTestOutcome(std::move(failure));
  editor->testing_ = false;
  editor->showState();
}

// Kinds without an OAuth provider do nothing. A build lacking the provider's client shows a
// failure at once and starts nothing. Otherwise it records any refresh token already stored,
// writes the pending-connect key, posts the connect-drive signal and starts polling.
void ConnectionEditor::connectAccount() {
  const std::optional<OAuthProvider> provider = oauthProvider(config_.kind);
  if (!provider) return;
  if (!isOAuthClientConfigured(*provider, services_.bundle)) {
    test_ = ProbeResult::failed(tr("This build cannot connect a %1 account.").arg(defaultTitle(config_.kind)));
    showState();
    return;
  }
  // The token already stored, so that only a different token, from a new sign-in, counts as the
  // account arriving.
  std::optional<QString> known;
  if (auto stored = OAuthCredentials::load(services_.keychain, config_.id, *provider))
    known = stored->refreshToken;
  connecting_ = true;
  showState();
  // The value is the connection id in upper case without braces, a bar, then the kind's raw value,
  // so one string names both connection and kind.
  services_.defaults.set(QString::fromLatin1(names::key::kPendingDriveConnect),
                         config_.id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('|') +
                             rawValue(config_.kind));
  services_.signals.postDarwinNotification(QString::fromLatin1(names::signal::kConnectDrive));
  detachTask(waitForAccount(QPointer<ConnectionEditor>(this), services_.keychain, config_.id, *provider,
                            std::move(known), services_.driveConnect),
             lcDrive, "Waiting for a drive account");
}

// Polls the keychain every `timing.interval`, at most `timing.attempts` times; with 30 attempts a
// second apart it gives up after about thirty seconds. Credentials count when none were known
// before or their refresh token differs from the known one; the account is then copied into the
// config and shown as reachable.
QCoro::Task<> ConnectionEditor::waitForAccount(QPointer<ConnectionEditor> editor, Keychain& keychain, QUuid id,
                                               OAuthProvider provider, std::optional<QString> knownRefreshToken,
                                               DriveConnectTiming timing) {
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    co_await sleepFor(timing.interval);
    // A closed sheet has nobody left to show the account to.
    if (!editor) co_return;
    const std::optional<OAuthCredentials> found = OAuthCredentials::load(keychain, id, provider);
    if (found && (!knownRefreshToken || found->refreshToken != *knownRefreshToken)) {
      editor->config_.account = found->account;
      editor->test_ = ProbeResult::reachable();
      editor->connecting_ = false;
      editor->showState();
      co_return;
    }
  }
  // Checked again here because the loop ends without one when `timing.attempts` is zero or less.
  if (!editor) co_return;
  editor->test_ = ProbeResult::failed(tr("No account arrived. Try connecting again."));
  editor->connecting_ = false;
  editor->showState();
}

// While `picker_` is set a second click opens no second picker.
void ConnectionEditor::pickSymbol() {
  if (picker_) return;
  picker_ = new SymbolPicker(config_.symbol, defaultSymbol(config_.kind));
  auto* popover = new Popover(picker_, this);
  // Each change of symbol shows on the icon button at once, before the popover closes.
  connect(picker_, &SymbolPicker::symbolChanged, this, [this](const QString& symbol) {
    config_.symbol = symbol;
    showIcon();
  });
  // Every pick closes the picker.
  connect(picker_, &SymbolPicker::picked, popover, &QWidget::close);
  popover->showAt(*icon_);
}

// The switch returns for every kind; Q_UNREACHABLE marks the end as impossible, and the empty
// return only keeps the function well formed.
QString ConnectionEditor::successText(Kind kind) {
  switch (kind) {
    case Kind::ftp:
      return tr("Reached the server");
    case Kind::icloud:
      return tr("The synced folder is ready");
    case Kind::customS3:
    case Kind::r2:
      return tr("Reached the bucket");
    case Kind::parcelmoor:
      return tr("Reached Parcelmoor");
    case Kind::googleDrive:
      return tr("Google Drive is connected");
    case Kind::oneDrive:
      return tr("OneDrive is connected");
    case Kind::dropbox:
      return tr("Dropbox is connected");
  }
  Q_UNREACHABLE();
  return QString();
}

// A success outranks everything, then a running test; after a failure, or before any test, the
// button offers a test.
QString ConnectionEditor::testLabel() const {
  if (test_ && test_->isReachable()) return successText(config_.kind);
  if (testing_) return tr("Testing…");
  // A failure is told whole above the buttons; the button offers to test again.
  return tr("Test Connection");
}

// Empty unless a finished test failed; showState hides the failure line on empty.
QString ConnectionEditor::failureMessage() const {
  return test_ && !test_->isReachable() ? test_->message() : QString();
}

void ConnectionEditor::showIcon() { icon_->setIcon(symbolIcon(displaySymbol(config_))); }

// Draws everything from state: the icon, the spinner, the button's text, name, icon and enabled
// state, the failure line, and the account section's connecting state.
void ConnectionEditor::showState() {
  showIcon();
  // Running only while a test is in progress with no result yet; a failure that arrives during a
  // test, such as from connectAccount, stops the spinner.
  const bool running = testing_ && !test_;
  testingFace_->setShown(running);
  // While the spinner shows, the button's text is empty, but its accessible name still carries the
  // label.
  testButton_->setText(running ? QString() : testLabel());
  testButton_->setAccessibleName(testLabel());
  // The button stays disabled for the whole test, which backs up the guard in runTest.
  testButton_->setEnabled(!testing_);
  const bool reachable = test_ && test_->isReachable();
  testButton_->setIcon(reachable ? symbolIcon(QStringLiteral("checkmark.circle.fill"), SymbolTone::success) : QIcon());
  failureText_->setText(failureMessage());
  failure_->setVisible(!failureMessage().isEmpty());
  if (accountSection_) accountSection_->refresh(connecting_);
}

}  // namespace pm::settings
