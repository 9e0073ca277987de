/*
 * Tests ICloudUploader, which puts upload units as files into a synced folder under a root, in a
 * per-bucket folder below Documents. `registerUnits` plans a local path for each unit, `upload`
 * copies the source there in steps through SyncedFolderCopy, and `withdraw` deletes a copy this
 * bucket made. The fixture uses one temporary directory as the synced root and another for source
 * files, with in-memory shared defaults and a local signal sink. The availability checks write
 * their outcome into those defaults and post a settings signal, and the tests read both back.
 * Tests cover prefix cleaning, name numbering, progress steps, never replacing another's file,
 * bucket folder names, cancellation cleanup and unmounted disks.
 */
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalUnits.h"
#include "UploadErrorPrinting.h"
#include "connectors/BucketFolders.h"
#include "connectors/ICloudUploader.h"
#include "connectors/SyncedFolderCopy.h"
#include "platform/SharedDefaults.h"
#include "platform/Signals.h"
#include "support/LogCapture.h"
#include "support/MountTables.h"
#include "support/TestSupport.h"
#include "support/UploadErrorTesting.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// The byte value depends on position, with a slow-moving term added, so a step written at the
// wrong offset changes the copied contents.
QByteArray pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 4099);
  return bytes;
}

class ICloudUploaderTest : public ::testing::Test {
 protected:
  QString documents() const { return root.path() + QStringLiteral("/iCloud.com.wrenfold.Parcelmoor/Documents"); }

  // A copy of the fixture config takes the prefix. Passing one `BucketFolders` to several
  // uploaders lets them share folder naming.
  std::unique_ptr<ICloudUploader> make(const QString& prefix = {},
                                       std::shared_ptr<BucketFolders> folders = {}) {
    UploaderConfig config = connection;
    config.keyPrefix = prefix;
    return std::make_unique<ICloudUploader>(config, root.path(), defaults, &signals, network,
                                            std::move(folders));
  }

  // Writes a file that came from elsewhere (another computer's, brought in by the sync client) at `path`.
  static void writeTheirs(const QString& path, const QByteArray& bytes = "another computer's file") {
    QFile theirs(path);
    // `NewOnly` fails if the path exists, so the assertion also checks the name was free. The
    // `ASSERT` ends only this helper, not the test.
    ASSERT_TRUE(theirs.open(QIODevice::NewOnly));
    theirs.write(bytes);
  }

  UploadUnit localFile(const QString& relativePath, const QByteArray& bytes) {
    return test::localUnit(local, relativePath, bytes);
  }

  // Registers one unit and returns where it is placed (a local path).
  QString placeOne(ICloudUploader& uploader, const UploadUnit& unit) {
    // Expects exactly one destination and no refusal, and turns the destination's file URL back
    // into a local path.
    const Registration registration = test::wait(uploader.registerUnits({unit}));
    EXPECT_EQ(registration.destinations.size(), 1);
    EXPECT_TRUE(registration.refused.isEmpty());
    return registration.destinations.value(0).url.toLocalFile();
  }

  // Uploads a registered unit; returns every progress report.
  QList<double> copy(ICloudUploader& uploader, const UploadUnit& unit, const QString& placed) {
    QList<double> reports;
    const ProgressCallback progress = [&reports](double f) { reports.append(f); };
    // The cancel token is new and never cancelled, so the copy runs to its end.
    test::wait(uploader.upload(unit, UploadDestination{unit.id, QUrl::fromLocalFile(placed), QStringLiteral("PUT"), {}},
                               progress, makeCancelToken()));
    return reports;
  }

  UploaderConfig connection{UploaderConfig::Kind::icloud};
  QTemporaryDir root;
  QTemporaryDir local;
  MemorySharedDefaults defaults;
  LocalSignals signals;
  QNetworkAccessManager network;
};

TEST_F(ICloudUploaderTest, TheKeyPrefixPicksTheFolderInsideDocuments) {
  const struct {
    const char* prefix;
    const char* base;  // below Documents
  } table[] = {{"", ""}, {"/", ""}, {"a//b/", "/a/b"}, {" my files ", "/ my files "}, {"../../outside/./x", "/outside/x"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.prefix);
    const auto uploader = make(QString::fromUtf8(row.prefix));
    const QString placed = placeOne(*uploader, localFile(QStringLiteral("a.txt"), "a"));
    // For "a//b/" this gives `Documents/a/b/<bucket folder>/a.txt`.
    EXPECT_EQ(placed, documents() + QString::fromUtf8(row.base) + QLatin1Char('/') + uploader->folder() +
                          QStringLiteral("/a.txt"));
  }
}

