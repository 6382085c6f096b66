// Hashes in the browser: the page makes no checksum lines and applies no patches, so it has no
// hash library; a hasher here is never ready, and a run that asks for one fails cleanly.
#include "hash.h"

namespace ppf {

Hasher::Hasher(HashKind kind) : kind_(kind) {}

Hasher::~Hasher() = default;

void Hasher::Update(const void*, std::size_t) {}

std::vector<unsigned char> Hasher::Finish() { return {}; }

}  // namespace ppf
