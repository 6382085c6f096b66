// The names of unfinished files, kept where a signal handler can read them: fixed storage that
// is never freed, each slot armed only once its name is complete.
#pragma once

#include <string>

namespace ppf::unfinished {

// Notes `path` for RemoveUnfinishedFiles; the slot to give back to Forget, or -1 when every
// slot is taken or the name does not fit (the file is then only removed the ordinary way).
int Note(const std::string& path);
void Forget(int slot);

// Removes one noted file; async-signal-safe on POSIX. One implementation per platform.
void RemoveNoted(const char* path);

}  // namespace ppf::unfinished
