/*
 * Writes a byte count for people, spelling out bytes below one KiB.
 */
#include "DataSizeText.h"

#include <QCoreApplication>

namespace pm {

QString dataSizeText(qint64 bytes, const QLocale& locale) {
  // Negative counts go to QLocale's formatting too.
  if (bytes >= 1024 || bytes < 0) return locale.formattedDataSize(bytes);
  return bytes == 1 ? QCoreApplication::translate("DataSizeText", "1 byte")
                    : QCoreApplication::translate("DataSizeText", "%1 bytes").arg(locale.toString(bytes));
}

}  // namespace pm
