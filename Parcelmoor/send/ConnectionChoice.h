#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include "core/UploaderConfig.h"

namespace pm {

class SharedDefaults;

// The connection `Parcelmoor send --connection` names, told apart from what the user may not mean: the
// agent sends a batch whose connection it cannot use to another one without a word, so the command settles
// the choice before it writes anything.
struct ConnectionChoice {
  // Why `asked` names no single connection: the reason and, after it, every connection by name and kind
  // with its identifier, so the user can name one.
  struct Refusal {
    QString message;
  };

  // `asked` is a connection's identifier (any case) or its name as shown (the kind's title for a
  // connection without a name of its own): an identifier first, then a name as typed, then a name in any
  // case. A name that several connections share, one no connection has, or an empty text is refused.
  static std::variant<UploaderConfig, Refusal> resolve(const QString& asked,
                                                       const QList<UploaderConfig>& connections);

  // Why `connection` cannot take files now, as the agent would judge it from the suite; nothing when it can.
  static std::optional<QString> cannotTakeFiles(const UploaderConfig& connection, const SharedDefaults& defaults);
  // Why a send refuses `connection` before it leaves anything: as cannotTakeFiles(), except for the own
  // service while signed in. Its record of no subscription may be older than the user's subscription, so
  // the agent asks the service before it takes the files or gives them back.
  static std::optional<QString> refusedBeforeSending(const UploaderConfig& connection,
                                                     const SharedDefaults& defaults);

  // `"<name>" (<kind>)`, the way the command's messages name a connection.
  static QString describe(const UploaderConfig& connection);
};

}  // namespace pm
