// Mapped views on Windows: a read-only file mapping object per file, kept while the views come
// from the same file, a view of each window (never of a whole file: the 32-bit address space
// would not hold one), and a vectored exception handler that takes a guarded thread back to
// its guard when a page of a view cannot be read.
//
// Such a page faults with EXCEPTION_IN_PAGE_ERROR, e.g. when the network or removable drive
// under the file fails. Cutting a file short while it has a view is refused by the system
// itself: SetEndOfFile fails with ERROR_USER_MAPPED_FILE, on Windows and under Wine alike. But
// under Wine a program of the host can still cut the file, and Wine then turns the SIGBUS of a
// read past the new end into EXCEPTION_ACCESS_VIOLATION (a read of a committed, readable page
// of a mapped view), so that is taken for an in-page error too.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "mapped.h"

namespace ppf {
namespace {

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::size_t Granularity() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity != 0 ? std::size_t{info.dwAllocationGranularity}
                                             : std::size_t{65536};
  }();
  return size;
}

// What a guard keeps to be gone back to: the point in RunGuarded (filled by
// __builtin_setjmp) and the head of the thread's SEH chain there, which frames left by the
// jump may have changed.
struct Guard {
  void* resume[5];
  void* seh_chain;
};

// The TLS slot that holds the innermost guard of each thread, or null. A TLS slot and not a
// thread_local: the handler must find it without allocating, on any thread that faults.
DWORD g_slot = TLS_OUT_OF_INDEXES;

NT_TIB* ThreadBlock() {
#if defined(__i386__)
  NT_TIB* tib;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // the block's pointer to itself
  return tib;
#else
  return reinterpret_cast<NT_TIB*>(NtCurrentTeb());
#endif
}

// Where a faulting guarded thread goes on: straight back to its guard. Entered in place of the
// faulting instruction, with no caller to return to.
[[noreturn]] void Land() {
  Guard* const guard = static_cast<Guard*>(TlsGetValue(g_slot));
  __builtin_longjmp(guard->resume, 1);
}

