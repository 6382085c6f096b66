// Read-only views of stretches of a file, mapped into memory where the system can, for the
// changed-run search of a program that asks for them (ScanOptions::map_views): the images are
// then compared where they lie in the page cache, without a copy into a buffer.
//
// A page of a view that cannot be read (a file cut short by another program, a hole that a full
// volume has no page for, a failing drive) faults (SIGBUS on POSIX, an in-page error on Windows)
// instead of failing a read. So every access to a view goes through RunGuarded, which turns
// such a fault into a false return; the search then reads that window instead, and only a read
// that fails is a read error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ppf/file.h"

namespace ppf {

class MappedView {
 public:
  MappedView() = default;
  ~MappedView() { Unmap(); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps [offset, offset + n) of `file` (n > 0, within the file's size as it was opened),
  // replacing the view held before. False where the file cannot be mapped; the caller reads it
  // instead. One implementation per platform.
  bool Map(const File& file, std::uint64_t offset, std::size_t n);
  void Unmap();

  const unsigned char* data() const { return data_; }

 private:
  // POSIX: drops the page-table entries of the view held (see mapped_posix.cpp).
  void LetGo();

  void* base_ = nullptr;          // what the system mapped: on Windows from the page boundary
                                  // before data_, on POSIX the whole file
  std::size_t mapped_ = 0;        // bytes from base_
  const unsigned char* data_ = nullptr;
  std::size_t viewed_ = 0;        // POSIX: bytes of the view from data_
  // The file the views come from (its handle and identity say which). Windows: its file
  // mapping object, kept for the next window of the same file and closed by Unmap.
  std::intptr_t mapping_ = 0;
  std::intptr_t mapping_handle_ = -1;
  FileId mapping_id_;
};

// Whether views are worth mapping for files this large: false on systems where mapping is not
// built, and where the address space is too small to hold views beside the rest (one
// implementation per platform).
bool CanMapViews();

// Calls fn(context) and returns true, or returns false as soon as a view faults during it. The
// fault leaves fn's frames without unwinding them, so at every access to a view fn must be
// where being cut short leaves nothing half done: no lock held, no object in the middle of a
// change, nothing owned by those frames. (What fn calls between the accesses may do as it
// likes.) An exception passes through. Guards nest; each thread has its own. One
// implementation per platform.
bool RunGuarded(void (*fn)(void*), void* context);

// The same for a callable.
template <typename F>
bool Guarded(F&& f) {
  return RunGuarded([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace ppf
