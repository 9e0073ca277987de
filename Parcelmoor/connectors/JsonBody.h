#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pm {

// A JSON request body as the drive APIs take it: compact, none of the indentation Qt writes by default.
inline QByteArray jsonBody(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace pm
