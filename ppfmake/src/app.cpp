// Commands, switches, messages and exit codes of ppfmake.
#include "app.h"
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/cuesheet.h"
#include "ppf/explain.h"
#include "ppf/file.h"
#include "ppf/journal.h"
#include "ppf/reader.h"
#include "ppf/sums.h"
#include "ppf/verify.h"
#include "ppfmake/exit_codes.h"
#include "ppfmake/validation.h"

// The front-end reads where the validation block lies from the program's contract header; it
// must say what the library does.
static_assert(ppfmake::kBinValidationOffset == ppf::kValidationOffsetBin);
// ValidationBytesCutOff and the buffer in ApplyTheValidationRule are sized by ppfmake's constant,
// while the block itself is laid out by the library. If the two differed, the rule would judge
// other bytes than the block holds, so a difference stops the build.
static_assert(ppfmake::kValidationSize == ppf::kValidationSize);

namespace ppfmake {

// Goes to console.Out after a failure as well as after a success, so it marks the end of a run and
// not its outcome; the exit code tells that.
const char kDone[] = "Done.\n";

namespace {

constexpr char kSizeMessage[] = "Error: bin files are different in size.\n";

// c reads the images into buffers rather than comparing them in mapped views (which would also
// have the library take SIGBUS, or in-page errors on Windows, for the whole process). Measured
// on 1 GiB pairs in the page cache, 10,000 runs: reads take 0.79 to 0.86 of the time of views
// with the cache's pages in 4 KiB units (as after memory pressure) on 1, 2 and 6 threads; on
// pairs just written views take 0.86 to 0.99 of the time of reads. Under Wine, 256 MiB: reads
// 0.75 to 1.09 of views.
constexpr bool kMapViews = false;

// Which exit code each library error gives.
struct CodeEntry {
  ppf::Error error;
  ExitCode code;
};
// CodeOf searches this table from the top and takes the first row that matches. An error without a
// row comes out as kExitUsage, so a new library error needs a row here. The rows for
// kCannotCreate, kWriteFailed and kRenameFailed are only the general answer: for a patch being
// written, CodeOf may give a finer code before it looks here.
constexpr CodeEntry kCodes[] = {
    {ppf::Error::kOk, kExitOk},
    {ppf::Error::kEmptyPath, kExitUnreadableInput},
    {ppf::Error::kNotFound, kExitUnreadableInput},
    {ppf::Error::kIsFolder, kExitUnreadableInput},
    {ppf::Error::kCannotOpen, kExitUnreadableInput},
    {ppf::Error::kReadFailed, kExitUnreadableInput},
    {ppf::Error::kInputChanged, kExitInputChanged},
    {ppf::Error::kSizeMismatch, kExitSizeMismatch},
    {ppf::Error::kSameFile, kExitWouldOverwriteInput},
    {ppf::Error::kDescriptionTooLong, kExitUsage},
    {ppf::Error::kFileIdTooLong, kExitUsage},
    {ppf::Error::kCannotCreate, kExitUnwritable},
    {ppf::Error::kPatchIsFolder, kExitPatchIsFolder},
    {ppf::Error::kWriteFailed, kExitUnwritable},
    {ppf::Error::kRenameFailed, kExitUnwritable},
    {ppf::Error::kNotAPatch, kExitBadPatch},
    {ppf::Error::kTruncated, kExitBadPatch},
    {ppf::Error::kCorrupt, kExitBadPatch},
    {ppf::Error::kWrongFile, kExitWrongFile},
    {ppf::Error::kNoUndoData, kExitNoUndoData},
    {ppf::Error::kTooLarge, kExitUnwritable},
    {ppf::Error::kNoSpace, kExitUnwritable},
    {ppf::Error::kStopped, kExitUnwritable},
    {ppf::Error::kOutOfMemory, kExitUnwritable},
    {ppf::Error::kPartlyChanged, kExitPartlyChanged},
    {ppf::Error::kJournalDamaged, kExitPartlyChanged},
    {ppf::Error::kBadCueSheet, kExitBadCueSheet},
    {ppf::Error::kPatchDidNotCheckOut, kExitCheckFailed},
    {ppf::Error::kPatchDoesNotTurn, kExitDoesNotTurn},
    {ppf::Error::kSumsMismatch, kExitSumsMismatch},
};

}  // namespace

// The same error can give two codes, depending on what was being written. With Writes::kPatch,
// kWriteFailed caused by a full volume gives kExitNoSpace; with another value of `writes` it gives
// the table's kExitUnwritable. The error ppf::Error::kNoSpace is not one of the three refined
// here, so it takes its code from the table in both cases.
ExitCode CodeOf(const ppf::Status& status, Writes writes) {
  const bool patch_write =
      writes == Writes::kPatch &&
      (status.error == ppf::Error::kCannotCreate || status.error == ppf::Error::kWriteFailed ||
       status.error == ppf::Error::kRenameFailed);
  if (patch_write && status.cause() == ppf::SystemCause::kNoSpace) return kExitNoSpace;
  if (patch_write && status.cause() == ppf::SystemCause::kAccessDenied) return kExitAccessDenied;
  for (const CodeEntry& e : kCodes) {
    if (e.error == status.error) return e.code;
  }
  return kExitUsage;
}

// Expects `message` without the "Error: " in front and without a newline, but with its closing
// full stop. Handing `code` back unchanged lets a caller print and leave in one statement, `return
// Failed(...)`.
int Failed(Console& console, const std::string& message, int code) {
  console.Err("Error: " + message + "\n");
  console.Out(kDone);
  return code;
}

int UsageError(Console& console, const std::string& message) {
  console.Err("Error: " + message + "\n\n" + UsageText());
  console.Out(kDone);
  return kExitUsage;
}

// ToString() gives the text without a closing full stop, so it is added here, before any hint is
// appended as a further sentence. On success `writes` plays no part.
int Finish(Console& console, const ppf::Status& status, Writes writes) {
  if (status.ok()) {
    console.Out(kDone);
    return kExitOk;
  }
  std::string message = status.ToString() + ".";
  if (status.error == ppf::Error::kPartlyChanged)
    message += " Once the cause is fixed (e.g. room made on the volume), \"ppfmake r <image>\" "
               "puts it back.";
  return Failed(console, message, CodeOf(status, writes));
}

// Holds stops from outside back while an image is being changed or put back, so that the run
// ends as a whole; the held stop ends the program when this goes, after the last message.
class HeldStops {
 public:
  // Declare it ahead of the first step that may touch the image. A message printed by a `return
  // Finish(...)` in the same scope still comes out under the hold, because the return value is
  // worked out before locals are destroyed.
  explicit HeldStops(Console& console) : console_(console) { console_.HoldStops(true); }
  ~HeldStops() { console_.HoldStops(false); }
  // A copy would call HoldStops(false) when it went, while the first object still counts on the
  // hold.
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  Console& console_;
};

// Puts back an image that an interrupted a or u left partly changed, saying so in one line.
// False when it cannot be done; the message has been printed then and `*code` is the exit code.
bool PutBackFirst(const std::string& image, Console& console, int* code) {
  // `*code` is written only when the result is false. An outcome other than kPutBack or
  // kUnfinished prints nothing, so a run on an image without a journal shows no extra line.
  ppf::PutBack outcome;
  const ppf::Status s = ppf::PutBackImage(image, &outcome);
  if (!s.ok()) {
    // A damaged journal needs advice of its own, since running r again, as Finish suggests for
    // kPartlyChanged, would meet the same journal. The exit code is the one the table holds for
    // this error.
    if (s.error == ppf::Error::kJournalDamaged) {
      *code = Failed(console, s.ToString() + ". Look at the file; remove the journal once it is "
                     "no longer needed.", kExitPartlyChanged);
    } else {
      *code = Finish(console, s);
    }
    return false;
  }
  if (outcome == ppf::PutBack::kPutBack) {
    console.Out("Put back " + image + " as it was before an interrupted run, from its journal " +
                ppf::JournalPath(image) + ".\n");
  } else if (outcome == ppf::PutBack::kUnfinished) {
    console.Out("Removed the unfinished journal " + ppf::JournalPath(image) +
                " of an interrupted run; it had not changed " + image + " yet.\n");
  }
  return true;
}

int Restore(const std::string& image, Console& console) {
  HeldStops held(console);
  int code = kExitOk;
  ppf::FileId id;
  // Asked before PutBackFirst, because putting the image back takes the journal away and
  // afterwards the two cases would look alike. Only whether the journal has an identity counts
  // here; the identity itself is not used.
  const bool had_journal = ppf::IdentityOf(ppf::JournalPath(image), &id);
  if (!PutBackFirst(image, console, &code)) return code;
  if (!had_journal) {
    // Opened only to find out whether the image can be read. Without this, a mistyped path would
    // be answered with "Nothing to put back" and kExitOk instead of an error.
    ppf::File file;
    const ppf::Status s = ppf::File::Open(image, ppf::File::Mode::kRead, &file);
    if (!s.ok()) return Finish(console, s);
    console.Out("Nothing to put back: " + image + " has no journal beside it.\n");
  }
  console.Out(kDone);
  return kExitOk;
}


// With -r, the rule of the front-end's jobs: the patch goes without its validation block where a
// copy of the original cut to the modified file's size would lose bytes of the block other than
// zeros. A file that cannot be opened is left for the patch creator to report.
ppf::Status ApplyTheValidationRule(const std::string& original, const std::string& modified,
                                   ppf::CreateOptions* options) {
  ppf::File a, b;
  if (!ppf::File::Open(original, ppf::File::Mode::kRead, &a).ok() ||
      !ppf::File::Open(modified, ppf::File::Mode::kRead, &b).ok())
    return {};
  // For example, with a BIN original of 0x9500 bytes and a modified file of 0x9400, the block
  // would span 0x9320 to 0x9720. It ends with the original at 0x9500, and the copy lacks it from
  // 0x9400 on, so the 0x100 bytes between are read and judged.
  const CutBlockBytes cut =
      ValidationBytesCutOff(a.size(), b.size(), ppf::ValidationOffset(options->image_type));
  // The range starts no earlier than the block and ends no later than the block's end, so it fits
  // into this buffer. Where it is empty nothing is read, and KeepsValidationBlock, given no bytes,
  // answers true: the block stays.
  unsigned char bytes[kValidationSize];
  const auto size = static_cast<std::size_t>(cut.size());
  if (size > 0 && !a.ReadAt(cut.begin, bytes, size))
    return ppf::Fail(ppf::Error::kReadFailed, original);
  // This overwrites the option rather than combining with it, so the function may be called only
  // while validation is still on. Create checks that first; otherwise a -n could be undone here.
  options->validation = KeepsValidationBlock(bytes, size);
  return {};
}

namespace {

std::string Trimmed(const std::string& text) {
  // Takes spaces and zero bytes off the end only, in any mix; those inside the text stay. A text
  // of nothing else becomes empty, which Show prints as "none".
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

// "N bytes" for the file at `path`, for the size refusal.
std::string SizeText(const std::string& path) {
  // A file that cannot be opened gives a phrase instead of an error, because the caller is already
  // reporting the size refusal and that message must still come out.
  ppf::File file;
  if (!ppf::File::Open(path, ppf::File::Mode::kRead, &file).ok()) return "an unknown size";
  return std::to_string(file.size()) + (file.size() == 1 ? " byte" : " bytes");
}

// Whether `a` and `b` name two cue sheets or two folders: c then patches a whole disc.
bool NamesTwoDiscs(const std::string& a, const std::string& b) {
  // A cue sheet paired with a folder is neither case, so c then takes the line as one with three
  // paths.
  return (ppf::IsCueSheetName(a) && ppf::IsCueSheetName(b)) || (ppf::IsFolder(a) && ppf::IsFolder(b));
}

// `name` must be given in lower case, since only `s` is folded. The lengths are compared first,
// which keeps name[i] inside the string. The cast is needed because std::tolower is undefined for
// negative values, which a plain char may have for bytes above 0x7F.
bool IsLongSwitch(const std::string& s, const char* name) {
  if (s.size() != std::strlen(name)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != name[i]) return false;
  }
  return true;
}

// The name a file is shown by in the checksum lines: its path without the folders.
std::string NameOf(const std::string& path) {
  // On Windows the colon counts too, so "D:game.bin" becomes "game.bin". A path that ends in a
  // separator gives an empty name.
  const std::size_t slash = path.find_last_of(
#if defined(_WIN32)
      "/\\:"
#else
      "/"
#endif
  );
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hashing of both files for c's checksum lines, on threads of their own beside the search:
// the original, and the result of applying the patch to it (the modified file, followed by the
// original's tail when the modified file is shorter, since a patch cannot shorten a file).
class PatchSumsJob {
 public:
  // The calls go in the order Start, sized, Run, AddLines. Start opens the files and fills in
  // names and sizes without hashing, so that Create can refuse lines that do not fit before any
  // work is done.
  ppf::Status Start(const std::string& original, const std::string& modified) {
    ppf::Status s = ppf::File::Open(original, ppf::File::Mode::kRead, &a_);
    if (!s.ok()) return s;
    s = ppf::File::Open(modified, ppf::File::Mode::kRead, &b_);
    if (!s.ok()) return s;
    sums_.original_name = NameOf(original);
    sums_.result_name = NameOf(modified);
    sums_.original.size = a_.size();
    // With an original of 1,000 bytes and a modified file of 700, the result has 1,000 bytes: Run
    // hashes the modified file's 700 followed by the original's bytes 700 to 1,000. With the sizes
    // the other way round, the result is the modified file alone. This size and the pieces in Run
    // must agree.
    sums_.result.size = std::max(a_.size(), b_.size());
    original_paths_ = original + " / " + modified;
    return {};
  }
  // The lines' length is known before any hashing: the sizes and names are.
  const ppf::PatchSums& sized() const { return sums_; }
  // The pieces hold pointers to a_ and b_, so this object must stay where it is while the jobs
  // exist.
  void Run() {
    original_job_ = std::make_unique<ppf::SumsJob>(std::vector<ppf::Piece>{{&a_, 0, a_.size()}});
    std::vector<ppf::Piece> result{{&b_, 0, b_.size()}};
    if (a_.size() > b_.size()) result.push_back({&a_, b_.size(), a_.size()});
    result_job_ = std::make_unique<ppf::SumsJob>(std::move(result));
  }
  // Needs Run first, as the jobs do not exist before it. It waits for both sums and changes
  // `*text` only when both succeeded. An error names the two paths together, since the status
  // passed on does not say which of them was being read.
  ppf::Status AddLines(std::string* text) {
    ppf::Status s = original_job_->Wait(&sums_.original);
    if (s.ok()) s = result_job_->Wait(&sums_.result);
    if (!s.ok()) return ppf::Fail(s.error, original_paths_);
    *text = ppf::WithSumsLines(*text, sums_);
    return {};
  }

 private:
  ppf::File a_, b_;
  ppf::PatchSums sums_;
  std::string original_paths_;
  // Declared after the files on purpose: members are destroyed in reverse order, so the jobs go
  // before the files their pieces point to.
  std::unique_ptr<ppf::SumsJob> original_job_, result_job_;
};

int Create(const std::vector<std::string>& switches, const std::vector<std::string>& paths,
           Console& console) {
  // RunCommand passes two paths only when they name two cue sheets or two folders, so the count
  // alone tells the disc case from a single pair.
  const bool disc = paths.size() == 2;
  ppf::CreateOptions options;
  options.scan.map_views = kMapViews;
  std::string file_id_path;
  std::string out_folder;
  bool fix_ecc = false;
  bool sums = false;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    const std::string& s = switches[i];
    // Setting bit 0x20 turns an upper-case letter into its lower-case one: 'U' (0x55) becomes 'u'
    // (0x75). An item that is not a dash and one character gives '\0', which matches none of the
    // letters and leaves the long names to decide.
    const char letter = s.size() == 2 && s[0] == '-' ? static_cast<char>(s[1] | 0x20) : '\0';
    if (IsLongSwitch(s, "--fix-ecc")) {
      fix_ecc = true;
    } else if (letter == 'o' && disc) {
      // `switches` ends where the paths begin, so a value left out is noticed here and no path is
      // taken in its place. -o given with three paths does not enter this branch and is refused as
      // unknown.
      if (i + 1 == switches.size()) return UsageError(console, "the switch " + s + " needs a value.");
      out_folder = switches[++i];
    } else if (letter == 'u') {
      options.undo = true;
    } else if (letter == 'n') {
      options.validation = false;
    } else if (letter == 'g') {
      options.image_type = ppf::ImageType::kGi;
    } else if (letter == 'r') {
      options.resize = true;
    } else if (s == "--no-check") {
      options.check = false;
    } else if (letter == 's' || s == "--sums") {
      sums = true;
    } else if (letter == 'd' || letter == 'f') {
      // With "c -d a b p", the last three items are the paths and -d stands alone, so this refuses
      // it. When a value is there it is taken as it is: in "-d -n" the description is "-n" and
      // validation stays on.
      if (i + 1 == switches.size()) return UsageError(console, "the switch " + s + " needs a value.");
      (letter == 'd' ? options.description : file_id_path) = switches[++i];
      if (letter == 'f') options.has_file_id = true;
    } else {
      return UsageError(console, "unknown switch \"" + s + "\".");
    }
  }
  if (options.description.size() > ppf::kDescriptionSize)
    return UsageError(console, "the description is longer than 50 bytes.");
  // Done after the loop, so that errors in the switches are reported before any file is opened.
  // The size is checked before the resize, which keeps a huge file given by mistake from being
  // loaded into memory.
  if (options.has_file_id) {
    ppf::File diz;
    ppf::Status s = ppf::File::Open(file_id_path, ppf::File::Mode::kRead, &diz);
    if (!s.ok()) return Finish(console, s);
    if (diz.size() > ppf::kMaxDizSize)
      return UsageError(console, file_id_path + ": the file_id.diz text is longer than 3,072 bytes.");
    options.file_id.resize(static_cast<std::size_t>(diz.size()));
    if (!options.file_id.empty() && !diz.ReadAt(0, options.file_id.data(), options.file_id.size()))
      return Finish(console, ppf::Fail(ppf::Error::kReadFailed, file_id_path));
  }

  if (disc) return CreateDisc(paths[0], paths[1], options, fix_ecc, out_folder, console);

  // A -n on the line has already settled the matter and is not reconsidered. The disc case has
  // left by now, so paths[0] and paths[1] are single files.
  if (options.resize && options.validation) {
    const ppf::Status s = ApplyTheValidationRule(paths[0], paths[1], &options);
    if (!s.ok()) return Finish(console, s);
  }

  // Lives in the function's own scope because the callback set below holds a reference to it, and
  // CreateChecked may call that until it returns.
  PatchSumsJob sums_job;
  if (sums) {
    ppf::Status s = sums_job.Start(paths[0], paths[1]);
    if (!s.ok()) return Finish(console, s);
    // Measures the finished text with the sums not yet worked out, which relies on the lines being
    // as long then as with the real values. Refusing here saves hashing and comparing two images
    // for a patch that could not hold the text.
    const std::size_t length = ppf::WithSumsLines(options.file_id, sums_job.sized()).size();
    if (length > ppf::kMaxDizSize) {
      return UsageError(console, "the checksum lines do not fit into the file_id.diz: with them it "
                                 "would hold " + std::to_string(length) +
                                 " bytes, and it may hold 3,072.");
    }
    sums_job.Run();
    // The text is completed through a callback, so hashing can run beside the comparison and is
    // waited for only when the library asks for the text.
    options.complete_file_id = [&sums_job](std::string* text) { return sums_job.AddLines(text); };
  }

  ppf::Status status;
  std::string notes;
  {
    ProgressLine progress(console, "Comparing");  // cleared before anything else is printed
    status = CreateChecked(paths[0], paths[1], paths[2], options, fix_ecc, 0, progress.Callback(),
                           &notes);
  }
  console.Err(notes);
  // Handled apart from Finish because the outcome is split: a fixed line without paths goes to
  // Out, and the paths with their sizes go to Err. The exit code is the same as the table's.
  if (status.error == ppf::Error::kSizeMismatch) {
    console.Out(kSizeMessage);
    console.Err("Error: " + paths[0] + " has " + SizeText(paths[0]) + ", " + paths[1] + " has " +
                SizeText(paths[1]) + ".\n");
    console.Out(kDone);
    return kExitSizeMismatch;
  }
  // Writes::kPatch is what lets a full volume or a denied folder give its own exit code here.
  return Finish(console, status, Writes::kPatch);
}

// v: replays the patch over the original and compares the result with the modified file.
int Replay(const std::vector<std::string>& switches, const std::vector<std::string>& paths,
           Console& console) {
  if (!switches.empty()) return UsageError(console, "unknown switch \"" + switches[0] + "\".");
  ppf::ReplayReport report;
  ppf::Status status;
  {
    ProgressLine progress(console, "Replaying");
    status = ppf::ReplayPatch(paths[0], paths[1], paths[2], &report, progress.Callback());
  }
  if (status.error == ppf::Error::kWrongFile)
    status.detail = ppf::ExplainWrongFile(paths[2], paths[0], ppf::Direction::kApply);
  if (!status.ok()) {
    // Some failures come back without naming a file; the patch is then named, so that the message
    // is not left without a subject.
    if (status.what.empty()) status.what = paths[2];
    return Finish(console, status);
  }
  std::string verdict = "The patch turns " + paths[0] + " into " + paths[1];
  // With an original of 1,000 bytes and a modified file of 700, the tail is 300 bytes and the
  // verdict says so. It is still a success, since the patch did all a patch can do.
  if (report.original_tail > 0) {
    verdict += ", followed by the original's last " + std::to_string(report.original_tail) +
               (report.original_tail == 1 ? " byte" : " bytes") +
               " (a patch cannot shorten a file)";
  }
  console.Out(verdict + ".\n");
  return Finish(console, status);
}

int Show(const std::string& path, const std::string& original, Console& console) {
  {
    // The image an interrupted a or u may have left a journal beside: the original where it is
    // given, else the one path.
    HeldStops held(console);
    int code = kExitOk;
    // The hold covers only this block. What follows reads and prints, so it need not keep a stop
    // waiting.
    if (!PutBackFirst(original.empty() ? path : original, console, &code)) return code;
  }
  ppf::File file;
  ppf::Status s = ppf::File::Open(path, ppf::File::Mode::kRead, &file);
  if (!s.ok()) return Finish(console, s);
  ppf::FileSource source(file);
  ppf::PatchInfo info;
  s = ppf::ReadPatch(source, &info);
  if (!s.ok()) return Finish(console, ppf::Fail(s.error, path));
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  // Gathered here and printed at the end, so a patch that cannot be read gives an error without
  // half a listing before it. If only the report on the original fails, what was gathered is
  // printed before the error.
  std::string out;
  out += "Version:       PPF " + n(static_cast<std::uint64_t>(info.version)) + ".0\n";
  const std::string description = Trimmed(info.description);
  out += "Description:   " + (description.empty() ? std::string("none") : description) + "\n";
  if (info.version == 3)
    out += std::string("Image type:    ") + (info.image_type == ppf::ImageType::kGi ? "GI" : "BIN") + "\n";
  out += std::string("Validation:    ") + (info.has_validation ? "on" : "off") + "\n";
  if (info.has_original_size) out += "Original size: " + n(info.original_size) + " bytes\n";
  out += std::string("Undo data:     ") + (info.has_undo ? "yes" : "no") + "\n";
  out += "Records:       " + n(info.record_count) + "\n";
  out += "Bytes changed: " + n(info.bytes_changed) + "\n";
  // What applying it makes of a shorter image: the end of its farthest record.
  out += "Image length:  at least " + n(info.image_end) + " bytes\n";
  // Only announces the checksums. The lines are part of the file_id text and are printed with it
  // below, whether or not they can be parsed.
  ppf::PatchSums sums;
  if (info.has_file_id && ppf::ParseSums(info.file_id, &sums))
    out += "Checksums:     of " + sums.original_name + " and " + sums.result_name + " (below)\n";
  if (info.has_file_id) {
    out += "file_id.diz:   " + n(info.file_id.size()) + " bytes\n" + info.file_id;
    // Ends the text with a newline only where it lacks one, so that what follows starts on its own
    // line. The test for empty must come first, as back() on an empty string is undefined.
    if (!info.file_id.empty() && info.file_id.back() != '\n') out += "\n";
  } else {
    out += "file_id.diz:   none\n";
  }
  if (!original.empty()) {
    std::string disc;
    const ppf::Status d = DiscReport(path, original, &disc);
    if (!d.ok()) {
      console.Out(out);
      return Finish(console, d);
    }
    out += disc;
  }
  console.Out(out);
  console.Out(kDone);
  return kExitOk;
}

int Patch(const std::vector<std::string>& switches, const std::string& image,
          const std::string& patch, ppf::Direction direction, Console& console) {
  ppf::ApplyOptions options;
  bool force = false;
  for (const std::string& s : switches) {
    if (s.size() == 2 && s[0] == '-' && (s[1] | 0x20) == 't') {
      options.dry_run = true;
    } else if (s == "--force") {
      force = true;
    } else {
      return UsageError(console, "unknown switch \"" + s + "\".");
    }
  }
  const bool apply = direction == ppf::Direction::kApply;
  HeldStops held(console);
  // A held stop does not end the program, so the library asks for it through this callback while
  // it works and can lay the journal back before returning.
  options.stop_requested = [&console] { return console.StopRequested(); };
  int code = kExitOk;
  // Must come before ApplyPatch, whose checks would otherwise look at an image that an earlier run
  // left half changed and refuse it as the wrong file.
  if (!PutBackFirst(image, console, &code)) return code;
  // Checksums the patch carries: the image must be the file it was made for before anything is
  // written, and the file it gives afterwards (for undo the other way round).
  const auto sums_check = [apply](bool before) {
    return [apply, before](const ppf::PatchInfo& info, const ppf::File& file) -> ppf::Status {
      ppf::PatchSums sums;
      // A patch without checksum lines passes, as there is nothing to compare with.
      if (!info.has_file_id || !ppf::ParseSums(info.file_id, &sums)) return {};
      // Applying expects the original before and the result after; undoing expects the result
      // before and the original after. So the original is due when `apply` and `before` are equal:
      // both true, or both false.
      const bool original = apply == before;
      ppf::Status s = ppf::CheckSums(file, original ? sums.original : sums.result);
      // Success and failures such as a read error go back as they are; only a mismatch gets the
      // explanation of which file was expected.
      if (s.error != ppf::Error::kSumsMismatch) return s;
      const std::string& name = original ? sums.original_name : sums.result_name;
      s.detail = (before ? std::string("it is not ") + name + ", the file the patch " +
                               (apply ? "was made for" : "gives")
                         : std::string("what it became is not ") + name + ", the file the " +
                               (apply ? "patch gives" : "patch was made for")) +
                 ": " + s.detail;
      return s;
    };
  };
  // --force leaves out these two callbacks and nothing more. ApplyPatch is not told of it, so its
  // own refusals, such as kWrongFile, still stand.
  if (!force) {
    options.check_before = sums_check(true);
    options.check_after = sums_check(false);
  }
  ppf::Status status;
  {
    ProgressLine progress(console, apply ? "Applying" : "Undoing");
    // The callback belongs to `progress`, which ends with this block, so `options` must not be
    // used for another run after it.
    options.progress = progress.Callback();
    status = ppf::ApplyPatch(patch, image, direction, options);
  }
  if (status.error == ppf::Error::kWrongFile) {
    const std::string why = ppf::ExplainWrongFile(patch, image, direction);
    if (!why.empty()) status.detail = why;
  }
  // The checksum callbacks are given an open file and not its path, so the image is named here.
  if (status.error == ppf::Error::kSumsMismatch && status.what.empty()) status.what = image;
  if (status.ok() && options.dry_run) {
    console.Out(std::string("Test run: the patch can be ") + (apply ? "applied" : "undone") +
                "; nothing was written.\n");
  }
  return Finish(console, status);
}

int RunCommand(const std::vector<std::string>& items, Console& console) {
  // items[0] is the program's own name, so the command is items[1] and the arguments start at
  // items[2].
  if (items.size() < 2 || items[1].empty()) return UsageError(console, "no command given.");
  if (items[1] == "--version") {
    console.Out("ppfmake " PPFMAKE_VERSION "\n");
    console.Out(kDone);
    return kExitOk;
  }
  // Only the first letter decides: "Create" gives 'c'. A dash is unchanged by the folding, so
  // options such as --version must be compared as whole strings, outside the switch below.
  const char command = static_cast<char>(items[1][0] | 0x20);
  if (items[1] == "--help" || items[1] == "-h" || command == 'h') {
    console.Out(UsageText());
    console.Out(kDone);
    return kExitOk;
  }
  std::size_t path_count;
  switch (command) {
    case 'c':
      // Two cue sheets or two folders at the end name whole discs; otherwise three paths.
      path_count = items.size() >= 4 && NamesTwoDiscs(items[items.size() - 2], items.back()) ? 2 : 3;
      break;
    // The item before the last tells the two forms apart. In "s p.ppf o.bin" it is a path, so
    // there are two paths; in "s -x p.ppf" it starts with a dash, so there is one and "-x" is
    // refused as a switch below. The size test keeps the item from being the command itself.
    case 's': path_count = items.size() >= 4 && items[items.size() - 2][0] != '-' ? 2 : 1; break;
    case 'e':
    case 'r': path_count = 1; break;
    case 'v': path_count = 3; break;
    case 'a':
    case 'u': path_count = 2; break;
    default:
      return UsageError(console, "unknown command \"" + items[1] + "\".");
  }
  // Must precede the iterator arithmetic below: with too few items, end() - path_count would fall
  // before the first argument and the ranges would be invalid. For "a image" there are three items
  // where four are needed.
  if (items.size() < 2 + path_count) {
    return UsageError(console, "the command " + std::string(1, command) + " needs " +
                                   std::to_string(path_count) +
                                   (path_count == 1 ? " path." : " paths."));
  }
  // In "ppfmake c -d text a b p", the last three of the seven items are the paths, and "-d" and
  // "text" are the switches. Values of switches stay among the switches; Create pairs them up.
  const std::vector<std::string> switches(items.begin() + 2, items.end() - path_count);
  const std::vector<std::string> paths(items.end() - path_count, items.end());
  if (command == 'c') return Create(switches, paths, console);
  if (command == 'v') return Replay(switches, paths, console);
  if (command == 's' || command == 'r') {
    if (!switches.empty()) return UsageError(console, "unknown switch \"" + switches[0] + "\".");
    if (command == 'r') return Restore(paths[0], console);
    return Show(paths[0], paths.size() == 2 ? paths[1] : std::string(), console);
  }
  if (command == 'e') return MendImage(switches, paths[0], console);
  return Patch(switches, paths[0], paths[1],
               command == 'a' ? ppf::Direction::kApply : ppf::Direction::kUndo, console);
}

// The exit codes with their meanings, from the one table of them: each code at the start of a
// line, its meaning after it wrapped at 80 columns, continued under the meaning's first word.
std::string ExitCodeList() {
  constexpr std::size_t kWidth = 80;
  // Codes of one digit and of two line up, their meanings too.
  const std::size_t digits = std::to_string(kExitCodes[std::size(kExitCodes) - 1].code).size();
  const std::string indent(4 + digits, ' ');
  std::string out;
  for (const ExitCodeEntry& entry : kExitCodes) {
    const std::string code = std::to_string(entry.code);
    std::string line = "  " + std::string(digits - code.size(), ' ') + code + "  ";
    bool first = true;
    const std::string meaning = entry.meaning;
    for (std::size_t at = 0; at < meaning.size();) {
      std::size_t end = meaning.find(' ', at);
      if (end == std::string::npos) end = meaning.size();
      const std::string word = meaning.substr(at, end - at);
      // The 1 is the joining space. A line of 74 characters still takes a word of 5, making
      // exactly 80, while a word of 6 starts a new line. The first word stays beside its code
      // whatever its length.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        out += line + "\n";
        line = indent + word;
      } else {
        line += (first ? "" : " ") + word;
      }
      first = false;
      // Steps over the space. After the last word `end` is the text's size, so this goes past it
      // and ends the loop.
      at = end + 1;
    }
    // The loop writes a line out only when the next word does not fit, so the last line of each
    // meaning is still pending here.
    out += line + "\n";
  }
  return out;
}

}  // namespace

