// Exit codes of the ppfmake patch creator. They are its public contract, kept in one table:
// ppfmake's usage text lists each code with its meaning, a test holds both READMEs' tables to
// the same words, and the front-end turns each code back into the message a job shows.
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
  kExitCheckFailed = 10,    // c: the patch just written did not check out; none was kept
  kExitDoesNotTurn = 11,    // v: the patch does not turn the original into the modified file
  kExitSumsMismatch = 12,   // a and u: the file does not match the patch's checksums
};

struct ExitCodeEntry {
  ExitCode code;
  // What the code means, as the usage text and the READMEs give it (the READMEs set the
  // command letters a and u in code type).
  const char* meaning;
  // What the window shows when a job's patch creator ended with the code; empty for success.
  // "{original}", "{modified}", "{work_copy}" and "{patch}" stand for the paths of the job's
  // files. Codes 5 to 7, 11 and 12 belong to replaying, applying and undoing patches, which a
  // job never asks for; they have words all the same, so that no documented code falls through
  // to a general text.
  const char* job_message;
};

// Every code, in ascending order.
inline constexpr ExitCodeEntry kExitCodes[] = {
    {kExitOk, "the command did its job", ""},
    {kExitUsage,
     "usage error: unknown command or switch, too few paths, a switch without its value, a "
     "description or file_id.diz that is too long",
     "The patch was not made: the patch creator did not accept its command line. One of the files "
     "may have been moved, renamed or deleted while the job started.\n\nModified file: {modified}"},
    {kExitUnreadableInput, "an input cannot be read: missing, a folder, an empty path, unreadable",
     "The patch was not made: the patch creator could not read the copy of the original file or "
     "the modified file.\n\nCopy of the original: {work_copy}\nModified file: {modified}"},
    {kExitSizeMismatch, "the two images differ in size",
     "The patch was not made: the copy of the original file and the modified file differ in size. "
     "One of them may have changed while the job ran.\n\nCopy of the original: {work_copy}\n"
     "Modified file: {modified}"},
    {kExitUnwritable,
     "the patch (for a and u: the image) cannot be written, or its volume has no room for the "
     "patched image",
     "The patch was not made: the patch file could not be written. Check that the folder of the "
     "modified file is writable and that the disk is not full.\n\nPatch file: {patch}"},
    {kExitWrongFile,
     "the patch does not belong to the file: its validation block (or 2.0 image size) differs",
     "The patch was not made: the patch creator reported that a patch does not fit its file."},
    {kExitBadPatch, "the patch is truncated, corrupt or of an unknown version",
     "The patch was not made: the patch creator reported a damaged patch file.\n\n"
     "Patch file: {patch}"},
    {kExitNoUndoData, "undo asked of a patch without undo data",
     "The patch was not made: the patch creator reported a patch without undo data."},
    {kExitWouldOverwriteInput, "the patch path names one of the input files",
     "The patch was not made: the patch file would have replaced one of the input files.\n\n"
     "Patch file: {patch}"},
    {kExitCheckFailed,
     "the patch did not check out: read back, it does not turn the original into the modified "
     "file, and it was not kept",
     "The patch was not made: the patch creator read back the patch it had written and found "
     "that it does not turn the original file into the modified file, so it kept none. Try "
     "again; if it happens again, the disk or the memory of this computer may be failing.\n\n"
     "Modified file: {modified}\nPatch file: {patch}"},
    {kExitDoesNotTurn, "the patch does not turn the original into the modified file",
     "The patch was not made: the patch creator reported that a patch does not turn one file "
     "into the other."},
    {kExitSumsMismatch,
     "the file does not match the checksums the patch carries (for a: the image before or the "
     "result after; for u: the reverse); it is left as it was",
     "The patch was not made: the patch creator reported a file that does not match a patch's "
     "checksums."},
};

}  // namespace ppfmake