// The log names the place as a Linux user knows it.
TEST_F(ICloudUploaderTest, TheLogSaysHowManyFilesGoToTheSyncedFolder) {
  test::LogCapture log;
  const auto uploader = make();
  test::wait(uploader->registerUnits({localFile(QStringLiteral("a.txt"), "a"), localFile(QStringLiteral("b.txt"), "b")}));
  // The count is the number of units in the one registration call, here 2.
  EXPECT_TRUE(log.contains(QStringLiteral("placing 2 files in the synced folder"))) << log.lines().join('\n').toStdString();
}

// "." and ".." pieces in a unit's path or in the folder prefix never lead out of the bucket's folder.
TEST_F(ICloudUploaderTest, DotPiecesNeverMoveACopyOutOfItsBucketFolder) {
  // ".." is dropped, not resolved: this prefix gives Elsewhere/Uploads, and "./Sub/../deeper.txt"
  // lands in Sub.
  const auto uploader = make(QStringLiteral("../../Elsewhere/./Uploads/.."));
  const UploadUnit up = localFile(QStringLiteral("../inner.txt"), "inner");
  const UploadUnit down = localFile(QStringLiteral("./Sub/../deeper.txt"), "deeper");
  copy(*uploader, up, placeOne(*uploader, up));
  copy(*uploader, down, placeOne(*uploader, down));
  const QString bucket = documents() + QStringLiteral("/Elsewhere/Uploads/") + uploader->folder();
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/inner.txt")), "inner");
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/Sub/deeper.txt")), "deeper");
}

TEST_F(ICloudUploaderTest, NumbersNamesTakenInTheBucketOnly) {
  const auto uploader = make();
  const QStringList relative{QStringLiteral("report.pdf"), QStringLiteral("report.pdf"), QStringLiteral("report.pdf"),
                             QStringLiteral("notes"),      QStringLiteral("notes"),      QStringLiteral("dir/x.txt"),
                             QStringLiteral("dir/x.txt")};
  // The number goes before the extension, is appended when there is none, and counts within the
  // unit's own directory: "dir/x.txt" becomes "dir/x 2.txt".
  const QStringList expected{QStringLiteral("report.pdf"), QStringLiteral("report 2.pdf"), QStringLiteral("report 3.pdf"),
                             QStringLiteral("notes"),      QStringLiteral("notes 2"),      QStringLiteral("dir/x.txt"),
                             QStringLiteral("dir/x 2.txt")};
  QList<UploadUnit> units;
  for (const QString& path : relative) units.append(localFile(path, path.toUtf8()));
  const Registration registration = test::wait(uploader->registerUnits(units));
  ASSERT_EQ(registration.destinations.size(), units.size());
  const QString bucket = documents() + QLatin1Char('/') + uploader->folder() + QLatin1Char('/');
  for (qsizetype i = 0; i < units.size(); ++i) {
    EXPECT_EQ(registration.destinations[i].url.toLocalFile(), bucket + expected[i]);
    EXPECT_EQ(registration.destinations[i].unitID, units[i].id);
  }

  // A withdrawn name is free again.
  test::wait(uploader->withdraw({units[0]}));
  // After the withdrawal, "report.pdf" is free again and is reused instead of "report 4.pdf".
  EXPECT_EQ(placeOne(*uploader, localFile(QStringLiteral("report.pdf"), "again")), bucket + QStringLiteral("report.pdf"));
}

