// A test build's way to spoil the bytes the patch creator writes, so that a test can show that
// the creator's check of its own patch catches each kind of fault. Only a library built with
// PPF_WRITER_FAULTS has it (the tests' ppf_writer_faults); the programs never do.
#pragma once

#ifdef PPF_WRITER_FAULTS
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ppf::testing {

// Given the bytes about to be written at `at`, the patch's position, may change, add or drop
// bytes; what it leaves is written instead. Empty: nothing is spoiled.
extern std::function<void(std::uint64_t at, std::vector<unsigned char>& bytes)> g_spoil_patch;

// Applies g_spoil_patch to the n bytes at `data`; false (and nothing copied) when none is set.
inline bool SpoilPatchBytes(std::uint64_t at, const unsigned char* data, std::size_t n,
                            std::vector<unsigned char>* spoiled) {
  if (!g_spoil_patch) return false;
  spoiled->assign(data, data + n);
  g_spoil_patch(at, *spoiled);
  return true;
}

}  // namespace ppf::testing
#endif
