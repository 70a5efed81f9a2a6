#pragma once
// Test-only: the GL driver's own memory left out of the leak check (DriverStart.cpp). A test program takes it by
// linking the object library driver_start_unwatched (tests/platform/CMakeLists.txt), which wraps the shell's two
// calls that start the driver; everything else the program allocates stays watched.

namespace driver_start {
// Run inside each wrapped driver call, while leak checking is paused; null unless a test sets it.
extern void (*InsideCall)();
} // namespace driver_start