// The disk may take names that differ in case or form for one (a casefolded ext4, vfat, exFAT, a share of a
// Windows computer), and so may the service a sync client keeps the folder in step with; a second file there
// would meet the first. Such names are numbered as taken, when registering and when a copy moves on.
TEST_F(ICloudUploaderTest, NamesTheFolderMayTakeForOneAreNumbered) {
  const auto uploader = make();
  const struct {
    QString first;
    QString second;
    QString secondPlaced;
  } table[] = {
      {QStringLiteral("Trip/Photo.jpg"), QStringLiteral("trip/photo.JPG"),
       QStringLiteral("trip/photo 2.JPG")},
      {QStringLiteral("été.txt"), QStringLiteral("ÉTÉ.txt"), QStringLiteral("ÉTÉ 2.txt")},
      {QStringLiteral("Straße.txt"), QStringLiteral("STRASSE.txt"), QStringLiteral("STRASSE 2.txt")},
      {QStringLiteral("kırmızı.txt"), QStringLiteral("KIRMIZI.txt"), QStringLiteral("KIRMIZI 2.txt")},
      {QStringLiteral("İzmir.txt"), QStringLiteral("izmir.txt"), QStringLiteral("izmir 2.txt")},
      {QStringLiteral("café.txt"), QStringLiteral("cafe\u0301.txt"), QStringLiteral("cafe\u0301 2.txt")},
  };
  QList<UploadUnit> units;
  // Units alternate first and second, so row i has destinations at 2i and 2i+1.
  for (const auto& row : table) units << localFile(row.first, "first") << localFile(row.second, "second");
  const Registration registration = test::wait(uploader->registerUnits(units));
  ASSERT_EQ(registration.destinations.size(), units.size());
  const QString bucket = documents() + QLatin1Char('/') + uploader->folder() + QLatin1Char('/');
  for (qsizetype i = 0; i < qsizetype(std::size(table)); ++i) {
    SCOPED_TRACE(table[i].second.toStdString());
    EXPECT_EQ(registration.destinations[2 * i].url.toLocalFile(), bucket + table[i].first);
    EXPECT_EQ(registration.destinations[2 * i + 1].url.toLocalFile(), bucket + table[i].secondPlaced);
  }

  // A file of the planned name turned up on disk before the copy: it moves on past the other units' names.
  const UploadUnit moving = localFile(QStringLiteral("notes.txt"), "ours");
  const UploadUnit other = localFile(QStringLiteral("NOTES 2.txt"), "the other unit's");
  const QString planned = placeOne(*uploader, moving);
  // "NOTES 2.txt" folds to the same name as "notes 2.txt", so it holds that number for the other
  // unit.
  EXPECT_EQ(placeOne(*uploader, other), bucket + QStringLiteral("NOTES 2.txt"));
  writeTheirs(planned);
  copy(*uploader, moving, planned);
  // The planned "notes.txt" is taken on disk. "notes 2.txt" would meet the other unit's planned
  // name, so the copy moves on to "notes 3.txt", and `files()` records where it went.
  EXPECT_EQ(uploader->files().value(moving.id), bucket + QStringLiteral("notes 3.txt"));
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("notes 3.txt")), "ours");
}

TEST_F(ICloudUploaderTest, CopiesByteForByteInSteps) {
  const auto uploader = make(QStringLiteral("in"));
  // 9 MiB + 5 bytes makes three 4 MiB steps (4, 4, then 1 MiB + 5). The first two report their
  // share, the third reports 1.0, and the finish adds another 1.0.
  const QByteArray bytes = pattern(9 * 1024 * 1024 + 5);
  const UploadUnit unit = localFile(QStringLiteral("Album/big.bin"), bytes);
  const QString placed = placeOne(*uploader, unit);
  const QList<double> reports = copy(*uploader, unit, placed);
  EXPECT_EQ(test::fileContents(placed), bytes);
  // One report per 4 MiB step, then the final 1.0.
  ASSERT_EQ(reports.size(), 4);
  EXPECT_DOUBLE_EQ(reports[0], 4194304.0 / double(bytes.size()));
  EXPECT_DOUBLE_EQ(reports[1], 8388608.0 / double(bytes.size()));
  EXPECT_EQ(reports[2], 1.0);
  EXPECT_EQ(reports[3], 1.0);
}

TEST_F(ICloudUploaderTest, EmptyFilesAndUnknownSizesReportOnlyTheEnd) {
  const auto uploader = make();
  const UploadUnit empty = localFile(QStringLiteral("empty"), {});
  const QString emptyPlaced = placeOne(*uploader, empty);
  // An empty source still produces a file of size 0, with only the final report.
  EXPECT_EQ(copy(*uploader, empty, emptyPlaced), QList<double>{1.0});
  EXPECT_TRUE(QFileInfo(emptyPlaced).isFile());
  EXPECT_EQ(QFileInfo(emptyPlaced).size(), 0);

  UploadUnit unsized = localFile(QStringLiteral("unsized.txt"), "has data");
  // A declared size of 0 suppresses step reports but does not limit the copy: all 8 bytes arrive.
  unsized.size = 0;
  const QString unsizedPlaced = placeOne(*uploader, unsized);
  EXPECT_EQ(copy(*uploader, unsized, unsizedPlaced), QList<double>{1.0});
  EXPECT_EQ(test::fileContents(unsizedPlaced), QByteArray("has data"));
}

