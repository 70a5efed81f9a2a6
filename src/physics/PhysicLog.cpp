// The physics log (Log_Physic, the context label) and its writer. Main thread only.
#include "physics/PhysicLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CList<PhysicLogLine> Log_Physic;

namespace {

char context[PHYSIC_LOG_LINE + 1] = "";

// Formats one line into a buffer of PHYSIC_LOG_LINE characters and its terminator (what does not fit is cut) and
// appends a heap copy of it.
__attribute__((format(printf, 1, 2))) void Append(const char* format, ...) {
	char line[PHYSIC_LOG_LINE + 1];
	va_list args;
	va_start(args, format);
	std::vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	const size_t n = std::strlen(line);
	char* copy = static_cast<char*>(std::malloc(n + 1));
	if (!copy) return;
	std::memcpy(copy, line, n + 1);
	Log_Physic.InsertLast()->text = copy;
}

const char* Text(const char* t) {
	return t ? t : "";
}

} // namespace

PhysicLogLine::~PhysicLogLine() {
	std::free(text);
}

void PH_SetContext(const char* text) {
	std::snprintf(context, sizeof(context), "%s", text ? text : "");
}

void PH_Log(const char* text) {
	Append("[%s]: %s", context, Text(text));
}

void PH_Log(const char* text, float value) {
	Append("[%s]: %s (%3.3f)", context, Text(text), static_cast<double>(value));
}

void PH_Log(const char* text, int value) {
	Append("[%s]: %s (%d)", context, Text(text), value);
}

void PH_Log(const char* text, CVector v) {
	Append("[%s]: %s (%3.3f,%3.3f,%3.3f)", context, Text(text), static_cast<double>(v.x), static_cast<double>(v.y),
	       static_cast<double>(v.z));
}

void PH_Log(const char* text, CQuaternion q) {
	Append("[%s]: %s (%3.3f,%3.3f,%3.3f,%3.3f)", context, Text(text), static_cast<double>(q.w), static_cast<double>(q.x),
	       static_cast<double>(q.y), static_cast<double>(q.z));
}

int PH_WriteLog(const char* path) {
	std::FILE* f = std::fopen(path, "w");
	if (!f) return 1;
	bool ok = true;
	for (CElement<PhysicLogLine>* e = Log_Physic.First; e && ok; e = e->next)
		ok = std::fprintf(f, "%s\n", e->value.text ? e->value.text : "") >= 0;
	if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
	if (std::fclose(f) != 0) ok = false;
	return ok ? 0 : 1;
}
