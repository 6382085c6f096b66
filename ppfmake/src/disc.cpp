// ppfmake's commands on disc images: stale sector codes found while a patch is made, mended in
// a patch or in an image; a whole disc (cue sheet) or folder patched file by file; and what
// s tells of a patch against its original disc image.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "commands.h"
#include "iso_files.h"
#include "ppf/apply.h"
#include "ppf/cdimage.h"
#include "ppf/cuesheet.h"
#include "ppf/file.h"
#include "ppf/packer.h"
#include "ppf/reader.h"

namespace ppfmake {
namespace {

namespace cd = ppf::cd;

// Patches, checks and mends disc images: changed byte ranges become sector numbers, the codes of
// those sectors are checked into a cd::StaleSectors, and small text helpers put the result into
// words. CreateDisc pairs the files of two discs or folders and sends the differing pairs through
// CreateChecked, which looks for stale sectors before the patch is made when they are to be
// mended, and afterwards from the patch's own records when they are not. MendImage turns mended
// codes into a patch in memory and applies it to the image. PatchedStaleNote and DiscReport change
// no file: they lay a patch's records over the original's sectors in memory and describe the
// outcome.
std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Pads to two digits for the time form: 2 gives "02", 16 stays "16".
std::string Two(std::uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "LBA 16 (00:02:16)": a sector by its number on the disc and its minutes, seconds and frames.
std::string SectorName(std::uint64_t lba) {
  const cd::Msf m = cd::MsfOf(lba);
  return "LBA " + std::to_string(lba) + " (" + Two(m.minutes) + ":" + Two(m.seconds) + ":" +
         Two(m.frames) + ")";
}

// The first few sectors by name, "and N more" for the rest of `total`.
std::string SectorList(const std::vector<std::uint64_t>& first, std::uint64_t total,
                       std::uint64_t first_lba) {
  std::string text;
  for (std::size_t i = 0; i < first.size(); ++i) {
    // The last name gets " and " only when the list is complete. With three names of a total of
    // five the text is "A, B, C and 2 more", so the closing words carry the "and" instead.
    if (i > 0) text += (i + 1 == first.size() && total == first.size()) ? " and " : ", ";
    // The numbers in `first` count from the start of the image file; adding `first_lba` turns them
    // into numbers on the disc.
    text += SectorName(first_lba + first[i]);
  }
  if (total > first.size()) text += " and " + std::to_string(total - first.size()) + " more";
  return text;
}

// "3 of 40 changed sectors with error codes": how many of the sectors checked are stale.
std::string StaleCount(const cd::StaleSectors& stale) {
  // The plural follows the number checked, not the number stale, because the noun belongs to "of
  // N".
  return std::to_string(stale.stale) + " of " +
         Plural(stale.checked, "changed sector", "changed sectors") + " with error codes";
}

// `mended` picks the wording and nothing else: the caller must already have given the mended codes
// to the patch when it passes true.
std::string StaleNote(const cd::StaleSectors& stale, const std::string& modified,
                      std::uint64_t first_lba, bool mended) {
  const std::string which = StaleCount(stale) + " in " + modified;
  const std::string list = SectorList(stale.first, stale.stale, first_lba);
  if (mended) {
    return "Note: " + which + " had codes (EDC/ECC) that no longer matched the data: " + list +
           ". The patch carries them mended, so the patched image has sound codes; the modified "
           "image itself is as it was (\"ppfmake e\" mends it).\n";
  }
  return "Note: " + which + (stale.stale == 1 ? " has" : " have") +
         " codes (EDC/ECC) that no longer match the data: " + list +
         ". Drives and accurate emulators read such sectors as damaged. The patch carries them "
         "as they are; make it with --fix-ecc to carry mended codes, or mend the image first with "
         "\"ppfmake e\".\n";
}

// Reads sector `index` of a raw image, zeros past its end.
bool ReadSector(const ppf::File& file, std::uint64_t index, unsigned char* sector) {
  // Cleared first, so that a sector cut short by the end of the file keeps zeros in its tail. In a
  // file of 23,620 bytes, sector 10 starts at 23,520: 100 bytes are read and the other 2,252 stay
  // zero.
  std::memset(sector, 0, cd::kRawSectorSize);
  const std::uint64_t at = index * cd::kRawSectorSize;
  // A sector wholly past the end is a valid sector of zeros, not a failed read; false is left for
  // real read errors.
  if (at >= file.size()) return true;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(cd::kRawSectorSize, file.size() - at));
  return file.ReadAt(at, sector, n);
}

// A patch file open for reading, its header read.
struct OpenPatch {
  OpenPatch() = default;
  OpenPatch(const OpenPatch&) = delete;
  OpenPatch& operator=(const OpenPatch&) = delete;

