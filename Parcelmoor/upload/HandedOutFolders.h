#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace pm {

// The bucket folders this agent has handed out, per place they are made in (a storage bucket, a server
// folder). A bucket's folder is named after the second it opened in, and the next bucket of the same
// connection can open in that same second: files sent while a bucket finishes go straight into the next
// one. Without this, both would put their files under one folder, and a name in one would meet, replace
// or withdraw the same name in the other. Lives as long as the program; main thread only.
class HandedOutFolders {
 public:
  // `folder` ("prefix/2026-12-09 14-05-09", no trailing slash) when no earlier claim in `place` took it;
  // else the first free of "<folder> 2", "<folder> 3", ... Whatever is returned is taken from now on.
  QString claim(const QString& place, const QString& folder);

  // Takes exactly `folder` in `place`: false, and nothing changes, when an earlier claim took it.
  bool take(const QString& place, const QString& folder);

 private:
  QHash<QString, QSet<QString>> taken_;
};

}  // namespace pm
