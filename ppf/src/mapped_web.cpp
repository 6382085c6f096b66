// Mapped views in the browser: there is nothing to map, so the search reads every window into
// its buffers, and a guard has no fault to catch.
#include "mapped.h"

namespace ppf {

bool MappedView::Map(const File&, std::uint64_t, std::size_t) { return false; }

void MappedView::Unmap() {
  base_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
  mapping_ = 0;
  mapping_handle_ = -1;
}

bool CanMapViews() { return false; }

bool RunGuarded(void (*fn)(void*), void* context) {
  fn(context);
  return true;
}

}  // namespace ppf
