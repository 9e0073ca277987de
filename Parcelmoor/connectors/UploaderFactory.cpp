/*
 * Picks the uploader class for a connection's kind and hands each one the shared services it
 * needs. The three cloud-drive kinds get their sign-in through renewingSignIn. That is the
 * program's shared object when one was given. Otherwise it is a fresh one built from the
 * compiled-in bundle values and one system clock that lives for the whole program.
 */
#include "UploaderFactory.h"

#include "connectors/DropboxSignIn.h"
#include "connectors/DropboxUploader.h"
#include "connectors/FTPUploader.h"
#include "connectors/GoogleDriveUploader.h"
#include "connectors/GoogleSignIn.h"
#include "connectors/ICloudUploader.h"
#include "connectors/OneDriveSignIn.h"
#include "connectors/OneDriveUploader.h"
#include "platform/Clock.h"
#include "upload/CustomS3Uploader.h"
#include "upload/ParcelmoorUploader.h"

namespace pm {

namespace {

// The sign-in the program shares, or one of the build's own values that only renews tokens: it opens no
// browser and waits for no redirect.
template <typename SignIn, typename... NoBrowser>
std::shared_ptr<const SignIn> renewingSignIn(const std::shared_ptr<const SignIn>& shared,
                                             QNetworkAccessManager& network, NoBrowser... noBrowser) {
  // A shared sign-in wins, and the trailing arguments are then unused.
  if (shared) return shared;
  // Function-local static: one clock per template instantiation, made on first use and kept until
  // the program ends, so it outlives every sign-in built here.
  static const SystemClock clock;
  // The trailing arguments are forwarded as given: Google's call passes one nullptr, OneDrive's
  // two and Dropbox's none.
  return std::make_shared<SignIn>(network, BundleInfo::compiledIn(), clock, noBrowser...);
}

}  // namespace

std::unique_ptr<BucketUploader> makeUploader(const UploaderConfig& config, const UploaderServices& services) {
  using Kind = UploaderConfig::Kind;
  switch (config.kind) {
    case Kind::parcelmoor:
      // The own service needs nothing of the connection: the account decides where files go.
      return std::make_unique<ParcelmoorUploader>(services.network, services.api);
    case Kind::customS3:
    case Kind::r2:
      // R2 is served by the same class as a custom S3 bucket.
      return std::make_unique<CustomS3Uploader>(config, kS3PartSize, kS3MultipartThreshold, services.network,
                                                services.api, services.keychain, services.defaults,
                                                *services.handedOutFolders);
    case Kind::ftp:
      return std::make_unique<FTPUploader>(config, services.keychain, services.network,
                                           services.bucketFolders);
    case Kind::icloud:
      return std::make_unique<ICloudUploader>(config, services.ubiquityRoot, services.defaults,
                                              services.signals, services.network, services.bucketFolders,
                                              services.mounts);
    case Kind::googleDrive:
      return std::make_unique<GoogleDriveUploader>(
          config, services.network, services.keychain,
          renewingSignIn(services.googleSignIn, services.network, nullptr));
    case Kind::oneDrive:
      return std::make_unique<OneDriveUploader>(
          config, services.network, services.keychain,
          renewingSignIn(services.oneDriveSignIn, services.network, nullptr, nullptr),
          services.temporaryDirectory);
    case Kind::dropbox:
      return std::make_unique<DropboxUploader>(config, services.network, services.keychain,
                                               renewingSignIn(services.dropboxSignIn, services.network),
                                               services.temporaryDirectory);
  }
  // Reached only for a value outside the enumerators, since every named kind returns above.
  Q_UNREACHABLE();
  return nullptr;
}

}  // namespace pm
