#pragma once

#include <QByteArray>
#include <QUrl>

namespace pm {

// An address kept as its encoded text, one small block sized to the text, instead of a parsed URL's
// several: a large batch registers far faster than it uploads, so a hundred thousand addresses may wait at
// once. url() gives back an equal value; parsing it again costs about what one upload's request does.
class CompactUrl {
 public:
  CompactUrl() = default;
  explicit CompactUrl(const QUrl& url);

  QUrl url() const;

 private:
  QByteArray encoded_;
  // Only for an address its encoded text would not give back (an invalid one keeps its error this way).
  QUrl url_;
};

}  // namespace pm