  // A failure to read the header names the patch.
  ppf::Status Open(const std::string& patch_path) {
    // Kept before anything can fail, since later messages about the patch take its name from here.
    path = patch_path;
    ppf::Status s = ppf::File::Open(path, ppf::File::Mode::kRead, &file);
    if (!s.ok()) return s;
    s = ppf::ReadPatch(source, &info);
    return s.ok() ? s : ppf::Fail(s.error, path);
  }

  std::string path;
  ppf::File file;
  // Built from `file`, so `file` has to stay declared above it: members are initialised in the
  // order of their declaration.
  ppf::FileSource source{file};
  ppf::PatchInfo info;
};

// The sectors whose bytes a patch's records change in `original` (zeros past its end): a record
// also writes unchanged bytes, between nearby changes and at the image's last byte.
ppf::Status PatchSectors(const std::string& patch_path, const ppf::File& original,
                         const std::string& original_path, std::size_t sector_size,
                         std::vector<std::uint64_t>* sectors) {
  // Compares each record with the original's bytes at the same place and collects the sectors of
  // those that differ. The patched image itself is not needed.
  OpenPatch patch;
  ppf::Status s = patch.Open(patch_path);
  if (!s.ok()) return s;
  const ppf::FileSource& source = patch.source;
  const ppf::PatchInfo& info = patch.info;
  cd::SectorSet set(sector_size);
  unsigned char old[ppf::kMaxRecordLength];
  // Carries a failed read of the original out of the callback, apart from the status of the walk,
  // so that the error can name the right one of the two files.
  bool read = true;
  s = ppf::ForEachRecord(source, info, [&](const ppf::Record& r) {
    // Bytes of the record that lie past the original's end are compared with zeros, so a record
    // that writes zeros there marks no sector.
    std::memset(old, 0, r.length);
    if (r.offset < original.size()) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(r.length, original.size() - r.offset));
      read = original.ReadAt(r.offset, old, n);
    }
    for (std::uint32_t i = 0; i < r.length; ++i) {
      // Byte by byte, because a record can cross a sector border with its change on one side only.
      // A record of 10 bytes at 4,700 touches raw sectors 1 and 2; if just byte 4,705 differs,
      // sector 2 alone is listed.
      if (old[i] != r.data[i]) set.AddRange(r.offset + i, 1);
    }
    return read;
  });
  if (!s.ok()) return ppf::Fail(s.error, patch_path);
  if (!read) return ppf::Fail(ppf::Error::kReadFailed, original_path);
  *sectors = set.Sectors();
  return {};
}

// The changed sectors of `b` against `a` (as cut or extended with zeros to b's size).
ppf::Status ChangedSectors(const ppf::File& a, const ppf::File& b, const ppf::Progress& progress,
                           std::vector<std::uint64_t>* sectors, bool* any) {
  // Where `b` is the shorter file only its own length is compared, and the cut does not set `any`.
  // So `any` tells whether two files are the same only if their sizes are equal, which CreateDisc
  // makes sure of first.
  const std::uint64_t common = std::min(a.size(), b.size());
  cd::SectorSet set;
  *any = false;
  ppf::Status s = ppf::FindChangedRuns(
      a, b, common,
      [&](std::uint64_t offset, std::uint64_t length) {
        *any = true;
        set.AddRange(offset, length);
      },
      progress);
  if (!s.ok()) return s;
  // The part of `b` beyond the end of `a` is compared separately, with the missing bytes of `a`
  // taken as zeros. This second stage reports no progress.
  if (b.size() > common) {
    s = ppf::FindChangedRunsInStretch(a, common, b, common, b.size(),
                                      [&](std::uint64_t offset, std::uint64_t length) {
                                        *any = true;
                                        set.AddRange(offset, length);
                                      });
    if (!s.ok()) return s;
  }
  *sectors = set.Sectors();
  return {};
}

}  // namespace

