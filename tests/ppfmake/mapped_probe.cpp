// The library's mapped views and their guard on the Windows layer, under Wine: a plain program,
// like restore_probe (on Linux the library's own tests cover the same).
//
// - views of windows hold the file's bytes, also at offsets off the allocation granularity and
//   when one view goes from one file to another;
// - a guard turns an in-page error into a false return for the innermost guard of the faulting
//   thread, on any thread, and leaves the thread's stack and exception chain sound; every other
//   exception, and one outside a guard, goes on to the handlers after ours;
// - with views held, cutting a file through another handle is refused;
// - the positional reads the search falls back on, and writes, at and past a file's end;
// - with "host-cut" as its second argument: the search over images that a program of the host
//   cuts short part-way is a read error, wherever the cut falls (mapped_cut.sh does the cutting
//   when asked through a file in the folder).
//
//   mapped_probe <empty folder> [host-cut]; exit code 0 when every check held.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mapped.h"
#include "ppf/scan.h"
#include "probe_check.h"

namespace {

namespace fs = std::filesystem;

using probe::Check;
using probe::failures;

void Spit(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The head of this thread's SEH chain.
void* SehChain() {
  void* head;
#if defined(__i386__)
  __asm__("movl %%fs:0, %0" : "=r"(head));
#else
  head = reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ExceptionList;
#endif
  return head;
}

// Keeps the process to one processor while it lives, so that the search runs on the caller
// alone.
class OneProcessor {
 public:
  OneProcessor() {
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system);
    SetProcessAffinityMask(GetCurrentProcess(), saved_ & (~saved_ + 1));
  }
  ~OneProcessor() { SetProcessAffinityMask(GetCurrentProcess(), saved_); }

 private:
  DWORD_PTR saved_ = 0;
};

// What a failed read of a view looks like to the guard (a read at `at`, the device's error),
// raised where the test wants it.
const void* g_view_page = nullptr;
void RaiseInPageError(const void* at = g_view_page) {
  const ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(at),
                             static_cast<ULONG_PTR>(0xC000009C)};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, info);
}

