/*
 * The Advanced page of the settings window: notification access, panel location, three sound
 * switches, the version and the update check. Each control writes `AppSettings` only when the user
 * acts. `AppSettings`' change signals then set the control again under a `QSignalBlocker`, so
 * showing a stored value never writes it back. The notification row is redrawn whenever the agent
 * posts a change in notification access, and both of its buttons only ask elsewhere. How this copy
 * was installed is learned on a worker after construction and shown beside the update button once
 * known.
 */
#include "AdvancedSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "core/PanelEdge.h"
#include "model/AppSettings.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/NotificationSettings.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "platform/VersionText.h"
#include "views/FlowLabel.h"
#include "views/FormRow.h"
#include "views/FormSection.h"
#include "views/TextTone.h"

namespace pm::settings {

namespace {

// Runs `origin` on a worker and shows its answer only if the page still exists: the `QPointer`
// becomes null if the page is destroyed while the work runs.
QCoro::Task<> learnInstallOrigin(QPointer<AdvancedSettingsView> view, std::function<InstallOrigin()> origin) {
  const InstallOrigin learnt = co_await runOnWorker(std::move(origin));
  if (view) view->showInstallOrigin(learnt);
}

QString edgeTitle(PanelEdge edge) {
  switch (edge) {
    case PanelEdge::left:
      return AdvancedSettingsView::tr("Left");
    case PanelEdge::top:
      return AdvancedSettingsView::tr("Top");
    case PanelEdge::right:
      return AdvancedSettingsView::tr("Right");
  }
  Q_UNREACHABLE();
  return QString();
}

}  // namespace

AdvancedSettingsView::AdvancedSettingsView(AppSettings& settings, Signals& signals,
                                           NotificationSettings& notificationSettings, const BundleInfo& bundle,
                                           std::function<InstallOrigin()> origin, QWidget* parent)
    : QWidget(parent), settings_(settings), signals_(signals), notificationSettings_(notificationSettings) {
  setObjectName(QStringLiteral("advanced"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(18);
  buildGeneral();
  buildAppearance();
  buildSounds();
  buildAbout(bundle);
  layout->addStretch(1);

  signals_.onNotification(QString::fromLatin1(names::signal::kNotificationAccessChanged), this,
                          [this] { showNotificationAccess(); });
  // Started only when an origin function is given; without one the updates note stays hidden for
  // good.
  if (origin) detachTask(learnInstallOrigin(QPointer<AdvancedSettingsView>(this), std::move(origin)), lcApp,
                         "Learning how Parcelmoor was installed");
}

void AdvancedSettingsView::showInstallOrigin(InstallOrigin origin) {
  // The note stays hidden until this runs, so an unknown origin leaves no empty caption.
  updatesNote_->setText(UpdateSourceText::of(origin));
  updatesNote_->show();
}

void AdvancedSettingsView::buildGeneral() {
  general_ = new FormSection();
  general_->setObjectName(QStringLiteral("advanced.general"));

  auto* label = new QWidget();
  auto* texts = new QVBoxLayout(label);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  notificationTitle_ = new QLabel();
  notificationTitle_->setObjectName(QStringLiteral("advanced.notificationTitle"));
  // Shown only in the silent case, where `showNotificationAccess` makes it visible.
  notificationCaption_ = new QLabel(tr("Set an alert style for Parcelmoor to see when an upload finishes."));
  notificationCaption_->setObjectName(QStringLiteral("advanced.notificationCaption"));
  notificationCaption_->setWordWrap(true);
  QFont caption = notificationCaption_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  notificationCaption_->setFont(caption);
  setTextTone(notificationCaption_, TextTone::secondary);
  texts->addWidget(notificationTitle_);
  texts->addWidget(notificationCaption_);

  auto* buttons = new QWidget();
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  requestNotifications_ = new QPushButton(tr("Request"));
  requestNotifications_->setObjectName(QStringLiteral("advanced.requestNotifications"));
  connect(requestNotifications_, &QPushButton::clicked, this, [this] {
    // The page does not change when the button is pressed; the agent's answer arrives as a change
    // in notification access, which redraws the row.
    signals_.postDarwinNotification(QString::fromLatin1(names::signal::kRequestNotificationAccess));
  });
  openNotificationSettings_ = new QPushButton(tr("Open Notification Settings\u2026"));
  openNotificationSettings_->setObjectName(QStringLiteral("advanced.openNotificationSettings"));
  connect(openNotificationSettings_, &QPushButton::clicked, this, [this] { notificationSettings_.open(); });
  row->addWidget(requestNotifications_);
  row->addWidget(openNotificationSettings_);

  notificationRow_ = general_->addRow(label, buttons);
  notificationRow_->setObjectName(QStringLiteral("advanced.notificationRow"));
  layout()->addWidget(general_);
  // Drawn once at build time; later drawings follow the agent's access-changed notification.
  showNotificationAccess();
}

void AdvancedSettingsView::buildAppearance() {
  auto* section = new FormSection(tr("Appearance"));
  panelLocation_ = new QComboBox();
  panelLocation_->setObjectName(QStringLiteral("advanced.panelLocation"));
  // Items are added in the order of `kAllPanelEdges`, so an item's index is its edge's position in
  // that list. The `activated` handler and `showPanelEdge` both rely on this.
  for (const PanelEdge edge : kAllPanelEdges) panelLocation_->addItem(edgeTitle(edge), rawValue(edge));
  // Only the user's choice writes; showing a stored value does not.
  connect(panelLocation_, &QComboBox::activated, this,
          [this](int index) { settings_.setPanelEdge(kAllPanelEdges.at(std::size_t(index))); });
  // An edge changed anywhere, not only here, moves the selection.
  connect(&settings_, &AppSettings::panelEdgeChanged, this, &AdvancedSettingsView::showPanelEdge);
  showPanelEdge();
  section->addRow(tr("Panel location"), panelLocation_);
  layout()->addWidget(section);
}

void AdvancedSettingsView::buildSounds() {
  auto* section = new FormSection(tr("Sounds"));
  addToggle(section, tr("Upload completed"), "advanced.uploadCompleteSound",
            &AppSettings::uploadCompleteSound, &AppSettings::setUploadCompleteSound,
            &AppSettings::uploadCompleteSoundChanged);
  addToggle(section, tr("Upload warnings"), "advanced.uploadWarningSound", &AppSettings::uploadWarningSound,
            &AppSettings::setUploadWarningSound, &AppSettings::uploadWarningSoundChanged);
  addToggle(section, tr("Failed documents"), "advanced.uploadFailedSound", &AppSettings::uploadFailedSound,
            &AppSettings::setUploadFailedSound, &AppSettings::uploadFailedSoundChanged);
  layout()->addWidget(section);
}

void AdvancedSettingsView::buildAbout(const BundleInfo& bundle) {
  auto* section = new FormSection(tr("About"));
  auto* version = new QLabel(versionText(bundle));
  version->setObjectName(QStringLiteral("advanced.version"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextTone(version, TextTone::secondary);
  section->addRow(tr("Version"), version);

  // Where newer versions come from depends on how this copy was installed; the sentence says so beside the
  // button once that is known, and the button stays where it is when pressed: the agent's answer comes in
  // a window of its own, above this one.
  updatesNote_ = new FlowLabel(QString());
  updatesNote_->setObjectName(QStringLiteral("advanced.updatesNote"));
  updatesNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  updatesNote_->hide();
  makeCaption(updatesNote_);
  auto* check = new QPushButton(tr("Check for Updates\u2026"));
  check->setObjectName(QStringLiteral("advanced.checkForUpdates"));
  // A fixed size keeps the button from stretching across the row, so it stays in one place once
  // the note appears.
  check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(check, &QPushButton::clicked, this, [this] {
    // The window is recorded before the request goes out, so the agent's answer can be placed
    // above it.
    settings_.noteUpdateCheckWindow(quintptr(window()->winId()));
    signals_.postDarwinNotification(QString::fromLatin1(names::signal::kCheckForUpdates));
  });
  section->addRow(updatesNote_, check);
  layout()->addWidget(section);
}

// Wires one switch to a setting through three member pointers: `read` for the starting value and
// every change, `write` on a click, and `changed` for external changes. The change connection uses
// the switch as its context, so it ends when the switch is destroyed.
QCheckBox* AdvancedSettingsView::addToggle(FormSection* section, const QString& label, const char* objectName,
                                           bool (AppSettings::*read)() const,
                                           void (AppSettings::*write)(bool), void (AppSettings::*changed)()) {
  auto* toggle = new QCheckBox();
  toggle->setObjectName(QString::fromLatin1(objectName));
  toggle->setAccessibleName(label);
  toggle->setChecked((settings_.*read)());
  connect(toggle, &QCheckBox::clicked, this, [this, write](bool on) { (settings_.*write)(on); });
  connect(&settings_, changed, toggle, [this, toggle, read] {
    const QSignalBlocker quiet(toggle);
    // Blocked so that setting the box shows the stored value without emitting its change signals;
    // only `clicked` writes.
    toggle->setChecked((settings_.*read)());
  });
  section->addRow(label, toggle);
  return toggle;
}

void AdvancedSettingsView::showNotificationAccess() {
  const NotificationAccess access = settings_.notificationAccess();
  const bool canOpen = notificationSettings_.isAvailable();
  // Without a desktop settings program a refusal cannot be undone from here, so its row would offer
  // nothing; the explanation of silenced notifications still helps.
  const bool shown = access == NotificationAccess::unknown || access == NotificationAccess::silent ||
                     (access == NotificationAccess::denied && canOpen);
  const bool silent = access == NotificationAccess::silent;
  notificationTitle_->setText(silent ? tr("Notifications are allowed but not shown")
                                     : tr("Request notification access"));
  notificationCaption_->setVisible(silent);
  // Requesting makes sense only before any answer. Once an answer exists, changing it means
  // opening the settings, which is offered only when they can be opened.
  requestNotifications_->setVisible(access == NotificationAccess::unknown);
  openNotificationSettings_->setVisible(canOpen && access != NotificationAccess::unknown);
  general_->setRowVisible(notificationRow_, shown);
  // The notification row is the section's only one: without it the section would leave an empty gap.
  general_->setVisible(shown);
}

void AdvancedSettingsView::showPanelEdge() {
  const QSignalBlocker quiet(panelLocation_);
  // The index is the stored edge's position in `kAllPanelEdges`. An edge missing from the list
  // gives the list's size, which matches no item.
  panelLocation_->setCurrentIndex(
      int(std::find(kAllPanelEdges.begin(), kAllPanelEdges.end(), settings_.panelEdge()) -
          kAllPanelEdges.begin()));
}

}  // namespace pm::settings
