/*
 * Runs one upload end to end: a real BucketStore and BucketHistory hand work to a
 * ParcelmoorUploader, which talks to the fake service of a signed-in harness. The test writes
 * files, enqueues two loose files and a folder, and waits for every bucket item to report uploaded
 * before finishing the session. It then checks that each stored file is complete, sits at its
 * expected path and opens under the bucket's key to the bytes written, and that the share link
 * reached the history.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QRandomGenerator>

#include <memory>

#include "SealedStreamReader.h"
#include "core/BucketHistory.h"
#include "support/FakeServiceBuckets.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"
#include "upload/BucketStore.h"
#include "upload/ParcelmoorUploader.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Rounds up to whole 32-bit words for fillRange, then keeps only the first size bytes: 3,000 bytes
// take 750 words, and 0 gives an empty array.
QByteArray randomWords(qint64 size) {
  QList<quint32> words((size + 3) / 4);
  QRandomGenerator::global()->fillRange(words.data(), words.size());
  return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

// The own-service uploader driven by the real session and store against the fake service: what a user
// drops arrives at the service sealed, and the share link ends up in the history.
class ParcelmoorUploadEndToEndTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so harness exists before buckets binds to its service,
  // and history finds root and clock already built.
  ParcelmoorUploadEndToEndTest()
      : buckets(harness.service),
        history(root.file(QStringLiteral("support/buckets.json")), clock),
        store(
            history, [](const std::optional<SharedInbox::OpenBucket>&) {}, clock) {
    QDir().mkpath(temporary);
    harness.signIn();
  }

  // The factory captures this, so it relies on the fixture being alive whenever the store calls
  // it.
  std::shared_ptr<UploadSession> openSession() {
    return store.session(UploaderConfig(UploaderConfig::Kind::parcelmoor), [this] {
      return std::make_unique<ParcelmoorUploader>(harness.network, harness.api);
    });
  }

  test::TempRoot root;
  const QString temporary = root.file(QStringLiteral("tmp"));
  test::ManualClock clock;
  test::ServiceHarness harness;
  test::FakeServiceBuckets buckets;
  BucketHistory history;
  BucketStore store;
};

TEST_F(ParcelmoorUploadEndToEndTest, DroppedFilesAndAFolderArriveSealedAndTheLinkIsRecorded) {
  // Announced sizes above 2 MiB travel in parts of 2 MiB, listed last part first; everything smaller goes
  // in one request.
  buckets.setPartSize(2 * 1024 * 1024);
  // The uploader cannot rely on listing order here. big.bin, at 5,000,000 bytes plus sealing
  // overhead, needs three parts of 2,097,152 bytes.
  buckets.setPartsListedInReverse(true);
  // Keys are the expected stored paths: the folder's files keep their folder name, and the second
  // notes.txt, whose name is already taken, becomes notes 2.txt.
  const QMap<QString, QByteArray> contents{
      {QStringLiteral("notes.txt"), randomWords(3000)},
      {QStringLiteral("trip/big.bin"), randomWords(5'000'000)},
      {QStringLiteral("trip/notes.txt"), randomWords(100)},
      {QStringLiteral("trip/empty.txt"), QByteArray()},
      {QStringLiteral("notes 2.txt"), randomWords(700)},
  };
  const QString firstNotes =
      root.write(QStringLiteral("drop/desk/notes.txt"), contents.value(QStringLiteral("notes.txt")));
  for (const QString& inFolder :
       {QStringLiteral("trip/big.bin"), QStringLiteral("trip/notes.txt"), QStringLiteral("trip/empty.txt")})
    root.write(QStringLiteral("drop/") + inFolder, contents.value(inFolder));
  // A second file of the same name, from elsewhere.
  const QString secondNotes =
      root.write(QStringLiteral("drop/elsewhere/notes.txt"), contents.value(QStringLiteral("notes 2.txt")));

  const std::shared_ptr<UploadSession> session = openSession();
  // Taken before enqueuing, and its id must match the history's last record.
  const std::shared_ptr<Bucket> bucket = store.currentPointer();
  // The folder counts as one item, so the wait below looks for three.
  session->enqueue({firstNotes, root.file(QStringLiteral("drop/trip")), secondNotes});
  ASSERT_TRUE(test::runUntil(
      [&] {
        const auto items = bucket->items();
        return items.size() == 3 && std::all_of(items.cbegin(), items.cend(), [](const auto& item) {
                 return item->state().kind() == BucketItem::State::Case::uploaded;
               });
      },
      20s));
  ASSERT_TRUE(session->canFinish());

  const std::optional<ResponseItem> finished = test::wait(session->finish());
  ASSERT_EQ(buckets.buckets().size(), 1);
  const test::FakeServiceBuckets::Bucket stored = buckets.buckets().first();
  const QUrl link = buckets.shareUrl(stored.id);
  EXPECT_EQ(finished, ResponseItem::copied(link));
  EXPECT_TRUE(stored.sealed);
  ASSERT_FALSE(history.records().isEmpty());
  EXPECT_EQ(history.records().last().shareURL, link);
  EXPECT_EQ(history.records().last().id, bucket->id());

  QStringList paths;
  for (const auto& file : stored.files) {
    paths.append(file.path);
    EXPECT_TRUE(file.isComplete()) << file.path.toStdString();
    // Only big.bin exceeded the part size, so only it went in parts.
    EXPECT_EQ(file.partSize.has_value(), file.path == QLatin1String("trip/big.bin"))
        << file.path.toStdString();
    const test::OpenedStream opened = test::openSealedStream(stored.key, file.stream());
    ASSERT_TRUE(opened.ok()) << file.path.toStdString() << ": " << opened.failure.toStdString();
    EXPECT_EQ(opened.plaintext, contents.value(file.path)) << file.path.toStdString();
  }
  EXPECT_THAT(paths, UnorderedElementsAreArray(contents.keys()));
  EXPECT_EQ(stored.file(QStringLiteral("trip/big.bin"))->partCount, 3);
  EXPECT_THAT(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), IsEmpty());
}

}  // namespace
}  // namespace pm
