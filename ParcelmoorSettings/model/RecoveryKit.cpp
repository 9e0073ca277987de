/*
 * Builds the plain-text recovery kit that carries the sync key, and writes it to disk. The text
 * names the account's e-mail only when signed in with a non-empty address and shows the key in
 * groups of four. The file is written atomically with read and write permission for its owner
 * only.
 */
#include "RecoveryKit.h"

#include <QCoreApplication>
#include <QStringList>

#include "core/AccountState.h"
#include "model/GroupedText.h"
#include "platform/AtomicFile.h"

namespace pm::settings {

namespace {

QString kitText(const char* text) {
  return QCoreApplication::translate("RecoveryKit", text);
}

}  // namespace

QString recoveryKitText(const QString& syncKey, const AccountState& account) {
  // Any other account state, or a signed-in one without an e-mail, falls back to the generic
  // account wording.
  const bool named = account.kind() == AccountState::Case::signedIn && !account.email().isEmpty();
  const QString accountText = named ? account.email() : kitText("Your Parcelmoor account");
  const QStringList lines{
      kitText("Parcelmoor Recovery Kit"),
      QString(),
      kitText("Account: %1").arg(accountText),
      QString(),
      kitText("Sync key:"),
      groupedText(syncKey, 4),
      QString(),
      kitText("If you lose every device that syncs, sign in on a new one, turn sync on, and choose \"Use a recovery "
         "kit\". This key unlocks your synced apps \u2014 we cannot recover it for you, so keep this file "
         "somewhere safe."),
  };
  // Lines are joined by newlines only, so the text ends without a trailing newline.
  return lines.join(QLatin1Char('\n'));
}

bool writeRecoveryKit(const QString& path, const QString& text, QString* error) {
  // The text is stored as UTF-8, which the em dash in the closing paragraph needs.
  return writeFileAtomically(path, text.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}

}  // namespace pm::settings
