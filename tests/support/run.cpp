// Runs a program for a test.
#include "testsupport/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/files.h"

// POSIX leaves this declaration to the program; passing it on gives the child our environment.
extern char** environ;

namespace testsupport {

RunResult RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  RunResult result;
  if (argv.empty()) return result;
  // The argument array needs modifiable strings, so it points into copies. These are complete
  // before the first pointer is taken, as a growing vector would move them.
  std::vector<std::string> items = argv;
  std::vector<char*> pointers;
  for (std::string& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);

  // The two streams go to files of their own, outside any folder the test looks at.
  const TempDir capture("drovane-run");
  const std::string out = capture / "stdout", err = capture / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms and counts the sleeps rather than a clock: 50 ms allows five polls. With a
    // timeout of 0 the program is killed without a poll. A waitpid error also ends the loop and
    // leaves the code at -1.
    for (int waited_ms = 0; done == 0 && waited_ms < timeout_ms; waited_ms += 10) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) usleep(10000);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays. Since done is still 0, the code becomes -1
      // whatever status says.
      waitpid(pid, &status, 0);
      result.timed_out = true;
    }
    result.code = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // A failed start may leave no capture file, and ReadText would throw on a missing one.
  if (Exists(out)) result.out = ReadText(out);
  if (Exists(err)) result.err = ReadText(err);
  return result;
}

}  // namespace testsupport
