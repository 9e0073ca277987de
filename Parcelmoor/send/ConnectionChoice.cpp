/*
 * Resolves the connection a send names and decides whether it may take files now. resolve tries an
 * identifier, then an exact name, then a name in any case, and refuses any text that could mean
 * two connections; a single result still passes through onlyOneWithItsIdentifier, so a shared
 * identifier is refused too. Each refusal ends with listing, which names every stored connection.
 * cannotTakeFiles and refusedBeforeSending read the shared defaults and return translated reasons
 * under the SendCommand context.
 */
#include "ConnectionChoice.h"

#include <QCoreApplication>

#include <algorithm>

#include "core/AccountState.h"
#include "core/ICloudAvailability.h"
#include "core/Identifiers.h"
#include "core/SessionIssuer.h"

namespace pm {

namespace {

QString choiceText(const char* text) {
  return QCoreApplication::translate("SendCommand", text);
}

// Keeps every connection whose shown name matches under the given case rule, duplicates included,
// so the caller can count them.
QList<UploaderConfig> named(const QString& asked, const QList<UploaderConfig>& connections,
                            Qt::CaseSensitivity sensitivity) {
  QList<UploaderConfig> found;
  for (const UploaderConfig& connection : connections) {
    if (connection.displayName().compare(asked, sensitivity) == 0) found.append(connection);
  }
  return found;
}

// With no connections it gives advice instead of an empty list; otherwise one indented line per
// connection, its description and identifier two spaces apart.
QString listing(const QList<UploaderConfig>& connections) {
  if (connections.isEmpty())
    return choiceText("No connection is stored yet: add one on the Apps page of Parcelmoor Settings.");
  QString text = choiceText("The connections are:");
  for (const UploaderConfig& connection : connections)
    text += QStringLiteral("\n  ") + ConnectionChoice::describe(connection) + QStringLiteral("  ") +
            uuidText(connection.id);
  return text;
}

// A batch names its connection by identifier alone, and the agent takes the first connection with it.
std::variant<UploaderConfig, ConnectionChoice::Refusal> onlyOneWithItsIdentifier(
    const UploaderConfig& chosen, const QList<UploaderConfig>& connections) {
  // chosen is taken from connections and counts itself, so 1 means unique and any higher count
  // means another connection shares its identifier.
  const auto sharing =
      std::count_if(connections.cbegin(), connections.cend(),
                    [&](const UploaderConfig& connection) { return connection.id == chosen.id; });
  if (sharing == 1) return chosen;
  return ConnectionChoice::Refusal{
      choiceText(
          "%1 shares its identifier with another connection, so files sent to it could go to the other; "
          "remove one of them in Parcelmoor Settings.")
          .arg(ConnectionChoice::describe(chosen)) +
      QLatin1Char('\n') + listing(connections)};
}

}  // namespace

std::variant<UploaderConfig, ConnectionChoice::Refusal> ConnectionChoice::resolve(
    const QString& asked, const QList<UploaderConfig>& connections) {
  std::optional<UploaderConfig> identified;
  // When several connections share the identifier the last one is kept, and
  // onlyOneWithItsIdentifier refuses it anyway.
  if (const std::optional<QUuid> id = uuidFromText(asked)) {
    for (const UploaderConfig& connection : connections) {
      if (connection.id == *id) identified = connection;
    }
  }
  // Two connections may differ only in case; the one typed exactly is meant.
  QList<UploaderConfig> found = named(asked, connections, Qt::CaseSensitive);
  // Falls back to any case only when no exact match exists: with "Work" and "work" stored, asking
  // "work" finds just the second.
  if (found.isEmpty()) found = named(asked, connections, Qt::CaseInsensitive);
  if (identified) {
    // A connection named with another's identifier: the text means two connections, and neither is
    // chosen on a guess.
    found.removeIf([&](const UploaderConfig& connection) { return connection.id == identified->id; });
    if (found.isEmpty()) return onlyOneWithItsIdentifier(*identified, connections);
  } else if (found.size() == 1 && !asked.isEmpty()) {
    return onlyOneWithItsIdentifier(found.first(), connections);
  }

  QString reason;
  // identified is still set here only when another connection also carries that text as its name.
  if (identified)
    reason = choiceText("\"%1\" is the identifier of one connection and the name of another; rename the "
                        "other in Parcelmoor Settings.")
                 .arg(asked);
  else if (!found.isEmpty() && !asked.isEmpty())
    reason = choiceText("%1 connections are named \"%2\"; name one by its identifier.")
                 .arg(QString::number(found.size()), asked);
  else if (uuidFromText(asked))
    reason = choiceText("No connection has the identifier %1.").arg(asked);
  else
    reason = choiceText("No connection is named \"%1\".").arg(asked);
  return Refusal{reason + QLatin1Char('\n') + listing(connections)};
}

std::optional<QString> ConnectionChoice::cannotTakeFiles(const UploaderConfig& connection,
                                                         const SharedDefaults& defaults) {
  // A configured connection needs no reason; the switch only explains why each kind is not
  // configured.
  if (connection.isConfigured(defaults)) return std::nullopt;
  switch (connection.kind) {
    case UploaderConfig::Kind::parcelmoor: {
      const AccountState account = AccountState::load(defaults);
      // The last check got no answer: the subscription on record is what an earlier one said.
      if (account.kind() == AccountState::Case::signedIn && account.sessionCheckFailure()) {
        const QString address = serviceDisplayText(account.service());
        if (account.email().isEmpty())
          return choiceText("Parcelmoor at %1 gave no answer when asked about the account.").arg(address);
        return choiceText("The account %1 had no subscription when Parcelmoor last answered, and Parcelmoor at "
                          "%2 gave no answer when asked again.")
            .arg(account.email(), address);
      }
      if (account.kind() == AccountState::Case::signedIn && !account.email().isEmpty())
        return choiceText("The account %1 has no subscription.").arg(account.email());
      // Signed in but not yet confirmed by the service: the agent says which soon after it starts.
      if (account.kind() == AccountState::Case::signedIn)
        return choiceText("The account is still being checked with the service: try again in a moment.");
      return choiceText("Parcelmoor is not signed in: sign in on the Account page of Parcelmoor Settings.");
    }
    case UploaderConfig::Kind::customS3:
    case UploaderConfig::Kind::r2:
      return choiceText("Its endpoint or bucket is not set: complete it on the Apps page of Parcelmoor Settings.");
    case UploaderConfig::Kind::ftp:
      return choiceText("Its server is not set: complete it on the Apps page of Parcelmoor Settings.");
    case UploaderConfig::Kind::icloud:
      // With no problem on record this gives an empty string, not nothing, so the connection is
      // still refused.
      return iCloudLastAvailabilityProblem(defaults).value_or(QString());
    case UploaderConfig::Kind::googleDrive:
    case UploaderConfig::Kind::oneDrive:
    // These kinds share the sign-in reason given after the switch.
    case UploaderConfig::Kind::dropbox:
      break;
  }
  return choiceText("It is signed in to no account: sign in on the Apps page of Parcelmoor Settings.");
}

std::optional<QString> ConnectionChoice::refusedBeforeSending(const UploaderConfig& connection,
                                                              const SharedDefaults& defaults) {
  if (connection.kind == UploaderConfig::Kind::parcelmoor &&
      AccountState::load(defaults).kind() == AccountState::Case::signedIn)
    return std::nullopt;
  return cannotTakeFiles(connection, defaults);
}

// The kind's default title follows the name in parentheses, as in "Work" followed by its kind's
// title.
QString ConnectionChoice::describe(const UploaderConfig& connection) {
  return QStringLiteral("\"%1\" (%2)").arg(connection.displayName(), defaultTitle(connection.kind));
}

}  // namespace pm
