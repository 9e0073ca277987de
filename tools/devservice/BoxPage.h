#pragma once

#include "PasswordAttempts.h"
#include "Router.h"

namespace pm::dev {

class DevStore;

// What the share link of a box opens, for its recipient. The box's files lie in its owner's own S3 or R2
// bucket; the service holds the list of them sealed under the share password, and the bucket's connector.
// "GET /b/<box>" says where the files are and asks for the password; "POST /b/<box>" (the password as a
// form field, never in the address) checks it against the box's verifier, opens the list and links each
// file with a GET presigned by the connector's key pair, valid for a short while, so the bytes come
// straight from the owner's bucket: the one the box was registered over, signed with the key pair kept with
// the box once the connector points at another bucket (BoxPlace.h). The keys derived from the passwords
// entered are held to a budget (PasswordAttempts): five that do not open a box in 15 minutes lock it.
class BoxPage {
 public:
  static constexpr int kTries = 5;
  static constexpr int kOpenings = 20;
  static constexpr std::chrono::minutes kTriesWindow{15};
  static constexpr std::chrono::minutes kLinkLifetime{15};
  // Derivations under way at once in the whole service: each holds a core.
  static constexpr int kDerivationsAtOnce = 2;

  explicit BoxPage(DevStore& store);
  void install(Router& router);

 private:
  Reply ask(const Request& request);
  Reply open(const Request& request);

  DevStore& store_;
  PasswordAttempts attempts_;
};

}  // namespace pm::dev