ppf::Status CreateChecked(const std::string& original, const std::string& modified,
                          const std::string& patch, ppf::CreateOptions options, bool fix_ecc,
                          std::uint64_t first_lba, const ppf::Progress& progress,
                          std::string* notes) {
  // Emptied before any return, so a caller can print `notes` whatever the status is.
  notes->clear();
  ppf::File a, b;
  // A modified file that cannot be opened counts as not raw here; CreatePatch then gets the same
  // path and its status is what the caller sees.
  const bool raw = ppf::File::Open(modified, ppf::File::Mode::kRead, &b).ok() && cd::IsRawImage(b);
  if (!raw) return ppf::CreatePatch(original, modified, patch, options, progress);

  cd::StaleSectors stale;
  // When the original cannot be opened, or the sizes differ without `resize`, the search is
  // skipped and the outcome is left to CreatePatch.
  if (fix_ecc && ppf::File::Open(original, ppf::File::Mode::kRead, &a).ok() &&
      (a.size() == b.size() || options.resize)) {
    // The stale sectors first, so that the patch can be made with their mended codes.
    std::vector<std::uint64_t> sectors;
    // Required by ChangedSectors but not used here; the sector list is enough.
    bool any = false;
    ppf::Status s = ChangedSectors(a, b, progress, &sectors, &any);
    if (!s.ok()) return ppf::Fail(s.error, original + " / " + modified);
    s = cd::CheckSectors(
        sectors, [&](std::uint64_t i, unsigned char* sector) { return ReadSector(b, i, sector); },
        true, &stale);
    if (!s.ok()) return ppf::Fail(s.error, modified);
    // `options` is this function's own copy, so the caller's is not touched. Only the mended bytes
    // are moved out of `stale`; its counts and list are still needed for the note.
    options.replacements = std::move(stale.mended);
  }
  // The original is not held open here while CreatePatch works from its path; it is opened again
  // below if needed. `b` stays open, since ReadSector still reads from it after the patch is made.
  a.Close();
  const ppf::Status status = ppf::CreatePatch(original, modified, patch, options, progress);
  if (!status.ok()) return status;
  if (!fix_ecc) {
    // The patch is made; its records say which sectors changed.
    std::vector<std::uint64_t> sectors;
    // Each step needs the one before it, and the first failure ends the chain.
    const bool checked =
        ppf::File::Open(original, ppf::File::Mode::kRead, &a).ok() &&
        PatchSectors(patch, a, original, cd::kRawSectorSize, &sectors).ok() &&
        cd::CheckSectors(
            sectors, [&](std::uint64_t i, unsigned char* sector) { return ReadSector(b, i, sector); },
            false, &stale)
            .ok();
    // By now the patch exists, so a failed check becomes a note and the successful status of its
    // creation is still returned.
    if (!checked) {
      *notes = "Note: the patch is made, but the codes of the changed sectors of " + modified +
               " could not be checked (a read failed).\n";
      return status;
    }
  }
  // `fix_ecc` serves as `mended`: with it the stale sectors were found before the patch was made,
  // and their mended codes were handed to it.
  if (stale.stale > 0) *notes = StaleNote(stale, modified, first_lba, fix_ecc);
  return status;
}