TEST_F(ICloudUploaderTest, AFileAlreadyOnDiskIsNeverReplaced) {
  const auto uploader = make();
  // The first registration makes the bucket's folder.
  placeOne(*uploader, localFile(QStringLiteral("other.txt"), "other"));
  const QString bucket = documents() + QLatin1Char('/') + uploader->folder();
  writeTheirs(bucket + QStringLiteral("/report.pdf"));

  // Known when registering: the next name is taken.
  const UploadUnit first = localFile(QStringLiteral("report.pdf"), "first");
  const QString firstPlaced = placeOne(*uploader, first);
  // The name is known to be taken at registration, so the plan is numbered at once.
  EXPECT_EQ(firstPlaced, bucket + QStringLiteral("/report 2.pdf"));
  copy(*uploader, first, firstPlaced);

  // Appearing between registering and copying: the copy moves on to a free name.
  const UploadUnit second = localFile(QStringLiteral("report.pdf"), "second");
  const QString secondPlaced = placeOne(*uploader, second);
  // "report 2.pdf" is now ours, so the plan is 3. The file written there afterwards makes the copy
  // move on to 4.
  EXPECT_EQ(secondPlaced, bucket + QStringLiteral("/report 3.pdf"));
  writeTheirs(secondPlaced);
  copy(*uploader, second, secondPlaced);

  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/report.pdf")), QByteArray("another computer's file"));
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/report 2.pdf")), QByteArray("first"));
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/report 3.pdf")), QByteArray("another computer's file"));
  EXPECT_EQ(test::fileContents(bucket + QStringLiteral("/report 4.pdf")), QByteArray("second"));
  EXPECT_EQ(uploader->files().value(second.id), bucket + QStringLiteral("/report 4.pdf"));

  // Withdrawing removes our copy, never theirs.
  test::wait(uploader->withdraw({second}));
  // Only the path recorded for this unit is removed; "report 3.pdf", written by someone else,
  // stays.
  EXPECT_FALSE(QFileInfo::exists(bucket + QStringLiteral("/report 4.pdf")));
  EXPECT_TRUE(QFileInfo::exists(bucket + QStringLiteral("/report 3.pdf")));
}

// Two buckets of one connection that start in the same second get a folder each: the second's item removed
// before its copy ran never takes the first's copy of the same name with it.
TEST_F(ICloudUploaderTest, TwoBucketsOfOneSecondNeverTouchEachOthersCopies) {
  test::ManualClock clock;
  // Both uploaders share this `BucketFolders` and one fixed clock, so both ask for a folder of the
  // same second.
  const auto folders = std::make_shared<BucketFolders>(clock);
  const QString stamp = timestampFolderName(clock.now());
  const auto first = make({}, folders);
  const auto second = make({}, folders);

  const UploadUnit ours = localFile(QStringLiteral("report.pdf"), "the first bucket's");
  const QString oursPlaced = placeOne(*first, ours);
  const UploadUnit queued = localFile(QStringLiteral("report.pdf"), "removed before it was copied");
  placeOne(*second, queued);
  copy(*first, ours, oursPlaced);
  // If both buckets shared one folder, withdrawing this "report.pdf" could take the first bucket's
  // copy of that name.
  test::wait(second->withdraw({queued}));
  const UploadUnit sent = localFile(QStringLiteral("report.pdf"), "the second bucket's");
  copy(*second, sent, placeOne(*second, sent));

  EXPECT_EQ(first->folder(), stamp);
  // The second bucket of the same second gets " 2" added to the stamp.
  EXPECT_EQ(second->folder(), stamp + QStringLiteral(" 2"));
  EXPECT_EQ(test::fileContents(documents() + QLatin1Char('/') + stamp + QStringLiteral("/report.pdf")),
            "the first bucket's");
  EXPECT_EQ(test::fileContents(documents() + QLatin1Char('/') + stamp + QStringLiteral(" 2/report.pdf")),
            "the second bucket's");
}

