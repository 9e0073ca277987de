#pragma once

#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>

#include "upload/HandedOutFolders.h"

namespace pm {

class Clock;

// Names and makes the folder of each new bucket on a connection that puts buckets into time-stamped folders
// it makes itself (FTP, the synced folder), so that two buckets of the same second never share one: the
// next bucket on this computer (files sent while a bucket finishes go straight into the next), or another
// computer's on the same server or synced folder. A name this agent handed out before is never handed out
// again for the connection, and one that exists where it goes is passed over, the folder being made so
// that making it fails when anything holds the name; the bucket then takes "<time> 2", "<time> 3" and so
// on. One per program, on the main thread.
class BucketFolders {
 public:
  // Asked to make the folder `name`: true when it made it, false when something already holds the name.
  // Throws UploadError when neither can be told (the server or disk refused).
  using MakeFolder = std::function<QCoro::Task<bool>(QString name)>;

  // How many names one bucket tries before it gives up.
  static constexpr int kMostNames = 100;

  // `clock` must outlive this. `handedOut` is the program's record of the folders handed out on every kind
  // of connection.
  explicit BucketFolders(const Clock& clock,
                         std::shared_ptr<HandedOutFolders> handedOut = std::make_shared<HandedOutFolders>());

  // Names and makes a new bucket's folder below `parent` (a path in the connection's own terms) on
  // `connection`, made with `make`; returns the name made. Throws what `make` throws, and UploadError
  // `rejected` when kMostNames names were all taken.
  QCoro::Task<QString> make(QUuid connection, QString parent, MakeFolder make);

  // Records that `name` below `parent` is handed out on `connection`; false when it already was.
  bool take(const QUuid& connection, const QString& parent, const QString& name);

 private:
  const Clock& clock_;
  std::shared_ptr<HandedOutFolders> handedOut_;  // places: "<connection>/<parent>"
};

// One for an uploader made without the program's: it keeps the names of that uploader's bucket only and
// reads the system clock.
std::shared_ptr<BucketFolders> ownBucketFolders();

}  // namespace pm
