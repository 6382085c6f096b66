// Exit codes of the ppfmake patch creator. They are its public contract: the usage text and the
// README list them, and the front-end turns them back into words.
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
};

}  // namespace ppfmake
