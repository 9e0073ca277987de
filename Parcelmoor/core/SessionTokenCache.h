#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

#include "core/SessionIssuer.h"

namespace pm {

class Keychain;

// The session token as the agent knows it, so that authorised requests do not each wait for the keychain
// on the main thread. The first load reads the keychain on a worker thread and keeps what it found; loads
// that come meanwhile share that one read. The agent's own writes are taken as read (remember), and
// whatever may have changed the item behind the agent's back (a refused token, a change announced by the
// Secret Service) makes the next load read it again (forget).
//
// It hands out only a session of the service it was made for: a token another service issued is none
// here, and so is never sent (see SessionIssuer.h).
class SessionTokenCache final : public QObject {
  Q_OBJECT

 public:
  // `service` is the identity of the service the program talks to (serviceIdentity()); `account` is the
  // item's account, "session-token" but for tests that share one keyring. A token stored before its issuer
  // was recorded is bound to `service` by the first read.
  SessionTokenCache(Keychain& keychain, QString service, QString account = sessionTokenAccount(),
                    QObject* parent = nullptr);
  // Waits for a read still running: it uses the keychain, which may go right after this.
  ~SessionTokenCache() override;

  SessionTokenCache(const SessionTokenCache&) = delete;
  SessionTokenCache& operator=(const SessionTokenCache&) = delete;

  // The token of this service, or nothing when none is stored, the stored one is another service's, or the
  // keychain could not be read; a keychain that did not answer is asked again by the next load.
  QCoro::Task<std::optional<QString>> load();
  // The same with what is kept for another service.
  QCoro::Task<StoredSession> loadSession();
  // Starts the read a load would make, without waiting for it: a load that comes later finds it under way
  // or done.
  void readAhead();
  // What this program has just stored (a token of this service) or deleted (nothing).
  void remember(std::optional<QString> token);
  // What this program has just left in the keychain, as lookupSession() reads it.
  void remember(StoredSession session);
  // The service of a session kept for another address, as far as it is known without a read.
  std::optional<QString> knownOtherService() const;
  const QString& service() const { return service_; }
  // The item may hold something else now: the next load reads it again.
  void forget();

 private:
  using Read = StoredSession;

  void startReadUnlessCurrent();

  Keychain& keychain_;
  const QString service_;
  const QString account_;
  // Always an answered read.
  std::optional<StoredSession> known_;
  // Bumped by every remember and forget, so a read that started before one of them is not kept.
  quint64 generation_ = 0;
  // The read a load waits for, and the generation it was started in.
  std::optional<QFuture<Read>> reading_;
  quint64 readingGeneration_ = 0;
  // Reads that were overtaken while they ran; they still use the keychain until they end.
  QList<QFuture<Read>> overtaken_;
};

}  // namespace pm
