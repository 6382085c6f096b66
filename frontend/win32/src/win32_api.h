// <windows.h> for the backend's sources. Its ANSI/wide switch macros FindWindow and MessageBox
// would rename the platform layer's members of the same names, so they go; the backend calls the
// wide functions by their full names.
#pragma once

#include <windows.h>

#undef FindWindow
#undef MessageBox
