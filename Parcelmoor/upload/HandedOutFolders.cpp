/*
 * Keeps, per place, the folder names already handed out: claim finds the first free numbered name,
 * while take accepts only an unused exact name.
 */
#include "HandedOutFolders.h"

#include "core/UploadError.h"

namespace pm {

QString HandedOutFolders::claim(const QString& place, const QString& folder) {
  QSet<QString>& taken = taken_[place];
  QString candidate = folder;
  // Counts up from 2 until numberedPath gives a name this place has not taken.
  for (qint64 n = 2; taken.contains(candidate); ++n) candidate = numberedPath(folder, n);
  taken.insert(candidate);
  return candidate;
}

bool HandedOutFolders::take(const QString& place, const QString& folder) {
  QSet<QString>& taken = taken_[place];
  if (taken.contains(folder)) return false;
  taken.insert(folder);
  return true;
}

}  // namespace pm