// Another computer's bucket of the same second, brought in by the sync client, holds the folder's name (or a
// file does): this bucket takes the next free name.
TEST_F(ICloudUploaderTest, AnotherComputersBucketOfTheSameSecondKeepsItsFolder) {
  test::ManualClock clock;
  const QString stamp = timestampFolderName(clock.now());
  ASSERT_TRUE(QDir().mkpath(documents() + QLatin1Char('/') + stamp));
  writeTheirs(documents() + QLatin1Char('/') + stamp + QStringLiteral("/report.pdf"));
  // The stamp is held by a folder and "stamp 2" by a plain file, so either kind of entry counts as
  // taken.
  writeTheirs(documents() + QLatin1Char('/') + stamp + QStringLiteral(" 2"));

  const auto uploader = make({}, std::make_shared<BucketFolders>(clock));
  const UploadUnit queued = localFile(QStringLiteral("report.pdf"), "removed before it was copied");
  placeOne(*uploader, queued);
  test::wait(uploader->withdraw({queued}));
  const UploadUnit sent = localFile(QStringLiteral("report.pdf"), "ours");
  copy(*uploader, sent, placeOne(*uploader, sent));

  // The stamp and " 2" are taken, so this bucket's folder is " 3"; the withdrawal inside it leaves
  // the other folder's file alone.
  EXPECT_EQ(uploader->folder(), stamp + QStringLiteral(" 3"));
  EXPECT_EQ(test::fileContents(documents() + QLatin1Char('/') + stamp + QStringLiteral("/report.pdf")),
            "another computer's file");
  EXPECT_EQ(test::fileContents(documents() + QLatin1Char('/') + stamp + QStringLiteral(" 2")),
            "another computer's file");
  EXPECT_EQ(test::fileContents(documents() + QLatin1Char('/') + stamp + QStringLiteral(" 3/report.pdf")),
            "ours");
}

// A removed item's copy is deleted only while its name still holds the very file this bucket copied: the sync
// client may have put another computer's file there, before the copy ran or after it.
TEST_F(ICloudUploaderTest, AWithdrawalDeletesOnlyTheCopyThisBucketMade) {
  // What happens at the planned name between registration and withdrawal.
  enum class Then { nothing, notCopied, replacedAlike, changed };
  const struct {
    const char* name;
    Then then;
    bool removed;
  } table[] = {
      {"our copy, untouched", Then::nothing, true},
      {"theirs at the name of an item whose copy never ran", Then::notCopied, false},
      {"ours replaced by theirs of the same size and time", Then::replacedAlike, false},
      {"ours changed in place", Then::changed, false},
  };
  const auto uploader = make();
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const UploadUnit unit = localFile(QStringLiteral("report.pdf"), "ours, same size");
    const QString placed = placeOne(*uploader, unit);
    switch (row.then) {
      case Then::nothing:
        copy(*uploader, unit, placed);
        break;
      case Then::notCopied:
        writeTheirs(placed);
        break;
      case Then::replacedAlike: {
        copy(*uploader, unit, placed);
        // Saves the times of our copy so that theirs can be given the same ones.
        struct stat ours {};
        ASSERT_EQ(::stat(QFile::encodeName(placed).constData(), &ours), 0);
        const QString incoming = placed + QStringLiteral(".incoming");
        // Both texts are 15 bytes long, so the replacement matches our copy in size.
        writeTheirs(incoming, "THEM, same size");
        const struct timespec times[2] = {ours.st_atim, ours.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(incoming).constData(), times, 0), 0);
        // Renaming over the name puts a different file there with equal size and times. The
        // withdrawal must still tell it apart, so it checks more than size and timestamps.
        ASSERT_EQ(::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(placed).constData()),
                  0);
        break;
      }
      case Then::changed: {
        copy(*uploader, unit, placed);
        QFile file(placed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        // Appending changes our copy in place; a changed file is kept as well.
        file.write(", and another computer's edit");
        break;
      }
    }
    // Saved so that a kept file can be shown to be untouched by the withdrawal.
    const QByteArray before = test::fileContents(placed);

    test::wait(uploader->withdraw({unit}));
    EXPECT_EQ(QFileInfo::exists(placed), !row.removed);
    if (!row.removed) {
      EXPECT_EQ(test::fileContents(placed), before);
    }
    // Clears the name so the next row plans "report.pdf" again rather than a numbered name.
    QFile::remove(placed);
  }
}

