// Reading PPF patches of versions 1.0, 2.0 and 3.0. The reader checks the whole structure
// before anyone acts on it: ReadPatch parses the header and the file description and walks every
// record once, so that a patch it accepts can be applied without surprises. It never reads
// outside the source and never trusts a length it has not checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ppf/error.h"
#include "ppf/file.h"
#include "ppf/format.h"

namespace ppf {

// Random-access bytes: a file, or memory (tests, fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; false on an I/O error. Callers stay inside size().
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const File& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
    return file_.ReadAt(offset, buffer, n);
  }

 private:
  const File& file_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override;

 private:
  const unsigned char* data_;
  std::size_t size_;
};

struct PatchInfo {
  int version = 0;               // 1, 2 or 3
  std::string description;       // the 50 bytes as stored, padding included
  ImageType image_type = ImageType::kBin;  // 3.0 only; 1.0 and 2.0 count as BIN
  bool has_validation = false;   // 2.0 always, 3.0 when its flag says so
  std::array<unsigned char, kValidationSize> validation{};
  std::uint64_t validation_offset = 0;  // where in the image the block is compared
  bool has_original_size = false;       // 2.0 only
  std::uint64_t original_size = 0;
  bool has_undo = false;         // 3.0 only
  bool has_file_id = false;
  std::string file_id;           // the file_id.diz text
  std::uint64_t records_begin = 0;  // byte range of the records in the patch
  std::uint64_t records_end = 0;
  // Filled by the walk over the records.
  std::uint64_t record_count = 0;
  std::uint64_t bytes_changed = 0;  // sum of the records' lengths
  std::uint64_t image_end = 0;      // one past the highest position a record writes
};

struct Record {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;              // 1 to 255
  const unsigned char* data = nullptr;   // `length` bytes, valid during the visit only
  const unsigned char* undo = nullptr;   // `length` bytes of undo data, or null
};

// Parses and checks a whole patch. Errors: kNotAPatch, kTruncated, kCorrupt, kReadFailed.
Status ReadPatch(const ByteSource& patch, PatchInfo* info);

// Parses the header, the validation block and the file description only, leaving the records
// unread (the fields filled by the walk over them stay 0): for callers that walk the records
// themselves, e.g. in stretches on several threads. Errors as ReadPatch's, but for the records.
Status ReadPatchHeader(const ByteSource& patch, PatchInfo* info);

// Visits every record in patch order; a visitor returning false stops the walk (the result is
// then kOk). `info` must come from ReadPatch on the same source.
using RecordVisitor = std::function<bool(const Record&)>;
Status ForEachRecord(const ByteSource& patch, const PatchInfo& info, const RecordVisitor& visit);

}  // namespace ppf
