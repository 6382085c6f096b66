// A fault on a mapped view of an image that is whole and readable: the search reads that window
// instead and finds the same runs. Where it happens: a hole in an image on a full tmpfs, which
// a read returns as zeros but a view has no page for. The tmpfs is mounted by a child process
// in a mount namespace of its own; where the system allows none, the test says so and skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mapped.h"
#include "ppf/scan.h"
#include "test_files.h"

namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr int kCannotMount = 77;
constexpr int kNoFault = 78;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteProc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A tmpfs of `size` at `dir`: in a mount namespace of this process's own (with a user namespace
// where it is not root), or, where no namespace may be made (a container), mounted where it is
// by a process allowed to mount, and `*shared` set so that the caller takes it out again. The
// reason it cannot be had, or "".
std::string MountTmpfs(const std::string& dir, const char* size, bool* shared) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  *shared = false;
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      WriteProc("/proc/self/setgroups", "deny");
      if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return Errno("a user namespace's id maps");
    } else {
      *shared = true;
    }
  }
  // In a chroot "/" is no mount point and cannot be made private: the volume may then be seen
  // outside, and is taken out again like one mounted without a namespace.
  if (!*shared && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) *shared = true;
  if (mount("none", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
    return Errno(*shared ? "unshare, and mount -t tmpfs without it" : "mount -t tmpfs");
  return "";
}

// Fills the volume of `path` up to its last byte.
void Fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::vector<unsigned char> block(4096, 0x5a);
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// Whether reading [offset, offset + 4096) of `path` through a view faults.
bool ViewFaults(const std::string& path, std::uint64_t offset) {
  ppf::File f;
  if (!ppf::File::Open(path, ppf::File::Mode::kRead, &f).ok()) return false;
  ppf::MappedView view;
  if (!view.Map(f, offset, 4096)) return false;
  volatile unsigned char sum = 0;
  return !ppf::Guarded([&] {
    for (std::size_t i = 0; i < 4096; i += 512) sum = sum + view.data()[i];
  });
}

// The child's work, on the full tmpfs: what went wrong, or "".
std::string SearchFullVolume(const std::string& dir, int* code) {
  bool shared = false;
  if (const std::string why = MountTmpfs(dir, "4m", &shared); !why.empty()) {
    *code = kCannotMount;
    return why;
  }
  // A volume mounted outside a namespace of its own goes when the search is done.
  struct Unmount {
    const std::string& dir;
    bool shared;
    ~Unmount() {
      if (shared) umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{dir, shared};
  // The working copy of a shorter original: its bytes, then a hole up to the modified image's
  // length. The modified image has the same bytes with changes, some of them in the tail.
  constexpr std::size_t kWritten = 1 << 20, kLength = 3 << 20;
  std::mt19937 rng(31);
  const ppf_test::Bytes head = ppf_test::Random(rng, kWritten);
  const std::string a = dir + "/work.tmp", b = dir + "/modified";
  ppf_test::WriteFile(a, head);
  ppf_test::Bytes modified = head;
  modified.resize(kLength);
  Runs expected;
  for (std::uint64_t at : {std::uint64_t{100}, std::uint64_t{kWritten + 5},
                           std::uint64_t{2 * kWritten + 70000}, std::uint64_t{kLength - 1}}) {
    modified[at] = static_cast<unsigned char>(~modified[at]);
    expected.emplace_back(at, 1);
  }
  ppf_test::WriteFile(b, modified);
  if (truncate(a.c_str(), kLength) != 0) return Errno("truncate");
  Fill(dir + "/fill");
  if (!ViewFaults(a, 2 * kWritten)) {
    *code = kNoFault;
    return "a view of a hole in the full tmpfs reads without a fault here";
  }
  ppf::File fa, fb;
  if (!ppf::File::Open(a, ppf::File::Mode::kRead, &fa).ok() ||
      !ppf::File::Open(b, ppf::File::Mode::kRead, &fb).ok())
    return "cannot open the images";
  std::string failures;
  for (const unsigned threads : {0u, 3u}) {
    const std::string way = std::to_string(threads) + " workers: ";
    ppf::ScanOptions options;
    options.threads = threads;
    options.window = 64 * 1024;
    options.map_views = true;
    Runs got;
    const ppf::Status s = ppf::FindChangedRuns(
        fa, fb, kLength, [&](std::uint64_t o, std::uint64_t l) { got.emplace_back(o, l); }, {},
        options);
    if (!s.ok()) failures += way + s.ToString() + "\n";
    else if (got != expected) failures += way + "other runs than the changes\n";
  }
  *code = failures.empty() ? 0 : 1;
  return failures;
}

class ScanFault : public ppf_test::TempDirTest {};

TEST_F(ScanFault, AHoleAFullVolumeCannotMapIsReadInstead) {
  const std::string volume = Path("volume");
  ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    int code = 1;
    std::string message;
    try {
      message = SearchFullVolume(volume, &code);
    } catch (const std::exception& e) {
      message = e.what();
    }
    (void)!write(out[1], message.data(), message.size());
    _exit(code);
  }
  close(out[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  if (code == kCannotMount) GTEST_SKIP() << "no tmpfs of its own can be mounted here (" << message << ")";
  if (code == kNoFault) GTEST_SKIP() << message << ": nothing to test";
  EXPECT_EQ(code, 0) << message;
}

}  // namespace