int MendImage(const std::vector<std::string>& switches, const std::string& image,
              Console& console) {
  bool test = false;
  for (const std::string& s : switches) {
    // Setting bit 0x20 folds upper case to lower, so -T is taken as well as -t.
    if (s.size() == 2 && s[0] == '-' && (s[1] | 0x20) == 't') {
      test = true;
    } else {
      return UsageError(console, "unknown switch \"" + s + "\".");
    }
  }
  cd::StaleSectors stale;
  {
    // The block ends the life of the reading `file` before ApplyPatch gets the same path to
    // change.
    ppf::File file;
    ppf::Status s = ppf::File::Open(image, ppf::File::Mode::kRead, &file);
    if (!s.ok()) return Finish(console, s);
    if (!cd::IsRawImage(file)) {
      return Failed(console,
                    image + ": is not a raw CD image (its size is not a multiple of 2,352 bytes, or "
                            "its first sectors do not start with the sync pattern); nothing was "
                            "written.",
                    kExitNotRawImage);
    }
    // Reads the whole image before anything is written, gathering the mended codes in
    // `stale.mended`; a failure here leaves the image as it was.
    s = cd::CheckWholeImage(file, true, &stale);
    if (!s.ok()) return Finish(console, ppf::Fail(s.error, image));
  }
  const std::string checked = Plural(stale.checked, "sector", "sectors") + " that carry error codes";
  // Also the result for an image in which no sector carries codes: it reports 0 sectors and
  // succeeds, with or without -t.
  if (stale.stale == 0) {
    console.Out("No sector needed mending: the codes of all " + checked +
                " match their data; nothing was written.\n");
    console.Out(kDone);
    return kExitOk;
  }
  // The mended codes go in as a patch does, so that a failed write puts the image back.
  const std::vector<unsigned char> patch = ppf::PatchOfReplacements(stale.mended);
  const ppf::MemorySource source(patch.data(), patch.size());
  ppf::ApplyOptions options;
  // With -t the same patch goes through the same call as a dry run.
  options.dry_run = test;
  const ppf::Status status =
      ppf::ApplyPatch(source, "the mended codes", image, ppf::Direction::kApply, options);
  if (status.ok()) {
    // The image alone does not tell where on the disc it starts, so the names count from its own
    // first sector.
    const std::string list = SectorList(stale.first, stale.stale, 0);
    console.Out(test ? "Test run: " + std::to_string(stale.stale) + " of the " + checked +
                           " would be mended (" + list + "); nothing was written.\n"
                     : "Mended the codes (EDC/ECC) of " + std::to_string(stale.stale) + " of the " +
                           checked + ": " + list + ".\n");
  }
  // Adds the closing "Done." after the message above, or prints the error if applying failed and
  // no message was shown.
  return Finish(console, status);
}

namespace {

// One side of a pair of discs or folders: a file, the key it is paired by, and the disc's
// sector number of its first sector.
struct DiscFile {
  // "track 2" for a cue sheet, so that files with different names still pair; the file's name for
  // a folder.
  std::string key;
  std::string name;
  std::string path;
  std::uint64_t first_lba = 0;
  int track = 0;  // 0 for a folder's files
};

// Lists the files of a cue sheet while keeping a running sector number for the disc. With a first
// file of 1,000 sectors and no gaps, and a second whose first track has a pregap of 150 frames,
// the second file starts at 1000 + 150 = 1150.
ppf::Status CueFiles(const std::string& sheet, std::vector<DiscFile>* out) {
  std::vector<ppf::CueFile> files;
  ppf::Status s = ppf::ReadCueSheet(sheet, &files);
  if (!s.ok()) return s;
  std::uint64_t lba = 0;
  for (const ppf::CueFile& f : files) {
    DiscFile d;
    // Relies on the file having at least one track, as do the other uses of front() here.
    d.track = f.tracks.front().number;
    d.key = "track " + std::to_string(d.track);
    d.name = f.name;
    d.path = f.path;
    // A pregap lies on the disc but not in the file, so it is added before the file's first sector
    // is numbered.
    lba += f.tracks.front().pregap_frames;
    d.first_lba = lba;
    out->push_back(d);
    // The next file starts after this one's sectors (and the gaps of its later tracks).
    ppf::File file;
    // A file that does not open is no error at this point: it adds nothing to `lba`, and
    // CreateDisc reports it when it opens the pair. The division drops a last partial sector.
    if (ppf::File::Open(f.path, ppf::File::Mode::kRead, &file).ok())
      lba += file.size() / f.tracks.front().sector_size;
    for (std::size_t i = 1; i < f.tracks.size(); ++i) lba += f.tracks[i].pregap_frames;
  }
  return {};
}

bool EndsWithPpf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Folds the letters to lower case, so ".PPF" matches too; the dot already has this bit set and
  // stays a dot.
  for (char& c : tail) c = static_cast<char>(c | 0x20);
  return tail == ".ppf";
}

ppf::Status FolderFiles(const std::string& folder, std::vector<DiscFile>* out) {
  std::vector<std::string> names;
  if (!ppf::FilesInFolder(folder, &names)) return ppf::Fail(ppf::Error::kCannotOpen, folder);
  // Sorted by bytes, so that the pairs, and with them the output lines, come in the same order on
  // every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (EndsWithPpf(name)) continue;  // patches, ours of an earlier run among them
    out->push_back({name, name, ppf::InFolder(folder, name), 0, 0});
  }
  return {};
}

