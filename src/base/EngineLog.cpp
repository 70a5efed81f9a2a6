// The engine log: appends lines to "engine_log.txt", truncating it at the first message of the run.
// Globals: reads and writes EngineLogFirst; defines LOGING (only read by callers).
// Threads: main thread only (EngineLogFirst is a plain flag and the file is reopened for every line).
#include "base/EngineLog.h"

#include <cstdio>

unsigned char LOGING = 0;
bool EngineLogFirst = true;

static const char* const kLogFile = "engine_log.txt";

void EngineLog(const char* text) {
	FILE* f = fopen(kLogFile, EngineLogFirst ? "w" : "a");
	// Cleared whether or not the file opened: only the first message of a run may truncate.
	EngineLogFirst = false;
	if (!f) return;
	fprintf(f, "%s\n", text ? text : "");
	fclose(f);
}

void EngineLog(const char* text, int n) {
	char buf[1024];
	snprintf(buf, sizeof(buf), "%s:%d", text ? text : "", n);
	EngineLog(buf);
}
