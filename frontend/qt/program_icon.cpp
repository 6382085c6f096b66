// Links the program icon (a PNG painted at build time) into the program's read-only data.
#include "program_icon.h"

#include <QIcon>
#include <QPixmap>

#ifdef DROVANE_ICON_FILE
__asm__(
    ".pushsection .rodata.drovane_icon, \"a\", @progbits\n"
    ".balign 16\n"
    "drovane_icon_begin:\n"
    ".incbin \"" DROVANE_ICON_FILE "\"\n"
    "drovane_icon_end:\n"
    ".popsection\n");

extern "C" {
extern const unsigned char drovane_icon_begin[];
extern const unsigned char drovane_icon_end[];
}
#endif

namespace drovane {

QIcon ProgramIcon() {
#ifdef DROVANE_ICON_FILE
  QPixmap pixmap;
  if (pixmap.loadFromData(drovane_icon_begin,
                          static_cast<uint>(drovane_icon_end - drovane_icon_begin), "PNG")) {
    return QIcon(pixmap);
  }
#endif
  return QIcon();
}

}  // namespace drovane
