// Exit codes of the ppfmake patch creator. They are its public contract, kept in one table:
// ppfmake's usage text lists each code with its meaning, a test holds both READMEs' tables and
// the manual page to the same words, and the front-end turns each code back into the words a job
// shows (drovane/words.h).
#pragma once

namespace ppfmake {

enum ExitCode : int {
  kExitOk = 0,              // the command did its job
  kExitUsage = 1,           // bad command line: unknown command or switch, too few paths, ...
  kExitUnreadableInput = 2, // an input file is missing, a folder, empty path or unreadable
  kExitSizeMismatch = 3,    // the two images differ in size
  kExitUnwritable = 4,      // the patch (or, for apply and undo, the image) could not be written
  kExitWrongFile = 5,       // the patch's validation block does not match the image
  kExitBadPatch = 6,        // the patch is truncated, corrupt or of an unknown version
  kExitNoUndoData = 7,      // undo asked of a patch that carries no undo data
  kExitWouldOverwriteInput = 8,  // the patch path names one of the inputs
  kExitInputChanged = 9,    // c: an input changed while it was read; no patch was made
  kExitCheckFailed = 10,    // c: the patch just written did not check out; none was kept
  kExitDoesNotTurn = 11,    // v: the patch does not turn the original into the modified file
  kExitSumsMismatch = 12,   // a and u: the file does not match the patch's checksums
  kExitPartlyChanged = 13,  // a, u, r: the image is left partly changed; its journal is kept
  kExitPatchIsFolder = 14,  // c: a folder is at the patch path
  kExitNoSpace = 15,        // c: the patch's volume (or the user's quota there) is full
  kExitAccessDenied = 16,   // c: the user may not create or write the patch there
  kExitDiscInPart = 17,     // c on two discs or folders: some file was not patched
  kExitBadCueSheet = 18,    // a cue sheet with a line or file type that is not taken
  kExitNotRawImage = 19,    // e was given a file that is not a raw CD image
};

struct ExitCodeEntry {
  ExitCode code;
  // What the code means, as the usage text and the READMEs give it (the READMEs set the
  // command letters a and u in code type).
  const char* meaning;
};

// Every code, in ascending order (not every number is a code).
inline constexpr ExitCodeEntry kExitCodes[] = {
    {kExitOk, "the command did its job"},
    {kExitUsage,
     "usage error: unknown command or switch, too few paths, a switch without its value, a "
     "description or file_id.diz that is too long"},
    {kExitUnreadableInput, "an input cannot be read: missing, a folder, an empty path, unreadable"},
    {kExitSizeMismatch, "the two images differ in size"},
    {kExitUnwritable,
     "the patch (for a and u: the image) cannot be written, or its volume has no room for the "
     "patched image"},
    {kExitWrongFile,
     "the patch does not belong to the file: its validation block (or 2.0 image size) differs"},
    {kExitBadPatch, "the patch is truncated, corrupt or of an unknown version"},
    {kExitNoUndoData, "undo asked of a patch without undo data"},
    {kExitWouldOverwriteInput, "the patch path names one of the input files"},
    {kExitInputChanged, "an input changed while it was read; no patch was made"},
    {kExitCheckFailed,
     "the patch did not check out: read back, it does not turn the original into the modified "
     "file, and it was not kept"},
    {kExitDoesNotTurn, "the patch does not turn the original into the modified file"},
    {kExitSumsMismatch,
     "the file does not match the checksums the patch carries (for a: the image before or the "
     "result after; for u: the reverse); it is left as it was"},
    {kExitPartlyChanged,
     "for a, u and r: the image is partly changed and could not be put back, or an interrupted "
     "run's journal beside it is damaged; the journal is kept, and r puts the image back once "
     "the cause is fixed"},
    {kExitPatchIsFolder, "a folder is at the patch path"},
    {kExitNoSpace, "no space left on the patch's volume (or in the user's quota there)"},
    {kExitAccessDenied, "permission denied: the patch cannot be created or written there"},
    {kExitDiscInPart,
     "c on two cue sheets or folders: a file could not be patched, or is only in one of the two"},
    {kExitBadCueSheet,
     "a cue sheet cannot be taken: an unknown or malformed line, or files of a type other than "
     "BINARY or MOTOROLA"},
    {kExitNotRawImage, "e was given a file that is not a raw CD image (2,352-byte sectors)"},
};

}  // namespace ppfmake
