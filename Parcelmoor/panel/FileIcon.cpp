#include "panel/FileIcon.h"

#include <QFileIconProvider>
#include <QMimeDatabase>

namespace pm {

QIcon fileIcon(const QFileInfo& info) {
  QIcon icon;
  if (info.isDir()) {
    icon = QIcon::fromTheme(QStringLiteral("folder"));
  } else {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }
  if (!icon.isNull()) return icon;
  static const QFileIconProvider provider;
  icon = provider.icon(info);
  if (icon.isNull())
    icon = provider.icon(info.isDir() ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  return icon;
}

}  // namespace pm
