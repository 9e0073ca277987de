#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include "platform/NetworkRequest.h"

namespace pm {

// A request to a drive's API made for the signed-in account, its OAuth access token as the bearer.
inline QNetworkRequest authorizedRequest(const QUrl& url, const QString& token) {
  QNetworkRequest request = networkRequest(url);
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  return request;
}

}  // namespace pm
