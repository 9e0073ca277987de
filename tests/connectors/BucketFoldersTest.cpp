#include <gtest/gtest.h>

#include <QStringList>

#include "UploadErrorPrinting.h"
#include "connectors/BucketFolders.h"
#include "core/UploadError.h"
#include "support/TestSupport.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

// The folders a `make` of the tests finds already there, and every name it was asked to make.
struct Disk {
  QStringList existing;
  QStringList asked;

  BucketFolders::MakeFolder maker() {
    return [this](QString name) -> QCoro::Task<bool> { return make(std::move(name)); };
  }

 private:
  QCoro::Task<bool> make(QString name) {
    asked.append(name);
    if (existing.contains(name)) co_return false;
    existing.append(name);
    co_return true;
  }
};

class BucketFoldersTest : public ::testing::Test {
 protected:
  QString stamp() const { return timestampFolderName(clock.now()); }

  test::ManualClock clock;
  BucketFolders folders{clock};
  const QUuid connection = QUuid::createUuid();
};

TEST_F(BucketFoldersTest, AFolderGetsANumberOnlyWhenItsNameIsTaken) {
  Disk disk;
  EXPECT_EQ(test::wait(folders.make(connection, QStringLiteral("in"), disk.maker())), stamp());
  // The next bucket of the same second never asks for a name this agent handed out on the connection, even
  // when that folder is gone meanwhile.
  disk.existing.clear();
  disk.asked.clear();
  EXPECT_EQ(test::wait(folders.make(connection, QStringLiteral("in"), disk.maker())),
            stamp() + QStringLiteral(" 2"));
  EXPECT_EQ(disk.asked, QStringList{stamp() + QStringLiteral(" 2")});

  // Taken where it goes (another computer's bucket): passed over.
  disk.existing = QStringList{stamp() + QStringLiteral(" 3")};
  disk.asked.clear();
  EXPECT_EQ(test::wait(folders.make(connection, QStringLiteral("in"), disk.maker())),
            stamp() + QStringLiteral(" 4"));
  EXPECT_EQ(disk.asked, (QStringList{stamp() + QStringLiteral(" 3"), stamp() + QStringLiteral(" 4")}));

  // Another connection, or another folder of this one, starts from the plain name again; so does the next
  // second.
  EXPECT_EQ(test::wait(folders.make(QUuid::createUuid(), QStringLiteral("in"), Disk().maker())), stamp());
  EXPECT_EQ(test::wait(folders.make(connection, QStringLiteral("out"), Disk().maker())), stamp());
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(test::wait(folders.make(connection, QStringLiteral("in"), Disk().maker())), stamp());
}

TEST_F(BucketFoldersTest, AFailureToMakeTheFolderReachesTheBucket) {
  const UploadError refused = UploadError::rejected(QStringLiteral("no folders here"));
  const auto refusing = [&](QString) -> QCoro::Task<bool> { throw refused; };
  EXPECT_EQ(test::failureOf(folders.make(connection, {}, refusing)), refused);

  Disk full;
  for (int n = 1; n <= BucketFolders::kMostNames; ++n)
    full.existing.append(n == 1 ? stamp() : stamp() + QLatin1Char(' ') + QString::number(n));
  EXPECT_EQ(test::failureOf(folders.make(QUuid::createUuid(), {}, full.maker())),
            UploadError::rejected(QStringLiteral("Every folder name for this bucket is taken.")));
  EXPECT_EQ(full.asked.size(), BucketFolders::kMostNames);
}

}  // namespace
}  // namespace pm
