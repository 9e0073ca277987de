#include "FinishedBucketShare.h"

#include <QClipboard>
#include <QCoreApplication>

#include "core/UserNotifications.h"
#include "platform/Log.h"
#include "upload/UploadTypes.h"

namespace pm {

namespace {

QString shareText(const char* text) {
  return QCoreApplication::translate("FinishedBucketShare", text);
}

void replaceText(QClipboard& clipboard, const QString& text) {
  clipboard.clear();
  clipboard.setText(text);
}

// What arrived is shared all the same; the user learns how much did not, the log which files.
void logMissingFiles(const ResponseItem& result) {
  qCWarning(lcUpload, "the share lacks %lld files", result.missingCount());
  for (const QString& path : result.missingFiles)
    qCWarning(lcUpload, "not in the share: %s", qUtf8Printable(privateValue(path)));
}

QString missingFilesSentence(qint64 missing) {
  if (missing == 1) return shareText("1 file is missing from the box.");
  return shareText("%1 files are missing from the box.").arg(missing);
}

}  // namespace

void shareFinishedBucket(const ResponseItem& result, QClipboard& clipboard,
                         UserNotifications* notifications) {
  QString body;
  switch (result.type) {
    case ResponseItem::Kind::copied:
      replaceText(clipboard, result.url.toString(QUrl::FullyEncoded));
      body = shareText("The share link for your box is on the clipboard.");
      break;
    case ResponseItem::Kind::copiedBox:
      replaceText(clipboard, result.url.toString(QUrl::FullyEncoded) + QLatin1Char('\n') +
                                 shareText("Password: %1").arg(result.password));
      body = shareText("The share link and its password are on the clipboard.");
      break;
    case ResponseItem::Kind::done:
      body = shareText("Your box is on its way.");
      break;
  }
  if (result.missingCount() > 0) {
    logMissingFiles(result);
    body += QLatin1Char(' ') + missingFilesSentence(result.missingCount());
    if (notifications) notifications->postUserNotification(shareText("Upload incomplete"), body);
    return;
  }
  if (notifications) notifications->postUserNotification(shareText("Upload complete"), body);
}

}  // namespace pm
