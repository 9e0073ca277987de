#pragma once

#include <QString>

#include <optional>

#include "Keychain.h"

namespace pm {

// The schema the program's keychain items are stored under, which libsecret records with each of them.
inline constexpr char kKeychainItemSchema[] = "com.wrenfold.Parcelmoor.GenericPassword";

// Reads a generic password item straight from the Secret Service over the session bus: four short calls
// on a connection the program already has, where libsecret first loads GIO and negotiates an encrypted
// session. It answers only what it can answer for sure, an unlocked item or none at all; anything else (no
// service, a locked item, a refusal, an answer it does not understand) is nothing, for the caller to ask
// libsecret, which can unlock and says why a call failed.
//
// The secret travels in a "plain" session: the bus delivers the reply to this process alone, which holds
// the secret in its memory either way.
//
// The item whose "service" and "account" attributes are these, found or not found; failed when the service
// gave no answer in time; nothing when only libsecret can tell. Callable from any thread.
std::optional<Keychain::Lookup> findOnSecretServiceBus(const QString& service, const QString& account);

// What a store over the bus came to.
enum class BusStore {
  stored,
  // The service gave no answer in time: it is not asked again.
  failed,
  // Only libsecret can store it: no service on the bus, a plain session refused, the collection locked or a
  // prompt wanted.
  libsecretOnly,
};

// Stores, or replaces, the generic password item with these "service" and "account" attributes in the
// default collection, as libsecret would with the program's schema, in calls that each give up after a few
// seconds, where libsecret's own store waits for an answer without any limit. Callable from any thread.
BusStore storeOnSecretServiceBus(const QString& service, const QString& account, const QString& label,
                                 const QByteArray& data);

}  // namespace pm
