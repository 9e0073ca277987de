#pragma once

#include <QUrl>

#include "Router.h"

namespace pm::dev {

class DevStore;

// The share side for buckets in the user's own S3 or R2 storage: "PUT connectors" keeps a connector
// (where the bucket is, at an http or https endpoint, and its key pair), "DELETE connectors/<id>" withdraws
// it, "POST boxes" registers a box over a known connector, keeping where its files are (BoxPlace.h), and
// answers {"id", "url"}; a repeated idempotency key gets the first box's answer. The link leads to the box's
// page (BoxPage). A connector's identifier is the account's that first stored one under it: another account
// can neither store, replace nor withdraw a connector under it, nor reuse the key of a box over it.
class BoxRoutes {
 public:
  BoxRoutes(DevStore& store, QUrl baseUrl);
  void install(Router& router);

 private:
  Reply putConnector(const Request& request);
  Reply deleteConnector(const Request& request);
  Reply registerBox(const Request& request);
  QString boxUrl(const QString& boxID) const;

  DevStore& store_;
  QUrl baseUrl_;
};

}  // namespace pm::dev
