// What the platform layer does the same way on every backend.
#include "drovane/platform.h"

#include <algorithm>

namespace drovane {

void OutputFile::CopyFrom(InputFile& source, std::uint64_t length,
                          std::vector<std::uint8_t>& buffer) {
  while (length > 0) {
    // The last round asks only for what is left: length 10 with a 4-byte buffer takes 4, 4, then
    // 2. The buffer must not be empty, or want would be 0.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    const std::size_t got = source.Read(buffer.data(), want);
    if (got == 0) throw PlatformError("the file being copied is shorter than its length");
    Write(buffer.data(), got);
    // Subtracts what was read, not what was asked for, so a short read only adds a round.
    length -= got;
  }
}

std::string System::ToolFolder() { return ProgramFolder(); }

std::unique_ptr<JobFile> System::WritePatchCreator(const std::string& path,
                                                   const std::vector<std::uint8_t>& image) {
  std::unique_ptr<OutputFile> out = OpenWrite(path);
  out->Write(image.data(), image.size());
  // Reached only after the whole image is written; a throwing Write leaves without Close().
  return out->Close();
}

}  // namespace drovane
