/*
 * Wraps the shared settings model for the settings program: the connection list and every
 * preference are read and written through the owned pm::AppSettings, while this class adds the
 * signals the views bind to, stamps connections with the injected clock and deletes a removed
 * connection's S3 key pair from the keychain. Edits to the list work on a copy of uploaders() and
 * hand the whole list back through setUploaders. Each preference setter stores through
 * setPreference and then emits its own notify signal, while reloadPreferences only emits.
 */
#include "AppSettings.h"

#include <algorithm>

#include "core/Identifiers.h"
#include "core/S3Credentials.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"

namespace pm::settings {

namespace {

QString literal(const char* name) {
  return QString::fromLatin1(name);
}

}  // namespace

AppSettings::AppSettings(SharedDefaults& defaults, Signals& signals, Keychain& keychain, const Clock& clock,
                         std::chrono::seconds tombstoneLifetime, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      keychain_(keychain),
      clock_(clock),
      shared_(defaults, signals, clock, tombstoneLifetime) {
  // Relays the shared model's uploadersChanged as this object's own signal, so views bound here
  // learn of list changes made through shared_.
  connect(&shared_, &pm::AppSettings::uploadersChanged, this, &AppSettings::uploadersChanged);
}

void AppSettings::setUploaders(QList<UploaderConfig> uploaders) {
  shared_.setUploaders(std::move(uploaders));
}

void AppSettings::save() {
  shared_.save();
}

void AppSettings::upsert(UploaderConfig config) {
  // The stamp is set before the lookup, so a replaced entry and an appended one both carry the
  // time of this call.
  config.updatedAt = clock_.now();
  QList<UploaderConfig> configs = uploaders();
  // Matching is by id only; if several stored entries share an id, only the first of them is
  // replaced.
  const auto same = std::find_if(configs.begin(), configs.end(),
                                 [&](const UploaderConfig& stored) { return stored.id == config.id; });
  if (same != configs.end()) {
    *same = std::move(config);
  } else {
    configs.append(std::move(config));
  }
  shared_.setUploaders(std::move(configs));
}

void AppSettings::remove(const UploaderConfig& config) {
  // With a single stored connection nothing is removed, tombstoned or deleted from the keychain;
  // the own-service kind of the passed config is refused at any count.
  if (uploaders().size() < 2 || config.kind == UploaderConfig::Kind::parcelmoor) return;
  QList<UploaderConfig> configs = uploaders();
  // Drops every entry with this id, not just the first.
  configs.removeIf([&](const UploaderConfig& stored) { return stored.id == config.id; });
  shared_.setUploaders(std::move(configs));

  // The tombstone is keyed by the id's text and dated now; writeDeletedUploaders drops expired
  // entries as it writes the map back.
  DatedKeys tombstones = readDeletedUploaders();
  tombstones.insert(uuidText(config.id), clock_.now());
  writeDeletedUploaders(tombstones);
  // The agent's S3 key pair would outlive its connection otherwise; a missing item is no error.
  keychain_.remove(S3Credentials::keychainService(), S3Credentials::keychainAccount(config.id));
}

void AppSettings::reloadPreferences() {
  Q_EMIT panelEdgeChanged();
  Q_EMIT uploadCompleteSoundChanged();
  Q_EMIT uploadWarningSoundChanged();
  Q_EMIT uploadFailedSoundChanged();
}

bool AppSettings::automaticUpdates() const {
  return shared_.automaticUpdates();
}

void AppSettings::noteUpdateCheckWindow(quintptr window) {
  // The window handle is stored as a 64-bit integer under its own key, going straight to the
  // defaults rather than through setPreference.
  defaults_.set(QString::fromLatin1(names::key::kUpdateCheckWindow), qint64(window));
}

void AppSettings::setAutomaticUpdates(bool enabled) {
  setFlag(names::key::kAutomaticUpdates, enabled, &AppSettings::automaticUpdatesChanged);
}

bool AppSettings::uploadCompleteSound() const {
  return shared_.uploadCompleteSound();
}

void AppSettings::setUploadCompleteSound(bool enabled) {
  setFlag(names::key::kUploadCompleteSound, enabled, &AppSettings::uploadCompleteSoundChanged);
}

bool AppSettings::uploadWarningSound() const {
  return shared_.uploadWarningSound();
}

void AppSettings::setUploadWarningSound(bool enabled) {
  setFlag(names::key::kUploadWarningSound, enabled, &AppSettings::uploadWarningSoundChanged);
}

bool AppSettings::uploadFailedSound() const {
  return shared_.uploadFailedSound();
}

void AppSettings::setUploadFailedSound(bool enabled) {
  setFlag(names::key::kUploadFailedSound, enabled, &AppSettings::uploadFailedSoundChanged);
}

// Common path of the four Boolean setters: store under the key, then emit the signal named by the
// pointer-to-member.
void AppSettings::setFlag(const char* key, bool enabled, void (AppSettings::*changed)()) {
  setPreference(enabled, literal(key));
  Q_EMIT(this->*changed)();
}

PanelEdge AppSettings::panelEdge() const {
  return shared_.panelEdge();
}

void AppSettings::setPanelEdge(PanelEdge edge) {
  // The edge is stored as its raw value, not as the enum.
  setPreference(rawValue(edge), literal(names::key::kPanelEdge));
  Q_EMIT panelEdgeChanged();
}

NotificationAccess AppSettings::notificationAccess() const {
  const auto stored = defaults_.stringValue(literal(names::key::kNotificationAccess));
  // A missing key reads as empty text, which like any text no raw value matches falls back to
  // unknown.
  return notificationAccessFromRawValue(stored.value_or(QString())).value_or(NotificationAccess::unknown);
}

void AppSettings::setPreference(const QVariant& value, const QString& key) {
  shared_.setPreference(value, key);
}

}  // namespace pm::settings
