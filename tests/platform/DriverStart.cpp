// The GL driver's own memory left out of the leak check, for every test program that opens windows and closes
// them; everything else stays watched.
//
// Mesa's drivers keep a record of the processor once per load (on AMD's Zen processors its cache topology, a heap
// block that only the driver's globals point to), and the software rasteriser makes two more blocks of its own at
// its first draw (pointing at each other, reached from its globals). The shell's display owns the driver, and
// XCloseDisplay would unload it (the shell keeps the libraries that the driver's start loads, Window_x11.cpp): such
// blocks, pointed to from nowhere once the driver's globals are gone, would count as leaks of the process at each
// window closed. Which processor and which draw make such blocks is the driver's business, so:
// - what the driver allocates while the shell starts it (glXChooseFBConfig, which loads it and makes its screens,
//   and glXCreateNewContext) is left out of the leak report, on every processor alike. The shell makes no
//   allocation inside these calls; what it allocates before and after them is still watched (DriverLeaks_test.cpp
//   shows it);
// - every library loaded by then, not only those of the driver's start, stays loaded until the process ends, so
//   that what the driver keeps in its globals afterwards is reached from them at the leak check, as it is in a
//   test that keeps its window.
//
// Linked only into programs that run with a leak checker (the link wraps the shell's two calls: the object library
// driver_start_unwatched). Main thread only: leak checking is paused for the calling thread alone.
#include "DriverStart.h"

#include <GL/glx.h>
#include <dlfcn.h>
#include <link.h> // dl_iterate_phdr: the libraries loaded
#include <sanitizer/lsan_interface.h> // __lsan::ScopedDisabler

namespace {

// Takes a reference that is never given back on every shared library loaded (the driver among them): the display's
// close then leaves them loaded.
void KeepLoaded() {
	dl_iterate_phdr(
	    [](dl_phdr_info* library, size_t, void*) {
		    if (library->dlpi_name && library->dlpi_name[0])
			    dlopen(library->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
		    return 0;
	    },
	    nullptr);
}

} // namespace

namespace driver_start {
void (*InsideCall)() = nullptr;
} // namespace driver_start

extern "C" {
GLXFBConfig* __real_glXChooseFBConfig(Display* display, int screen, const int* attributes, int* count);
GLXContext __real_glXCreateNewContext(Display* display, GLXFBConfig config, int renderType, GLXContext share,
                                      Bool direct);

GLXFBConfig* __wrap_glXChooseFBConfig(Display* display, int screen, const int* attributes, int* count) {
	__lsan::ScopedDisabler driverStart;
	GLXFBConfig* configs = __real_glXChooseFBConfig(display, screen, attributes, count);
	KeepLoaded();
	if (driver_start::InsideCall) driver_start::InsideCall();
	return configs;
}

GLXContext __wrap_glXCreateNewContext(Display* display, GLXFBConfig config, int renderType, GLXContext share,
                                      Bool direct) {
	__lsan::ScopedDisabler driverStart;
	GLXContext context = __real_glXCreateNewContext(display, config, renderType, share, direct);
	if (driver_start::InsideCall) driver_start::InsideCall();
	return context;
}
}
