// The journal that apply and undo keep beside the image while they change it: the bytes they
// overwrite and the image's length, complete and safe on the disk before the first byte of the
// image changes, removed once the image is. A run stopped anywhere in between (a signal, a kill,
// a crash, a power cut, a full disk) leaves the journal behind, and PutBackImage lays it back.
#pragma once

#include <string>

#include "ppf/error.h"

namespace ppf {

// Where the journal of the image at `image_path` lies: beside it, named after it.
std::string JournalPath(const std::string& image_path);

enum class PutBack {
  kNothing,     // no journal beside the image
  kUnfinished,  // a journal its run never completed: the image was not yet changed; removed
  kPutBack,     // the image was put back as it was before the run; the journal removed
};

// Puts the image back as it was before the run that left a journal beside it, and removes the
// journal; `*outcome` says what was found. Errors: those of File::Open for the image;
// kJournalDamaged (a journal that is torn, damaged, or made for another file: nothing is written
// and it is kept); kPartlyChanged (laying it back failed part-way, e.g. on a full volume; the
// journal is kept for another try); kCannotCreate (a file that is not a journal is in its place).
Status PutBackImage(const std::string& image_path, PutBack* outcome);

}  // namespace ppf
