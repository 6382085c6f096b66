// Cue sheets: which files make up a disc and which tracks each holds. Only what pairing the
// files of two discs needs is kept; a sheet with anything this reader does not know is refused
// rather than half understood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/error.h"

namespace ppf {

struct CueTrack {
  int number = 0;       // 1 to 99
  std::string mode;     // as in the sheet, upper case: AUDIO, MODE1/2352, MODE2/2352, ...
  std::size_t sector_size = 2352;  // bytes per sector in the file, from the mode
  std::uint32_t pregap_frames = 0; // PREGAP: silence the file does not hold
};

struct CueFile {
  std::string name;     // as the sheet gives it
  std::string path;     // the name taken from the sheet's folder, unless it is absolute
  std::string type;     // BINARY or MOTOROLA
  std::vector<CueTrack> tracks;  // at least one, numbers ascending
};

// Reads the cue sheet at `path`. Takes FILE (a name in double quotes, or one without spaces,
// of type BINARY or MOTOROLA), TRACK, INDEX, PREGAP and POSTGAP lines, and passes over REM,
// CATALOG, CDTEXTFILE, TITLE, PERFORMER, SONGWRITER, FLAGS and ISRC. Keywords in any case,
// lines ending in LF or CR LF, a UTF-8 byte order mark at the start.
// Errors: those of File::Open, kReadFailed, and kBadCueSheet with the line and what is wrong in
// its detail (another file type such as WAVE, an unknown keyword, a track outside a file, track
// numbers out of order, a malformed time, a file without tracks, no file at all).
Status ReadCueSheet(const std::string& path, std::vector<CueFile>* files);

// The same over the text of a sheet read already; `path` is where it was read from, for the
// files' paths and the errors.
Status ParseCueSheet(std::string text, const std::string& path, std::vector<CueFile>* files);

// Whether `path` ends in ".cue", in any case.
bool IsCueSheetName(const std::string& path);

}  // namespace ppf
