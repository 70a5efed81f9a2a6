// The program's entry: there is no menu resource to load here, so main runs the launch handler directly.
// Globals: none of its own. Main thread.
#include "platform/Platform.h"

int main() {
	AppMacDelegate delegate;
	delegate.applicationDidFinishLaunching();	// runs the whole demonstration and ends the process
	return 0;
}