TEST_F(ICloudUploaderTest, ACopyStoppedMidwayRemovesOnlyTheFileItMade) {
  const QString source = local.filePath(QStringLiteral("source.bin"));
  {
    QFile file(source);
    // `resize` gives a zero-filled source of exactly three steps.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(3 * SyncedFolderCopy::kStep));
  }
  ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("dest"))));
  const QString target = root.filePath(QStringLiteral("dest/copy.bin"));
  const QString incoming = root.filePath(QStringLiteral("dest/incoming"));
  writeTheirs(incoming);
  std::atomic_bool stop = false;
  // The empty-braced arguments are left default. The progress callback runs after the first step:
  // it puts another file at the target and raises `stop`.
  const SyncedFolderCopy copy{source,
                              target,
                              {},
                              3 * SyncedFolderCopy::kStep,
                              {},
                              [&](double) {
                                // The sync client puts another computer's file at the name, and the user
                                // removes the item.
                                ::rename(QFile::encodeName(incoming).constData(),
                                         QFile::encodeName(target).constData());
                                stop = true;
                              },
                              &stop};
  EXPECT_THROW(copy.run(), UploadError);
  // The stopped copy removes only a file it made itself; the file now at the name survives.
  EXPECT_EQ(test::fileContents(target), "another computer's file");
}