// Our handler comes after the library's: it counts what reaches it and lets a raised exception
// go on from where it was raised.
std::atomic<int> passed_on{0};
LONG CALLBACK AfterTheGuard(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if ((code == EXCEPTION_IN_PAGE_ERROR || code == EXCEPTION_ACCESS_VIOLATION) &&
      (pointers->ExceptionRecord->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    ++passed_on;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void CheckViews(const fs::path& dir) {
  const std::string bytes_a = RandomBytes(600000, 1), bytes_b = RandomBytes(300000, 2);
  Spit(dir / "a", bytes_a);
  Spit(dir / "b", bytes_b);
  ppf::File a, b;
  Check(ppf::File::Open((dir / "a").string(), ppf::File::Mode::kRead, &a).ok(), "open a");
  Check(ppf::File::Open((dir / "b").string(), ppf::File::Mode::kRead, &b).ok(), "open b");
  Check(ppf::CanMapViews(), "views can be mapped");
  struct Window {
    const ppf::File* file;
    const std::string* bytes;
    std::uint64_t offset;
    std::size_t n;
  };
  const Window windows[] = {
      {&a, &bytes_a, 0, 65536},       {&a, &bytes_a, 65536, 65536},
      {&a, &bytes_a, 70001, 200000},  {&a, &bytes_a, 599999, 1},
      {&b, &bytes_b, 12345, 4096},    {&a, &bytes_a, 131072, 468928},
      {&b, &bytes_b, 0, 300000},
  };
  ppf::MappedView view;
  for (const Window& w : windows) {
    const std::string what = "view of " + std::to_string(w.n) + " bytes at " +
                             std::to_string(w.offset);
    if (!view.Map(*w.file, w.offset, w.n)) {
      Check(false, what + ": mapped");
      continue;
    }
    bool same = false;
    Check(ppf::Guarded([&] { same = w.bytes->compare(w.offset, w.n, reinterpret_cast<const char*>(view.data()), w.n) == 0; }),
          what + ": read without a fault");
    Check(same, what + ": the file's bytes");
  }

  // The system refuses to cut a file that has a view, through any handle.
  HANDLE h = CreateFileW((dir / "a").wstring().c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(h != INVALID_HANDLE_VALUE, "a second handle for writing");
  Check(view.Map(a, 0, 65536), "a view to cut under");
  LARGE_INTEGER at;
  at.QuadPart = 4096;
  const BOOL cut = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  const DWORD error = GetLastError();
  Check(!cut && error == ERROR_USER_MAPPED_FILE,
        "cutting a mapped file is refused (error " + std::to_string(error) + ")");
  view.Unmap();
  Check(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h),
        "the same cut once the view is gone");
  CloseHandle(h);
}

void CheckTransfers(const fs::path& dir) {
  const std::string bytes = RandomBytes(10000, 4);
  Spit(dir / "t", bytes);
  ppf::File f;
  Check(ppf::File::Open((dir / "t").string(), ppf::File::Mode::kReadWrite, &f).ok(), "open t");
  std::string got(20000, '\0');
  struct Read {
    std::uint64_t offset;
    std::size_t n;
    bool ok;
  };
  const Read reads[] = {{0, 10000, true}, {9999, 1, true},  {9000, 1001, false},
                        {10000, 1, false}, {50000, 1, false}, {0, 0, true}};
  for (const Read& r : reads) {
    const std::string what =
        "read of " + std::to_string(r.n) + " bytes at " + std::to_string(r.offset);
    Check(f.ReadAt(r.offset, got.data(), r.n) == r.ok, what + (r.ok ? " succeeds" : " fails"));
    if (r.ok) Check(got.compare(0, r.n, bytes, r.offset, r.n) == 0, what + ": the bytes");
  }
  Check(f.WriteAt(12000, "end", 3), "a write past the end");
  Check(f.ReadAt(9990, got.data(), 2013), "a read across the gap");
  Check(got.compare(0, 10, bytes, 9990, 10) == 0 && got.compare(10, 2000, std::string(2000, '\0')) == 0 &&
            got.compare(2010, 3, "end") == 0,
        "the gap reads as zeros, then the bytes written");
  f.Close();
  ppf::File r;
  Check(ppf::File::Open((dir / "t").string(), ppf::File::Mode::kRead, &r).ok(), "open t to read");
  Check(!r.WriteAt(0, "x", 1), "a write through a handle for reading fails");
}

void CheckGuard(const fs::path& dir) {
  Spit(dir / "g", RandomBytes(65536, 5));
  ppf::File g;
  Check(ppf::File::Open((dir / "g").string(), ppf::File::Mode::kRead, &g).ok(), "open g");
  ppf::MappedView view;
  Check(view.Map(g, 0, 65536), "a view to fault in");
  g_view_page = view.data() + 4096;
  PVOID ours = AddVectoredExceptionHandler(0, AfterTheGuard);

  // A fault returns to the guard with the caller's frame and the exception chain as they were.
  {
    volatile std::uint32_t canary = 0x5eed1234;
    void* const chain = SehChain();
    bool went_on = false;
    const bool ok = ppf::Guarded([&] {
      RaiseInPageError();
      went_on = true;
    });
    Check(!ok && !went_on, "an in-page error ends the guarded call with false");
    Check(canary == 0x5eed1234, "the caller's frame is intact");
    Check(SehChain() == chain, "the exception chain is as before the guard");
    Check(ppf::Guarded([] {}), "the next guard on the thread returns true");
    Check(passed_on == 0, "the guarded fault reached no other handler");
  }

  // Guards nest: the innermost takes the fault, the outer goes on.
  {
    bool inner = true, after_inner = false;
    const bool outer = ppf::Guarded([&] {
      inner = ppf::Guarded([] { RaiseInPageError(); });
      after_inner = true;
    });
    Check(outer && !inner && after_inner, "the innermost guard takes the fault");
  }

  // Not ours: an in-page error outside any guard, faults of memory that is no view, and a
  // fault after a C++ exception has left a guard.
  {
    passed_on = 0;
    RaiseInPageError();
    Check(passed_on == 1, "an in-page error outside a guard goes on to other handlers");
    std::vector<char> heap(16);
    passed_on = 0;
    bool ok = ppf::Guarded([&] { RaiseInPageError(heap.data()); });
    Check(ok && passed_on == 1, "an in-page error outside every view goes on");
    const ULONG_PTR info[2] = {0, reinterpret_cast<ULONG_PTR>(heap.data())};
    passed_on = 0;
    ok = ppf::Guarded([&] { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, info); });
    Check(ok && passed_on == 1, "an access violation outside every view goes on");
    bool caught = false;
    try {
      ppf::Guarded([] { throw std::runtime_error("through"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    Check(caught, "a C++ exception passes through the guard");
    passed_on = 0;
    RaiseInPageError();
    Check(passed_on == 1, "the guard left by the exception is gone");
  }

  // Every thread has its guards: faults on several threads at once each return to their own.
  {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&wrong, t] {
        for (int i = 0; i < 200; ++i) {
          const bool fault = (i + t) % 3 == 0;
          volatile int mine = t * 1000 + i;
          const bool ok = ppf::Guarded([&] {
            if (fault) RaiseInPageError();
          });
          if (ok == fault || mine != t * 1000 + i) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    Check(wrong == 0, "faults on four threads each return to their own guard");
  }
  RemoveVectoredExceptionHandler(ours);
}

// Asks mapped_cut.sh to cut `name` to `length` bytes and waits until it has.
bool CutFromTheHost(const fs::path& dir, const std::string& name, std::uint64_t length) {
  Spit(dir / "cut-request.tmp", name + " " + std::to_string(length) + "\n");
  fs::rename(dir / "cut-request.tmp", dir / "cut-request");
  for (int i = 0; i < 600; ++i) {
    if (!fs::exists(dir / "cut-request")) return true;
    Sleep(50);
  }
  return false;
}

void CheckHostCuts(const fs::path& dir) {
  constexpr std::size_t kWindow = 65536;
  constexpr std::size_t kLength = 64 * kWindow + 100;
  const std::string a = RandomBytes(kLength, 3);
  std::string b = a;
  for (std::size_t i = 0; i < b.size(); i += 777) b[i] = static_cast<char>(~a[i]);
  struct Case {
    const char* name;
    bool caller_alone;
    bool cut_modified;     // else the original
    std::uint64_t cut_to;  // the length the image is cut to at the first progress report
  };
  const Case cases[] = {
      {"workers, far back", false, true, kWindow},
      {"workers, the original mid-page", false, false, 3 * kWindow + 10},
      {"workers, within the last page", false, true, kLength - 50},
      {"caller alone, far back", true, true, 2 * kWindow},
      {"caller alone, within the last page", true, false, kLength - 1},
  };
  for (const Case& c : cases) {
    Spit(dir / "a", a);
    Spit(dir / "b", b);
    ppf::File fa, fb;
    Check(ppf::File::Open((dir / "a").string(), ppf::File::Mode::kRead, &fa).ok(), "open a");
    Check(ppf::File::Open((dir / "b").string(), ppf::File::Mode::kRead, &fb).ok(), "open b");
    ppf::ScanOptions options;
    options.window = kWindow;
    options.threads = c.caller_alone ? 0 : 3;
    options.map_views = true;
    std::unique_ptr<OneProcessor> pinned;
    if (c.caller_alone) pinned = std::make_unique<OneProcessor>();
    bool was_cut = false, cut_done = false;
    const ppf::Status s = ppf::FindChangedRuns(
        fa, fb, kLength, [](std::uint64_t, std::uint64_t) {},
        [&](std::uint64_t, std::uint64_t) {
          if (!was_cut) cut_done = CutFromTheHost(dir, c.cut_modified ? "b" : "a", c.cut_to);
          was_cut = true;
        },
        options);
    pinned.reset();
    const std::string what = std::string(c.name) + ": ";
    Check(was_cut && cut_done, what + "the host cut the image");
    Check(s.error == ppf::Error::kReadFailed, what + "a read error, not " + s.ToString());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  const bool host_cut = argc > 2 && std::string(argv[2]) == "host-cut";
  if (!host_cut) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    CheckViews(dir);
    CheckTransfers(dir);
    CheckGuard(dir);
    fs::remove_all(dir);
  } else {
    CheckHostCuts(dir);
  }
  return failures == 0 ? 0 : 1;
}
