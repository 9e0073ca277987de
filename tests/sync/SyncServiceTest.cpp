/*
 * Exercises the sync service end to end against a fake remote service, with two simulated
 * computers, a and b, signed in to one account and sharing one stored copy. The tests push and
 * pull an encrypted payload of connections, credentials, tombstones and synced preferences, then
 * check three things: what each computer ends with, what the service holds, and which requests
 * were sent. The fixture can seal and open the stored copy by hand. That lets a test plant what
 * another computer or an earlier version would write, and read back exactly what a push stored.
 * push, pull, replace and opensCopy are awaited through test::wait; each returns a version,
 * nullopt or a flag, or throws a typed error.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "SampleSyncKey.h"
#include "SyncTestAccount.h"
#include "../core/UploaderConfigPrinting.h"
#include "EnvelopeByHand.h"
#include "SyncMachine.h"
#include "SyncPayloadPrinting.h"
#include "core/UploadError.h"
#include "support/FakeServiceSync.h"
#include "support/TestSupport.h"
#include "sync/PayloadDates.h"
#include "sync/SealedEnvelope.h"

namespace pm {
namespace {

// The one path every GET and PUT in these tests goes to; counts of requests and scripted replies
// are keyed on it.
const QString kPath = QStringLiteral("sync/uploaders");

// Each test builds a fresh fake service, a sync record store on top of it and two machines on one
// account. The clock only moves when a test advances or sets it, so every date the sync code
// stamps is predictable.
class SyncServiceTest : public ::testing::Test {
 protected:
  // Stores `json` as the service's copy, sealed under `kKey` as another computer would.
  void storeCopy(const QByteArray& json, qint64 version = 1) {
    // Sealed by the test helper rather than by SyncStore, so a test can plant payloads the store
    // itself would never write, such as unreadable ones or ones laid out the old way.
    const QByteArray envelope =
        test::sealByHand(json, kKey, 10'000, QByteArray(16, '\x11'), QByteArray(12, '\x22'));
    // Stored as Latin-1 base64 text at the given version; storedJson and storedCopy undo exactly
    // this encoding.
    sync.setCopy(kAccount, QString::fromLatin1(envelope.toBase64()), version);
  }
  // The plaintext of the service's copy.
  QByteArray storedJson() const {
    // Opened with the helper rather than SyncStore::open, so even a payload the store refuses can
    // still be read back as raw JSON.
    const std::optional<QByteArray> json =
        test::openByHand(QByteArray::fromBase64(sync.copy(kAccount)->blob.toLatin1()), kKey);
    // Throws instead of using ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    if (!json) throw std::runtime_error("the stored copy does not open");
    return *json;
  }
  // Decodes the stored copy through SyncStore::open; a test that has replaced the copy passes the
  // other key here.
  SyncPayload storedCopy(const QString& key = kKey) const {
    const std::optional<dev::SyncRecords::Copy> copy = sync.copy(kAccount);
    if (!copy) throw std::runtime_error("no copy stored");
    return SyncStore::open(QByteArray::fromBase64(copy->blob.toLatin1()), key);
  }
  QStringList storedNames() const {
    QStringList names;
    // Names come out in the stored order, so comparisons also check the order the merge wrote.
    for (const SyncEntry& entry : storedCopy().uploaders) names.append(entry.config.name);
    return names;
  }

  test::ManualClock clock{QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc())};
  test::FakeService service;
  test::FakeServiceSync sync{service};
  // Both machines get a session for the same account from the same fake service, so a push by one
  // is what the other's pull reads.
  test::SyncMachine a{service, service.createSession(kAccount, true), clock};
  test::SyncMachine b{service, service.createSession(kAccount, true), clock};
};

TEST_F(SyncServiceTest, AnEmptyServiceGivesNothingAndNothingIsWritten) {
  // Each scripted answer holds no usable copy: a version 0 without a blob, a null blob, and two
  // blobs that do not decode to an envelope. The pull must treat all four as an empty service.
  for (const char* answer :
       {"{\"version\":0}", "{\"version\":3,\"blob\":null}", "{\"version\":3,\"blob\":\"@@@@\"}",
        "{\"version\":3,\"blob\":\"QUJD\\nREVG\"}"}) {
    service.script("GET", kPath, test::FakeService::Reply::raw(200, answer, "application/json"));
    // Cleared on every pass, so each answer proves on its own that it wrote nothing.
    a.defaults.written.clear();
    a.keychain.written.clear();
    // nullopt, not a version, is how pull reports that there was nothing to merge.
    EXPECT_EQ(test::wait(a.syncService.pull(kKey)), std::nullopt) << answer;
    EXPECT_TRUE(a.defaults.written.isEmpty()) << answer;
    EXPECT_TRUE(a.keychain.written.isEmpty()) << answer;
  }
  // A pull against an empty service does not fill it.
  EXPECT_EQ(service.count("PUT", kPath), 0);
}

TEST_F(SyncServiceTest, APushReachesTheOtherComputerWithItsCredentials) {
  const S3Credentials keys{QStringLiteral("AKIA1"), QStringLiteral("secret")};
  const UploaderConfig added = a.addS3(QStringLiteral("photos"), keys);
  // The first push onto an empty service stores version 1.
  EXPECT_EQ(test::wait(a.syncService.push(kKey)), 1);

  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), 1) << "same content: no new version";
  EXPECT_EQ(b.names(), QStringList{QStringLiteral("photos")});
  EXPECT_EQ(S3Credentials::load(b.keychain, added.id), keys);
  // Only a's push wrote: b's pull found nothing to store.
  EXPECT_EQ(service.count("PUT", kPath), 1);
}

// When both sides hold the same id with the same updatedAt, the tie goes to the local entry, and
// the merge differs from the stored copy so it is written back.
TEST_F(SyncServiceTest, AConnectionOfTheSameIdAndDateKeepsThisComputersNameAndStoresIt) {
  const UploaderConfig remote = a.addS3(QStringLiteral("remote name"));
  test::wait(a.syncService.push(kKey));
  UploaderConfig local = remote;
  local.name = QStringLiteral("local name");
  // b keeps its own-service entry first and adds a renamed twin of a's connection with the same id
  // and date.
  b.settings.setUploaders(QList<UploaderConfig>{b.settings.uploaders().first(), local});

  // Version 2 shows the pull stored its merge, because the name it kept differs from the stored
  // one.
  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), 2);
  EXPECT_EQ(b.names(), QStringList{QStringLiteral("local name")});
  EXPECT_EQ(storedNames(), QStringList{QStringLiteral("local name")});
}

TEST_F(SyncServiceTest, EqualContentInAnotherOrderIsAppliedAndNotStoredAgain) {
  const UploaderConfig first = a.addS3(QStringLiteral("first"));
  const UploaderConfig second = a.addS3(QStringLiteral("second"));
  test::wait(a.syncService.push(kKey));
  // The same two entries as the stored copy, in reverse order behind b's own-service entry.
  b.settings.setUploaders(QList<UploaderConfig>{b.settings.uploaders().first(), second, first});

  // Returning the stored version 1 shows the merge was judged equal despite the order, so nothing
  // was written.
  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), 1);
  EXPECT_EQ(service.count("PUT", kPath), 1);
}

TEST_F(SyncServiceTest, AWrongKeyFailsBeforeAnythingIsApplied) {
  a.addS3(QStringLiteral("photos"));
  test::wait(a.syncService.push(kKey));
  b.defaults.written.clear();
  try {
    // A key other than the one the copy was sealed under.
    test::wait(b.syncService.pull(QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ")));
    FAIL() << "opened with the wrong key";
  } catch (const PMRS1::Error& error) {
    EXPECT_EQ(error.failure(), PMRS1::Failure::wrongKey);
  }
  // The failure comes before anything is applied: no defaults were written and b has no
  // connections.
  EXPECT_TRUE(b.defaults.written.isEmpty());
  EXPECT_TRUE(b.names().isEmpty());
}

TEST_F(SyncServiceTest, OnlyAReplacementStoresOverACopyUnderAnotherKey) {
  a.addS3(QStringLiteral("theirs"));
  test::wait(a.syncService.push(kKey));
  b.addS3(QStringLiteral("mine"));
  const QString otherKey = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ");
  try {
    // An ordinary push under another key refuses to overwrite a copy it cannot open.
    test::wait(b.syncService.push(otherKey));
    FAIL() << "a copy under another key was replaced";
  } catch (const PMRS1::Error& error) {
    EXPECT_EQ(error.failure(), PMRS1::Failure::wrongKey);
  }
  // The count stays at a's single PUT, and the copy still holds a's list.
  EXPECT_EQ(service.count("PUT", kPath), 1);
  EXPECT_EQ(storedNames(), QStringList{QStringLiteral("theirs")});

  // replace ignores the old copy and seals b's list under the other key as version 2.
  EXPECT_EQ(test::wait(b.syncService.replace(otherKey)), 2);
  ASSERT_EQ(storedCopy(otherKey).uploaders.size(), 1);
  EXPECT_EQ(storedCopy(otherKey).uploaders.first().config.name, QStringLiteral("mine"));
}

// The proof a computer needs before it hands its key to another: only a copy sealed under another key
// says no, and the check reads the copy without applying or storing anything.
TEST_F(SyncServiceTest, WhetherAKeyOpensTheCopyIsReadWithoutChangingAnything) {
  // Seals the same way storeCopy does, so each row differs only in payload and key.
  const auto sealed = [](const QByteArray& json, const QString& key) {
    return test::sealByHand(json, key, 10'000, QByteArray(16, '\x11'), QByteArray(12, '\x22'));
  };
  const QByteArray payload = R"({"uploaders":[]})";
  const QByteArray ownKey = sealed(payload, kKey);
  const QByteArray otherKey = sealed(payload, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ"));
  // Opens under kKey, but "uploaders" is an object rather than an array, so this version cannot
  // read the settings.
  const QByteArray unreadable = sealed(R"({"uploaders":{"a":1}})", kKey);
  const struct {
    const char* copy;
    std::optional<QByteArray> envelope;
    bool opens;
  } cases[] = {
      {"no copy", std::nullopt, true},
      {"sealed under the key", ownKey, true},
      {"sealed under another key", otherKey, false},
      {"sealed under the key, settings this version cannot read", unreadable, true},
      {"no envelope", QByteArray("PMRS2 and then some more bytes than a header holds"), true},
  };
  // b has a connection, so a check that wrongly merged or stored would leave visible writes.
  b.addS3(QStringLiteral("mine"));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.copy);
    if (row.envelope) {
      // Version 3 is simply some version other than 0, so the service reports a copy.
      sync.setCopy(kAccount, QString::fromLatin1(row.envelope->toBase64()), 3);
    } else {
      // With no envelope row the service answers version 0, which pull treats as no copy.
      service.script("GET", kPath, test::FakeService::Reply::raw(200, "{\"version\":0}", "application/json"));
    }
    b.defaults.written.clear();
    b.keychain.written.clear();
    // Only the other-key row expects false; a missing copy, unreadable settings and bytes without
    // an envelope all count as opening.
    EXPECT_EQ(test::wait(b.syncService.opensCopy(kKey)), row.opens);
    EXPECT_TRUE(b.defaults.written.isEmpty());
    EXPECT_TRUE(b.keychain.written.isEmpty());
  }
  // No row made the check write to the service.
  EXPECT_EQ(service.count("PUT", kPath), 0);
}

TEST_F(SyncServiceTest, AStaleVersionIsRefusedAndEndsThePull) {
  a.addS3(QStringLiteral("first"));
  test::wait(a.syncService.push(kKey));
  // Another computer stores a copy between this one's read and its write.
  const QString blob = sync.copy(kAccount)->blob;
  // Serves the real blob but claims version 0. b therefore writes as if it had read version 0
  // while the service holds 1, and the service refuses that write.
  service.script("GET", kPath, test::FakeService::Reply::json(QJsonObject{{"blob", blob}, {"version", 0}}));
  b.addS3(QStringLiteral("mine"));
  try {
    test::wait(b.syncService.pull(kKey));
    FAIL() << "a stale version was accepted";
  } catch (const UploadError& error) {
    // The refusal surfaces as an UploadError whose message mentions newer settings.
    EXPECT_TRUE(error.message().contains(QStringLiteral("newer settings"))) << error.message().toStdString();
  }
  // The service copy stays at version 1.
  EXPECT_EQ(sync.copy(kAccount)->version, 1);
  // b's list already holds both names: b's own first, then the pulled one.
  EXPECT_EQ(b.names(), (QStringList{QStringLiteral("mine"), QStringLiteral("first")}))
      << "the merge was applied before the store failed";
}

// A page served in the service's place is neither a head nor the version of a stored copy: the pull fails
// as over a cut connection, not as over a record of the service's it cannot read, before it applies
// anything, or after the service may have stored the merge.
TEST_F(SyncServiceTest, APageInTheServicesPlaceFailsThePullAsACutConnectionDoes) {
  a.addS3(QStringLiteral("theirs"));
  test::wait(a.syncService.push(kKey));
  b.addS3(QStringLiteral("mine"));
  const test::FakeService::Reply page =
      test::FakeService::Reply::raw(200, "<html><body>Welcome to the network</body></html>", "text/html");
  // Runs one pull and returns its UploadError, or nullopt if the pull succeeded, so the same check
  // serves both scenarios below.
  const auto pullFailure = [&]() -> std::optional<UploadError> {
    try {
      test::wait(b.syncService.pull(kKey));
    } catch (const UploadError& error) {
      return error;
    }
    return std::nullopt;
  };

  // The GET itself is answered with an HTML page carrying status 200.
  service.script("GET", kPath, page);
  b.defaults.written.clear();
  std::optional<UploadError> failure = pullFailure();
  ASSERT_TRUE(failure);
  // The page is classed as a transport failure, the same as a cut connection, not as an unreadable
  // record.
  EXPECT_EQ(failure->kind(), UploadError::Kind::transport);
  EXPECT_TRUE(b.defaults.written.isEmpty()) << "applied what a page said";

  // This time the GET is real, and the PUT reaches the service and is stored, but the answer that
  // comes back is the page.
  service.script("PUT", kPath, test::FakeService::Reply::routedAnswerLost(page));
  failure = pullFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), UploadError::Kind::transport);
  // nothingDone is false because the write may already have landed, as version 2 below confirms.
  EXPECT_FALSE(failure->nothingDone());
  EXPECT_EQ(sync.copy(kAccount)->version, 2) << "the service stored the merge all the same";
}

TEST_F(SyncServiceTest, ACredentialTheKeychainCannotReadStopsThePushAndThePull) {
  const S3Credentials keys{QStringLiteral("AKIA1"), QStringLiteral("secret")};
  a.addS3(QStringLiteral("photos"), keys);
  test::wait(a.syncService.push(kKey));
  test::wait(b.syncService.pull(kKey));
  // Clears the request log, so the count below covers only the push that follows.
  service.clearLog();

  // From here on the keychain fails every read of the S3 credential service.
  b.keychain.unreadableService = S3Credentials::keychainService();
  EXPECT_THROW(test::wait(b.syncService.push(kKey)), SyncStore::CredentialsUnreadable);
  // The credentials are collected before any request is made, so a failed read sends nothing.
  EXPECT_EQ(service.requests().size(), 0) << "collected before anything is asked of the service";
  EXPECT_THROW(test::wait(b.syncService.pull(kKey)), SyncStore::CredentialsUnreadable);
  EXPECT_EQ(service.count("PUT", kPath), 0);
  // The stored copy still holds the readable credentials; an unreadable one is not pushed as if it
  // were absent.
  EXPECT_EQ(storedCopy().uploaders.first().credentials, keys);
}

TEST_F(SyncServiceTest, ACredentialRenewedWithoutItsConnectionReachesAComputerThatHoldsIt) {
  const UploaderConfig added = a.addS3(QStringLiteral("photos"), S3Credentials{"AKIA1", "first"});
  test::wait(a.syncService.push(kKey));
  test::wait(b.syncService.pull(kKey));

  // Moves the clock on a minute, so the renewal is dated after the first push.
  clock.advance(std::chrono::minutes(1));
  const S3Credentials renewed{QStringLiteral("AKIA1"), QStringLiteral("renewed")};
  // Renewed in the keychain alone; the connection's own updatedAt stays where it was.
  S3Credentials::save(a.keychain, renewed, added.id);
  const qint64 version = test::wait(a.syncService.push(kKey));
  // a's push stored a new version; b's merge equals it, so b returns that version without writing.
  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), version);
  EXPECT_EQ(S3Credentials::load(b.keychain, added.id), renewed);

  clock.advance(std::chrono::minutes(1));
  // Later pulls on both sides return the same version: neither side sees the other's credential as
  // newer.
  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), version);
  EXPECT_EQ(test::wait(a.syncService.pull(kKey)), version) << "the credential does not travel back and forth";
}

// Computer a's drive sign-in renews while computer b renames the connection; a's collect dates the
// renewal before the rename in one row and after it in the other. Either way both computers and the copy
// end with b's name and a's renewed credential, and stay so.
TEST_F(SyncServiceTest, ARenewalOnOneComputerNeitherUndoesNorLosesAnEditMadeOnAnother) {
  // Each row builds two fresh machines on the shared service; the flag decides whether the renewal
  // is pushed before the rename happens.
  for (const bool datedBeforeTheEdit : {true, false}) {
    SCOPED_TRACE(datedBeforeTheEdit ? "renewal dated before the edit" : "renewal dated after the edit");
    test::SyncMachine renewing{service, service.createSession(kAccount, true), clock};
    test::SyncMachine editing{service, service.createSession(kAccount, true), clock};
    const UploaderConfig shared = renewing.addS3(QStringLiteral("photos"), S3Credentials{"AKIA1", "first"});
    test::wait(renewing.syncService.push(kKey));
    test::wait(editing.syncService.pull(kKey));
    // Collects once, recording credential marks, so a later keychain change is recognised as a
    // change and dated.
    renewing.store.localPayload();  // the renewing computer has collected once since the connection came

    const S3Credentials renewed{QStringLiteral("AKIA1"), QStringLiteral("renewed")};
    clock.advance(std::chrono::minutes(1));
    S3Credentials::save(renewing.keychain, renewed, shared.id);
    // In the first row the renewal is collected and dated at minute 1. In the second it is first
    // collected during the pull at minute 3, after the rename dated minute 2.
    if (datedBeforeTheEdit) test::wait(renewing.syncService.push(kKey));

    clock.advance(std::chrono::minutes(1));
    UploaderConfig renamed = shared;
    renamed.name = QStringLiteral("holiday photos");
    // The rename carries the editing computer's clock, minute 2 after setup.
    renamed.updatedAt = clock.now();
    editing.settings.setUploaders(QList<UploaderConfig>{editing.settings.uploaders().first(), renamed});
    test::wait(editing.syncService.push(kKey));

    clock.advance(std::chrono::minutes(1));
    // The renewing computer merges first and stores both changes; the editing computer then picks
    // them up.
    test::wait(renewing.syncService.pull(kKey));
    test::wait(editing.syncService.pull(kKey));
    for (const test::SyncMachine* machine : {&renewing, &editing}) {
      EXPECT_EQ(machine->names(), QStringList{QStringLiteral("holiday photos")});
      EXPECT_EQ(S3Credentials::load(machine->keychain, shared.id), renewed);
    }
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("holiday photos")});
    EXPECT_EQ(storedCopy().uploaders.first().credentials, renewed);

    // Once both have pulled, the version must no longer move.
    const qint64 settled = sync.copy(kAccount)->version;
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(test::wait(renewing.syncService.pull(kKey)), settled);
    EXPECT_EQ(test::wait(editing.syncService.pull(kKey)), settled) << "nothing travels back and forth";
  }
}

// An earlier version reads the entries as they always were, moves a connection's own date on when it
// renews a credential, rewrites its entries without credential dates and hands back the top-level key it
// does not know. Its copies still merge here, and a date it carried along for credentials it has since
// replaced is not believed.
TEST_F(SyncServiceTest, ACopyAnEarlierVersionStoredMergesWithoutTrustingDatesItCarriedAlong) {
  const UploaderConfig shared = a.addS3(QStringLiteral("photos"), S3Credentials{"AKIA1", "first"});
  test::wait(a.syncService.push(kKey));
  test::wait(b.syncService.pull(kKey));
  // Rewrites the stored copy as an earlier version would. It optionally drops the top-level
  // credentialChanges map, edits the first entry, and stores the result at the next version.
  const auto earlierVersion = [&](const std::function<void(QJsonObject & entry)>& change, bool carryDates) {
    QJsonObject copy = QJsonDocument::fromJson(storedJson()).object();
    // The current version always writes credentialChanges, so its presence checks that the copy is
    // one this code stored.
    ASSERT_TRUE(copy.contains(QStringLiteral("credentialChanges")));
    if (!carryDates) copy.remove(QStringLiteral("credentialChanges"));
    QJsonArray uploaders = copy.value(QStringLiteral("uploaders")).toArray();
    QJsonObject entry = uploaders.first().toObject();
    change(entry);
    uploaders.replace(0, entry);
    copy.insert(QStringLiteral("uploaders"), uploaders);
    storeCopy(QJsonDocument(copy).toJson(QJsonDocument::Compact), sync.copy(kAccount)->version + 1);
  };
  // The payload text of the time the given number of minutes ahead of the clock.
  const auto at = [&](int minutes) {
    return *payloadDateText(clock.now().addSecs(60 * minutes));
  };

  // Renewed there, with the date of the credentials here still beside the entry.
  earlierVersion(
      [&](QJsonObject& entry) {
        // The earlier version renewed the credential and moved the connection date on by two
        // minutes. It also carried credentialChanges along, still dating the replaced credentials.
        entry.insert(QStringLiteral("credentials"),
                     QJsonObject{{QStringLiteral("accessKeyID"), QStringLiteral("AKIA1")},
                                 {QStringLiteral("secretAccessKey"), QStringLiteral("renewed there")}});
        QJsonObject config = entry.value(QStringLiteral("config")).toObject();
        config.insert(QStringLiteral("updatedAt"), at(2));
        entry.insert(QStringLiteral("config"), config);
      },
      true);
  // The clock is now past the connection's new date, so b's pull sees that date as the latest
  // change.
  clock.advance(std::chrono::minutes(3));
  test::wait(b.syncService.pull(kKey));
  // b takes the renewed credential: the carried-along date for the old credentials does not
  // outweigh the moved connection date.
  EXPECT_EQ(S3Credentials::load(b.keychain, shared.id)->secretAccessKey, QStringLiteral("renewed there"));

  // Renamed there without dates, while the credentials here were renewed later.
  earlierVersion(
      [&](QJsonObject& entry) {
        // The rename is dated one minute past the clock at this point, and this copy has no
        // credentialChanges at all.
        QJsonObject config = entry.value(QStringLiteral("config")).toObject();
        config.insert(QStringLiteral("name"), QStringLiteral("holiday photos"));
        config.insert(QStringLiteral("updatedAt"), at(1));
        entry.insert(QStringLiteral("config"), config);
      },
      false);
  const S3Credentials renewedHere{QStringLiteral("AKIA1"), QStringLiteral("renewed here")};
  // b renews locally; after the two-minute advance its collect dates the renewal later than the
  // rename.
  S3Credentials::save(b.keychain, renewedHere, shared.id);
  clock.advance(std::chrono::minutes(2));
  test::wait(b.syncService.pull(kKey));
  EXPECT_EQ(b.names(), QStringList{QStringLiteral("holiday photos")});
  EXPECT_EQ(S3Credentials::load(b.keychain, shared.id), renewedHere);
  // The merge keeps the rename from there and the credential from here, and stores both.
  EXPECT_EQ(storedCopy().uploaders.first().credentials, renewedHere);
  EXPECT_TRUE(storedCopy().uploaders.first().credentialsUpdatedAt) << "stored with its date again";
}

TEST_F(SyncServiceTest, APushWithoutConnectionsReplacesTheCopyWithAnEmptyList) {
  a.addS3(QStringLiteral("old"));
  test::wait(a.syncService.push(kKey));
  // b has no connections of its own; its push replaces a's copy as version 2.
  EXPECT_EQ(test::wait(b.syncService.push(kKey)), 2);
  EXPECT_TRUE(storedCopy().uploaders.isEmpty());
  // An empty list is written as an empty array, not left out.
  EXPECT_TRUE(QByteArray(storedCopy().toJson()).contains("\"uploaders\":[]"));
}

TEST_F(SyncServiceTest, APreferenceChangedInTheSameSecondKeepsThisComputersValue) {
  const QDateTime now = clock.now();
  // Both computers stamp the preference at the same instant.
  a.settings.applySyncedPreference(QStringLiteral("panelEdge"), QStringLiteral("top"), now);
  test::wait(a.syncService.push(kKey));
  b.settings.applySyncedPreference(QStringLiteral("panelEdge"), QStringLiteral("right"), now);
  test::wait(b.syncService.pull(kKey));
  // On an equal stamp the local value wins, and the merge stores it over the copy's.
  EXPECT_EQ(b.defaults.object(QStringLiteral("panelEdge")).toString(), QStringLiteral("right"));
  EXPECT_EQ(storedCopy().preferences.value(QStringLiteral("panelEdge")).value, QStringLiteral("right"));
}

TEST_F(SyncServiceTest, WithoutASessionNothingIsSent) {
  // Deleting the session token leaves the push with no session to send under.
  deleteKeychainString(a.keychain, sessionTokenAccount());
  EXPECT_THROW(test::wait(a.syncService.push(kKey)), UploadError);
  // It fails before even reading the copy.
  EXPECT_EQ(service.count("GET", kPath), 0);
}

TEST_F(SyncServiceTest, WhatThisVersionCannotReadGoesBackToTheServiceUnchanged) {
  // Another computer's copy: one connection this version reads, one of a kind it does not know, one with
  // a field of another type, and a tombstone whose date it cannot read.
  SyncPayload readable;
  // A connection this version reads, with the four optional credential fields empty.
  readable.uploaders.append(SyncEntry{a.addS3(QStringLiteral("shared")), {}, {}, {}, {}});
  QJsonObject copy = QJsonDocument::fromJson(readable.toJson()).object();
  // A connection kind this version does not know, with a block of its own.
  const QByteArray newKind =
      R"({"config":{"id":"6A0B6C1D-0000-4000-8000-000000000001","kind":"warp","name":"teleporter",)"
      R"("updatedAt":"2024-03-01T09:00:00Z"},"warp":{"token":"t"}})";
  // A known kind whose port is a string rather than a number.
  const QByteArray otherType =
      R"({"config":{"id":"6A0B6C1D-0000-4000-8000-000000000002","kind":"ftp","name":"box","port":"21",)"
      R"("updatedAt":"2024-03-01T09:00:00Z"}})";
  // A tombstone whose date has a fraction of a second.
  const QByteArray tombstone = R"("6A0B6C1D-0000-4000-8000-000000000003":"2024-02-01T10:00:00.5Z")";
  QJsonArray uploaders = copy.value(QStringLiteral("uploaders")).toArray();
  uploaders.append(QJsonDocument::fromJson(newKind).object());
  uploaders.append(QJsonDocument::fromJson(otherType).object());
  copy.insert(QStringLiteral("uploaders"), uploaders);
  copy.insert(QStringLiteral("deleted"), QJsonDocument::fromJson("{" + tombstone + "}").object());
  storeCopy(QJsonDocument(copy).toJson(QJsonDocument::Compact));
  // Checks the stored JSON byte for byte, so each unreadable piece must come back exactly as it
  // was written.
  const auto holdsAllThree = [&](const char* when) {
    const QByteArray json = storedJson();
    EXPECT_TRUE(json.contains(newKind)) << when << ": " << json.toStdString();
    EXPECT_TRUE(json.contains(otherType)) << when << ": " << json.toStdString();
    EXPECT_TRUE(json.contains(tombstone)) << when << ": " << json.toStdString();
  };

  b.addS3(QStringLiteral("mine"));
  // b's own connection makes the merge differ, so it is stored as version 2.
  EXPECT_EQ(test::wait(b.syncService.pull(kKey)), 2) << "the merge differs: it is stored";
  // b's connection comes first, then the readable one from the copy; the unreadable entries are
  // not applied as connections.
  EXPECT_EQ(b.names(), (QStringList{QStringLiteral("mine"), QStringLiteral("shared")}));
  holdsAllThree("the pull's merge");

  b.addS3(QStringLiteral("later"));
  // A plain push, not only a pull's merge, also carries the unreadable pieces forward.
  EXPECT_EQ(test::wait(b.syncService.push(kKey)), 3);
  holdsAllThree("the push");
  EXPECT_EQ(storedNames(),
            (QStringList{QStringLiteral("mine"), QStringLiteral("shared"), QStringLiteral("later")}));
}

TEST_F(SyncServiceTest, ACopyThatOpensButIsNoPayloadIsNeitherMergedNorReplaced) {
  // Opens under kKey, but "uploaders" is an object, so the copy is no payload; version 4 lets the
  // test see it stay put.
  storeCopy(R"({"uploaders":{"a":1}})", 4);
  b.addS3(QStringLiteral("mine"));
  // Runs a pull and then a push; both must fail the same way.
  for (const bool pushing : {false, true}) {
    SCOPED_TRACE(pushing ? "push" : "pull");
    try {
      if (pushing) {
        test::wait(b.syncService.push(kKey));
      } else {
        test::wait(b.syncService.pull(kKey));
      }
      FAIL() << "the copy was taken for a payload";
    } catch (const PMRS1::Error& error) {
      EXPECT_EQ(error.failure(), PMRS1::Failure::unreadablePayload);
    }
  }
  EXPECT_EQ(service.count("PUT", kPath), 0);
  EXPECT_EQ(sync.copy(kAccount)->version, 4);
  // Neither call wrote, so the copy is still byte for byte what was planted.
  EXPECT_EQ(storedJson(), QByteArray(R"({"uploaders":{"a":1}})"));
}

}  // namespace
}  // namespace pm
