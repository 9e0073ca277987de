'use strict';
// s3rver seals the continuation token of a truncated listing (a ListObjectsV2 answer holding fewer keys
// than the bucket, such as the connection test's one-key listing of a bucket of two objects) with single
// DES. OpenSSL 3 keeps single DES in its legacy provider, which node does not load, so s3rver answered
// every such listing with 500 InternalError where S3 answers with the keys and a token. Triple DES with
// its three keys equal computes single DES, and OpenSSL 3 has it by default: once this is provided,
// s3rver's DES goes through it and its tokens are the same bytes as before.
const crypto = require('crypto');

function singleDesWorks() {
  try {
    crypto.createCipheriv('des', Buffer.alloc(8), Buffer.alloc(8));
    return true;
  } catch (error) {
    return false;
  }
}

function provideSingleDes() {
  if (singleDesWorks()) return;
  const asTripleDes = (make) => (algorithm, key, iv, options) =>
    ['des', 'des-cbc'].includes(String(algorithm).toLowerCase()) && Buffer.byteLength(key) === 8
      ? make('des-ede3-cbc', Buffer.concat([key, key, key]), iv, options)
      : make(algorithm, key, iv, options);
  crypto.createCipheriv = asTripleDes(crypto.createCipheriv);
  crypto.createDecipheriv = asTripleDes(crypto.createDecipheriv);
}

module.exports = { provideSingleDes };
