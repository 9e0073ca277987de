/*
 * Hands out time-stamped bucket folder names for each connection and parent. Each name is recorded
 * in the shared HandedOutFolders before the caller's make callback creates it. When a name is
 * taken, the next numbered name is tried, up to kMostNames.
 */
#include "BucketFolders.h"

#include <QCoreApplication>

#include "core/UploadError.h"
#include "platform/Clock.h"

namespace pm {

BucketFolders::BucketFolders(const Clock& clock, std::shared_ptr<HandedOutFolders> handedOut)
    : clock_(clock), handedOut_(std::move(handedOut)) {}

bool BucketFolders::take(const QUuid& connection, const QString& parent, const QString& name) {
  // The place key is the connection without braces, then '/', then the parent, so the same name
  // under another parent or connection is still free.
  return handedOut_->take(connection.toString(QUuid::WithoutBraces) + QLatin1Char('/') + parent, name);
}

QCoro::Task<QString> BucketFolders::make(QUuid connection, QString parent, MakeFolder make) {
  const QString stamp = timestampFolderName(clock_.now());
  for (qint64 n = 1; n <= kMostNames; ++n) {
    const QString name = n == 1 ? stamp : numberedPath(stamp, n);
    if (!take(connection, parent, name)) continue;
    if (co_await make(name)) co_return name;
  }
  throw UploadError::rejected(
      QCoreApplication::translate("BucketFolders", "Every folder name for this bucket is taken."));
}

std::shared_ptr<BucketFolders> ownBucketFolders() {
  static const SystemClock clock;
  return std::make_shared<BucketFolders>(clock);
}

}  // namespace pm
