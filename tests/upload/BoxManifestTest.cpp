/*
 * Tests the PMRM1 sealed manifest: its byte layout, opening with the password or with the bytes
 * derived from it, the verifier hash and the JSON file list. It also covers password generation
 * and display, and the refusal of bad parameters or a failing random source. The fixture seals
 * kFiles once with a fixed salt and nonce, so layout and determinism can be compared byte for
 * byte. The asynchronous seal overload draws its own salt and nonce, and wait() drives it to
 * completion and hands its exceptions back to the test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtEndian>

#include <QCoroTask>

#include "core/UploadError.h"
#include "platform/Crypto.h"
#include "support/TestSupport.h"
#include "upload/BoxManifest.h"
#include "ManifestReader.h"

namespace pm {
namespace {

namespace reader = test::manifestReader;

using FailingRandomSource = test::RandomSourceFailing;

// Ten characters, the length makePassword produces; formatPassword shows it as 7K2M-XQ9P-RT.
const QString kPassword = QStringLiteral("7K2MXQ9PRT");
// 16 bytes of salt and 12 of nonce, the lengths seal accepts; one byte fewer of either is refused
// below.
const QByteArray kSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");

// The second size, 5,368,709,121, exceeds 2^32 = 4,294,967,296, so sizes must survive as 64-bit
// integers; the second name holds a non-ASCII character written as UTF-8.
const QList<PMRM1::File> kFiles = {
    {QStringLiteral("b.txt"), QStringLiteral("2024-03-01 12-00-00/a/b.txt"), 12},
    {QString::fromUtf8("photo \xC3\xA9.jpg"), QString::fromUtf8("2024-03-01 12-00-00/photo \xC3\xA9.jpg"), 5368709121},
};
// The exact JSON sealed for kFiles: keys in name, path, size order, slashes left as they are,
// UTF-8 kept unescaped.
const QByteArray kFilesJson =
    "{\"files\":[{\"name\":\"b.txt\",\"path\":\"2024-03-01 12-00-00/a/b.txt\",\"size\":12},"
    "{\"name\":\"photo \xC3\xA9.jpg\",\"path\":\"2024-03-01 12-00-00/photo \xC3\xA9.jpg\",\"size\":5368709121}]}";

// QCoro::waitFor never returns when the task throws; this hands the exception on instead.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error) {
  try {
    result = co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
}

template <typename T>
T wait(QCoro::Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  QCoro::waitFor(settle(std::move(task), result, error));
  // The exception is rethrown on the test's own stack; result is read only when nothing was
  // caught, so it holds a value there.
  if (error) std::rethrow_exception(error);
  return *std::move(result);
}

// Passes only when action throws an UploadError of kind rejected with this exact message. A normal
// return adds a failure, and any other exception type passes through uncaught.
void expectPreparationFailure(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error";
  } catch (const UploadError& error) {
    EXPECT_EQ(error.kind(), UploadError::Kind::rejected);
    EXPECT_EQ(error.message().toStdString(), "The share password could not be prepared.");
  }
}

// One sealing at the full 600,000 iterations, shared by the tests that only read it.
class SealedManifest : public testing::Test {
 protected:
  // Runs once before the suite's tests; derive's optional is dereferenced without a check.
  static void SetUpTestSuite() {
    sealed_ = PMRM1::seal(kFiles, kPassword, kSalt, kNonce, PMRM1::kIterations);
    derived_ = *reader::derive(sealed_.manifest, kPassword);
  }

  static PMRM1::Sealed sealed_;
  static QByteArray derived_;
};

PMRM1::Sealed SealedManifest::sealed_;
QByteArray SealedManifest::derived_;

TEST_F(SealedManifest, HasTheFixedHeaderThenTagThenCiphertext) {
  const QByteArray& bytes = sealed_.manifest;
  EXPECT_EQ(bytes.first(10).toHex().toStdString(), "504d524d3101000927c0");
  EXPECT_EQ(bytes.mid(10, 16), kSalt);
  EXPECT_EQ(bytes.mid(26, 12), kNonce);
  // Besides the JSON there are 54 bytes: 10 of header, 16 of salt and 12 of nonce make 38, leaving
  // 16 more.
  EXPECT_EQ(bytes.size(), kFilesJson.size() + 54);
}

TEST_F(SealedManifest, OpensWithTheUngroupedPasswordOnly) {
  const std::optional<QByteArray> json = reader::open(sealed_.manifest, kPassword);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->toStdString(), kFilesJson.toStdString());
  // The grouped display form, with dashes, counts as a different password and must not open the
  // manifest.
  EXPECT_FALSE(reader::open(sealed_.manifest, PMRM1::formatPassword(kPassword)));
}

TEST_F(SealedManifest, VerifierHashComesFromTheSecondHalfOfTheDerivedKey) {
  // The hash is SHA-256 of the derived bytes from offset 32 on, in the lowercase hex
  // QByteArray::toHex writes; the first 32 bytes must give a different hash.
  EXPECT_EQ(sealed_.verifierHash.toStdString(), crypto::sha256(derived_.sliced(32)).toHex().toStdString());
  EXPECT_NE(sealed_.verifierHash.toStdString(), crypto::sha256(derived_.first(32)).toHex().toStdString());
}

TEST_F(SealedManifest, IsDeterministicForAFixedSaltAndNonce) {
  // Same inputs give the same bytes: nothing random enters seal when salt and nonce are supplied.
  const PMRM1::Sealed again = PMRM1::seal(kFiles, kPassword, kSalt, kNonce, PMRM1::kIterations);
  EXPECT_EQ(again.manifest, sealed_.manifest);
  EXPECT_EQ(again.verifierHash, sealed_.verifierHash);
}

TEST_F(SealedManifest, AnyChangedByteFailsToOpen) {
  ASSERT_TRUE(reader::open(sealed_.manifest, derived_));
  // The right key throughout: a changed header must fail through authentication, not through a new key.
  for (qsizetype i = 0; i < sealed_.manifest.size(); ++i) {
    QByteArray changed = sealed_.manifest;
    changed[i] = char(changed[i] ^ 0x01);
    EXPECT_FALSE(reader::open(changed, derived_)) << "byte " << i;
  }
  // Dropping the last byte also fails, so a cut-off ciphertext is not accepted.
  EXPECT_FALSE(reader::open(sealed_.manifest.chopped(1), derived_));
}

// The service's side: the header tells how to derive, the derived bytes give the verifier hash the agent
// sent and open the list; any changed byte or other password opens nothing.
TEST_F(SealedManifest, OpensOnTheServicesSideWithTheBytesItsPasswordDerives) {
  const std::optional<PMRM1::Header> header = PMRM1::readHeader(sealed_.manifest);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->iterations, PMRM1::kIterations);
  EXPECT_EQ(header->salt, kSalt);
  EXPECT_EQ(header->nonce, kNonce);
  EXPECT_EQ(PMRM1::verifierHash(derived_), sealed_.verifierHash);

  const std::optional<PMRM1::Manifest> opened = PMRM1::open(sealed_.manifest, derived_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->files, kFiles);

  // A password differing only in its last character, derived at 1000 iterations, must not open the
  // manifest, nor may the first 32 derived bytes alone.
  const std::optional<QByteArray> other = PMRM1::deriveKey(QStringLiteral("7K2MXQ9PRV"), kSalt, 1000);
  ASSERT_TRUE(other);
  EXPECT_FALSE(PMRM1::open(sealed_.manifest, *other));
  EXPECT_FALSE(PMRM1::open(sealed_.manifest, derived_.first(32)));
  // Every seventh byte is flipped, each in its own copy, against the service-side open().
  for (qsizetype i = 0; i < sealed_.manifest.size(); i += 7) {
    QByteArray changed = sealed_.manifest;
    changed[i] = char(changed[i] ^ 0x01);
    EXPECT_FALSE(PMRM1::open(changed, derived_)) << "byte " << i;
  }
}

TEST(PMRM1Header, OnlyThisVersionsLayoutIsRead) {
  // An empty file list at 1000 iterations seals a short manifest whose header records the count it
  // was given.
  const PMRM1::Sealed sealed = PMRM1::seal({}, kPassword, kSalt, kNonce, 1000);
  ASSERT_TRUE(PMRM1::readHeader(sealed.manifest));
  EXPECT_EQ(PMRM1::readHeader(sealed.manifest)->iterations, 1000u);
  QByteArray otherVersion = sealed.manifest;
  // Byte 5 is set to 2, so the bytes read as a manifest of another version.
  otherVersion[5] = '\x02';
  // Refused inputs: nothing, bytes too short for any header, a manifest one byte short of the 54
  // fixed bytes, the changed byte 5, and a different first five bytes.
  const QByteArray cases[] = {QByteArray(), "sealed", sealed.manifest.first(53), otherVersion,
                              "PMRM2" + sealed.manifest.sliced(5)};
  for (const QByteArray& bytes : cases) EXPECT_FALSE(PMRM1::readHeader(bytes)) << bytes.toHex().toStdString();
}

TEST(PMRM1Json, ReadsBackWhatItWritesAndNothingElse) {
  const PMRM1::Manifest manifest{kFiles};
  EXPECT_EQ(PMRM1::Manifest::fromJson(manifest.toJson())->files, kFiles);
  EXPECT_EQ(PMRM1::Manifest::fromJson("{\"files\":[]}")->files, QList<PMRM1::File>());
  // Each refused text lacks something: an object at the top, a files array, an object entry, a
  // size, a string path, or a non-negative integer size.
  const QByteArray refused[] = {
      "", "[]", "{}", "{\"files\":{}}",
      "{\"files\":[{\"name\":\"a\",\"path\":\"a\"}]}",
      "{\"files\":[{\"name\":\"a\",\"path\":\"a\",\"size\":-1}]}",
      "{\"files\":[{\"name\":\"a\",\"path\":7,\"size\":1}]}",
      "{\"files\":[{\"name\":\"a\",\"path\":\"a\",\"size\":\"1\"}]}",
      "{\"files\":[7]}",
  };
  for (const QByteArray& json : refused) EXPECT_FALSE(PMRM1::Manifest::fromJson(json)) << json.toStdString();
}

TEST(PMRM1Json, SortedKeysPlainSlashesEscapedControls) {
  const std::pair<QList<PMRM1::File>, QByteArray> cases[] = {
      {{}, "{\"files\":[]}"},
      {{{QStringLiteral("c"), QStringLiteral("a/b/c"), 0}},
       "{\"files\":[{\"name\":\"c\",\"path\":\"a/b/c\",\"size\":0}]}"},
      {{{QStringLiteral("q\"b\\t\tn\nu\x01"), QStringLiteral("x"), 671088640000}},
       "{\"files\":[{\"name\":\"q\\\"b\\\\t\\tn\\nu\\u0001\",\"path\":\"x\",\"size\":671088640000}]}"},
  };
  for (const auto& [files, expected] : cases) {
    const QByteArray json = PMRM1::Manifest{files}.toJson();
    EXPECT_EQ(json.toStdString(), expected.toStdString());
    QJsonParseError error;
    // Qt's own parser must read the hand-written text back, with the same names and sizes.
    const QJsonArray parsed = QJsonDocument::fromJson(json, &error).object().value(QStringLiteral("files")).toArray();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    ASSERT_EQ(parsed.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
      EXPECT_EQ(parsed[i][QStringLiteral("name")].toString().toStdString(), files[i].name.toStdString());
      EXPECT_EQ(parsed[i][QStringLiteral("size")].toInteger(), files[i].size);
    }
  }
}

TEST(PMRM1Password, TenCharactersFromTheAlphabetEachEquallyReachable) {
  QSet<QChar> seen;
  for (int i = 0; i < 300; ++i) {
    // 300 passwords of 10 characters give the 3,000 draws counted below.
    const QString password = PMRM1::makePassword();
    ASSERT_EQ(password.size(), 10);
    for (const QChar c : password) {
      ASSERT_TRUE(PMRM1::alphabet.contains(c)) << password.toStdString();
      seen.insert(c);
    }
    const QString shown = PMRM1::formatPassword(password);
    // Ten characters plus two dashes, at positions 4 and 9, make 12.
    ASSERT_EQ(shown.size(), 12);
    EXPECT_EQ(shown[4], QLatin1Char('-'));
    EXPECT_EQ(shown[9], QLatin1Char('-'));
    EXPECT_EQ(QString(shown).remove(QLatin1Char('-')), password);
  }
  // 3,000 draws leave a given character out with a probability of about e^-94.
  EXPECT_EQ(seen.size(), 32);
  for (const QChar excluded : {u'I', u'L', u'O', u'U'}) EXPECT_FALSE(seen.contains(excluded));
}

TEST(PMRM1Password, DisplayFormGroupsByFour) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"ABC", "ABC"}, {"ABCD", "ABCD"}, {"ABCDE", "ABCD-E"}, {"0123456789", "0123-4567-89"}};
  for (const auto& [password, shown] : cases)
    EXPECT_EQ(PMRM1::formatPassword(QString::fromLatin1(password)).toStdString(), shown);
}

TEST(PMRM1Seal, DrawsFreshSaltAndNonceAndOpens) {
  const PMRM1::Sealed first = wait(PMRM1::seal(kFiles, kPassword));
  const PMRM1::Sealed second = wait(PMRM1::seal(kFiles, kPassword));
  // Bytes 10 to 37 hold salt and nonce (16 + 12), so two seals must differ there.
  EXPECT_NE(first.manifest.mid(10, 28), second.manifest.mid(10, 28));
  EXPECT_NE(first.verifierHash, second.verifierHash);
  const std::optional<QByteArray> json = reader::open(first.manifest, kPassword);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->toStdString(), kFilesJson.toStdString());
}

TEST(PMRM1Seal, FailingRandomSourceIsAnErrorNeverZeroBytes) {
  // Both calls run while failing is in scope; each must end in the rejected preparation error.
  FailingRandomSource failing;
  expectPreparationFailure([] { PMRM1::makePassword(); });
  expectPreparationFailure([] { wait(PMRM1::seal(kFiles, kPassword)); });
}

TEST(PMRM1Seal, UnusableParametersAreRefused) {
  // Zero iterations, a salt one byte short of 16 and a nonce one byte short of 12 each throw the
  // preparation error.
  expectPreparationFailure([] { PMRM1::seal(kFiles, kPassword, kSalt, kNonce, 0); });
  expectPreparationFailure([] { PMRM1::seal(kFiles, kPassword, kSalt.first(15), kNonce, 1000); });
  expectPreparationFailure([] { PMRM1::seal(kFiles, kPassword, kSalt, kNonce.first(11), 1000); });
}

}  // namespace
}  // namespace pm
