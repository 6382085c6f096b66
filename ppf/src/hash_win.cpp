// Hashes on Windows, from the system itself: MD5 and SHA-1 through CNG (bcrypt.dll), CRC32
// through ntdll's RtlComputeCrc32. No DLL beyond the system's.
#include "hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

// Digests data fed in pieces: CRC32 accumulates in crc_ through this ntdll function, MD5 and SHA-1
// in a CNG hash object. The constructor stores its handles and sets ok_ only when every step has
// succeeded; Update clears ok_ on a failure, and Finish then returns an empty vector.
extern "C" DWORD NTAPI RtlComputeCrc32(DWORD initial, const BYTE* data, INT length);

namespace ppf {

Hasher::Hasher(HashKind kind) : kind_(kind) {
  if (kind == HashKind::kCrc32) {
    ok_ = true;
    return;
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm,
                                  kind == HashKind::kMd5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA1_ALGORITHM,
                                  nullptr, 0) < 0)
    return;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return;
  }
  // Both handles are kept because the provider must stay open as long as the hash made from it;
  // the destructor releases the hash first.
  extra_ = algorithm;
  state_ = hash;
  ok_ = true;
}

Hasher::~Hasher() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  if (extra_ != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(extra_), 0);
}

void Hasher::Update(const void* data, std::size_t n) {
  if (!ok_) return;
  auto* p = static_cast<const BYTE*>(data);
  while (n > 0) {
    // Pieces of at most 1 GiB fit both ULONG and the signed INT: 2.5 GiB goes in as 1, 1 and 0.5
    // GiB.
    const auto take = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    if (kind_ == HashKind::kCrc32) {
      crc_ = RtlComputeCrc32(crc_, p, static_cast<INT>(take));
    } else if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<BYTE*>(p), take,
                              0) < 0) {
      ok_ = false;
      return;
    }
    p += take;
    n -= take;
  }
}

std::vector<unsigned char> Hasher::Finish() {
  if (!ok_) return {};
  if (kind_ == HashKind::kCrc32) {
    return {static_cast<unsigned char>(crc_ >> 24), static_cast<unsigned char>(crc_ >> 16),
            static_cast<unsigned char>(crc_ >> 8), static_cast<unsigned char>(crc_)};
  }
  // BCryptFinishHash wants the buffer to be exactly the digest's length, 16 bytes for MD5 and 20
  // for SHA-1.
  std::vector<unsigned char> digest(kind_ == HashKind::kMd5 ? 16 : 20);
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(),
                       static_cast<ULONG>(digest.size()), 0) < 0)
    return {};
  return digest;
}

}  // namespace ppf
