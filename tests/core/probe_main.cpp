// core_probe OUTFILE CODE [ARG...]: writes down how it was started (every argument, where its
// standard streams lead, its session), then ends with exit code CODE, or with CODE "wait" waits
// until a signal ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 101;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg:%s\n", argv[i]);
  for (int fd = 0; fd < 3; ++fd) {
    char target[4096] = {0};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    std::fprintf(out, "fd%d:%s\n", fd, n > 0 ? target : "?");
  }
  std::fprintf(out, "session:%s\n", ::getsid(0) == ::getpid() ? "own" : "inherited");
  std::fclose(out);
  if (std::strcmp(argv[2], "wait") == 0) {
    for (;;) ::pause();
  }
  return std::atoi(argv[2]);
}
