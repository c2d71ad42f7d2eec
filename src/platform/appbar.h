#pragma once

#include "result.h"
#include "vorelexport.h"

namespace TDC::Platform {

// The screen rectangle of the taskbar, as the app-bar query of the shell answers it.
struct TaskbarRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// This platform has no shell taskbar to ask. The answer comes from the registry stand-in, where
// the shell keeps the taskbar's place: the binary value "Settings" of HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Explorer\StuckRects3", whose bytes 24 to 39 hold
// left, top, right and bottom (32-bit little endian; byte 12 is the screen edge). Nothing when
// the value is missing or too short.
VOREL_EXPORT Optional<TaskbarRect> taskbarRect();

} // namespace TDC::Platform
