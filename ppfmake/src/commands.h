// What the commands of ppfmake share: the exit code of a library error, the closing lines of a
// run, and the progress line. The commands on disc images live in disc.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app.h"
#include "ppf/create.h"
#include "ppf/error.h"
#include "ppf/scan.h"
#include "ppfmake/exit_codes.h"

namespace ppfmake {

extern const char kDone[];  // the last line of every run

// What a command writes: the patch (c), which has codes of its own for the failures the system
// explains (a full volume, no permission) so that the window can tell them apart, or the image
// (a and u), whose write failures all give 4.
enum class Writes { kPatch, kImage };

ExitCode CodeOf(const ppf::Status& status, Writes writes = Writes::kImage);
// Prints "Error: <message>" on standard error and "Done."; returns `code`.
int Failed(Console& console, const std::string& message, int code);
// The same with the usage text after the message; returns kExitUsage.
int UsageError(Console& console, const std::string& message);
// "Done." alone for success, otherwise as Failed with the status's code.
int Finish(Console& console, const ppf::Status& status, Writes writes = Writes::kImage);

// With -r, the rule of the front-end's jobs for the validation block of a resized pair: sets
// `options->validation` to false where a copy of the original cut to the modified file's size
// would lose bytes of the block other than zeros. A file that cannot be opened is left for the
// patch creator to report.
ppf::Status ApplyTheValidationRule(const std::string& original, const std::string& modified,
                                   ppf::CreateOptions* options);

// Shows "verb NN%" on a terminal once a run has taken more than a second; nothing otherwise.
class ProgressLine {
 public:
  ProgressLine(Console& console, const char* verb)
      : console_(console), verb_(verb), terminal_(console.ErrIsTerminal()),
        start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    if (shown_) console_.Err("\r" + std::string(verb_.size() + 6, ' ') + "\r");
  }

  ppf::Progress Callback() {
    if (!terminal_) return {};
    return [this](std::uint64_t done, std::uint64_t total) { Update(done, total); };
  }

 private:
  void Update(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (shown_ && percent == last_) return;
    shown_ = true;
    last_ = percent;
    console_.Err("\r" + verb_ + " " + std::to_string(percent) + "%");
  }

  Console& console_;
  std::string verb_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  int last_ = -1;
};

// The commands on disc images (disc.cpp).

// c on two files: makes the patch as ppf::CreatePatch does and, where the modified image is a
// raw CD image, checks its changed sectors' codes; `notes` receives what to tell the user about
// stale ones, in a sentence for standard error (empty when there are none). With `fix_ecc` the
// patch carries the stale sectors' codes mended. `first_lba` is the disc's sector number of the
// modified image's first sector.
ppf::Status CreateChecked(const std::string& original, const std::string& modified,
                          const std::string& patch, ppf::CreateOptions options, bool fix_ecc,
                          std::uint64_t first_lba, const ppf::Progress& progress,
                          std::string* notes);

// For a check that replays a patch on its original: the note, for standard error, on the
// changed sectors of the raw CD image `original` whose codes no longer match their data once
// `patch` is applied; empty when none are stale or `original` is no raw CD image.
ppf::Status PatchedStaleNote(const std::string& patch, const std::string& original,
                             std::string* note);

// c on two cue sheets or two folders: a patch per differing file. `out_folder` empty: beside
// the modified files.
int CreateDisc(const std::string& original, const std::string& modified,
               const ppf::CreateOptions& options, bool fix_ecc, const std::string& out_folder,
               Console& console);

// e [-t] <image>: mends the stale codes of a raw CD image in place.
int MendImage(const std::vector<std::string>& switches, const std::string& image, Console& console);

// What s adds when given the original: stale sectors of the patched image and, for an ISO 9660
// image, the files whose sectors the patch changes. Empty when the original is no disc image.
ppf::Status DiscReport(const std::string& patch, const std::string& original, std::string* out);

}  // namespace ppfmake