// The limits of 50 and 3,072 bytes are written out here and in Create's messages, while the checks
// use kDescriptionSize and kMaxDizSize; a change of either constant must be carried into these
// texts by hand. The exit codes come from their table and follow it by themselves.
std::string UsageText() {
  return std::string(
      "ppfmake - creates, shows, applies and undoes PPF patches.\n"
      "\n"
      "Usage:\n"
      "  ppfmake c [switches] <original> <modified> <patch>  create a PPF 3.0 patch\n"
      "  ppfmake c [switches] <original.cue> <modified.cue>  a patch per changed file\n"
      "  ppfmake c [switches] <original folder> <modified folder>\n"
      "                                                      the same for two folders\n"
      "  ppfmake v <original> <modified> <patch>             check that the patch\n"
      "                                                      gives the modified file\n"
      "  ppfmake s <patch> [<original>]                      show what a patch holds\n"
      "  ppfmake a [-t] [--force] <image> <patch>            apply a patch to the image\n"
      "  ppfmake u [-t] [--force] <image> <patch>            undo a patch made with -u\n"
      "  ppfmake e [-t] <image>                              mend a CD image's EDC/ECC\n"
      "  ppfmake r <image>                                   put back an image after\n"
      "                                                      a stopped a or u\n"
      "  ppfmake --help | -h | help                          show this text\n"
      "  ppfmake --version                                   show the version\n"
      "\n"
      "The command is the first letter of the first argument, in either case (\"c\", \"C\"\n"
      "and \"create\" all create). The paths are the last items of the line: three for c\n"
      "and v (two for c given two cue sheets or folders), two for a and u, one or two\n"
      "for s, one for e and r. Switches go between the command and the paths; their\n"
      "letters may also be given in either case. Quote an item that holds spaces.\n"
      "\n"
      "Switches of c, with their defaults:\n"
      "  -u         include undo data                 (default: no undo data)\n"
      "  -n         no validation block               (default: validation on)\n"
      "  -g         image type GI                     (default: image type BIN)\n"
      "  -d <text>  description, at most 50 bytes     (default: no description)\n"
      "  -f <file>  file_id.diz text, at most 3,072 bytes (default: no file_id.diz)\n"
      "  -r         images of different sizes         (default: sizes must be equal)\n"
      "  --fix-ecc  stale EDC/ECC of a raw CD image mended in the patch\n"
      "                                         (default: carried as they are)\n"
      "  -o <dir>   two cue sheets or folders: the folder for the patches\n"
      "                                         (default: beside the modified files)\n"
      "  -s, --sums add checksum lines (size, CRC32, MD5, SHA-1 of the original and\n"
      "             the patched file) to the file_id.diz    (default: none)\n"
      "  --no-check do not read the patch back and check it (default: check it)\n"
      "\n"
      "Switches of a, u and e:\n"
      "  -t         test run: make every check, write nothing\n"
      "             (default: change the image)\n"
      "  --force    a and u: go on when the image does not match the patch's checksum\n"
      "             lines\n"
      "\n"
      "c needs two images of the same size, or with -r of any sizes: the patch is then\n"
      "made against the original cut or extended with zeros to the modified file's\n"
      "size, the patch a Drovane job makes for the pair. Its validation block is the\n"
      "original's own, left out where the modified file ends before the block's end and\n"
      "the original holds other bytes than zeros in the part of the block past it.\n"
      "c writes the patch only when complete, replacing an earlier file at that path;\n"
      "its last record reaches the last byte of the modified file. A patch can write\n"
      "bytes but never shorten a file: when the modified file is shorter than the\n"
      "original, applying the patch to the original gives the modified file followed by\n"
      "the rest of the original (its tail past the modified file's size), not the\n"
      "modified file alone. Before the patch takes its name, c reads it back and checks\n"
      "it against both files; a patch that does not check out is not kept.\n"
      "v replays any patch over the original without writing anything and says whether\n"
      "the result is the modified file, or the first offset at which it is not.\n"
      "a and u change the image in place, and only after the whole patch has been read,\n"
      "its validation block matches the image and the volume has room for the patched\n"
      "image. They either do the whole job or leave the image as it was: before the\n"
      "first byte changes, what they overwrite is in a journal beside the image,\n"
      "<image>.ppf-journal, removed once the image is written. A run that cannot\n"
      "finish, or is stopped by a signal or Ctrl-C, lays the journal back before it\n"
      "ends; after a kill, a crash or a power cut the next a, u, s or r on the image\n"
      "does, and says so. When the patch carries checksum lines, a checks the image\n"
      "against the original's before it writes anything and the result against the\n"
      "patched file's afterwards, and puts the image back on a mismatch; u does the\n"
      "reverse. A refused image is explained: its size against the one expected, a raw\n"
      "image (2,352-byte sectors) against an ISO (2,048-byte sectors), another version\n"
      "or dump of the file.\n"
      "\n"
      "Raw CD images (2,352-byte sectors): c says on the error stream how many changed\n"
      "sectors have error codes (EDC/ECC) that no longer match their data; e rewrites\n"
      "them in the image, all or nothing, as a does. Given two cue sheets (tracks\n"
      "paired by number) or two folders (files paired by name), c makes <file>.ppf\n"
      "for each file that differs and prints a line per file. s with the original\n"
      "also names the files of an ISO 9660 image whose sectors the patch changes.\n"
      "\n"
      "Exit codes:\n") +
         ExitCodeList();
}

// When the handler runs, the locals of the command are already destroyed: files are closed, the
// progress line is gone and held stops are released. An exception not derived from std::exception
// passes through to the caller.
int Run(const std::vector<std::string>& items, Console& console) {
  try {
    return RunCommand(items, console);
  } catch (const std::exception& e) {
    // Only exhausted resources get here; nothing was completed, so it counts as not written.
    return Failed(console, std::string("unexpected failure: ") + e.what() + ".", kExitUnwritable);
  }
}

}  // namespace ppfmake
