// Every text the window shows, in one place: its captions, the texts of its message boxes, and
// the words for each exit code of the patch creator (ppfmake/exit_codes.h) in the box that ends
// a job that failed. In a job's texts "{original}", "{modified}", "{work_copy}" and "{patch}"
// stand for the paths of the job's files, "{code}" for the exit code; the other fields are named
// where they are used.
#pragma once

#include <cstdint>

namespace drovane::words {

// A text in two forms: for one of a thing and for any other count.
struct ByCount {
  const char* one;
  const char* other;
  constexpr const char* For(std::uint64_t count) const { return count == 1 ? one : other; }
};

// --- The window and its controls ----------------------------------------------------------

inline constexpr const char* kAppTitle = "Drovane";
inline constexpr const char* kFormCaption = "Drovane For Bigger Maps - Brain Child Of Orrintal";
inline constexpr const char* kBusySuffix = " - Making Patch Please Wait";
inline constexpr const char* kMakeCaption = "Drovane";
inline constexpr const char* kFromCmdCaption = "Open Original";
inline constexpr const char* kToCmdCaption = "Open Moded";
inline constexpr const char* kLabel1Caption = "Coded By Basquinel";
inline constexpr const char* kOpenFilterName = "Map Files (*.map)";
inline constexpr const char* kOpenFilterPattern = "*.map";

// --- Message boxes ------------------------------------------------------------------------

inline constexpr const char* kFatalError = "Fatal Error";
inline constexpr const char* kNoOriginal = "No Original map File";
inline constexpr const char* kNoModified = "No Moded map File";
inline constexpr const char* kFileDoesNotExist = "File does not exist";
inline constexpr const char* kFileNotFound = "File not Found";

// A job refused because a file it would write is one of its inputs: "{output}" is one of the
// three names below, "{path}" its path, "{input}" one of the two after them.
inline constexpr const char* kOverwriteRefusal =
    "{output}\n{path}\nwould overwrite {input}. Nothing was changed; rename or move the file and "
    "try again.";
inline constexpr const char* kWorkCopyName = "The working copy of the original file";
inline constexpr const char* kPatchName = "The patch file";
inline constexpr const char* kToolCopyName = "The temporary copy of the patch creator";
inline constexpr const char* kOriginalName = "the original file";
inline constexpr const char* kModifiedName = "the modified file";

// A job refused because another Drovane window's job holds the working copy's path, which both
// jobs would need at once; on Windows another program that has the file open without letting it
// be deleted is found the same way. "{path}" is the working copy's path.
inline constexpr const char* kWorkCopyInUse =
    "The working copy of the original file\n{path}\nis in use by a job in another Drovane "
    "window, or by another program. Nothing was changed; try again once that job has ended.";

// --- The end of a job ---------------------------------------------------------------------

struct JobFailure {
  int exit_code;
  const char* text;
};

// Why the patch was not made, for each code the patch creator documents but 0. Codes 5 to 7,
// 11 to 13 and 17 to 19 belong to replaying, applying and undoing patches and to whole discs,
// which a job never asks for; they have words all the same, so that no documented code falls
// through to the general text.
inline constexpr JobFailure kJobFailures[] = {
    {1,
     "The patch was not made: the patch creator did not accept its command line. One of the files "
     "may have been moved, renamed or deleted while the job started.\n\nModified file: {modified}"},
    {2,
     "The patch was not made: the patch creator could not read the copy of the original file or "
     "the modified file.\n\nCopy of the original: {work_copy}\nModified file: {modified}"},
    {3,
     "The patch was not made: the copy of the original file and the modified file differ in size. "
     "One of them may have changed while the job ran.\n\nCopy of the original: {work_copy}\n"
     "Modified file: {modified}"},
    {4,
     "The patch was not made: the patch file could not be written. Check that the folder of the "
     "modified file is writable and that the disk is not full.\n\nPatch file: {patch}"},
    {5, "The patch was not made: the patch creator reported that a patch does not fit its file."},
    {6,
     "The patch was not made: the patch creator reported a damaged patch file.\n\n"
     "Patch file: {patch}"},
    {7, "The patch was not made: the patch creator reported a patch without undo data."},
    {8,
     "The patch was not made: the patch file would have replaced one of the input files.\n\n"
     "Patch file: {patch}"},
    {9,
     "The patch was not made: the modified file or the copy of the original file changed while "
     "the patch creator read it, so make sure no other program writes to them and try again.\n\n"
     "Modified file: {modified}\nCopy of the original: {work_copy}"},
    {10,
     "The patch was not made: the patch creator read back the patch it had written and found "
     "that it does not turn the original file into the modified file, so it kept none. Try "
     "again; if it happens again, the disk or the memory of this computer may be failing.\n\n"
     "Modified file: {modified}\nPatch file: {patch}"},
    {11,
     "The patch was not made: the patch creator reported that a patch does not turn one file "
     "into the other."},
    {12,
     "The patch was not made: the patch creator reported a file that does not match a patch's "
     "checksums."},
    {13, "The patch was not made: the patch creator reported a file left partly changed."},
    {14,
     "The patch was not made: there is a folder where the patch file would go, so rename or move "
     "that folder and try again.\n\nPatch file: {patch}"},
    {15,
     "The patch was not made: there is no space left on the disk for the patch file, so free some "
     "space there and try again.\n\nPatch file: {patch}"},
    {16,
     "The patch was not made: permission to write the patch file in the folder of the modified "
     "file was denied.\n\nPatch file: {patch}"},
    {17,
     "The patch was not made for every file: the patch creator compared two discs or folders, and "
     "some file in them could not be patched.\n\nModified file: {modified}"},
    {18,
     "The patch was not made: the patch creator did not take a cue sheet.\n\n"
     "Modified file: {modified}"},
    {19, "The patch was not made: the patch creator reported a file that is not a raw CD image."},
};

// For a code the patch creator does not document.
inline constexpr const char* kUnknownExitText =
    "The patch was not made: the patch creator stopped with exit code {code}.\n\n"
    "Patch file: {patch}";

// For a patch creator whose exit status is not known and whose patch is missing.
inline constexpr const char* kPatchMissingText =
    "The patch was not made: the patch creator ended without writing the patch file.\n\n"
    "Patch file: {patch}";

// The notice for a patch made from a shorter modified file. "{kept}" is the modified file's
// length, "{whole}" the original's, "{rest}" one of the two texts after it, "{tail}" the
// length of the original's tail past the modified file (lengths as "204,800 bytes").
inline constexpr const char* kShorterModifiedNotice =
    "The patch is made, but applied to the original it does not give the modified file: a PPF "
    "patch cannot shorten a file.\n\n"
    "It makes the first {kept} of the original equal to the modified file. {rest}, so the patched "
    "file keeps the original's length of {whole}; cut it to {kept} to get the modified file.\n\n"
    "Original file: {original} ({whole})\n"
    "Modified file: {modified} ({kept})";
inline constexpr ByCount kTailStays = {"The last byte of the original stays as it is",
                                       "The last {tail} of the original stay as they are"};

// A length, its digits in groups of three ("204,800 bytes"), and what stands for a patch path
// that could not be made.
inline constexpr ByCount kByteUnit = {" byte", " bytes"};
inline constexpr const char* kNoPatchPath = "(none)";

}  // namespace drovane::words
