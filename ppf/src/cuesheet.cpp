// The cue sheet reader: one line at a time, a keyword and its arguments.
#include "ppf/cuesheet.h"

#include <cctype>
#include <cstdint>

#include "ppf/file.h"

namespace ppf {
namespace {

// Checked in ReadCueSheet before the text is allocated and again in ParseCueSheet, which can be
// called with a text of its own. A sheet of exactly 1,048,576 bytes still passes.
constexpr std::uint64_t kLargestSheet = 1 << 20;  // a disc's sheet takes a few kilobytes

// Names are in upper case, because the parser raises a track's mode before comparing it. No size
// here is 0, so 0 can mark a mode that was not found.
struct TrackMode {
  const char* name;
  std::size_t sector_size;
};
constexpr TrackMode kModes[] = {
    {"AUDIO", 2352},      {"CDG", 2448},        {"MODE1/2048", 2048}, {"MODE1/2352", 2352},
    {"MODE2/2048", 2048}, {"MODE2/2324", 2324}, {"MODE2/2336", 2336}, {"MODE2/2352", 2352},
    {"CDI/2336", 2336},   {"CDI/2352", 2352},
};

// Keywords that say nothing about the files and tracks.
constexpr const char* kPassedOver[] = {"REM",       "CATALOG", "CDTEXTFILE", "TITLE",
                                       "PERFORMER", "SONGWRITER", "FLAGS",   "ISRC"};

// The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Splits a line into words; a word in double quotes may hold spaces. False for a quote that is
// never closed.
bool Words(const std::string& line, std::vector<std::string>* words) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Blanks at the end of a line stop here, or they would add an empty word and upset the
    // callers' word counts.
    if (i == line.size()) break;
    std::string word;
    // A quote opens a quoted word only at its start; further in it is an ordinary character. An
    // empty pair of quotes still yields a word, and no blank is needed after the closing quote:
    // "a"b gives a and b.
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      word = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words->push_back(word);
  }
  return true;
}

// A track or index number: one or two digits.
bool OneOrTwoDigits(const std::string& n) {
  // The limit of two digits also keeps the later std::stoi within range. 00 passes here, so a
  // caller that needs at least 1 must check that itself.
  if (n.empty() || n.size() > 2) return false;
  for (const char c : n) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "MM:SS:FF" as frames; false when malformed.
bool Frames(const std::string& text, std::uint32_t* frames) {
  unsigned m = 0, s = 0, f = 0;
  std::size_t at = 0;
  // Reads digits from `at` on, stopping at max_digits, so the sums cannot overflow. A digit too
  // many stays unread and fails the test for the colon or the end that follows.
  const auto number = [&](unsigned* out, std::size_t max_digits) {
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
           at - start < max_digits)
      *out = *out * 10 + static_cast<unsigned>(text[at++] - '0');
    return at > start;
  };
  // The order counts: each test for the end comes before the character is read. For 02:03:10 the
  // result is (2 * 60 + 3) * 75 + 10 = 9,235 frames; on failure *frames is left alone.
  if (!number(&m, 3) || at == text.size() || text[at++] != ':' || !number(&s, 2) ||
      at == text.size() || text[at++] != ':' || !number(&f, 2) || at != text.size() || s >= 60 ||
      f >= 75)
    return false;
  *frames = (m * 60 + s) * 75 + f;
  return true;
}

