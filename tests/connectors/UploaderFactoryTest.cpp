/*
 * Checks that makeUploader maps each UploaderConfig kind to its uploader class, that the S3-style
 * kinds share one part size and multipart threshold, and that every call builds a new object. The
 * fixture gathers one UploaderServices bundle from a network manager, an in-memory keychain and
 * defaults, and an API client aimed at a loopback address, and each test hands that bundle to the
 * factory. For connector kinds the test also reads the log category the uploader was built with
 * and the config it kept.
 */
#include <QDir>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <typeindex>

#include "connectors/DropboxUploader.h"
#include "connectors/FTPUploader.h"
#include "connectors/GoogleDriveUploader.h"
#include "connectors/ICloudUploader.h"
#include "connectors/OneDriveUploader.h"
#include "connectors/UploaderFactory.h"
#include "core/ParcelmoorAPI.h"
#include "platform/Keychain.h"
#include "platform/SharedDefaults.h"
#include "upload/CustomS3Uploader.h"
#include "upload/ParcelmoorUploader.h"

namespace pm {
namespace {

// Members are built in declaration order: api takes references to network and keychain, and
// services takes api, so moving a member above the ones it refers to would hand over references to
// unbuilt objects.
class UploaderFactoryTest : public ::testing::Test {
 protected:
  QNetworkAccessManager network;
  MemoryKeychain keychain;
  MemorySharedDefaults defaults;
  ParcelmoorAPI api{network, keychain, ParcelmoorAPI::Options{QUrl(QStringLiteral("http://127.0.0.1:9")), {}}};
  UploaderServices services{network, api, keychain, defaults, QDir::tempPath()};
};

TEST_F(UploaderFactoryTest, EveryKindGetsItsUploader) {
  using Kind = UploaderConfig::Kind;
  // One row per kind: the dynamic type the factory must return, and the log category a connector
  // must carry, or nullptr for uploaders that are not connectors.
  const struct {
    Kind kind;
    std::type_index type;
    const char* category;
  } table[] = {
      {Kind::parcelmoor, typeid(ParcelmoorUploader), nullptr},
      {Kind::customS3, typeid(CustomS3Uploader), nullptr},
      {Kind::r2, typeid(CustomS3Uploader), nullptr},
      {Kind::ftp, typeid(FTPUploader), "com.wrenfold.Parcelmoor.ftp"},
      {Kind::icloud, typeid(ICloudUploader), "com.wrenfold.Parcelmoor.icloud"},
      {Kind::googleDrive, typeid(GoogleDriveUploader), "com.wrenfold.Parcelmoor.drive"},
      {Kind::oneDrive, typeid(OneDriveUploader), "com.wrenfold.Parcelmoor.onedrive"},
      {Kind::dropbox, typeid(DropboxUploader), "com.wrenfold.Parcelmoor.dropbox"},
  };
  // Makes a kind added to allKinds without a row fail here instead of going untested; only the
  // count is compared, so a duplicated row with a missing kind would still pass.
  ASSERT_EQ(std::size(table), UploaderConfig::allKinds.size());
  for (const auto& row : table) {
    SCOPED_TRACE(rawValue(row.kind).toStdString());
    const auto uploader = makeUploader(UploaderConfig(row.kind), services);
    ASSERT_TRUE(uploader);
    // typeid on the dereferenced pointer yields the dynamic type, so r2 passes only because it
    // builds the same CustomS3Uploader as customS3.
    EXPECT_EQ(std::type_index(typeid(*uploader)), row.type);
    if (row.category) {
      // Rows with a category must come back as ConnectorUploader subclasses that log under that
      // category and keep the kind they were built for.
      const auto* connector = dynamic_cast<const ConnectorUploader*>(uploader.get());
      ASSERT_TRUE(connector);
      EXPECT_STREQ(connector->log().categoryName(), row.category);
      EXPECT_EQ(connector->config().kind, row.kind);
    }
  }
}

TEST_F(UploaderFactoryTest, S3AndR2ShareTheFixedPartSizeAndThreshold) {
  for (const auto kind : {UploaderConfig::Kind::customS3, UploaderConfig::Kind::r2}) {
    UploaderConfig config(kind);
    // The .invalid top-level name is reserved and never resolves.
    config.endpoint = QStringLiteral("https://example.invalid");
    const auto uploader = makeUploader(config, services);
    const auto* s3 = dynamic_cast<const CustomS3Uploader*>(uploader.get());
    ASSERT_TRUE(s3);
    // 67,108,864 bytes is 64 MiB per part and 5,368,709,120 is 5 GiB before multipart starts; both
    // kinds must give the same pair.
    EXPECT_EQ(s3->partSize(), 67'108'864);
    EXPECT_EQ(s3->multipartThreshold(), 5'368'709'120);
  }
}

TEST_F(UploaderFactoryTest, EveryBucketGetsAFreshUploader) {
  for (const auto kind : {UploaderConfig::Kind::customS3, UploaderConfig::Kind::r2}) {
    SCOPED_TRACE(rawValue(kind).toStdString());
    UploaderConfig config(kind);
    config.endpoint = QStringLiteral("https://s3.example");
    config.bucketName = QStringLiteral("photos");
    const auto first = makeUploader(config, services);
    const auto second = makeUploader(config, services);
    EXPECT_NE(first.get(), second.get());
    auto* a = dynamic_cast<CustomS3Uploader*>(first.get());
    auto* b = dynamic_cast<CustomS3Uploader*>(second.get());
    ASSERT_TRUE(a && b);
    // Buckets of one second never share a key folder, and a key taken in one bucket is not numbered in
    // the next.
    EXPECT_NE(a->folder(), b->folder());
    // A new uploader's first key is its folder followed by the plain file name, with nothing
    // numbered onto it from the other instance's use of the same name.
    EXPECT_EQ(a->uniqueKey(QStringLiteral("x.txt")), a->folder() + QStringLiteral("x.txt"));
    EXPECT_EQ(b->uniqueKey(QStringLiteral("x.txt")), b->folder() + QStringLiteral("x.txt"));
  }

  // For the parcelmoor kind, endpoint and bucket play no part in which class is built: a config
  // with both set gives the same dynamic type as a bare one.
  const auto own = makeUploader(UploaderConfig(UploaderConfig::Kind::parcelmoor), services);
  UploaderConfig odd(UploaderConfig::Kind::parcelmoor);
  odd.endpoint = QStringLiteral("https://ignored.invalid");
  odd.bucketName = QStringLiteral("ignored");
  EXPECT_EQ(std::type_index(typeid(*makeUploader(odd, services))), std::type_index(typeid(*own)));
}

}  // namespace
}  // namespace pm
