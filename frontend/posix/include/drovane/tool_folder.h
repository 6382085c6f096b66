// The folder of the user's own that the Linux program writes its patch creator to. An installed
// program may not write beside itself, and a shared folder such as /tmp would let another user
// put a program of theirs where ours is started, so the folder lives under the user's runtime or
// cache folder and is checked before anything is written or run in it.
#pragma once

#include <string>

namespace drovane {

// "drovane" in the first of `runtime_dir` ($XDG_RUNTIME_DIR), `cache_home` ($XDG_CACHE_HOME)
// and `home` + "/.cache" that is set; a value that is null, empty or not an absolute path counts
// as unset. Empty text when none is set.
std::string PrivateToolFolderPath(const char* runtime_dir, const char* cache_home,
                                  const char* home);

// The same from the environment, with the home folder of the user database where $HOME is
// unset. Throws PlatformError when no folder can be named.
std::string PrivateToolFolderPath();

// Makes `path` with mode 0700 where it is missing, and its missing parents the same way, then
// checks that it is a real folder (not a symbolic link), owned by the effective user, and that
// neither group nor others may write to it. Throws PlatformError, naming the path and the
// reason, when it cannot be made or fails the check.
void MakePrivateFolder(const std::string& path);

}  // namespace drovane
