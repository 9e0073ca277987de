#include "platform/GtkSettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QTimer>

namespace pm {

namespace {

// The file holds a few lines; anything far larger is not a settings file.
constexpr qint64 kLargestFile = 64 * 1024;
constexpr int kSettleMs = 100;

}  // namespace

GtkThemeSettings gtkThemeSettings(const QByteArray& contents) {
  GtkThemeSettings settings;
  bool inSettings = false;
  for (const QByteArray& rawLine : contents.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inSettings = line == "[Settings]";
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (!inSettings || equals < 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = line.mid(equals + 1).trimmed();
    if (key == "gtk-theme-name") {
      settings.themeName = QString::fromUtf8(value);
    } else if (key == "gtk-application-prefer-dark-theme") {
      // GTK takes "true" or "1" and nothing else as true; a later line of the same key wins, as in GTK.
      settings.prefersDark = value == "true" || value == "1";
    }
  }
  return settings;
}

GtkSettingsFile::GtkSettingsFile(QString configHome, QObject* parent)
    : QObject(parent),
      folder_(configHome + QStringLiteral("/gtk-3.0")),
      file_(folder_ + QStringLiteral("/settings.ini")),
      configHome_(std::move(configHome)),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, [this] {
    watch();
    read();
  });
  connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
  connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
  watch();
  read();
}

QString GtkSettingsFile::standardConfigHome() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void GtkSettingsFile::watch() {
  // The file where it is, its folder for a file made or replaced there, and the configuration folder only
  // while the gtk-3.0 folder is still to be made.
  QStringList wanted;
  if (QFileInfo::exists(file_)) wanted << file_;
  if (QFileInfo(folder_).isDir()) {
    wanted << folder_;
  } else if (QFileInfo(configHome_).isDir()) {
    wanted << configHome_;
  }
  // The file is watched anew each time: one replaced by a rename is another file than the one watched.
  const QStringList watched = watcher_->files() + watcher_->directories();
  for (const QString& path : watched) {
    if (path == file_ || !wanted.contains(path)) watcher_->removePath(path);
  }
  for (const QString& path : wanted) {
    if (path == file_ || !watched.contains(path)) watcher_->addPath(path);
  }
}

void GtkSettingsFile::read() {
  QFile file(file_);
  GtkThemeSettings settings;
  if (file.open(QIODevice::ReadOnly)) settings = gtkThemeSettings(file.read(kLargestFile));
  if (settings == settings_) return;
  settings_ = settings;
  Q_EMIT changed();
}

}  // namespace pm
