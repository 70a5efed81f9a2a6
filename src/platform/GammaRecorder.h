// A display that only exists in memory: while GammaRecorder points at one, every gamma operation of the shell goes to
// it instead of the X server, and is appended to its list of calls. Tests use it to see the exact sequence of fades,
// and to open full-screen windows without ever writing the real display's ramps.
#pragma once

#include <vector>

enum class EGammaCall {
	IsCaptured,		// the shell asked whether another program holds the display
	Read,			// the shell read the display's transfer
	Write,			// the shell set a transfer: formula holds it
	Restore,		// the shell gave the display its own settings back
	Pause,			// the shell paused between two steps: micros holds the length
};

struct CGammaCall {
	EGammaCall kind = EGammaCall::IsCaptured;
	float formula[9] = {};	// red min, max, exponent, then green, then blue (Write only)
	int micros = 0;			// Pause only
};

class CGammaRecorder {
public:
	bool captured = false;	// answer to IsCaptured
	bool readable = true;	// whether Read succeeds
	float display[9] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};	// what Read returns
	bool sleep = false;		// pauses really sleep when true; recorded either way
	void (*onRestore)() = nullptr;	// called at every Restore, also from the exit and fatal-signal paths
	void (*onWrite)() = nullptr;	// called after every Write, when the frame that step belongs to is on screen
	std::vector<CGammaCall> calls;

	int Count(EGammaCall kind) const {
		int n = 0;
		for (const CGammaCall& c : calls)
			n += c.kind == kind;
		return n;
	}
};

// null: the real display. Main thread; set it before OpenWindowC, clear it after CloseWindowC.
extern CGammaRecorder* GammaRecorder;