// Both slashes and drive letters count on any system. A drive without a slash after it, as in
// C:x.bin, is taken as relative.
bool IsAbsolute(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() > 2 && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// The slash at the end is kept, so that a name can simply be appended; a path without one gives an
// empty folder.
std::string FolderOf(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The sheet's refusal, with the line it concerns (0 for the sheet as a whole).
Status Refused(const std::string& path, std::size_t line, const std::string& why) {
  Status r = Fail(Error::kBadCueSheet, path);
  r.detail = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + why;
  return r;
}

}  // namespace

// The name must be longer than the extension, so a bare ".cue" is not taken.
bool IsCueSheetName(const std::string& path) {
  return path.size() > 4 && Upper(path.substr(path.size() - 4)) == ".CUE";
}

Status ReadCueSheet(const std::string& path, std::vector<CueFile>* files) {
  files->clear();
  File file;
  Status s = File::Open(path, File::Mode::kRead, &file);
  if (!s.ok()) return s;
  const auto refuse = [&](std::size_t line, const std::string& why) {
    return Refused(path, line, why);
  };
  if (file.size() > kLargestSheet) return refuse(0, "it is larger than any cue sheet");
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  // An empty file skips the read and goes on to the parser, which refuses it for naming no file.
  if (!text.empty() && !file.ReadAt(0, &text[0], text.size()))
    return Fail(Error::kReadFailed, path);
  return ParseCueSheet(std::move(text), path, files);
}

// Entries are added as their lines are read, so after a refusal *files may hold part of the sheet:
// go by the status.
Status ParseCueSheet(std::string text, const std::string& path, std::vector<CueFile>* files) {
  files->clear();
  const auto refuse = [&](std::size_t line, const std::string& why) {
    return Refused(path, line, why);
  };
  if (text.size() > kLargestSheet) return refuse(0, "it is larger than any cue sheet");
  // A UTF-8 byte order mark would otherwise stick to the first keyword and make it unknown.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  const std::string folder = FolderOf(path);
  // Not reset at a new FILE, so track numbers must rise across the whole sheet.
  int last_track = 0;
  bool in_track = false;
  std::size_t number = 0;
  // `at` ends one past the text's size, which stops the loop even when the last line has no
  // newline. After a final newline one empty line is read and skipped.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) return refuse(number, "it holds a zero byte");
    std::vector<std::string> words;
    // Comes before the keyword is looked at, so an unclosed quote is refused even in a REM or
    // TITLE line.
    if (!Words(line, &words)) return refuse(number, "a quote is not closed");
    if (words.empty()) continue;
    const std::string keyword = Upper(words[0]);
    bool passed_over = false;
    for (const char* k : kPassedOver) passed_over = passed_over || keyword == k;
    if (passed_over) continue;

    if (keyword == "FILE") {
      if (words.size() != 3) return refuse(number, "FILE needs a name and a type");
      const std::string type = Upper(words[2]);
      if (type != "BINARY" && type != "MOTOROLA")
        return refuse(number, "files of type " + words[2] +
                                  " are not taken, only BINARY and MOTOROLA (raw sectors)");
      // Covers the files that another FILE follows; the last one is checked after the loop.
      if (!files->empty() && files->back().tracks.empty())
        return refuse(number, "the file before holds no track");
      CueFile entry;
      entry.name = words[1];
      if (entry.name.empty()) return refuse(number, "the file name is empty");
      entry.path = IsAbsolute(entry.name) ? entry.name : folder + entry.name;
      entry.type = type;
      files->push_back(entry);
      in_track = false;
    } else if (keyword == "TRACK") {
      if (files->empty()) return refuse(number, "TRACK before any FILE");
      if (words.size() != 3) return refuse(number, "TRACK needs a number and a mode");
      const std::string& n = words[1];
      if (!OneOrTwoDigits(n))
        return refuse(number, "the track number " + n + " is not one of 1 to 99");
      CueTrack track;
      track.number = std::stoi(n);
      if (track.number < 1) return refuse(number, "the track number " + n + " is not one of 1 to 99");
      // Numbers may skip but not repeat: 1, 2, 5 passes, 1, 1 does not. The first need not be 1.
      if (track.number <= last_track)
        return refuse(number, "track " + n + " does not come after track " +
                                  std::to_string(last_track));
      track.mode = Upper(words[2]);
      track.sector_size = 0;
      for (const TrackMode& m : kModes) {
        if (track.mode == m.name) track.sector_size = m.sector_size;
      }
      if (track.sector_size == 0) return refuse(number, "the track mode " + words[2] + " is unknown");
      last_track = track.number;
      files->back().tracks.push_back(track);
      in_track = true;
    } else if (keyword == "INDEX" || keyword == "PREGAP" || keyword == "POSTGAP") {
      // in_track also guarantees that the last file has a track, which the PREGAP branch relies on
      // when it calls back().
      if (!in_track) return refuse(number, keyword + " outside a track");
      const std::size_t want = keyword == "INDEX" ? 3 : 2;
      std::uint32_t frames = 0;
      if (words.size() != want || !Frames(words.back(), &frames))
        return refuse(number, keyword + " needs " + (want == 3 ? "a number and " : "") +
                                  "a time as MM:SS:FF");
      // The times of INDEX and POSTGAP are checked for form but not stored; a second PREGAP in a
      // track replaces the first.
      if (keyword == "INDEX") {
        const std::string& n = words[1];
        if (!OneOrTwoDigits(n))
          return refuse(number, "the index number " + n + " is not one of 0 to 99");
      } else if (keyword == "PREGAP") {
        files->back().tracks.back().pregap_frames = frames;
      }
    } else {
      return refuse(number, "the keyword " + words[0] + " is unknown");
    }
  }
  // Must come before the next test, since back() on an empty list is undefined.
  if (files->empty()) return refuse(0, "it names no file");
  if (files->back().tracks.empty()) return refuse(0, "its last file holds no track");
  return {};
}

}  // namespace ppf
