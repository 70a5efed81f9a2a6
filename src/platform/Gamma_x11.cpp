// The display gamma behind the fades: the recorder when one is set, else the gamma ramps of every CRTC of the
// screen through XRandR, or the screen's ramp through XF86VidMode when XRandR has none. A saved ramp stands for the
// saved transfer formula, a scaled copy for the formula with its maxima scaled, and writing the saved ramp back for
// restoring the user's own colour settings. A display without any ramp, or whose ramps are all zero (Xvfb), counts
// as captured.
// Since the X server keeps a ramp after its client dies, the first write installs an exit hook and fatal-signal
// handlers that give the saved ramps back.
// Globals: reads GammaRecorder; private state of the saved ramps. Main thread only (the signal handlers and the key
// watch's restore through its own connection, as the process ends, excepted).
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>		// per-CRTC gamma ramps
#include <X11/extensions/xf86vmode.h>	// the older per-screen ramp, for servers without CRTC gamma

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

CGammaRecorder* GammaRecorder = nullptr;

namespace {

struct SavedRamp {
	RRCrtc crtc = 0;	// 0: the XF86VidMode ramp of the screen
	int size = 0;
	std::vector<unsigned short> channel[3];
};

Display* gDisplay = nullptr;
std::vector<SavedRamp> gSaved;
float gReadFormula[9] = {};
// A ramp other than the user's may be on the display (or, with the recorder, a Write came after the last Restore).
volatile sig_atomic_t gWritten = 0;
bool gHandlersInstalled = false;

const int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGTERM};
struct sigaction gOldActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void Record(EGammaCall kind, const float* formula = nullptr, int micros = 0) {
	CGammaCall c;
	c.kind = kind;
	if (formula)
		for (int i = 0; i < 9; i++)
			c.formula[i] = formula[i];
	c.micros = micros;
	GammaRecorder->calls.push_back(c);
}

int gTrappedError = 0;
int TrapError(Display*, XErrorEvent* e) {
	gTrappedError = e->error_code;
	return 0;
}

bool HasRandrGamma(Display* d) {
	int event, error, major = 0, minor = 0;
	if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor))
		return false;
	return major > 1 || (major == 1 && minor >= 2);
}

bool HasVidMode(Display* d) {
	int event, error;
	return XF86VidModeQueryExtension(d, &event, &error);
}

// A ramp that is zero throughout is no transfer at all (Xvfb starts its CRTCs so): scaling it does nothing, and
// writing it back would leave a real screen black.
bool IsBlank(const SavedRamp& r) {
	for (const auto& c : r.channel)
		for (unsigned short v : c)
			if (v)
				return false;
	return true;
}

// Reads the ramps of the screen; an empty list when there is none.
std::vector<SavedRamp> ReadRamps(Display* d) {
	std::vector<SavedRamp> ramps;
	auto old = XSetErrorHandler(TrapError);
	gTrappedError = 0;
	if (HasRandrGamma(d)) {
		if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d))) {
			for (int i = 0; i < res->ncrtc; i++) {
				int size = XRRGetCrtcGammaSize(d, res->crtcs[i]);
				if (size < 2)
					continue;
				XRRCrtcGamma* g = XRRGetCrtcGamma(d, res->crtcs[i]);
				if (!g)
					continue;
				if (g->size == size) {
					SavedRamp r;
					r.crtc = res->crtcs[i];
					r.size = size;
					r.channel[0].assign(g->red, g->red + size);
					r.channel[1].assign(g->green, g->green + size);
					r.channel[2].assign(g->blue, g->blue + size);
					ramps.push_back(std::move(r));
				}
				XRRFreeGamma(g);
			}
			XRRFreeScreenResources(res);
		}
	}
	if (ramps.empty() && HasVidMode(d)) {
		int size = 0;
		int screen = DefaultScreen(d);
		if (XF86VidModeGetGammaRampSize(d, screen, &size) && size >= 2 && size <= 65536) {
			SavedRamp r;
			r.size = size;
			for (auto& c : r.channel)
				c.resize(size);
			if (XF86VidModeGetGammaRamp(d, screen, size, r.channel[0].data(), r.channel[1].data(), r.channel[2].data()))
				ramps.push_back(std::move(r));
		}
	}
	XSync(d, False);
	XSetErrorHandler(old);
	if (gTrappedError)
		ramps.clear();
	for (size_t i = ramps.size(); i-- > 0;)
		if (IsBlank(ramps[i]))
			ramps.erase(ramps.begin() + (long)i);
	return ramps;
}

void WriteRamp(Display* d, const SavedRamp& r, const std::vector<unsigned short>* values) {
	if (r.crtc) {
		XRRCrtcGamma* g = XRRAllocGamma(r.size);
		if (!g)
			return;
		for (int i = 0; i < r.size; i++) {
			g->red[i] = values[0][i];
			g->green[i] = values[1][i];
			g->blue[i] = values[2][i];
		}
		XRRSetCrtcGamma(d, r.crtc, g);
		XRRFreeGamma(g);
	} else {
		std::vector<unsigned short> copy[3] = {values[0], values[1], values[2]};
		XF86VidModeSetGammaRamp(d, DefaultScreen(d), r.size, copy[0].data(), copy[1].data(), copy[2].data());
	}
}

void RestoreNow() {
	if (GammaRecorder) {
		Record(EGammaCall::Restore);
		if (GammaRecorder->onRestore)
			GammaRecorder->onRestore();
	} else if (gDisplay && !gSaved.empty()) {
		auto old = XSetErrorHandler(TrapError);
		for (const SavedRamp& r : gSaved)
			WriteRamp(gDisplay, r, r.channel);
		XSync(gDisplay, False);
		XSetErrorHandler(old);
	}
	gWritten = 0;
}

