// What a fuzz target computed, for the replay check (fuzz/replay/Replay.cpp): a target notes the results of an
// input (values it read, texts it produced) and the check compares them run to run. Under libFuzzer the symbol is
// not defined and a note costs one test of a null pointer.
#pragma once

#include <cstddef>

extern "C" void FuzzReplayNote(const void* data, size_t size) __attribute__((weak));

inline void ReplayNote(const void* data, size_t size) {
	if (FuzzReplayNote) FuzzReplayNote(data, size);
}
