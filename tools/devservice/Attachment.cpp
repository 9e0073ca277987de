#include "Attachment.h"

#include <QUrl>

namespace pm::dev {

QByteArray attachment(const QString& name) {
  return "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name);
}

}  // namespace pm::dev
