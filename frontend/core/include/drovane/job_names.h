// The names a patch job uses: the resource that holds the patch creator, the name it is written
// out under, and the suffixes of the working copy and the patch. The Windows resource script
// includes this header too and reads only the two macros; the rest is for the code.
#pragma once

// The patch creator's resource: id 101 of type "CUSTOM".
#define DROVANE_TOOL_RESOURCE_ID 101
#define DROVANE_TOOL_RESOURCE_TYPE CUSTOM

#ifndef RC_INVOKED

#define DROVANE_NAME_TEXT_(name) #name
#define DROVANE_NAME_TEXT(name) DROVANE_NAME_TEXT_(name)

namespace drovane {

inline constexpr const char* kToolResourceType = DROVANE_NAME_TEXT(DROVANE_TOOL_RESOURCE_TYPE);
inline constexpr int kToolResourceId = DROVANE_TOOL_RESOURCE_ID;
// English (United States), the language the resource script gives every resource.
inline constexpr int kToolResourceLanguage = 1033;
// The patch creator's file name in the folder it is written to and started from.
inline constexpr const char* kToolFileName = "_temp.exe";
// Appended to the original's path: the working copy handed to the patch creator.
inline constexpr const char* kWorkCopySuffix = ".tmp";
// Appended to the modified file's short path: the patch.
inline constexpr const char* kPatchSuffix = ".ppf";

}  // namespace drovane

#endif  // RC_INVOKED
