// The window's fixed layout and texts, shared by every backend. Positions and sizes are in
// twips (1/1440 inch; 15 twips make one pixel at 96 DPI). The names a job uses are in
// job_names.h.
#pragma once

#include <array>

#include "drovane/platform.h"

namespace drovane {

inline constexpr const char* kAppTitle = "Drovane";
inline constexpr const char* kFormCaption = "Drovane For Bigger Maps - Brain Child Of Orrintal";
inline constexpr const char* kBusySuffix = " - Making Patch Please Wait";
inline constexpr int kClientWidthTwips = 6225;
inline constexpr int kClientHeightTwips = 1590;
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kTimerIntervalMs = 1000;

enum class ControlKind { TextBox, Button, Label };

struct ControlSpec {
  Control control;
  ControlKind kind;
  const char* name;  // the control's name, as the handlers call it
  const char* text;  // initial text or caption
  int left, top, width, height;  // twips
};

// In tab order.
inline constexpr std::array<ControlSpec, 6> kControls = {{
    {Control::fromtxt, ControlKind::TextBox, "fromtxt", "", 120, 120, 4575, 375},
    {Control::totxt, ControlKind::TextBox, "totxt", "", 120, 600, 4575, 375},
    {Control::Make, ControlKind::Button, "Make", "Drovane", 4800, 1080, 1335, 375},
    {Control::FromCmd, ControlKind::Button, "FromCmd", "Open Original", 4800, 120, 1335, 375},
    {Control::ToCmd, ControlKind::Button, "ToCmd", "Open Moded", 4800, 600, 1335, 375},
    {Control::Label1, ControlKind::Label, "Label1", "Coded By Basquinel", 120, 1080, 2055, 255},
}};

// The five input controls, in the order they are locked and unlocked.
inline constexpr std::array<Control, 5> kInputControls = {
    Control::fromtxt, Control::totxt, Control::FromCmd, Control::ToCmd, Control::Make};

inline constexpr const char* kOpenFilterName = "Map Files (*.map)";
inline constexpr const char* kOpenFilterPattern = "*.map";

// The texts of the window's message boxes.
inline constexpr const char* kFatalError = "Fatal Error";
inline constexpr const char* kNoOriginal = "No Original map File";
inline constexpr const char* kNoModified = "No Moded map File";
inline constexpr const char* kFileDoesNotExist = "File does not exist";
inline constexpr const char* kFileNotFound = "File not Found";

}  // namespace drovane
