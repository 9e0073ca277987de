#pragma once

#include <QByteArray>
#include <QString>

namespace pm::dev {

// A Content-Disposition value that has a browser save the bytes under `name`: "attachment" with the name
// percent-encoded, so no name can break out of the header.
QByteArray attachment(const QString& name);

}  // namespace pm::dev
