// The seeded data generator of the tests and the benchmarks: the same seed gives the same bytes
// on every machine and in every run, so that a failing case or a measured figure repeats.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// `size` pseudo-random bytes from a generator seeded with `seed`.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);
// The next `size` bytes of `rng`, for a test that draws several inputs from one generator.
std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t size);
// `size` bytes that differ from any other seed's almost everywhere (a fast xorshift, its words
// written low byte first; a last part shorter than eight bytes stays zero), so that a patch
// between two of them is about as large as they are.
std::string Noise(std::size_t size, std::uint64_t seed);

// Writes a pair of images of `size` bytes each: an original of pseudo-random bytes (with
// `sparse`, one hole of zeros that takes no room on disk) and a modified copy in which `runs`
// runs of 1 to 64 bytes, at seeded places, differ. Returns false when a file cannot be written.
bool WritePair(const std::string& original, const std::string& modified, std::uint64_t size,
               std::uint64_t runs, bool sparse, std::uint64_t seed = 12345);

}  // namespace testsupport