// The part after the last separator: "disc/track01.bin" gives "track01.bin". A backslash separates
// on Windows only; elsewhere it can be part of a name.
std::string BaseName(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CreateDisc(const std::string& original, const std::string& modified,
               const ppf::CreateOptions& options, bool fix_ecc, const std::string& out_folder,
               Console& console) {
  // Both names must be cue sheets; anything else is read as two folders.
  const bool cue = ppf::IsCueSheetName(original) && ppf::IsCueSheetName(modified);
  std::vector<DiscFile> old_files, new_files;
  // A failure to list either side ends the run before any patch is made. From the pairing on,
  // failures are counted per file and the run goes on.
  for (const auto& [path, files] : {std::pair{&original, &old_files}, std::pair{&modified, &new_files}}) {
    const ppf::Status s = cue ? CueFiles(*path, files) : FolderFiles(*path, files);
    if (!s.ok()) return Finish(console, s);
  }
  if (!out_folder.empty()) {
    if (!ppf::MakeFolder(out_folder))
      return Failed(console, out_folder + ": the folder for the patches cannot be made.", kExitUnwritable);
  }

  // Pairs in the original's order, then what only the modified disc has.
  std::vector<std::pair<const DiscFile*, const DiscFile*>> pairs;
  for (const DiscFile& o : old_files) {
    const DiscFile* match = nullptr;
    for (const DiscFile& n : new_files) {
      if (n.key == o.key) match = &n;
    }
    pairs.emplace_back(&o, match);
  }
  for (const DiscFile& n : new_files) {
    bool paired = false;
    for (const DiscFile& o : old_files) paired = paired || o.key == n.key;
    if (!paired) pairs.emplace_back(nullptr, &n);
  }

  std::uint64_t patched = 0, same = 0, one_sided = 0, failed = 0;
  std::set<std::string> written;  // the patches of this run
  for (const auto& [o, n] : pairs) {
    // One side of a pair can be null but not both; the original is preferred for the label. With
    // cue sheets both sides have the same track number, since that is what paired them.
    const DiscFile& any = o != nullptr ? *o : *n;
    std::string label = any.name;
    if (o != nullptr && n != nullptr && o->name != n->name) label = o->name + " / " + n->name;
    if (cue) label += " (track " + std::to_string(any.track) + ")";
    if (o == nullptr || n == nullptr) {
      // Counts against full success at the end, although nothing failed.
      ++one_sided;
      console.Out(label + ": only in the " + (o == nullptr ? "modified" : "original") +
                  (cue ? " disc" : " folder") + ", no patch\n");
      continue;
    }
    // Reports on both streams: the error stream gets the full status, and standard output keeps
    // its one line for each pair.
    const auto fail = [&](const ppf::Status& s) {
      ++failed;
      console.Err("Error: " + s.ToString() + ".\n");
      console.Out(label + ": failed, no patch (" + ppf::ErrorMessage(s.error) +
                  (s.detail.empty() ? "" : "; " + s.detail) + ")\n");
    };
    ppf::File a, b;
    ppf::Status s = ppf::File::Open(o->path, ppf::File::Mode::kRead, &a);
    if (s.ok()) s = ppf::File::Open(n->path, ppf::File::Mode::kRead, &b);
    if (!s.ok()) {
      fail(s);
      continue;
    }
    // A fresh copy for each pair: the resize and validation settings changed below must not carry
    // over to the next file.
    ppf::CreateOptions file_options = options;
    std::string how = "changed";
    // Different sizes already prove a change, so the files are not compared, and `resize` is
    // turned on even if -r was not given.
    if (a.size() != b.size()) {
      file_options.resize = true;
      how = "sizes differ (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
            " bytes), patched as -r does";
    } else {
      std::vector<std::uint64_t> sectors;
      bool any_change = false;
      // Only `any_change` matters here; CreateChecked finds the sectors again for itself when it
      // needs them.
      s = ChangedSectors(a, b, {}, &sectors, &any_change);
      if (!s.ok()) {
        fail(ppf::Fail(s.error, o->path + " / " + n->path));
        continue;
      }
      if (!any_change) {
        ++same;
        console.Out(label + ": same, no patch\n");
        continue;
      }
    }
    // Both are closed before the rule and the patch creation work on the same paths.
    a.Close();
    b.Close();
    if (file_options.resize && file_options.validation) {
      s = ApplyTheValidationRule(o->path, n->path, &file_options);
      if (!s.ok()) {
        fail(s);
        continue;
      }
    }
    const std::string patch = out_folder.empty()
                                  ? n->path + ".ppf"
                                  : ppf::InFolder(out_folder, BaseName(n->path) + ".ppf");
    // Two files of one name from different folders of a cue sheet would meet in one folder.
    if (!written.insert(patch).second) {
      ppf::Status clash = ppf::Fail(ppf::Error::kCannotCreate, patch);
      clash.detail = "another file's patch of this run has that name";
      fail(clash);
      continue;
    }
    std::string notes;
    // Passing the file's own start makes the notes name sectors by their place on the whole disc.
    // The empty progress shows nothing for single files.
    s = CreateChecked(o->path, n->path, patch, file_options, fix_ecc, n->first_lba, {}, &notes);
    console.Err(notes);
    if (!s.ok()) {
      fail(s);
      continue;
    }
    ++patched;
    console.Out(label + ": " + how + ", patch " + patch + "\n");
  }
  // Each pair ends in exactly one of the four counts, so they add up to the number of files.
  console.Out(Plural(pairs.size(), "file", "files") + ": " + std::to_string(patched) +
              " patched, " + std::to_string(same) + " the same, " + std::to_string(one_sided) +
              " only on one side, " + std::to_string(failed) + " failed.\n");
  // A file on one side only is enough for this exit code: three patched and one unpaired still
  // give kExitDiscInPart.
  if (failed > 0 || one_sided > 0) {
    console.Err("Error: not every file of " + modified + " has its patch" +
                (failed > 0 ? "; see the errors above" : "") + ".\n");
    console.Out(kDone);
    return kExitDiscInPart;
  }
  console.Out(kDone);
  return kExitOk;
}

namespace {

// The changed sectors of the patched image, each as the patch leaves it: the original's bytes
// (zeros past its end) with the records laid over them, checked as they are completed. Records
// come in ascending order from every patch maker we know of; for a patch whose records do not,
// the sectors are all kept until the end.
ppf::Status CheckPatchedSectors(const ppf::File& original, const ppf::ByteSource& patch,
                                const ppf::PatchInfo& info, cd::StaleSectors* stale) {
  struct Sector {
    std::array<unsigned char, cd::kRawSectorSize> bytes;
    bool changed = false;  // whether the records change any of its bytes
  };
  // The first pass checks and frees sectors as it goes, so few are held at once. If it meets a
  // record that steps back, its results are dropped and a second pass holds all touched sectors
  // until the walk is over.
  for (const bool in_order : {true, false}) {
    std::map<std::uint64_t, Sector> open;
    // Sectors under this number are finished and gone from `open`; a record that starts below it
    // can no longer be laid in.
    std::uint64_t done_below = 0;
    bool read_failed = false, out_of_order = false;
    const auto close_below = [&](std::uint64_t limit) {
      while (!open.empty() && open.begin()->first < limit) {
        Sector& sector = open.begin()->second;
        // Sectors the records leave as they were are dropped unchecked: a stale code there is the
        // original's own, not the patch's doing.
        if (sector.changed) cd::CheckSector(open.begin()->first, sector.bytes.data(), false, stale);
        open.erase(open.begin());
      }
      done_below = std::max(done_below, limit);
    };
    *stale = {};
    const ppf::Status s = ppf::ForEachRecord(patch, info, [&](const ppf::Record& r) {
      const std::uint64_t first = r.offset / cd::kRawSectorSize;
      if (in_order) {
        // Records at 10,000 and then 5,000 start in sectors 4 and 2. The first sets `done_below`
        // to 4, so the second is out of order. Another record starting in sector 4 would still be
        // accepted.
        if (first < done_below) {
          out_of_order = true;
          return false;
        }
        // In ascending order no later record can start in a sector below this one, so those are
        // complete.
        close_below(first);
      }
      // Cuts the record at sector borders. 10 bytes at 7,050 start at byte 2,346 of sector 2: 6
      // bytes go there, and the next turn puts 4 at the start of sector 3.
      for (std::uint64_t at = r.offset; at < r.offset + r.length;) {
        const std::uint64_t index = at / cd::kRawSectorSize;
        auto [it, added] = open.try_emplace(index);
        Sector& sector = it->second;
        // The original is read only when the sector is first touched; reading it again would wipe
        // out what earlier records laid over it.
        if (added && !ReadSector(original, index, sector.bytes.data())) {
          read_failed = true;
          return false;
        }
        const std::uint64_t in_sector = at - index * cd::kRawSectorSize;
        const std::uint64_t n = std::min<std::uint64_t>(cd::kRawSectorSize - in_sector, r.offset + r.length - at);
        unsigned char* to = sector.bytes.data() + in_sector;
        const unsigned char* from = r.data + (at - r.offset);
        // Has to come before the copy, which makes both sides equal. Once set it stays set,
        // whatever later records write.
        sector.changed = sector.changed || std::memcmp(to, from, static_cast<std::size_t>(n)) != 0;
        std::memcpy(to, from, static_cast<std::size_t>(n));
        at += n;
      }
      return true;
    });
    if (!s.ok()) return s;
    // Given without a name, because this function knows no paths; the overload below adds one.
    if (read_failed) return ppf::Fail(ppf::Error::kReadFailed);
    if (out_of_order) continue;
    // The highest possible limit, so whatever is still open gets checked, in ascending order as
    // the map keeps it.
    close_below(~std::uint64_t{0});
    return {};
  }
  // Not reached: the second pass does not set `out_of_order`, so it returns above.
  return {};
}

// The same for a patch read from its file; a failure names the file it comes from.
ppf::Status CheckPatchedSectors(const ppf::File& image, const std::string& image_path,
                                const OpenPatch& patch, cd::StaleSectors* stale) {
  const ppf::Status s = CheckPatchedSectors(image, patch.source, patch.info, stale);
  if (s.ok()) return s;
  // A read failure is put down to the image, any other error to the patch.
  return ppf::Fail(s.error, s.error == ppf::Error::kReadFailed ? image_path : patch.path);
}

// Which files of the ISO 9660 image the changed sectors fall in, and those outside any file.
std::string IsoReport(const std::string& original, bool raw,
                      const std::vector<std::uint64_t>& changed) {
  std::vector<IsoEntry> entries;
  std::string why;
  // An image whose files cannot be listed is not an error for the report; the reason takes the
  // place of the list.
  if (!ReadIsoEntries(original, raw, &entries, &why)) return "Files changed: not known: " + why + ".\n";
  // Counts by binary search, so `changed` must be in ascending order. With 16, 20, 21 and 30
  // changed, an entry of 2 sectors from 20 gets the distance from 20 to 30 in the list, which is
  // 2.
  const auto count_in = [&](std::uint64_t first, std::uint64_t n) {
    const auto lo = std::lower_bound(changed.begin(), changed.end(), first);
    const auto hi = std::lower_bound(lo, changed.end(), first + n);
    return static_cast<std::uint64_t>(hi - lo);
  };
  std::string files, folders;
  std::uint64_t file_count = 0, folder_sectors = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;  // [first, end) of every entry
  for (const IsoEntry& e : entries) {
    // Entries without changes are recorded too, before the test below skips them, so that
    // `covered` describes the whole image.
    covered.emplace_back(e.first_sector, e.first_sector + e.sectors);
    const std::uint64_t n = count_in(e.first_sector, e.sectors);
    if (n == 0) continue;
    const std::string line = e.path + " (" + Plural(n, "sector", "sectors") + ")\n";
    if (e.folder) {
      folder_sectors += n;
      folders += "  directory records of " + line;
    } else {
      ++file_count;
      files += "  " + line;
    }
  }
  // Ordered by first sector, so that one sweep over both lists is enough.
  std::sort(covered.begin(), covered.end());
  std::vector<std::uint64_t> outside;
  std::uint64_t outside_count = 0;
  std::size_t c = 0;
  std::uint64_t reach = 0;  // the end of the entries that start at or before the sector
  for (const std::uint64_t sector : changed) {
    while (c < covered.size() && covered[c].first <= sector) reach = std::max(reach, covered[c++].second);
    // `reach` keeps the furthest end so far, as entries may overlap. With entries [20, 25) and
    // [22, 23), sector 24 is inside although the later one ended at 23; sector 30 is outside.
    if (sector < reach) continue;
    ++outside_count;
    // All are counted, but just the first few are kept for naming; SectorList turns the rest into
    // "and N more".
    if (outside.size() < cd::StaleSectors::kListed) outside.push_back(sector);
  }
  std::string out = "Files changed: " + std::to_string(file_count) + "\n" + files;
  // Changed directory records count as outside files, though each folder gets a line of its own.
  out += "Outside files: " + Plural(folder_sectors + outside_count, "sector", "sectors") + "\n" +
         folders;
  if (outside_count > 0) {
    out += "  " + SectorList(outside, outside_count, 0) +
           " (system area, volume descriptors, path tables or no file)\n";
  }
  return out;
}

}  // namespace

ppf::Status PatchedStaleNote(const std::string& patch_path, const std::string& original,
                             std::string* note) {
  note->clear();
  ppf::File image;
  ppf::Status s = ppf::File::Open(original, ppf::File::Mode::kRead, &image);
  // One return for two cases: the error if the image did not open, or success with an empty note
  // if it is no raw CD image. The patch is not opened in either.
  if (!s.ok() || !cd::IsRawImage(image)) return s;
  OpenPatch patch;
  s = patch.Open(patch_path);
  if (!s.ok()) return s;
  cd::StaleSectors stale;
  s = CheckPatchedSectors(image, original, patch, &stale);
  if (!s.ok()) return s;
  // False, because these are the codes as the patch leaves them, so the wording that offers
  // --fix-ecc applies.
  if (stale.stale > 0) *note = StaleNote(stale, original + " as patched", 0, false);
  return {};
}

ppf::Status DiscReport(const std::string& patch_path, const std::string& original,
                       std::string* out) {
  ppf::File image;
  ppf::Status s = ppf::File::Open(original, ppf::File::Mode::kRead, &image);
  if (!s.ok()) return s;
  const bool raw = cd::IsRawImage(image);
  // Not being a disc image is an answer, not a failure, and the patch is not looked at.
  if (!raw && !cd::IsCookedIsoImage(image)) {
    *out = "Disc image:    no (" + original + " is neither a raw CD image nor an ISO 9660 image)\n";
    return {};
  }
  OpenPatch patch;
  // Opened before the report is begun, so a bad header leaves `out` untouched. A failure further
  // down can leave it partly filled, and the status tells the caller.
  s = patch.Open(patch_path);
  if (!s.ok()) return s;

  *out = std::string("Disc image:    ") +
         (raw ? "raw CD image, 2352-byte sectors\n" : "ISO 9660 image, 2048-byte sectors\n");
  // Only raw sectors carry codes; for 2048-byte sectors the report goes straight on to the files.
  if (raw) {
    cd::StaleSectors stale;
    s = CheckPatchedSectors(image, original, patch, &stale);
    if (!s.ok()) return s;
    *out += "Sector codes:  ";
    if (stale.stale == 0) {
      *out += "sound in " + Plural(stale.checked, "changed sector", "changed sectors") +
              " with error codes\n";
    } else {
      *out += StaleCount(stale) + (stale.stale == 1 ? " does" : " do") +
              " not match the data once patched: " +
              SectorList(stale.first, stale.stale, 0) +
              "; drives and accurate emulators read them as damaged (\"ppfmake e\" mends them)\n";
    }
  }
  if (!CanListIsoFiles()) {
    std::string why;
    // Called for its reason alone, hence the null list. Returning here also saves working out the
    // changed sectors, which nothing would use.
    ReadIsoEntries(original, raw, nullptr, &why);
    *out += "Files changed: not known: " + why + ".\n";
    return {};
  }
  std::vector<std::uint64_t> changed;
  // The sector size has to follow `raw`, or the numbers would not match those of the ISO 9660
  // entries they are compared with.
  s = PatchSectors(patch_path, image, original, raw ? cd::kRawSectorSize : cd::kCookedSectorSize,
                   &changed);
  if (!s.ok()) return s;
  // Done with before IsoReport goes back to the image by its path.
  image.Close();
  *out += IsoReport(original, raw, changed);
  return {};
}

}  // namespace ppfmake