void RestoreThrough(Display* d) {
	if (GammaRecorder) {
		RestoreNow();
		return;
	}
	if (d && !gSaved.empty()) {
		auto old = XSetErrorHandler(TrapError);
		for (const SavedRamp& r : gSaved)
			WriteRamp(d, r, r.channel);
		XSync(d, False);
		XSetErrorHandler(old);
	}
	gWritten = 0;
}

void RestoreAtExit() {
	if (gWritten)
		RestoreNow();
}

// Best effort: the X connection may be in any state when a fatal signal arrives, but a display left dark after a
// crash is worse than a second fault here.
void OnFatalSignal(int sig) {
	if (gWritten)
		RestoreNow();
	for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; i++)
		if (kFatalSignals[i] == sig)
			sigaction(sig, &gOldActions[i], nullptr);
	raise(sig);
}

void InstallRestoreHooks() {
	if (gHandlersInstalled)
		return;
	gHandlersInstalled = true;
	atexit(RestoreAtExit);
	for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; i++) {
		struct sigaction a = {};
		a.sa_handler = OnFatalSignal;
		sigemptyset(&a.sa_mask);
		sigaction(kFatalSignals[i], &a, &gOldActions[i]);
	}
}

}	// namespace

void GammaFormulaOfRamp(const unsigned short* ramp, int size, float* min, float* max, float* exponent) {
	float lo = ramp[0] / 65535.0f, hi = ramp[size - 1] / 65535.0f;
	// The exponent that puts the middle entry of the ramp on the curve.
	float gamma = 1.0f;
	int mid = size / 2;
	float x = (float)mid / (float)(size - 1);
	float v = hi > lo ? (ramp[mid] / 65535.0f - lo) / (hi - lo) : 0.0f;
	if (v > 0.0f && v < 1.0f && x > 0.0f && x < 1.0f)
		gamma = logf(v) / logf(x);
	*min = lo;
	*max = hi;
	*exponent = gamma;
}

void GammaScaleRamp(const unsigned short* saved, int size, float readMin, float readMax, float min, float max,
					unsigned short* out) {
	// The shell only moves the minima and maxima: the ramp keeps the shape of the user's own curve, and its span is
	// scaled as the formula's (max - min) is.
	double t = 1.0;
	if (readMax > readMin)
		t = (double)(max - min) / (readMax - readMin);
	else if (readMax > 0.0f)
		t = (double)max / readMax;
	double shift = ((double)min - readMin) * 65535.0;
	double base = saved[0];
	for (int i = 0; i < size; i++) {
		double v = base + (saved[i] - base) * t + shift;
		v = v < 0.0 ? 0.0 : (v > 65535.0 ? 65535.0 : v);
		out[i] = (unsigned short)lround(v);
	}
}

void GammaAttach(_XDisplay* display) {
	if (display != gDisplay)
		gSaved.clear();
	gDisplay = display;
}

bool GammaIsCaptured() {
	if (GammaRecorder) {
		Record(EGammaCall::IsCaptured);
		return GammaRecorder->captured;
	}
	if (!gDisplay)
		return true;
	if (gWritten)
		return false;	// our own fade holds it
	return ReadRamps(gDisplay).empty();
}

bool GammaRead(float formula[9]) {
	if (GammaRecorder) {
		Record(EGammaCall::Read);
		if (!GammaRecorder->readable)
			return false;
		for (int i = 0; i < 9; i++)
			formula[i] = GammaRecorder->display[i];
		return true;
	}
	if (!gDisplay)
		return false;
	// While one of our ramps is on the display, the user's is the one saved before it.
	if (!gWritten) {
		gSaved = ReadRamps(gDisplay);
		if (gSaved.empty())
			return false;
		const SavedRamp& r = gSaved[0];
		for (int c = 0; c < 3; c++)
			GammaFormulaOfRamp(r.channel[c].data(), r.size, &gReadFormula[c * 3], &gReadFormula[c * 3 + 1],
							   &gReadFormula[c * 3 + 2]);
	} else if (gSaved.empty()) {
		return false;
	}
	for (int i = 0; i < 9; i++)
		formula[i] = gReadFormula[i];
	return true;
}

void GammaWrite(const float formula[9]) {
	if (GammaRecorder) {
		Record(EGammaCall::Write, formula);
		gWritten = 1;
		InstallRestoreHooks();
		if (GammaRecorder->onWrite)
			GammaRecorder->onWrite();
		return;
	}
	if (!gDisplay || gSaved.empty())
		return;	// nothing was read, so there is nothing to scale: never write a ramp made up from zeros
	InstallRestoreHooks();
	gWritten = 1;
	auto old = XSetErrorHandler(TrapError);
	for (const SavedRamp& r : gSaved) {
		std::vector<unsigned short> out[3];
		for (int c = 0; c < 3; c++) {
			out[c].resize(r.size);
			GammaScaleRamp(r.channel[c].data(), r.size, gReadFormula[c * 3], gReadFormula[c * 3 + 1], formula[c * 3],
						   formula[c * 3 + 1], out[c].data());
		}
		WriteRamp(gDisplay, r, out);
	}
	XSync(gDisplay, False);
	XSetErrorHandler(old);
}

void GammaRestore() {
	RestoreNow();
}

void GammaRestoreIfWrittenThrough(_XDisplay* display) {
	if (gWritten)
		RestoreThrough(display ? display : gDisplay);
}

void GammaRestoreIfWritten() {
	if (gWritten)
		RestoreNow();
}

void GammaPause(int micros) {
	if (GammaRecorder) {
		Record(EGammaCall::Pause, nullptr, micros);
		if (!GammaRecorder->sleep)
			return;
	}
	usleep((useconds_t)micros);
}
