/*
 * Tests the FTP uploader against a local FTP server peer, covering how it names registered units,
 * makes the bucket folder, refuses units when the server or login is missing, and finishes. The
 * fixture sets a plain-FTP config and saves a login for `config.id` in a memory keychain. Each
 * test adjusts `config` before calling `make()`, because the uploader is built from the config as
 * it stands at that call.
 */
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UploadErrorPrinting.h"
#include "connectors/FTPUploader.h"
#include "platform/Keychain.h"
#include "support/FTPServerPeer.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

// Each call makes fresh ids, so units with the same relative path are still distinct units. The
// source path lies under /nonexistent/ and the size is 1.
UploadUnit unit(const QString& relativePath) {
  return UploadUnit{QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("/nonexistent/") + relativePath,
                    relativePath, 1};
}

class FTPUploaderTest : public ::testing::Test {
 protected:
  FTPUploaderTest() {
    config.endpoint = QStringLiteral("files.example.com");
    config.keyPrefix = QStringLiteral("in");
    config.ftpSecurity = FTPSecurity::plain;
    // The login is keyed by `config.id`. Tests that change only the endpoint or port keep the same
    // id, so the uploader still finds this login.
    FTPCredentials::save(keychain, FTPCredentials{QStringLiteral("ann"), QStringLiteral("pw")}, config.id);
  }

  std::unique_ptr<FTPUploader> make() { return std::make_unique<FTPUploader>(config, keychain, network); }

  QNetworkAccessManager network;
  MemoryKeychain keychain;
  UploaderConfig config{UploaderConfig::Kind::ftp};
};

TEST_F(FTPUploaderTest, NumbersNamesTakenInTheBucket) {
  // Registering makes the bucket's folder on the server.
  QTemporaryDir root;
  // The peer serves `root` and accepts the same user and password saved in the fixture. An empty
  // failure text means it started.
  const test::FTPServerPeer server({root.path(), QStringLiteral("ann"), QStringLiteral("pw")});
  ASSERT_EQ(server.failure(), QString());
  // Points the uploader at the local peer instead of the fixture's host.
  config.endpoint = QStringLiteral("127.0.0.1");
  config.port = server.port();
  const auto uploader = make();
  // Worked naming: three a.txt become a.txt, a 2.txt and a 3.txt, and "notes" has no extension, so
  // its number goes at the end. "dir//x.txt" collapses to dir/x.txt, so the later "dir/x.txt"
  // counts as a duplicate and becomes dir/x 2.txt.
  const QList<UploadUnit> units{unit(QStringLiteral("a.txt")), unit(QStringLiteral("a.txt")),
                                unit(QStringLiteral("a.txt")), unit(QStringLiteral("notes")),
                                unit(QStringLiteral("notes")), unit(QStringLiteral("dir//x.txt")),
                                unit(QStringLiteral("dir/x.txt"))};
  const Registration registration = test::wait(uploader->registerUnits(units));
  ASSERT_EQ(registration.destinations.size(), units.size());
  EXPECT_TRUE(registration.refused.isEmpty());
  const QString folder = uploader->folder();
  const QStringList expected{QStringLiteral("a.txt"), QStringLiteral("a 2.txt"), QStringLiteral("a 3.txt"),
                             QStringLiteral("notes"), QStringLiteral("notes 2"), QStringLiteral("dir/x.txt"),
                             QStringLiteral("dir/x 2.txt")};
  for (qsizetype i = 0; i < units.size(); ++i) {
    EXPECT_EQ(uploader->paths().value(units[i].id), folder + QLatin1Char('/') + expected[i]);
    EXPECT_EQ(registration.destinations[i].unitID, units[i].id);
    EXPECT_EQ(registration.destinations[i].method, QStringLiteral("PUT"));
    // The expected URL is built by `FTPTarget` from the same config and the bucket-relative path,
    // so it carries the host, port and prefix.
    EXPECT_EQ(registration.destinations[i].url, FTPTarget(config).url(folder + QLatin1Char('/') + expected[i]));
  }
  // One folder for the whole bucket, across registrations.
  const Registration later = test::wait(uploader->registerUnits({unit(QStringLiteral("a.txt"))}));
  // Numbering continues from the first registration, so a fourth a.txt becomes "a 4.txt". The URL
  // path starts with the key prefix "in".
  EXPECT_EQ(later.destinations.first().url.path(), QStringLiteral("/in/") + folder + QStringLiteral("/a 4.txt"));
  // The folder exists on disk below the prefix directory in the server's root.
  EXPECT_TRUE(QFileInfo(root.path() + QStringLiteral("/in/") + folder).isDir());
}

TEST_F(FTPUploaderTest, RefusesWithoutServerOrLogin) {
  {
    // An endpoint of only spaces counts as no server at all.
    config.endpoint = QStringLiteral("  ");
    EXPECT_EQ(test::failureOf(make()->registerUnits({unit(QStringLiteral("a"))})),
              UploadError::rejected(QStringLiteral("This connection has no server set.")));
  }
  config.endpoint = QStringLiteral("files.example.com");
  // Two logins are tried: none (stored as "{}") and a user with an empty password. Both are
  // refused the same way.
  for (const std::optional<FTPCredentials>& login :
       {std::optional<FTPCredentials>(), std::optional<FTPCredentials>(FTPCredentials{QStringLiteral("ann"), {}})}) {
    // Writing straight to the keychain overwrites the login the fixture saved.
    keychain.store(FTPCredentials::keychainService(), FTPCredentials::keychainAccount(config.id),
                   login ? login->toJson() : QByteArray("{}"));
    const auto uploader = make();
    EXPECT_EQ(test::failureOf(uploader->registerUnits({unit(QStringLiteral("a"))})),
              UploadError::rejected(QStringLiteral("Missing credentials.")));
    const UploadUnit one = unit(QStringLiteral("a"));
    // `upload` checks the login too, not only `registerUnits`. The destination is built from a
    // host that forms a valid URL.
    EXPECT_EQ(test::failureOf(uploader->upload(one, UploadDestination{one.id, *FTPTarget(config).url(QStringLiteral("a")), QStringLiteral("PUT"), {}}, {}, {})),
              UploadError::rejected(QStringLiteral("Missing credentials.")));
  }
}

TEST_F(FTPUploaderTest, AHostThatFormsNoURLRefusesEachUnit) {
  // A host with a space forms no URL. Registration still completes but refuses the unit, with the
  // same text as a missing server.
  config.endpoint = QStringLiteral("bad host");
  const auto uploader = make();
  const UploadUnit one = unit(QStringLiteral("a.txt"));
  const Registration registration = test::wait(uploader->registerUnits({one}));
  EXPECT_TRUE(registration.destinations.isEmpty());
  ASSERT_TRUE(registration.refused.contains(one.id));
  EXPECT_EQ(*registration.refused.constFind(one.id),
            UploadError::rejected(QStringLiteral("This connection has no server set.")));
  // A refused unit is given no path.
  EXPECT_TRUE(uploader->paths().isEmpty());
}

TEST_F(FTPUploaderTest, FinishingYieldsDone) {
  // Finishing has nothing to send and yields `done` at once.
  EXPECT_EQ(test::wait(make()->finalize()), ResponseItem::done());
  EXPECT_TRUE(make()->allowsRemoval());
}

}  // namespace
}  // namespace pm
