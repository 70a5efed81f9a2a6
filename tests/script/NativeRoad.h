// Sets the native road for one scope (a test, a fixture) and puts the previous setting back.
#pragma once

#include "script/NativeCode.h"

struct NativeRoad {
	explicit NativeRoad(bool on) : before(SCRIPT_PROG_USE_NATIVE) { SCRIPT_PROG_USE_NATIVE = on ? 1 : 0; }
	~NativeRoad() { SCRIPT_PROG_USE_NATIVE = before; }
	NativeRoad(const NativeRoad&) = delete;
	NativeRoad& operator=(const NativeRoad&) = delete;
	uint8_t before;
};
