// Checking that a patch does what it should, before anyone relies on it: the check that the
// creator makes of every patch it has just written, and a full replay of any patch (also one made
// elsewhere) against the pair of files it is meant to turn one into the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ppf/create.h"
#include "ppf/error.h"
#include "ppf/file.h"
#include "ppf/scan.h"

namespace ppf {

// Checks the patch the creator has just written to `patch` (read back from the file through the
// reader, not from the writer's memory) against the two images it was made from and the options
// it was made with: the header, the validation block and the file description as asked; records
// in ascending order that never overlap; every record's data equal to `modified` at its position
// (and its undo data to `original`, zeros past its end); the last record ending at the modified
// image's last byte; and every changed byte that the search found inside a record, which holds
// exactly when the records' data differ from the original in `changed_bytes` places (the sum of
// the runs' lengths the search reported). With `options.resize` the original counts as cut or
// extended with zeros to the modified image's length, as in the creator.
// Errors: kPatchDidNotCheckOut, with a detail that gives the first offset found to differ and
// what differs there; kReadFailed (with `what` naming which file) when a file cannot be read.
//
// `starts`, where given, are places in the patch where the writer began a record, in ascending
// order (see RecordStarts): the threads of the check then read the records from each of them at
// once. They are taken as hints only: the records read from one must end exactly at the next,
// and the first must be where the records begin, so a wrong one fails the check, never passes
// it. Without them (or where they do not fit), one walk over every record finds them first, by
// RecordStarts' rule.
Status CheckCreatedPatch(const File& patch, const File& original, const File& modified,
                         const CreateOptions& options, std::uint64_t changed_bytes,
                         const std::vector<std::uint64_t>* starts = nullptr);

// Where a writer of a patch began its records, now and then: the first record, then, of every
// kRecords-th record after it, the first that writes at least kSpan past the last start's offset
// in the image, and so on, so that each stretch between two is a fair share of a thread's work
// in CheckCreatedPatch.
class RecordStarts {
 public:
  // A record begins at `at` in the patch and writes at `offset` in the image. Called for every
  // record, millions of times on dense changes: for most it only counts down.
  void Add(std::uint64_t at, std::uint64_t offset) {
    if (--until_ == 0) Consider(at, offset);
  }
  const std::vector<std::uint64_t>& starts() const { return starts_; }

  // Scattered records come 512 to a stretch, dense ones 4 MiB of the image to a stretch: few
  // enough that no stretch's reads are all small ones.
  static constexpr std::uint64_t kRecords = 512;
  static constexpr std::uint64_t kSpan = 4 << 20;

 private:
  // Every kRecords-th record since the last start (and the first record): a start where it lies
  // far enough on.
  void Consider(std::uint64_t at, std::uint64_t offset) {
    until_ = kRecords;
    if (!starts_.empty() && offset - from_ < kSpan) return;
    starts_.push_back(at);
    from_ = offset;
  }

  std::vector<std::uint64_t> starts_;
  std::uint64_t from_ = 0;
  std::uint32_t until_ = 1;  // records until the next is considered
};

// What a replay found beside its verdict.
struct ReplayReport {
  // Bytes of the original past the modified file's end that applying the patch leaves in place
  // (a patch cannot shorten a file); 0 when the result is exactly as long as the modified file.
  std::uint64_t original_tail = 0;
  std::uint64_t records = 0;
};

// Replays the patch at `patch_path` over `original` and compares the result with `modified`,
// writing nothing: the original is read a window at a time, every record that reaches into the
// window is laid over it in the patch's order (so that records in any order, and records that
// overlap, count as an applier writes them), and the window is compared with the modified file's.
// The result is as long as the original or the end of the farthest record, whichever is more.
// It succeeds when the result equals the modified file, or equals it followed only by the
// original's own tail (then `report->original_tail` says how many bytes). Refusals:
// - kWrongFile when the patch's validation block (or a 2.0 patch's image size) does not match the
//   original, as an applier would refuse it;
// - kPatchDoesNotTurn, with a detail giving the first offset at which the result differs from the
//   modified file, or where one of them ends first.
// Otherwise the errors of File::Open and ReadPatch (with the path in `what`), and kReadFailed.
Status ReplayPatch(const std::string& original, const std::string& modified,
                   const std::string& patch_path, ReplayReport* report = nullptr,
                   const Progress& progress = {});

}  // namespace ppf
