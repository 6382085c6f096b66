// One running hash over bytes fed in pieces: CRC32, MD5 or SHA-1, from the platform's libraries
// (hash_posix.cpp: libcrypto and zlib; hash_win.cpp: CNG and ntdll).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ppf {

enum class HashKind { kCrc32, kMd5, kSha1 };

class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // False when the library could not set up the hash; Update and Finish then do nothing.
  bool ok() const { return ok_; }
  void Update(const void* data, std::size_t n);
  // The digest: 4 bytes (the CRC32, big-endian as it is written), 16 or 20.
  std::vector<unsigned char> Finish();

 private:
  HashKind kind_;
  bool ok_ = false;
  std::uint32_t crc_ = 0;
  void* state_ = nullptr;  // the library's context
  void* extra_ = nullptr;  // Windows: the algorithm provider
};

}  // namespace ppf
