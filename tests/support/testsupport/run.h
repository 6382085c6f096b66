// Runs a program as a test would from a shell: no input, its standard output and standard error
// caught whole, and stopped when it does not end by itself.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int code = -1;           // the exit status; -1 when it could not start, was killed or timed out
  bool timed_out = false;  // it was still running after the time allowed and was stopped
  std::string out, err;
};

// Starts `argv` (the program, looked up on PATH unless it holds a slash, then its arguments)
// with standard input from /dev/null, and waits up to `timeout_ms` for it to end.
RunResult RunProgram(const std::vector<std::string>& argv, int timeout_ms);

}  // namespace testsupport
