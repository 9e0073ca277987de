#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace pm::test {

// An S3-like object store on 127.0.0.1 that takes every write whole, acts on it, and then closes the
// connection without an answer: the upload was stored (or refused), and the client never hears which. A
// single PUT stores its body, unless it carries "If-None-Match: *" and an object is there; a multipart
// upload takes its parts (answered, each tagged with its MD5) and is stored by its completion (unanswered);
// a completion sent again finds no upload, as in S3. An object keeps the user metadata ("x-amz-meta-…"
// headers) of the PUT or the multipart start that made it.
// HEAD tells an object's size, tag and user metadata as S3 does. Lives on the thread that runs the test's
// event loop.
class UnansweredStorage final : public QObject {
  Q_OBJECT

 public:
  UnansweredStorage();
  ~UnansweredStorage() override;

  // "http://127.0.0.1:<port>"
  QUrl url() const;

  // An object already there without user metadata, as the bucket's owner or another program may have put it.
  void place(const QString& path, const QByteArray& bytes);
  // HEAD answers this status for every object instead of what it holds (403: a key that may write but not
  // read); 0 answers as S3.
  void setHeadStatus(int status) { headStatus_ = status; }
  // Whether objects keep the user metadata they were written with (as S3 and R2 do) or none.
  void setKeepsMetadata(bool keeps) { keepsMetadata_ = keeps; }
  // Whether writes are stored (the default) or dropped with their connection, unstored.
  void setStoresWrites(bool stores) { storesWrites_ = stores; }
  // The next `count` single writes, after those scripted before, are stored (or refused under their
  // condition) and answered as S3 does, and their connections kept open for the client's next request, so
  // that one goes over a kept connection.
  void answerWrites(int count);
  // The next `count` single writes, after those scripted before, are read whole and dropped with their
  // connection, unstored and unanswered, as by a server that closes an idle kept connection just then.
  void dropWrites(int count);

  // The bytes stored under `path` (decoded, without the query); nothing when there is no object.
  std::optional<QByteArray> object(const QString& path) const;
  // "METHOD path" of every request, in arrival order, with " ?names" of its S3 query items ("uploadId").
  const QStringList& log() const { return log_; }

 private:
  struct Object {
    QByteArray bytes;
    QByteArray tag;  // without quotes
    QMap<QByteArray, QByteArray> metadata;  // "x-amz-meta-…" names, lower-cased, to values
  };
  struct Upload {
    QMap<int, QByteArray> parts;  // by number
    QMap<QByteArray, QByteArray> metadata;
  };
  // What becomes of a single write: the script's next entry, else it is acted on and left unanswered.
  enum class Fate { unanswered, answered, dropped };
  struct Request;

  void read(QTcpSocket* socket);
  // Acts on a whole request; returns the answer to send, or nothing to close the connection unanswered.
  std::optional<QByteArray> handle(const Request& request);

  QTcpServer server_;
  QMap<QString, Object> objects_;
  QMap<QString, Upload> uploads_;  // path → the one open upload
  QMap<QTcpSocket*, QByteArray> received_;
  QStringList log_;
  int headStatus_ = 0;
  bool keepsMetadata_ = true;
  bool storesWrites_ = true;
  QList<Fate> fates_;
  bool keepsConnection_ = false;  // set by handle() for the answer it returns
};

}  // namespace pm::test
