#pragma once

#include <QLocale>
#include <QString>

namespace pm {

// A file's size as people read it: "1 byte", "512 bytes", then "1.00 KiB" and up in the units of
// `locale`'s data sizes. (QLocale alone says "1 bytes".)
QString dataSizeText(qint64 bytes, const QLocale& locale = QLocale());

}  // namespace pm
