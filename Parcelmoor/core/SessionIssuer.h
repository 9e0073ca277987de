#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "core/SessionToken.h"

namespace pm {

class Keychain;

// A session token is a credential of the service that issued it, and goes to no other. The agent keeps,
// beside the token's item, an item of its own naming that service: account "session-token-issuer", a JSON
// object with the service's address ("service") and the SHA-256 of the token it was issued with
// ("tokenSHA256", hex), so a token that an earlier version stored or replaced, which names no service, is
// never taken for the one the record was written for. The token's item stays as it was, for that version.
//
// A token whose issuer is not recorded is bound to the service of the program that reads it first (the
// agent, at its first start with this record), which records it. A program at another address sees the
// session as kept for that address, and leaves it alone: it is no session there.

// The service's address as it is recorded and compared: the base URL without its user, query, fragment,
// trailing slash and the scheme's default port.
QString serviceIdentity(const QUrl& base);
// The address shown to the user: the recorded text as a URL reads.
QString serviceDisplayText(const QString& identity);

// The stored session as the program at one service may use it.
struct StoredSession {
  // False when the keychain did not answer: a session may well be stored.
  bool answered = false;
  // The session of this service.
  std::optional<QString> token;
  // The service of a session kept for another address (its identity), which this one does not use.
  std::optional<QString> otherService;

  bool operator==(const StoredSession&) const = default;
};

// The session of `service` (an identity), binding an unrecorded token to it. `tokenAccount` is
// "session-token" but for tests that share one keyring.
StoredSession lookupSession(Keychain& keychain, const QString& service,
                            const QString& tokenAccount = sessionTokenAccount());
// Stores `token` as the session of `service`, in place of any session, of this service or another; false
// when the keychain did not keep both the token and its issuer, and then neither is left.
bool storeSession(Keychain& keychain, const QString& token, const QString& service,
                  const QString& tokenAccount = sessionTokenAccount());
// Deletes the session of `service`; a session of another service stays, and so does everything when the
// keychain does not answer. What is stored afterwards, as lookupSession() would find it.
StoredSession deleteSession(Keychain& keychain, const QString& service,
                            const QString& tokenAccount = sessionTokenAccount());

QString sessionIssuerAccount(const QString& tokenAccount = sessionTokenAccount());

}  // namespace pm
