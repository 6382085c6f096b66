// The program icon: the same 32 x 32 image as the Windows program's, painted at build time.
#pragma once

#include <QIcon>

namespace drovane {

// The icon, or an empty icon when the build had none or it cannot be read.
QIcon ProgramIcon();

}  // namespace drovane
