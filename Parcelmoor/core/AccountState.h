#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pm {

class SharedDefaults;
class Signals;

// The one published fact about the user's account. The agent's account store decides every transition and
// saves it; the settings program only reads it.
class AccountState {
 public:
  enum class Case { signedOut, waiting, signedIn, failed };
  // keychain: the sign-in was approved but the session token could not be kept, so it did not happen.
  enum class Failure { denied, expired, network, keychain };
  // What a waiting sign-in asks of the user: to open `verificationUri` in any browser and check (or
  // type) `userCode` there; `verificationUriComplete` opens the page with the code filled in. Empty when
  // the agent that published the state did not say.
  struct SignInCode {
    QString userCode;
    QString verificationUri;
    QString verificationUriComplete;
    bool operator==(const SignInCode&) const = default;
  };

  // `keptFor`: the service of a session the agent keeps for another address than its own (see
  // SessionIssuer.h); empty when it keeps none.
  static AccountState signedOut(QString keptFor = {});
  static AccountState waiting(SignInCode code = {});
  // `service`: the service the session belongs to, the agent's own; empty in a state an earlier version
  // published. `checkFailure`: the last session check got no answer about the session (see
  // sessionCheckFailure()).
  static AccountState signedIn(QString email, bool subscribed, QString service = {},
                               std::optional<int> checkFailure = std::nullopt);
  static AccountState failed(Failure failure);

  Case kind() const { return kind_; }
  // Meaningful for signedIn only.
  const QString& email() const { return email_; }
  bool subscribed() const { return subscribed_; }
  // The service the session belongs to (signedIn), or the one a session is kept for (signedOut).
  const QString& service() const { return service_; }
  // When the agent last asked the service whether this session stands and got no answer about it: 0 when
  // nothing answered at the service's address, else the HTTP status that came instead. The session is
  // kept, and may well stand. Meaningful for signedIn only.
  const std::optional<int>& sessionCheckFailure() const { return checkFailure_; }
  // Meaningful for failed only.
  Failure failure() const { return failure_; }
  // Meaningful for waiting only.
  const SignInCode& signInCode() const { return code_; }

  bool operator==(const AccountState& other) const;

  // {"signedOut":{}}, {"waiting":{}}, {"signedIn":{"email":…,"subscribed":…}}, {"failed":{"_0":"expired"}};
  // a waiting state with a code carries "userCode", "verificationUri" and "verificationUriComplete", a
  // signed-in one "service" and, after a session check without an answer, "sessionCheckFailure", and a
  // signed-out one the service of a session kept elsewhere as "sessionKeptFor": a reader that does not
  // know them passes over them.
  QByteArray toJson() const;
  // Nothing when the document is not exactly one of the four shapes; `error` says why.
  static std::optional<AccountState> fromJson(const QByteArray& json, QString* error = nullptr);

  // Stores the state under "accountState", then posts "accountChanged": a reader woken by the signal
  // always finds the new state.
  void save(SharedDefaults& defaults, Signals& signals) const;
  // The stored state; signedOut when absent or unreadable.
  static AccountState load(const SharedDefaults& defaults);

 private:
  explicit AccountState(Case kind) : kind_(kind) {}

  Case kind_ = Case::signedOut;
  QString email_;
  bool subscribed_ = false;
  QString service_;
  std::optional<int> checkFailure_;
  Failure failure_ = Failure::network;
  SignInCode code_;
};

QString failureRawValue(AccountState::Failure failure);
std::optional<AccountState::Failure> failureFromRawValue(const QString& raw);

// What the user is told of failed(keychain): the account page shows it and the agent logs it.
QString keychainFailureMessage();

}  // namespace pm
