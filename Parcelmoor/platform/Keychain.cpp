/*
 * Stores and reads secret bytes keyed by a service and an account. SecretServiceKeychain asks the
 * session bus first for reads and writes, and loads libsecret only when that path cannot settle
 * the call. Removal always goes through libsecret. Every libsecret call matches items by the same
 * two string attributes of one schema, and each failure is logged with the service and the reason.
 * MemoryKeychain keeps items in a map behind a mutex, counts reads per item, and can be switched
 * to fail every call.
 */
#include "Keychain.h"

#include "Log.h"
#include "SecretServiceBus.h"
#include "SecretServiceLibrary.h"

namespace pm {

namespace {

// Items match on "service" and "account" alone: SECRET_SCHEMA_DONT_MATCH_NAME ignores the schema
// name on lookup and removal, and the entry with a null name ends the attribute list. The static
// keeps the pointer valid for every call.
const SecretSchema* itemSchema() {
  static const SecretSchema schema = {kKeychainItemSchema,
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The error a call reported, freed through the library that made it.
struct GErrorHolder {
  // Keeps the library's own error_free, so the error is released by the library that allocated it.
  explicit GErrorHolder(const SecretServiceLibrary::Functions& library) : free(library.error_free) {}
  ~GErrorHolder() {
    if (error) free(error);
  }
  // Not copyable, so the error is freed exactly once.
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }

  decltype(&::g_error_free) free;
  GError* error = nullptr;
};

// `failure` names the call ("Keychain read failed for"), `why` what went wrong.
void logFailure(const char* failure, const QString& service, const QString& why) {
  qCWarning(lcKeychain) << failure << service << "-" << why;
}

// libsecret's functions, or null (the failure logged with the reason) when the library cannot be used: the
// call then fails as it would with no Secret Service.
const SecretServiceLibrary::Functions* usable(SecretServiceLibrary& library, const char* failure,
                                              const QString& service) {
  const auto* functions = library.functions();
  if (!functions) logFailure(failure, service, QString::fromStdString(library.problem()));
  return functions;
}

constexpr char kReadFailed[] = "Keychain read failed for";
constexpr char kWriteFailed[] = "Keychain write failed for";
constexpr char kDeleteFailed[] = "Keychain delete failed for";
constexpr QLatin1String kNoAnswerInTime("the Secret Service gave no answer in time");

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() : SecretServiceKeychain(SecretServiceLibrary::system()) {}

SecretServiceKeychain::SecretServiceKeychain(SecretServiceLibrary& library) : library_(&library) {}

Keychain::Lookup SecretServiceKeychain::find(const QString& service, const QString& account) const {
  // Most reads find an unlocked item or none, which the bus tells without loading libsecret.
  if (std::optional<Lookup> read = findOnSecretServiceBus(service, account)) {
    // A read the bus could not finish in time is returned as a failure as it is; it is not tried
    // again through libsecret.
    if (read->status == Status::Failed) logFailure(kReadFailed, service, kNoAnswerInTime);
    return *std::move(read);
  }
  const auto* f = usable(*library_, kReadFailed, service);
  if (!f) return {Status::Failed, {}};
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GErrorHolder error(*f);
  // The attributes go as name/value pairs ended by a null pointer; no cancellable is passed.
  SecretValue* value = f->password_lookup_binary_sync(itemSchema(), nullptr, &error.error, "service",
                                                      s.constData(), "account", a.constData(), nullptr);
  // The error is checked before the value, so a failed lookup never reads as NotFound.
  if (error.error) {
    logFailure(kReadFailed, service, error.message());
    return {Status::Failed, {}};
  }
  if (!value) return {Status::NotFound, {}};
  gsize length = 0;
  const gchar* bytes = f->value_get(value, &length);
  // The bytes are copied with the length value_get reports, so binary data holding zero bytes
  // survives, before value_unref may free them.
  Lookup found{Status::Found, QByteArray(bytes, qsizetype(length))};
  f->value_unref(value);
  return found;
}

bool SecretServiceKeychain::store(const QString& service, const QString& account, const QByteArray& data) {
  // For example, service "mail" and account "primary" give the label "mail (primary)".
  const QString itemLabel = service + QLatin1String(" (") + account + QLatin1Char(')');
  // Only libsecretOnly falls through to libsecret; a bus write that timed out is not repeated
  // there.
  switch (storeOnSecretServiceBus(service, account, itemLabel, data)) {
    case BusStore::stored:
      return true;
    case BusStore::failed:
      logFailure(kWriteFailed, service, kNoAnswerInTime);
      return false;
    case BusStore::libsecretOnly:
      break;
  }
  const auto* f = usable(*library_, kWriteFailed, service);
  if (!f) return false;
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  const QByteArray label = itemLabel.toUtf8();
  // value_new is given an explicit size, so `data` need not end in a zero byte.
  SecretValue* value = f->value_new(data.constData(), data.size(), "application/octet-stream");
  GErrorHolder error(*f);
  const gboolean ok = f->password_store_binary_sync(
      itemSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error.error, "service",
      s.constData(), "account", a.constData(), nullptr);
  // The keychain's reference is dropped whether or not the store succeeded.
  f->value_unref(value);
  // Either a false return or a set error counts as failure; with no error the logged reason is
  // empty.
  if (!ok || error.error) {
    logFailure(kWriteFailed, service, error.message());
    return false;
  }
  return true;
}

// Skips the bus. password_clear_sync's result is ignored, so removing an item that does not exist
// still returns true when no error is set.
bool SecretServiceKeychain::remove(const QString& service, const QString& account) {
  const auto* f = usable(*library_, kDeleteFailed, service);
  if (!f) return false;
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GErrorHolder error(*f);
  f->password_clear_sync(itemSchema(), nullptr, &error.error, "service", s.constData(), "account",
                         a.constData(), nullptr);
  if (error.error) {
    logFailure(kDeleteFailed, service, error.message());
    return false;
  }
  return true;
}

namespace {
// The zero character keeps ("ab", "c") and ("a", "bc") apart as keys.
QString itemKey(const QString& service, const QString& account) {
  return service + QChar(0) + account;
}
}  // namespace

Keychain::Lookup MemoryKeychain::find(const QString& service, const QString& account) const {
  QMutexLocker lock(&mutex_);
  // The read is counted before the failing check, so failed reads count as well.
  ++reads_[itemKey(service, account)];
  if (failing_) return {Status::Failed, {}};
  const auto it = items_.constFind(itemKey(service, account));
  if (it == items_.constEnd()) return {Status::NotFound, {}};
  return {Status::Found, it.value()};
}

bool MemoryKeychain::store(const QString& service, const QString& account, const QByteArray& data) {
  QMutexLocker lock(&mutex_);
  if (failing_) return false;
  // Storing again under the same service and account replaces the earlier bytes.
  items_.insert(itemKey(service, account), data);
  return true;
}

bool MemoryKeychain::remove(const QString& service, const QString& account) {
  QMutexLocker lock(&mutex_);
  if (failing_) return false;
  items_.remove(itemKey(service, account));
  return true;
}

void MemoryKeychain::setFailing(bool failing) {
  QMutexLocker lock(&mutex_);
  failing_ = failing;
}

int MemoryKeychain::readCount(const QString& service, const QString& account) const {
  QMutexLocker lock(&mutex_);
  return reads_.value(itemKey(service, account));
}

int MemoryKeychain::itemCount() const {
  QMutexLocker lock(&mutex_);
  return int(items_.size());
}

}  // namespace pm
