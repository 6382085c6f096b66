// The one table from error kind to message.
#include "ppf/error.h"

namespace ppf {
namespace {

// Turns error kinds into fixed English texts and a whole Status into one line for the user.
// ErrorMessage finds the text for a kind in kMessages, and Status::ToString sets the subject in
// front of it and the system's reason and any detail behind it. Many texts continue a subject and
// a colon, which is why "is a folder, not a file" has none of its own.
struct Entry {
  Error error;
  const char* message;
};

// Rows are found by kind, so their order is free. A kind without a row still compiles and reads
// "unknown error".
constexpr Entry kMessages[] = {
    {Error::kOk, "no error"},
    {Error::kEmptyPath, "the path is empty"},
    {Error::kNotFound, "no such file"},
    {Error::kIsFolder, "is a folder, not a file"},
    {Error::kCannotOpen, "cannot be opened"},
    {Error::kReadFailed, "reading failed"},
    {Error::kInputChanged, "changed while it was read, so no patch was made from it"},
    {Error::kSizeMismatch, "the two files differ in size"},
    {Error::kSameFile, "the patch path names one of the input files; refusing to overwrite it"},
    {Error::kDescriptionTooLong, "the description is longer than 50 bytes"},
    {Error::kFileIdTooLong, "the file_id.diz text is longer than 3072 bytes"},
    {Error::kCannotCreate, "cannot be created"},
    {Error::kPatchIsFolder, "is a folder; the patch cannot be written there"},
    {Error::kWriteFailed, "writing failed"},
    {Error::kRenameFailed, "the finished patch could not be moved into place"},
    {Error::kNotAPatch, "is not a PPF patch of version 1.0, 2.0 or 3.0"},
    {Error::kTruncated, "the patch is truncated"},
    {Error::kCorrupt, "the patch is corrupt"},
    {Error::kWrongFile, "the patch does not belong to this file (validation data differ)"},
    {Error::kNoUndoData, "the patch carries no undo data"},
    {Error::kTooLarge, "the patch would make the file larger than its volume allows"},
    {Error::kNoSpace, "the volume has too little free space for the patched file"},
    {Error::kStopped, "stopped before the end"},
    {Error::kOutOfMemory, "not enough memory"},
    {Error::kPartlyChanged, "is partly changed and could not be put back as it was"},
    {Error::kJournalDamaged,
     "an interrupted run left a journal beside it that is damaged or belongs to another file"},
    {Error::kBadCueSheet, "is not a cue sheet this program takes"},
    {Error::kPatchDidNotCheckOut, "the patch did not check out"},
    {Error::kPatchDoesNotTurn, "the patch does not turn the original into the modified file"},
    {Error::kSumsMismatch, "the file does not match the patch's checksums"},
};

}  // namespace

// The result points to a string literal, so it stays valid and is never freed.
const char* ErrorMessage(Error error) {
  for (const Entry& e : kMessages) {
    if (e.error == error) return e.message;
  }
  return "unknown error";
}

// With what "a.ppf", kWriteFailed and ENOSPC, POSIX gives "a.ppf: writing failed: no space left on
// device"; a detail would follow after "; ".
std::string Status::ToString() const {
  std::string text = what.empty() ? ErrorMessage(error) : what + ": " + ErrorMessage(error);
  // Code 0 gives an empty reason, so errors without a system cause end with their own text.
  const std::string reason = SystemMessage(system_code);
  if (!reason.empty()) text += ": " + reason;
  if (!detail.empty()) text += "; " + detail;
  return text;
}

}  // namespace ppf
