// Start-up and the display gamma fades: the launch handler, the working folder, presenting a frame with its fade-in
// step, and the final fade out.
// Globals: defines windowed, WX, WY, fadefullscreen, the nine saved transfer values and DesktopScale. Main thread only.
#include "platform/PlatformLocal.h"
#include "platform/SteppedClock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>	// readlink, chdir

bool windowed = true;
int WX = 1024, WY = 768;
double fadefullscreen = -1.0;
float redMin = 0.0f, redMax = 0.0f, redGamma = 0.0f;
float greenMin = 0.0f, greenMax = 0.0f, greenGamma = 0.0f;
float blueMin = 0.0f, blueMax = 0.0f, blueGamma = 0.0f;
float DesktopScale = 0.0f;

// Whether the nine saved values came from the display. Until they do, no fade writes them: a formula of zeros would
// leave the screen black.
static bool gTransferRead = false;

// [SECTION] Start-up

void SetupAppDirC() {
	char path[4096];
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0 || n >= (ssize_t)sizeof path - 1)
		return;
	path[n] = 0;
	char* slash = strrchr(path, '/');
	if (!slash)
		return;
	if (slash == path)
		slash[1] = 0;
	else
		*slash = 0;
	if (chdir(path) != 0)
		return;
}

void ApplicationTerminate(int status) {
	CloseWindowC();
	GammaRestoreIfWritten();
	fflush(stdout);
	exit(status);
}

// [SECTION] Gamma steps

void SetScaledTransfer(double factor) {
	const float formula[9] = {
		redMin, (float)(redMax * factor), redGamma,
		greenMin, (float)(greenMax * factor), greenGamma,
		blueMin, (float)(blueMax * factor), blueGamma,
	};
	GammaWrite(formula);
}

bool FadeToBlack() {
	float f[9];
	if (!GammaRead(f))
		return false;
	redMin = f[0], redMax = f[1], redGamma = f[2];
	greenMin = f[3], greenMax = f[4], greenGamma = f[5];
	blueMin = f[6], blueMax = f[7], blueGamma = f[8];
	gTransferRead = true;
	// 100 steps from 1.00 down to 0.01: the display is never set to exactly zero.
	for (double factor = 1.0; factor >= 0.0; factor -= 0.01) {
		SetScaledTransfer(factor);
		GammaPause(1500);
	}
	return true;
}

void ForgetTransfer() {
	gTransferRead = false;
}

// [SECTION] Presentation and fades

unsigned long PresentedFrames = 0;
void (*AfterSwap)() = nullptr;

void SwapBufferC() {
	ShellFlush();
	PresentedFrames++;
	if (SteppedClock)
		SteppedClockAdvance(SteppedClock->perSwap, true);
	if (AfterSwap)
		AfterSwap();
	if (fadefullscreen <= -1.0)
		return;
	// The step follows the flush, so it takes effect on the frame just presented.
	fadefullscreen += 0.2;
	SetScaledTransfer(fadefullscreen);
	if (fadefullscreen >= 1.0) {
		fadefullscreen = -1.0;
		GammaRestore();
	}
}

void SwapBuffers() {
	SwapBufferC();
}

void FadeC() {
	if (windowed)
		return;
	for (double factor = 1.0; gTransferRead && factor >= 0.0; factor -= 0.01) {
		SetScaledTransfer(factor);
		GammaPause(2500);
	}
	ShellFlush();
	GammaRestore();
}
