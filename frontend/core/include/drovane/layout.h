// The window's fixed layout, shared by every backend. Positions and sizes are in twips (1/1440
// inch; 15 twips make one pixel at 96 DPI). Its texts are in words.h, the names a job uses in
// job_names.h.
#pragma once

#include <array>

#include "drovane/platform.h"
#include "drovane/words.h"

namespace drovane {

using words::kAppTitle;
using words::kBusySuffix;
using words::kFormCaption;
using words::kOpenFilterName;
using words::kOpenFilterPattern;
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
    {Control::Make, ControlKind::Button, "Make", words::kMakeCaption, 4800, 1080, 1335, 375},
    {Control::FromCmd, ControlKind::Button, "FromCmd", words::kFromCmdCaption, 4800, 120, 1335,
     375},
    {Control::ToCmd, ControlKind::Button, "ToCmd", words::kToCmdCaption, 4800, 600, 1335, 375},
    {Control::Label1, ControlKind::Label, "Label1", words::kLabel1Caption, 120, 1080, 2055, 255},
}};

// The five input controls, in the order they are locked and unlocked.
inline constexpr std::array<Control, 5> kInputControls = {
    Control::fromtxt, Control::totxt, Control::FromCmd, Control::ToCmd, Control::Make};

}  // namespace drovane
