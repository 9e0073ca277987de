/*
 * Serialises the account's sign-in state to a JSON object with exactly one key and back, and keeps
 * it in shared defaults. A state is one of four cases, each built through a named constructor that
 * fills only the fields its case uses; equality and toJson look only at those fields. fromJson
 * accepts exactly one recognised case key, checks the required fields of signedIn and failed
 * strictly, and reads the optional extras leniently. save stores the state and then announces the
 * change; load falls back to signed out when the data is missing or cannot be read.
 */
#include "AccountState.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"

namespace pm {

namespace {
const QString kSignedOut = QStringLiteral("signedOut");
const QString kWaiting = QStringLiteral("waiting");
const QString kSignedIn = QStringLiteral("signedIn");
const QString kFailed = QStringLiteral("failed");
const QString kUserCode = QStringLiteral("userCode");
const QString kVerificationUri = QStringLiteral("verificationUri");
const QString kVerificationUriComplete = QStringLiteral("verificationUriComplete");
const QString kService = QStringLiteral("service");
const QString kSessionCheckFailure = QStringLiteral("sessionCheckFailure");
const QString kSessionKeptFor = QStringLiteral("sessionKeptFor");

// A text the state may carry; empty when absent or no text.
QString optionalText(const QJsonObject& payload, const QString& key) {
  // toString gives an empty string both for a missing key and for a value that is not a string, so
  // both read as absent.
  return payload.value(key).toString();
}
}  // namespace

AccountState AccountState::signedOut(QString keptFor) {
  AccountState state(Case::signedOut);
  // A signed-out state keeps its service in the same field that signedIn uses.
  state.service_ = std::move(keptFor);
  return state;
}

AccountState AccountState::waiting(SignInCode code) {
  AccountState state(Case::waiting);
  state.code_ = std::move(code);
  return state;
}

AccountState AccountState::signedIn(QString email, bool subscribed, QString service,
                                    std::optional<int> checkFailure) {
  AccountState state(Case::signedIn);
  state.email_ = std::move(email);
  state.subscribed_ = subscribed;
  state.service_ = std::move(service);
  state.checkFailure_ = checkFailure;
  return state;
}

AccountState AccountState::failed(Failure failure) {
  AccountState state(Case::failed);
  state.failure_ = failure;
  return state;
}

bool AccountState::operator==(const AccountState& other) const {
  // States of different cases are never equal; within a case, only the fields that case sets are
  // compared, so stale defaults in the others never matter.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Case::signedIn:
      return email_ == other.email_ && subscribed_ == other.subscribed_ && service_ == other.service_ &&
             checkFailure_ == other.checkFailure_;
    case Case::failed:
      return failure_ == other.failure_;
    case Case::waiting:
      return code_ == other.code_;
    case Case::signedOut:
      return service_ == other.service_;
  }
  // Reached only for a kind value outside the four cases.
  return true;
}

QString failureRawValue(AccountState::Failure failure) {
  switch (failure) {
    case AccountState::Failure::denied:
      return QStringLiteral("denied");
    case AccountState::Failure::expired:
      return QStringLiteral("expired");
    case AccountState::Failure::keychain:
      return QStringLiteral("keychain");
    case AccountState::Failure::network:
      break;
  }
  // Reached for network and for any value outside the enumerators alike.
  return QStringLiteral("network");
}

// The inverse of failureRawValue; any other text, including one that differs only in letter case,
// yields nothing.
std::optional<AccountState::Failure> failureFromRawValue(const QString& raw) {
  if (raw == QLatin1String("denied")) return AccountState::Failure::denied;
  if (raw == QLatin1String("expired")) return AccountState::Failure::expired;
  if (raw == QLatin1String("network")) return AccountState::Failure::network;
  if (raw == QLatin1String("keychain")) return AccountState::Failure::keychain;
  return std::nullopt;
}

QString keychainFailureMessage() {
  return QCoreApplication::translate(
      "AccountState",
      "The keychain did not accept your sign-in: is a keyring (Secret Service) running and unlocked?");
}

