#pragma once

#include <QString>

#include "connectors/OAuthProvider.h"

namespace pm::settings {

// A test's failure text that is a service's own words (an error document's message, a token endpoint's
// description), said as that service's: "Google Drive said: “Insufficient permissions.”". Shown bare, a
// storage service's "We encountered an internal error." would read as this program's.
QString saidBy(const QString& service, const QString& words);

// Who answers for a provider's sign-in and tokens: "Google", "Microsoft", "Dropbox".
QString signInService(OAuthProvider provider);

}  // namespace pm::settings
