#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include "upload/CompactUrl.h"
#include "upload/UploadTypes.h"

namespace pm {

// A unit's destination while the unit waits for its turn to upload, its address kept compact: a large
// batch registers far faster than it uploads, so a hundred thousand of these may wait at once.
// destination() gives back an equal value.
class WaitingDestination {
 public:
  explicit WaitingDestination(const UploadDestination& destination);

  const QUuid& unitID() const { return unitID_; }
  UploadDestination destination() const;

 private:
  QUuid unitID_;
  CompactUrl url_;
  QString method_;
  QMap<QString, QString> headers_;
};

}  // namespace pm