QByteArray AccountState::toJson() const {
  QJsonObject payload;
  QString key;
  switch (kind_) {
    case Case::signedOut:
      key = kSignedOut;
      // Only a non-empty service is written; fromJson reads the absent key back as empty, so the
      // round trip keeps the value.
      if (!service_.isEmpty()) payload.insert(kSessionKeptFor, service_);
      break;
    case Case::waiting:
      key = kWaiting;
      // The user code gates all three parts: an empty user code drops both links as well, and
      // fromJson then reads each part as empty.
      if (!code_.userCode.isEmpty()) {
        payload.insert(kUserCode, code_.userCode);
        payload.insert(kVerificationUri, code_.verificationUri);
        payload.insert(kVerificationUriComplete, code_.verificationUriComplete);
      }
      break;
    case Case::signedIn:
      key = kSignedIn;
      payload.insert(QStringLiteral("email"), email_);
      payload.insert(QStringLiteral("subscribed"), subscribed_);
      if (!service_.isEmpty()) payload.insert(kService, service_);
      if (checkFailure_) payload.insert(kSessionCheckFailure, *checkFailure_);
      break;
    case Case::failed:
      key = kFailed;
      // fromJson reads the failure back from this same "_0" key.
      payload.insert(QStringLiteral("_0"), failureRawValue(failure_));
      break;
  }
  // Compact single-key output, e.g. signedIn with email "x" and subscribed true gives
  // {"signedIn":{"email":"x","subscribed":true}}.
  return QJsonDocument(QJsonObject{{key, payload}}).toJson(QJsonDocument::Compact);
}

std::optional<AccountState> AccountState::fromJson(const QByteArray& json, QString* error) {
  auto fail = [error](const QString& why) -> std::optional<AccountState> {
    if (error) *error = why;
    return std::nullopt;
  };
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return fail(QStringLiteral("The data is not a JSON object."));
  const QJsonObject object = document.object();

  // Only the four case names count; other keys are ignored.
  QString key;
  // Counts the case keys present: an object holding both "signedIn" and "failed" gives 2 and is
  // refused, and so is one holding none.
  int recognised = 0;
  for (const QString& name : {kSignedOut, kWaiting, kSignedIn, kFailed}) {
    if (object.contains(name)) {
      key = name;
      ++recognised;
    }
  }
  if (recognised != 1) return fail(QStringLiteral("Invalid number of keys found, expected one."));

  const QJsonValue value = object.value(key);
  if (!value.isObject()) return fail(QStringLiteral("Expected an object under \"%1\".").arg(key));
  const QJsonObject payload = value.toObject();

  // signedOut and waiting require nothing in their payload; each missing text reads as empty.
  if (key == kSignedOut) return signedOut(optionalText(payload, kSessionKeptFor));
  // The code is a help, not a promise: a state without it (or with a part that is no text) still waits.
  if (key == kWaiting)
    return waiting({payload.value(kUserCode).toString(), payload.value(kVerificationUri).toString(),
                    payload.value(kVerificationUriComplete).toString()});
  if (key == kSignedIn) {
    const QJsonValue email = payload.value(QStringLiteral("email"));
    const QJsonValue subscribed = payload.value(QStringLiteral("subscribed"));
    if (!email.isString()) return fail(QStringLiteral("\"email\" is missing or not a string."));
    if (!subscribed.isBool()) return fail(QStringLiteral("\"subscribed\" is missing or not a Boolean."));
    // The additions are help, not part of the shape: one that is not what it should be reads as absent.
    const QJsonValue failure = payload.value(kSessionCheckFailure);
    // Keeps only a non-negative whole number: 401 is kept, while 401.5, -1 or the text "401" read
    // as absent without failing the parse.
    const bool statusLike =
        failure.isDouble() && failure.toDouble() == double(failure.toInt()) && failure.toInt() >= 0;
    return signedIn(email.toString(), subscribed.toBool(), optionalText(payload, kService),
                    statusLike ? std::optional(failure.toInt()) : std::nullopt);
  }
  // Only "failed" remains here: exactly one of the four keys was counted, and the other three
  // returned above.
  const QJsonValue raw = payload.value(QStringLiteral("_0"));
  const auto failure = raw.isString() ? failureFromRawValue(raw.toString()) : std::nullopt;
  if (!failure) return fail(QStringLiteral("\"_0\" is not a known failure."));
  return failed(*failure);
}

void AccountState::save(SharedDefaults& defaults, Signals& signals) const {
  // The state is stored before the change is announced, so a listener reacting to the signal finds
  // the new value.
  defaults.set(QString::fromLatin1(names::key::kAccountState), toJson());
  signals.postDarwinNotification(QString::fromLatin1(names::signal::kAccountChanged));
}

AccountState AccountState::load(const SharedDefaults& defaults) {
  const auto data = defaults.dataValue(QString::fromLatin1(names::key::kAccountState));
  // Nothing stored and stored data that does not parse both load as signed out with no kept
  // service; the parse error text is dropped.
  if (!data) return signedOut();
  return fromJson(*data).value_or(signedOut());
}

}  // namespace pm
