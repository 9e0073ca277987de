#pragma once

#include <QByteArray>
#include <QString>

// Which write made an S3 object. Every write of an object (a single PUT, the start of a multipart upload)
// sends an identifier made for it alone as the object's user metadata, signed with the request; S3 and R2
// keep it with the object and tell it on HEAD. An object that tells a write's mark is that write's, whatever
// its bytes; another computer's object of the same name, bytes and second tells another mark, and one that
// another program wrote tells none. Bytes, sizes and tags prove nothing of the kind: equal files have equal
// ones.
namespace pm::s3mark {

// The header a write sends its mark in, and a HEAD of the object answers it in.
QString header();

// A new mark: 128 bits from the secure random source, as 32 lower-case hexadecimal digits. Throws
// crypto::RandomSourceFailure when the source fails: a guessable mark proves nothing.
QByteArray make();

// What the mark a HEAD answered (empty when it answered none) says of the object, for the write marked
// `mark`.
enum class Maker { thisWrite, anotherWrite, unmarked };
Maker makerOf(const QByteArray& told, const QByteArray& mark);

}  // namespace pm::s3mark
