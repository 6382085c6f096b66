// Raw and cooked disc images as files, and the search for sectors with stale codes.
#include "ppf/cdimage.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace ppf::cd {
namespace {

// ISO 9660 puts its first volume descriptor in sector 16, so both image tests below look there.
constexpr std::uint64_t kVolumeDescriptorSector = 16;

}  // namespace

// Works on the caller's buffer: MendCodes rewrites the codes in `sector` itself, so after a stale
// sector the buffer no longer holds what was read. Counts add to what `out` already has. The list
// of indexes stops at kListed, while the kept replacements have no such limit.
void CheckSector(std::uint64_t index, unsigned char* sector, bool keep_mended, StaleSectors* out) {
  const Layout layout = LayoutOf(sector);
  if (!HasCodes(layout)) return;
  ++out->checked;
  if (!MendCodes(sector)) return;
  ++out->stale;
  if (out->first.size() < StaleSectors::kListed) out->first.push_back(index);
  // The replacement's offset is counted from the start of the image, not of the sector, and only
  // the code bytes are copied.
  if (keep_mended) {
    const ByteRange codes = CodeBytes(layout);
    out->mended.push_back({index * kRawSectorSize + codes.begin,
                           std::vector<unsigned char>(sector + codes.begin, sector + codes.end)});
  }
}

bool IsRawImage(const File& file) {
  const std::uint64_t size = file.size();
  if (size == 0 || size % kRawSectorSize != 0) return false;
  unsigned char sync[kSyncSize];
  for (const std::uint64_t i : {std::uint64_t{0}, kVolumeDescriptorSector}) {
    // An image of 16 sectors or fewer is judged by sector 0 alone.
    if (i >= size / kRawSectorSize) break;
    if (!file.ReadAt(i * kRawSectorSize, sync, kSyncSize) || !HasSync(sync)) return false;
  }
  return true;
}

bool IsCookedIsoImage(const File& file) {
  const std::uint64_t size = file.size();
  if (size % kCookedSectorSize != 0 || size < (kVolumeDescriptorSector + 1) * kCookedSectorSize)
    return false;
  unsigned char id[6];
  // The descriptor's first byte is its type, so the identifier is compared from the second.
  return file.ReadAt(kVolumeDescriptorSector * kCookedSectorSize, id, sizeof id) &&
         std::memcmp(id + 1, "CD001", 5) == 0;
}

void SectorSet::AddRange(std::uint64_t offset, std::uint64_t length) {
  // Without this, a zero length at offset 0 would wrap round below to a huge last sector.
  if (length == 0) return;
  const std::uint64_t first = offset / sector_size_;
  // The last byte decides: with 2048-byte sectors, offset 4000 and length 200 end at byte 4199,
  // giving sectors 1 and 2.
  const std::uint64_t last = (offset + length - 1) / sector_size_;
  for (std::uint64_t s = first; s <= last; ++s) {
    // Only the newest entry is compared, which is enough for ascending ranges; duplicates from
    // ranges out of order wait for Sectors().
    if (!sectors_.empty() && sectors_.back() == s) continue;
    if (!sectors_.empty() && sectors_.back() > s) sorted_ = false;
    sectors_.push_back(s);
  }
}

const std::vector<std::uint64_t>& SectorSet::Sectors() {
  if (!sorted_) {
    std::sort(sectors_.begin(), sectors_.end());
    sectors_.erase(std::unique(sectors_.begin(), sectors_.end()), sectors_.end());
    sorted_ = true;
  }
  return sectors_;
}

Status CheckSectors(const std::vector<std::uint64_t>& sectors, const SectorReader& read,
                    bool keep_mended, StaleSectors* out) {
  unsigned char sector[kRawSectorSize];
  for (const std::uint64_t index : sectors) {
    // What earlier sectors added to `out` stays there on failure.
    if (!read(index, sector)) return Fail(Error::kReadFailed);
    CheckSector(index, sector, keep_mended, out);
  }
  return {};
}

Status CheckWholeImage(const File& file, bool keep_mended, StaleSectors* out) {
  // The image in stretches, one per worker, each read a large block at a time; the workers'
  // findings are joined in the order of their stretches.
  constexpr std::size_t kBlockSectors = 448;  // about 1 MiB
  constexpr unsigned kMostWorkers = 6;
  const std::uint64_t count = file.size() / kRawSectorSize;
  // 1000 sectors give at most two workers; fewer than 448 give a quotient of 0, raised to 1.
  const unsigned workers = static_cast<unsigned>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>({std::max(1u, std::thread::hardware_concurrency()), kMostWorkers,
                                  count / kBlockSectors})));
  std::vector<StaleSectors> found(workers);
  // Not vector<bool>, whose packed bits would make workers setting different flags race.
  std::vector<char> failed(workers, 0);
  const auto check = [&](unsigned w) {
    std::vector<unsigned char> block(kBlockSectors * kRawSectorSize);
    // Neighbouring stretches share their bound, so no sector is skipped or checked twice: 1000
    // sectors and two workers give [0, 500) and [500, 1000).
    const std::uint64_t begin = count * w / workers, end = count * (w + 1) / workers;
    for (std::uint64_t first = begin; first < end; first += kBlockSectors) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSectors, end - first));
      if (!file.ReadAt(first * kRawSectorSize, block.data(), n * kRawSectorSize)) {
        failed[w] = 1;
        return;
      }
      for (std::size_t i = 0; i < n; ++i)
        CheckSector(first + i, block.data() + i * kRawSectorSize, keep_mended, &found[w]);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(check, w);
  check(0);
  for (std::thread& t : threads) t.join();
  for (unsigned w = 0; w < workers; ++w) {
    if (failed[w]) return Fail(Error::kReadFailed);
    out->checked += found[w].checked;
    out->stale += found[w].stale;
    // Each worker lists its own lowest indexes, so joining in stretch order keeps the lowest of
    // the whole image.
    for (const std::uint64_t index : found[w].first) {
      if (out->first.size() < StaleSectors::kListed) out->first.push_back(index);
    }
    for (Replacement& r : found[w].mended) out->mended.push_back(std::move(r));
  }
  return {};
}

}  // namespace ppf::cd
