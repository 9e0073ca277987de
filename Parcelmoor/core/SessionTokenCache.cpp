#include "SessionTokenCache.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace pm {

SessionTokenCache::SessionTokenCache(Keychain& keychain, QString service, QString account, QObject* parent)
    : QObject(parent), keychain_(keychain), service_(std::move(service)), account_(std::move(account)) {}

SessionTokenCache::~SessionTokenCache() {
  for (QFuture<Read>& read : overtaken_) read.waitForFinished();
  if (reading_) reading_->waitForFinished();
}

QCoro::Task<std::optional<QString>> SessionTokenCache::load() {
  const StoredSession session = co_await loadSession();
  co_return session.token;
}

QCoro::Task<StoredSession> SessionTokenCache::loadSession() {
  const QPointer<SessionTokenCache> self(this);
  for (;;) {
    // A copy: QCoro's promise moves from what it is given, and the kept session must stay.
    if (known_) co_return StoredSession(*known_);
    startReadUnlessCurrent();
    const QFuture<Read> reading = *reading_;
    const quint64 generation = readingGeneration_;
    const Read found = co_await reading;
    if (!self) co_return found;
    if (generation != generation_) continue;  // remembered or forgotten meanwhile: the read may be older
    if (found.answered) {
      known_ = found;
    } else {
      // A keychain that did not answer (locked, or its service not up yet) is asked again next time.
      reading_.reset();
    }
    co_return found;
  }
}

void SessionTokenCache::readAhead() {
  if (!known_) startReadUnlessCurrent();
}

void SessionTokenCache::startReadUnlessCurrent() {
  if (reading_ && readingGeneration_ == generation_) return;
  overtaken_.removeIf([](const QFuture<Read>& read) { return read.isFinished(); });
  if (reading_ && !reading_->isFinished()) overtaken_.append(*reading_);
  // The shared pool: the read waits for the Secret Service's answer, which comes in milliseconds.
  Keychain& keychain = keychain_;
  reading_ = QtConcurrent::run(
      [&keychain, service = service_, account = account_] { return lookupSession(keychain, service, account); });
  readingGeneration_ = generation_;
}

void SessionTokenCache::remember(std::optional<QString> token) {
  remember(StoredSession{true, std::move(token), std::nullopt});
}

void SessionTokenCache::remember(StoredSession session) {
  ++generation_;
  if (session.answered)
    known_ = std::move(session);
  else
    known_.reset();
}

std::optional<QString> SessionTokenCache::knownOtherService() const {
  return known_ ? known_->otherService : std::nullopt;
}

void SessionTokenCache::forget() {
  ++generation_;
  known_.reset();
}

}  // namespace pm
