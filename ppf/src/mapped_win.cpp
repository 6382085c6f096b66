// Mapped views on Windows: not built yet; the search reads the files instead.
#include "mapped.h"

namespace ppf {

bool CanMapViews() { return false; }

bool MappedView::Map(const File&, std::uint64_t, std::size_t) { return false; }

void MappedView::Unmap() {
  base_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
}

bool RunGuarded(void (*fn)(void*), void* context) {
  fn(context);
  return true;
}

}  // namespace ppf
