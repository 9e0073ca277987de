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

// `path` where it is a folder, else the closest folder above it that is: where a folder still to be made
// will appear.
QString nearestFolder(const QString& path) {
  QFileInfo info(path);
  while (!info.isDir()) {
    const QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath()) return {};
    info = QFileInfo(parent);
  }
  return info.absoluteFilePath();
}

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
    } else if (key == "gtk-font-name") {
      settings.fontName = QString::fromUtf8(value);
    } else if (key == "gtk-icon-theme-name") {
      settings.iconThemeName = QString::fromUtf8(value);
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
  // The file where it is, and the gtk-3.0 folder for a file made or replaced there, or while that folder
  // (or the configuration folder above it) is still to be made, the closest folder that is there.
  QStringList wanted;
  if (QFileInfo::exists(file_)) wanted << file_;
  if (const QString folder = nearestFolder(folder_); !folder.isEmpty()) wanted << folder;
  // A settings.ini that links elsewhere (a dotfiles checkout) changes where its target is written.
  if (const QFileInfo link(file_); link.isSymLink()) {
    const QString target = nearestFolder(QFileInfo(link.symLinkTarget()).absolutePath());
    if (!target.isEmpty() && !wanted.contains(target)) wanted << target;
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
