// Errors of the PPF library, as data: one enum of kinds and one table from kind to message.
// Callers (the ppfmake program) map kinds to their own exit codes.
#pragma once

#include <string>

namespace ppf {

enum class Error {
  kOk = 0,
  // Inputs.
  kEmptyPath,         // a path is empty
  kNotFound,          // no such file
  kIsFolder,          // the path names a folder, not a file
  kCannotOpen,        // the file exists but cannot be opened (permissions, sharing, ...)
  kReadFailed,        // reading failed part-way
  kInputChanged,      // an input was changed (written, cut, replaced) while it was read
  // Creating.
  kSizeMismatch,      // the two images differ in length
  kSameFile,          // the patch path names one of the inputs
  kDescriptionTooLong,
  kFileIdTooLong,
  kCannotCreate,      // the patch (or its temporary file) cannot be created
  kPatchIsFolder,     // the patch path names a folder
  kWriteFailed,       // writing the patch or the image failed part-way
  kRenameFailed,      // the finished patch could not be moved into place
  // Reading patches.
  kNotAPatch,         // no PPF magic, or an unknown version
  kTruncated,         // the patch ends inside its header, validation block or a record
  kCorrupt,           // a record or the file description is malformed
  // Applying and undoing.
  kWrongFile,         // the validation block (or the recorded image size) does not match
  kNoUndoData,        // undo asked of a patch without undo data
  kTooLarge,          // the patched image would be larger than its volume's largest file
  kNoSpace,           // the patched image would need more room than its volume has free
  kStopped,           // the run was asked to stop (a signal) before it finished
  kOutOfMemory,       // memory ran out during the run
  kPartlyChanged,     // the image is left partly changed: it could not be put back (yet)
  kJournalDamaged,    // an interrupted run's journal beside the image cannot be laid back
  // Disc images.
  kBadCueSheet,       // a cue sheet with a line or a file type that is not taken
  // Checking.
  kPatchDidNotCheckOut,  // the patch just written does not rebuild the modified image
  kPatchDoesNotTurn,     // a replayed patch does not turn the original into the modified file
  kSumsMismatch,         // the file does not match the checksums the patch carries
};

// The message for a kind: a short lower-case phrase, e.g. "no such file".
const char* ErrorMessage(Error error);

// What kind of thing the system said went wrong, for callers that tell the user different things
// for each (the exit codes of ppfmake do).
enum class SystemCause {
  kNone,          // no system error is known
  kNoSpace,       // the volume is full, or the user's quota is
  kAccessDenied,  // permission denied
  kOther,
};

// The system's own words for `code` (errno on POSIX, a GetLastError() value on Windows), as a
// lower-case phrase without a full stop: "permission denied", "no space left on device". Empty
// for 0. One implementation per platform, beside the file layer.
std::string SystemMessage(int code);
SystemCause CauseOf(int code);

// An error together with what it is about (usually a path). `what` is empty for kOk.
struct Status {
  Error error = Error::kOk;
  std::string what;
  std::string detail;  // figures or consequences, may be empty
  int system_code = 0; // what the system reported for the failed call (see SystemMessage), or 0

  bool ok() const { return error == Error::kOk; }
  SystemCause cause() const { return CauseOf(system_code); }
  // "what: message", or the message alone when `what` is empty; then ": " and the system's words
  // when it gave any ("x.ppf: writing failed: no space left on device"); then "; detail".
  std::string ToString() const;
};

inline Status Fail(Error error, std::string what = {}) { return Status{error, std::move(what), {}}; }

// The same, with the system's code for the call that failed.
inline Status FailWith(Error error, std::string what, int system_code) {
  Status s = Fail(error, std::move(what));
  s.system_code = system_code;
  return s;
}

}  // namespace ppf
