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
  // Checking.
  kPatchDidNotCheckOut,  // the patch just written does not rebuild the modified image
  kPatchDoesNotTurn,     // a replayed patch does not turn the original into the modified file
  kSumsMismatch,         // the file does not match the checksums the patch carries
};

// The message for a kind: a short lower-case phrase, e.g. "no such file".
const char* ErrorMessage(Error error);

// An error together with what it is about (usually a path). `what` is empty for kOk.
struct Status {
  Error error = Error::kOk;
  std::string what;
  std::string detail;  // figures or consequences, may be empty

  bool ok() const { return error == Error::kOk; }
  // "what: message", or the message alone when `what` is empty; then "; detail" when given.
  std::string ToString() const;
};

inline Status Fail(Error error, std::string what = {}) { return Status{error, std::move(what), {}}; }

}  // namespace ppf
