// The journal's file, as apply and undo write it and as every run that meets one lays it back.
//
// Layout, little-endian:
//   header, 64 bytes: magic "PPFJRNL\x1A", version (4 bytes, 1), state (4 bytes: 0 being
//   written, 1 complete), the image's file index (8), its length before the run (8) and after
//   it (8), the length of the entries (8), their count (8), the entries' CRC-32C (4) and the
//   CRC-32C of the header's first 60 bytes (4);
//   entries, each a position (8), a length (4) and a kind (4: 0 the bytes follow, at most 1 MiB;
//   1 a hole of the image, zeros that take no room, at most 1 GiB).
// A journal counts only when its header is whole, marked complete and every entry checks out
// against its CRC, its lengths and the image: a torn or damaged one is never laid back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/error.h"
#include "ppf/file.h"

namespace ppf::journal {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kEntryHead = 16;
constexpr std::size_t kMaxData = 1 << 20;         // the most bytes one entry holds
constexpr std::uint64_t kMaxHole = 1u << 30;       // the longest hole one entry names
constexpr std::uint64_t kHoleRounding = 1u << 20;  // a hole is handed back in whole MiB around a write

// Writes a journal of the bytes that a run will overwrite. Save takes the runs in the order the
// run writes them, reading each from the image as it is before the first write; a hole of the
// image is noted as one, so that it can be given back. In counting mode (no Create) it only adds
// up what the journal would take, so that the room check counts exactly what will be written.
class Writer {
 public:
  Writer(const File& image, std::uint64_t old_size, std::uint64_t new_size);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts the journal at `path` as a file that has no name there until it is complete.
  Status Create(const std::string& path);
  // Notes the image's bytes at [offset, offset + n); those past its old length need none, the
  // restore cuts the image back. False when the image cannot be read or the journal written.
  bool Save(std::uint64_t offset, std::uint64_t n);
  // Writes the header marked complete, makes the journal safe on the disk and gives it its name.
  Status Complete();

  std::uint64_t size() const { return kHeaderSize + entries_size_; }
  // Bytes of data in the journal, i.e. of the image's allocated blocks that the run overwrites.
  std::uint64_t data_bytes() const { return data_bytes_; }
  // Bytes of holes the run writes into, which the run fills with new blocks.
  std::uint64_t hole_bytes() const { return hole_written_; }

 private:
  bool SaveData(std::uint64_t offset, std::size_t n);
  bool NoteHole(std::uint64_t lo, std::uint64_t hi, std::uint64_t hole_end);
  bool EmitHole();
  bool Put(const unsigned char* bytes, std::size_t n);
  bool Flush();
  bool ReadImage(std::uint64_t offset, unsigned char* out, std::size_t n);

  const File& image_;
  const std::uint64_t old_size_, new_size_;
  PendingFile file_;
  bool writing_ = false;
  std::string path_;
  std::vector<unsigned char> out_;     // entries not yet in the file
  std::vector<unsigned char> window_;  // the image's bytes at window_at_
  std::uint64_t window_at_ = 0, window_size_ = 0;
  std::uint64_t entries_size_ = 0, entry_count_ = 0, written_ = 0;
  // The entries in memory (counted alike when only counting), and the last of them, which the
  // next run joins when it goes on where that one ends.
  std::size_t buffered_ = 0, last_head_ = 0, last_length_ = 0;
  std::uint32_t last_kind_ = ~0u;
  std::uint64_t last_end_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t data_bytes_ = 0, hole_written_ = 0;
  // The image's run of data or hole last asked about.
  std::uint64_t run_begin_ = 0, run_end_ = 0;
  bool run_hole_ = false;
  // A hole entry still growing.
  std::uint64_t hole_lo_ = 0, hole_hi_ = 0;
};

// Lays journals back. Its buffers are made when it is constructed, so that a run that has run
// out of memory can still put its image back.
class Restorer {
 public:
  Restorer();

  enum class Found { kNone, kUnfinished, kSound, kDamaged, kOtherFile, kNotAJournal };
  // Reads the journal at `path` whole and checks it against `image`. Touches nothing.
  Found Check(const std::string& path, const File& image);
  // Lays the checked journal back: the image cut to its old length, each saved run written back
  // where the image differs, each hole punched again (or zeros written), the image synced. True
  // when the image is as it was before the run; the journal is then removed.
  bool LayBack(const std::string& path, File& image);

 private:
  struct Head {
    std::uint32_t state = 0;
    std::uint64_t index = 0, old_size = 0, new_size = 0, entries_size = 0, count = 0;
    std::uint32_t crc = 0;
  };
  // Walks the entries, handing each to `visit`; false on a read error or a malformed entry.
  template <typename Visit>
  bool Walk(const File& journal, const Head& head, Visit&& visit);
  bool PutBackData(File& image, std::uint64_t offset, const unsigned char* data, std::size_t n);
  bool PutBackZeros(File& image, std::uint64_t offset, std::uint64_t n);

  std::vector<unsigned char> in_;    // the journal, read in blocks
  std::vector<unsigned char> data_;  // one entry's bytes
  std::vector<unsigned char> now_;   // what the image holds there now
  Head head_;
};

// The CRC-32C of `n` bytes, going on from `crc` (0 to begin with); the second is the way for
// processors without the instruction, kept apart so that tests hold the two to each other.
std::uint32_t Crc32c(std::uint32_t crc, const unsigned char* p, std::size_t n);
std::uint32_t Crc32cByTables(std::uint32_t crc, const unsigned char* p, std::size_t n);

}  // namespace ppf::journal
