// The physics log: text lines collected in memory, each prefixed with the current context label, and written to a
// file on request. Apart from the engine log; nothing in the step writes to it. The log and its context are
// globals without a lock: use them from the main thread only, never while a step runs.
#pragma once

#include "base/List.h"
#include "base/Quaternion.h"
#include "base/Vector.h"

// One line of the log, a heap copy of its text, released with the line.
struct PhysicLogLine {
	char* text = nullptr;
	PhysicLogLine() = default;
	PhysicLogLine(const PhysicLogLine&) = delete;
	PhysicLogLine& operator=(const PhysicLogLine&) = delete;
	~PhysicLogLine();
};

// Every line logged since the program started, oldest first; never emptied.
extern CList<PhysicLogLine> Log_Physic;

// Longest context and longest line kept, in characters; longer texts are cut there.
constexpr int PHYSIC_LOG_LINE = 1023;

// The label of the lines that follow.
void PH_SetContext(const char* text);
// "[context]: text", then " (value)": a float with three decimals, an int in decimal, a vector as x,y,z and a
// quaternion as w,x,y,z, each component with three decimals.
void PH_Log(const char* text);
void PH_Log(const char* text, float value);
void PH_Log(const char* text, int value);
void PH_Log(const char* text, CVector v);
void PH_Log(const char* text, CQuaternion q);
// Replaces the file at path with every line of the log, one per line. 0 on success; non-zero when the file cannot be
// created, a write fails or the close fails.
int PH_WriteLog(const char* path);