// Whether the fault is a read of a page of a view that cannot be read: one of the two codes,
// at a committed, readable page of a mapped view. An in-page error elsewhere (the program's own
// image on a failing drive, the paging file) is no read error of a file we compare.
bool IsViewReadFault(const EXCEPTION_RECORD& record) {
  if ((record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
       record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
      record.NumberParameters < 2 || record.ExceptionInformation[0] != 0)  // not a read
    return false;
  MEMORY_BASIC_INFORMATION info;
  const void* const at = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
  if (VirtualQuery(at, &info, sizeof info) != sizeof info) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return info.Type == MEM_MAPPED && info.State == MEM_COMMIT &&
         (info.Protect & readable) != 0 && (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  if (g_slot == TLS_OUT_OF_INDEXES) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD saved_error = GetLastError();  // TlsGetValue clears it
  const bool guarded = TlsGetValue(g_slot) != nullptr;
  SetLastError(saved_error);
  if (!guarded || !IsViewReadFault(*pointers->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
  // Resumes in Land on the faulting thread's own stack, below where it faulted (the frames of
  // this dispatch are given up once the thread goes on), aligned as at a call.
  CONTEXT* const context = pointers->ContextRecord;
#if defined(_M_IX86) || defined(__i386__)
  context->Esp = (context->Esp & ~DWORD{15}) - sizeof(void*);
  context->Eip = reinterpret_cast<DWORD>(&Land);
#else
  context->Rsp = (context->Rsp & ~DWORD64{15}) - sizeof(void*);
  context->Rip = reinterpret_cast<DWORD64>(&Land);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

bool InstallHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    g_slot = TlsAlloc();
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    // First in line: the fault is ours to take before anyone else's handler sees it.
    installed = AddVectoredExceptionHandler(1, OnException) != nullptr;
  });
  return installed;
}

void UnmapViewOnly(void*& base) {
  if (base != nullptr) UnmapViewOfFile(base);
  base = nullptr;
}

// Under Wine a view is the host's mmap of the file. Placed at an address that agrees with its
// file offset modulo 2 MiB, the host can map the page cache's large pages with far fewer page
// faults (2,000 against 5,600 for a pass over a 256 MiB pair, a fifth of the search's time).
// Windows itself neither gains nor loses by it. So a view of `size` bytes at file offset `from` goes where the
// previous one was (`hint`, where it agrees), else into a stretch of the address space found
// free just before, else wherever the system puts it (another thread may have taken the
// stretch in between).
constexpr std::uintptr_t kLargePage = 2u << 20;

void* MapWindow(HANDLE mapping, std::uint64_t from, std::size_t size, void* hint) {
  const auto high = static_cast<DWORD>(from >> 32);
  const auto low = static_cast<DWORD>(from & 0xFFFFFFFFu);
  const std::uintptr_t skew = static_cast<std::uintptr_t>(from % kLargePage);
  if (size >= kLargePage) {
    if (hint != nullptr && reinterpret_cast<std::uintptr_t>(hint) % kLargePage == skew) {
      if (void* p = MapViewOfFileEx(mapping, FILE_MAP_READ, high, low, size, hint)) return p;
    }
    if (void* free = VirtualAlloc(nullptr, size + 2 * kLargePage, MEM_RESERVE, PAGE_NOACCESS)) {
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(free);
      const std::uintptr_t at = (start + kLargePage - 1) / kLargePage * kLargePage + skew;
      VirtualFree(free, 0, MEM_RELEASE);
      if (void* p = MapViewOfFileEx(mapping, FILE_MAP_READ, high, low, size,
                                    reinterpret_cast<void*>(at)))
        return p;
    }
  }
  return MapViewOfFileEx(mapping, FILE_MAP_READ, high, low, size, nullptr);
}

}  // namespace

bool CanMapViews() { return InstallHandler(); }

bool MappedView::Map(const File& file, std::uint64_t offset, std::size_t n) {
  if (n == 0 || !file.is_open() || !CanMapViews()) {
    Unmap();
    return false;
  }
  void* const hint = base_;
  UnmapViewOnly(base_);
  mapped_ = 0;
  data_ = nullptr;
  // One mapping object per file: making one costs a round trip to the server under Wine.
  if (mapping_ == 0 || mapping_handle_ != file.handle_ || !(mapping_id_ == file.id())) {
    Unmap();
    // The file's size now, not as it was opened: a view past it is refused, which the caller
    // takes as a file to read instead (and the read then fails).
    HANDLE m = CreateFileMappingW(H(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m == nullptr) return false;
    mapping_ = reinterpret_cast<std::intptr_t>(m);
    mapping_handle_ = file.handle_;
    mapping_id_ = file.id();
  }
  const std::size_t lead = static_cast<std::size_t>(offset % Granularity());
  const std::uint64_t from = offset - lead;
  void* p = MapWindow(H(mapping_), from, n + lead, hint);
  if (p == nullptr) {
    Unmap();
    return false;
  }
  base_ = p;
  mapped_ = n + lead;
  data_ = static_cast<const unsigned char*>(p) + lead;
  return true;
}

void MappedView::Unmap() {
  UnmapViewOnly(base_);
  mapped_ = 0;
  data_ = nullptr;
  if (mapping_ != 0) CloseHandle(H(mapping_));
  mapping_ = 0;
  mapping_handle_ = -1;
  mapping_id_ = FileId{};
}

bool RunGuarded(void (*fn)(void*), void* context) {
  if (!InstallHandler()) {
    fn(context);
    return true;
  }
  Guard here;
  Guard* const outer = static_cast<Guard*>(TlsGetValue(g_slot));
  here.seh_chain = ThreadBlock()->ExceptionList;
  if (__builtin_setjmp(here.resume) != 0) {
    // Back from Land: the frames between here and the fault are gone, and so must be any SEH
    // record they had put up.
    ThreadBlock()->ExceptionList = static_cast<EXCEPTION_REGISTRATION_RECORD*>(here.seh_chain);
    TlsSetValue(g_slot, outer);
    return false;
  }
  TlsSetValue(g_slot, &here);
  try {
    fn(context);
  } catch (...) {
    TlsSetValue(g_slot, outer);
    throw;
  }
  TlsSetValue(g_slot, outer);
  return true;
}

}  // namespace ppf
