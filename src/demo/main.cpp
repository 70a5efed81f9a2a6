// The program's entry: there is no menu resource to load here, so main runs the launch handler directly.
// Globals: none of its own. Main thread.
#include "demo/Effects.h"
#include "platform/Platform.h"

int main() {
	InstallDemoSteps(); // the Mandel set-up and the chain of cards and effects
	AppMacDelegate delegate;
	delegate.applicationDidFinishLaunching();	// runs the whole demonstration and ends the process
	return 0;
}