TEST_F(ICloudUploaderTest, ACopyStoppedMidwayLeavesNoFile) {
  const QString source = local.filePath(QStringLiteral("source.bin"));
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(3 * SyncedFolderCopy::kStep));
  }
  std::atomic_bool stop = false;
  int steps = 0;
  // The dest folder is not made beforehand.
  const SyncedFolderCopy copy{source, root.filePath(QStringLiteral("dest/copy.bin")), {}, 3 * SyncedFolderCopy::kStep, {},
                              [&](double) {
                                ++steps;
                                // `stop` is raised during the first report, so no second step
                                // runs.
                                stop = true;  // the user removes the item while the first step is written
                              },
                              &stop};
  try {
    copy.run();
    FAIL() << "the copy ran to its end";
  } catch (const UploadError& error) {
    EXPECT_EQ(error, UploadError::cancelled());
  }
  EXPECT_EQ(steps, 1);
  // Neither a finished nor a partial file remains in dest.
  EXPECT_EQ(QDir(root.filePath(QStringLiteral("dest"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(ICloudUploaderTest, AnItemRemovedMidCopyLeavesNoFile) {
  // A source that yields its bytes only as the test writes them holds the copy in its second step.
  const QString fifo = local.filePath(QStringLiteral("slow source"));
  // Reads from the FIFO block until the writer supplies bytes, so the copy stays mid-step for as
  // long as the test needs.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const auto uploader = make();
  // The declared 16 MiB spans several steps, so the copy is still running when it is cancelled.
  const UploadUnit unit{QUuid::createUuid(), QUuid::createUuid(), fifo, QStringLiteral("slow.bin"), 16 * 1024 * 1024};
  const QString placed = placeOne(*uploader, unit);

  std::atomic_bool keepWriting = true;
  std::thread writer([&] {
    // The copy closes its end when stopped: a write after that fails instead of killing the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks SIGPIPE in this thread only, so a write after the reader closes returns an error
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
    const QByteArray chunk(64 * 1024, 'x');
    // Writes until told to stop or until a write fails.
    while (keepWriting && ::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    ::close(fd);
  });

  const CancelTokenPtr cancel = makeCancelToken();
  std::optional<UploadError> failure;
  bool done = false;
  // The coroutine stores any `UploadError` and sets `done`, so the test can check how the upload
  // ended without awaiting it directly.
  [](ICloudUploader& up, UploadUnit u, QString to, CancelTokenPtr c, std::optional<UploadError>& f, bool& d) -> QCoro::Task<> {
    try {
      QCoro::Task<> running = up.upload(u, UploadDestination{u.id, QUrl::fromLocalFile(to), QStringLiteral("PUT"), {}}, {}, c);
      co_await std::move(running);
    } catch (const UploadError& error) {
      f = error;
    }
    d = true;
  }(*uploader, unit, placed, cancel, failure, done);
  // Waits until some bytes have landed, so the cancel falls in the middle of the copy.
  ASSERT_TRUE(test::runUntil([&] { return QFileInfo(placed).size() > 0; }));

  cancel->cancel();
  // The withdrawal starts while the copy is still in progress. Only then is the writer released,
  // so the copy can see the cancel and finish.
  QCoro::Task<> withdrawing = uploader->withdraw({unit});
  keepWriting = false;
  test::wait(std::move(withdrawing));
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(failure, UploadError::cancelled());
  EXPECT_FALSE(QFileInfo::exists(placed));
  // Checks the containing folder too, so no partial file is left under another name.
  EXPECT_EQ(QDir(QFileInfo(placed).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(ICloudUploaderTest, AnUnreadableSourceFailsAndLeavesNothing) {
  const auto uploader = make();
  UploadUnit unit = localFile(QStringLiteral("gone.txt"), "x");
  const QString placed = placeOne(*uploader, unit);
  // The source is gone by upload time: the copy fails as unreadable and does not leave an empty
  // file behind.
  QFile::remove(unit.url);
  EXPECT_EQ(test::failureOf(uploader->upload(unit, UploadDestination{unit.id, QUrl::fromLocalFile(placed), QStringLiteral("PUT"), {}}, {}, {})),
            UploadError::fileUnreadable());
  EXPECT_FALSE(QFileInfo::exists(placed));
}

TEST_F(ICloudUploaderTest, AMissingRootReadsAsSwitchedOff) {
  const QString off = root.filePath(QStringLiteral("not made"));
  // Before any check has been stored, this reports that no check has run.
  EXPECT_EQ(ICloudUploader::lastAvailabilityProblem(defaults), QStringLiteral("The synced folder has not been checked yet."));

  UploaderConfig config(UploaderConfig::Kind::icloud);
  // The root path does not exist.
  ICloudUploader uploader(config, off, defaults, &signals, network);
  EXPECT_EQ(test::failureOf(uploader.registerUnits({localFile(QStringLiteral("a"), "a")})),
            UploadError::rejected(QStringLiteral("The synced folder is switched off on this computer.")));
  // Registering checked again and told everyone.
  EXPECT_EQ(defaults.stringValue(QStringLiteral("icloudState")), QStringLiteral("The synced folder is switched off on this computer."));
  EXPECT_EQ(ICloudUploader::lastAvailabilityProblem(defaults), QStringLiteral("The synced folder is switched off on this computer."));
  // The check time is stored as a nonzero number.
  EXPECT_TRUE(defaults.doubleValue(QStringLiteral("icloudCheckedAt")));
  EXPECT_EQ(signals.posted(), QStringList{QStringLiteral("com.wrenfold.Parcelmoor.settingsChanged")});
  // Registration does not create a missing root.
  EXPECT_FALSE(QFileInfo::exists(off));
}

// A mount point whose disk is not mounted stays as a bare folder on the disk beneath: what lands there no
// sync client sees, and the disk hides it once it is back. Such a root reads as switched off, as a missing
// one does, and nothing is made in it; the root on its mounted disk, or a link to a folder on one, works.
TEST_F(ICloudUploaderTest, TheBareFolderOfAnUnmountedDiskReadsAsSwitchedOff) {
  // The canonical path is the one declared in the mount table; the symlink shows that a link to
  // the disk resolves to the same mount.
  const QString disk = QFileInfo(root.path()).canonicalFilePath();
  const QString link = local.filePath(QStringLiteral("drive"));
  ASSERT_TRUE(QFile::link(disk, link));
  test::MountTables mounts;
  mounts.declare(disk);
  const QString off = QStringLiteral("The synced folder is switched off on this computer.");
  // Each given path is tried unmounted and then mounted. The app folder is removed at the end so
  // the next round starts from an empty disk.
  for (const QString& given : {disk, link}) {
    SCOPED_TRACE(given.toStdString());
    mounts.unmount(disk);
    EXPECT_EQ(ICloudUploader::checkAvailability(given, defaults, &signals, mounts.sources()), off);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("icloudState")), off);
    UploaderConfig config(UploaderConfig::Kind::icloud);
    ICloudUploader uploader(config, given, defaults, &signals, network, {}, mounts.sources());
    EXPECT_EQ(test::failureOf(uploader.registerUnits({localFile(QStringLiteral("a.txt"), "a")})),
              UploadError::rejected(off));
    // While unmounted, nothing is created on the bare folder, hidden entries included.
    EXPECT_EQ(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    mounts.mount(disk);
    EXPECT_EQ(ICloudUploader::checkAvailability(given, defaults, &signals, mounts.sources()), std::nullopt);
    ICloudUploader mounted(config, given, defaults, &signals, network, {}, mounts.sources());
    const UploadUnit unit = localFile(QStringLiteral("a.txt"), "a");
    copy(mounted, unit, placeOne(mounted, unit));
    EXPECT_EQ(test::fileContents(disk + QStringLiteral("/iCloud.com.wrenfold.Parcelmoor/Documents/") +
                                 mounted.folder() + QStringLiteral("/a.txt")),
              "a");
    ASSERT_TRUE(QDir(disk + QStringLiteral("/iCloud.com.wrenfold.Parcelmoor")).removeRecursively());
  }
}

// The disk is unmounted after the bucket was registered: its folders went with it, and the copy makes none
// on the disk beneath. The state is checked again, so the next files go elsewhere.
TEST_F(ICloudUploaderTest, ACopyAfterTheDiskWasUnmountedMakesNothing) {
  const QString disk = QFileInfo(root.path()).canonicalFilePath();
  test::MountTables mounts;
  mounts.declare(disk);
  mounts.mount(disk);
  UploaderConfig config(UploaderConfig::Kind::icloud);
  ICloudUploader uploader(config, disk, defaults, &signals, network, {}, mounts.sources());
  const UploadUnit unit = localFile(QStringLiteral("Trip/a.txt"), "a");
  const QString placed = placeOne(uploader, unit);
  // The app folders vanish as they would with the disk, and then the disk is unmounted.
  ASSERT_TRUE(QDir(disk + QStringLiteral("/iCloud.com.wrenfold.Parcelmoor")).removeRecursively());
  mounts.unmount(disk);

  const QString off = QStringLiteral("The synced folder is switched off on this computer.");
  // The copy rechecks availability, is rejected, creates nothing on the bare folder, stores the
  // new state and posts one signal.
  EXPECT_EQ(test::failureOf(uploader.upload(
                unit, UploadDestination{unit.id, QUrl::fromLocalFile(placed), QStringLiteral("PUT"), {}}, {}, {})),
            UploadError::rejected(off));
  EXPECT_EQ(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
  EXPECT_EQ(defaults.stringValue(QStringLiteral("icloudState")), off);
  EXPECT_EQ(signals.posted(), QStringList{QStringLiteral("com.wrenfold.Parcelmoor.settingsChanged")});
}

TEST_F(ICloudUploaderTest, ASuccessfulCheckStoresNoProblemAndLeavesNoProbe) {
  // A stale problem and a zero time are stored first, so the check has to overwrite both.
  defaults.set(QStringLiteral("icloudState"), QStringLiteral("The synced folder is switched off on this computer."));
  defaults.set(QStringLiteral("icloudCheckedAt"), 0.0);
  // Seconds since the epoch, the same unit the stored check time is compared in.
  const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

  EXPECT_EQ(ICloudUploader::checkAvailability(root.path(), defaults, &signals), std::nullopt);
  // Success stores an empty string, which `lastAvailabilityProblem` reads as no problem.
  EXPECT_EQ(defaults.stringValue(QStringLiteral("icloudState")), QString());
  EXPECT_EQ(ICloudUploader::lastAvailabilityProblem(defaults), std::nullopt);
  EXPECT_GE(defaults.doubleValue(QStringLiteral("icloudCheckedAt")).value_or(0), before);
  EXPECT_EQ(signals.posted(), QStringList{QStringLiteral("com.wrenfold.Parcelmoor.settingsChanged")});
  // The check leaves no entry in Documents, hidden ones included.
  EXPECT_EQ(QDir(documents()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST_F(ICloudUploaderTest, TheRootComesFromTheEnvironmentOrTheDataFolder) {
  // The environment variable decides the root; without it, the root is the fixed "drive" folder
  // under the app's data directory.
  qputenv("PARCELMOOR_UBIQUITY_ROOT", root.path().toUtf8());
  EXPECT_EQ(ICloudUploader::standardRoot(), root.path());
  qunsetenv("PARCELMOOR_UBIQUITY_ROOT");
  EXPECT_TRUE(ICloudUploader::standardRoot().endsWith(QStringLiteral("/parcelmoor/drive")));
}

}  // namespace
}  // namespace pm
