// Preloaded into a demo program that a leak test starts: the program's close of its sound output, which each way of
// ending takes (the program's own end and Escape's), loses a block of 4,321 bytes on purpose. The leak check that the
// process runs before it ends must report it. No sanitizer runtime of its own: the program's allocator serves it.
#include <AL/alc.h>
#include <dlfcn.h> // dlsym: the sound library's own close
#include <cstdlib>

namespace {

void* volatile gLost = nullptr;

__attribute__((noinline)) void LoseBlock() {
	gLost = malloc(4321);
	gLost = nullptr; // no pointer to it is left
}

} // namespace

extern "C" ALCboolean alcCloseDevice(ALCdevice* device) {
	static const auto next = reinterpret_cast<ALCboolean (*)(ALCdevice*)>(dlsym(RTLD_NEXT, "alcCloseDevice"));
	LoseBlock();
	return next ? next(device) : ALC_FALSE;
}
