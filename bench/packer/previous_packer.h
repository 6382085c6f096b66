// The previous record packer (see previous_packer.cpp), with the interface it had.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ppf/packer.h"

namespace previous {

class PreviousPacker {
 public:
  using Sink = std::function<void(std::uint64_t offset, std::uint32_t length)>;
  PreviousPacker(bool undo, Sink sink);
  ~PreviousPacker();
  void AddChangedRun(std::uint64_t offset, std::uint64_t length);
  void Finish(std::uint64_t image_length);
  std::uint64_t EmittedBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace previous
