// Hashes on POSIX systems: MD5 and SHA-1 from OpenSSL's libcrypto, CRC32 from zlib.
#include "hash.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ppf {

// Feeds data in pieces into one digest whose kind is fixed at construction. CRC32 runs in crc_
// alone, while MD5 and SHA-1 run in an OpenSSL context that state_ owns until the destructor frees
// it. ok_ turns true only once set-up has succeeded; without it Update ignores its input and
// Finish returns an empty vector.
Hasher::Hasher(HashKind kind) : kind_(kind) {
  if (kind == HashKind::kCrc32) {
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    ok_ = true;
    return;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return;
  if (EVP_DigestInit_ex(ctx, kind == HashKind::kMd5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return;
  }
  state_ = ctx;
  ok_ = true;
}

Hasher::~Hasher() {
  if (state_ != nullptr) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}

void Hasher::Update(const void* data, std::size_t n) {
  if (!ok_) return;
  const auto* p = static_cast<const unsigned char*>(data);
  if (kind_ == HashKind::kCrc32) {
    while (n > 0) {  // zlib takes an unsigned int's worth at a time
      const auto take = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
      crc_ = static_cast<std::uint32_t>(crc32(crc_, p, take));
      p += take;
      n -= take;
    }
    return;
  }
  // A failed update clears ok_, so Finish gives an empty result, not the digest of part of the
  // data.
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), p, n) != 1) ok_ = false;
}

std::vector<unsigned char> Hasher::Finish() {
  if (!ok_) return {};
  if (kind_ == HashKind::kCrc32) {
    // Most significant byte first: 0x12345678 becomes 12 34 56 78.
    return {static_cast<unsigned char>(crc_ >> 24), static_cast<unsigned char>(crc_ >> 16),
            static_cast<unsigned char>(crc_ >> 8), static_cast<unsigned char>(crc_)};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &size) != 1) return {};
  return std::vector<unsigned char>(digest, digest + size);
}

}  // namespace ppf
