// A run of changed bytes, as the changed-run search hands them on in batches.
#pragma once

#include <cstdint>

namespace ppf {

struct ChangedRun {
  std::uint64_t offset;
  std::uint64_t length;
};

}  // namespace ppf
