// What a test can see on the shared screen: the splash window of one
// process, the work area it is centred on, and the pixels shown.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolbek_test {

// The splash window ("Splash" class, top level) that process `pid` owns,
// or NULL. Looking by process keeps a window left by another run out.
HWND find_splash_window(DWORD pid);

// The primary monitor's work area, which the launcher centres on.
RECT work_area();

// True when the system scales this process's drawing (display scaling for
// a program that is not DPI aware): captured pixels are then resampled and
// cannot equal the picture's.
bool display_scaled();

// The screen's pixels in `area` (inside the screen), 0x00RRGGBB, rows from
// the top. CAPTUREBLT: on Windows a screen capture leaves layered windows
// out without it. Empty when the capture fails.
std::vector<uint32_t> capture_screen(const RECT& area);

// Calls `condition` every 10 ms until it holds or `timeout_ms` passed;
// returns its last answer.
bool eventually(const std::function<bool()>& condition, DWORD timeout_ms);

}  // namespace tolbek_test
