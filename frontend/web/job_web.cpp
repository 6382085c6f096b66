// The page's job: the window's patch for the two files the user chose, made in the browser.
//
// The window cuts or zero-extends a working copy of the original to the modified file's length
// and runs the patch creator on it. Here no copy is written: the patch creator reads the
// original itself as cut or extended to that length (its c -r), which gives the same records
// and leaves the validation block out by the window's own rule. The page's worker calls
// drovane_job once per job and reads the outcome from the two functions after it.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app.h"
#include "drovane/exit_messages.h"
#include "drovane/words.h"
#include "ppf/file.h"

EM_JS(void, drovane_progress, (double done, double total), {
  DrovaneFiles.progress(done, total);
});

namespace {

// What the patch creator prints: its progress line ("\rComparing NN%", on a terminal only, which
// this console says it is) goes on to the page's progress bar; the rest is of no use here, as
// the exit code says what happened.
class PageConsole final : public ppfmake::Console {
 public:
  void Out(const std::string&) override {}
  void Err(const std::string& text) override {
    const std::size_t at = text.rfind(' ');
    if (text.size() < 3 || text[0] != '\r' || at == std::string::npos || text.back() != '%') return;
    const std::string digits = text.substr(at + 1, text.size() - at - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return;
    drovane_progress(std::stod(digits), 100);
  }
  bool ErrIsTerminal() override { return true; }
};

enum Outcome : int { kMade = 0, kNotMade = 1, kFatal = 2 };

std::string g_message;

int Job(const std::string& original, const std::string& modified, const std::string& patch,
        const std::string& original_name, const std::string& modified_name) {
  g_message.clear();
  drovane::JobFiles files;
  files.original = original_name;
  files.modified = modified_name;
  files.work_copy = original_name;  // the original itself, read as the copy would hold it
  files.patch = modified_name + ".ppf";

  ppf::File in, out;
  if (!ppf::File::Open(original, ppf::File::Mode::kRead, &in).ok() ||
      !ppf::File::Open(modified, ppf::File::Mode::kRead, &out).ok()) {
    g_message = drovane::PatchCreatorMessage(2, files);
    return kNotMade;
  }
  const std::uint64_t original_length = in.size();
  const std::uint64_t modified_length = out.size();
  out.Close();
  // The window stops with "Fatal Error" on an empty file; the page says the same and stays.
  if (original_length == 0 || modified_length == 0) {
    g_message = drovane::words::kFatalError;
    return kFatal;
  }
  in.Close();

  // The patch leaves the page in pieces as it is written, so it cannot be read back here for
  // the check the desktop's patch creator makes of its file.
  const std::vector<std::string> items = {"ppfmake", "c",     "-r", "--no-check",
                                          original,  modified, patch};
  PageConsole console;
  const int code = ppfmake::Run(items, console);
  if (code != 0) {
    g_message = drovane::PatchCreatorMessage(code, files);
    return kNotMade;
  }
  g_message = drovane::ShorterModifiedNotice(files, original_length, modified_length);
  return kMade;
}

}  // namespace

extern "C" {

// Makes the patch of `original` into `modified` (names the page registered for the chosen
// files) as `patch` (the name its output goes by); the names shown in messages come apart.
// Returns 0 when the patch is made, 1 when it is not, 2 for the window's fatal stop.
EMSCRIPTEN_KEEPALIVE int drovane_job(const char* original, const char* modified,
                                     const char* patch, const char* original_name,
                                     const char* modified_name) {
  try {
    return Job(original, modified, patch, original_name, modified_name);
  } catch (const std::exception&) {
    g_message = drovane::words::kFatalError;
    return kFatal;
  }
}

// The message of the last job: why it failed, or the notice of a made patch (often empty).
EMSCRIPTEN_KEEPALIVE const char* drovane_job_message() { return g_message.c_str(); }

}  // extern "C"
