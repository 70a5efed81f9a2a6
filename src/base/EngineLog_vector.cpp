// The vector form of the engine log, apart so that only this file needs the vector type.
// Globals: through EngineLog(text). Threads: main thread only.
#include "base/EngineLog.h"
#include "base/Vector.h"

#include <cstdio>

void EngineLog(const char* text, const CVector& v) {
	char buf[1024];
	snprintf(buf, sizeof(buf), "%s:%f,%f,%f", text ? text : "", (double)v.x, (double)v.y, (double)v.z);
	EngineLog(buf);
}
