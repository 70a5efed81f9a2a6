// The leak check of a test program runs when its last test has finished, not at exit.
//
// LeakSanitizer's own check runs last among the exit handlers: after the static destructors, the private X
// servers' stop and the GL driver's winding down of its threads and modules. Its scan of every thread's TLS can
// then meet a block torn down under it and crash ("Tracer caught signal 11"), which fails a test that passed.
// When the last test has ended every thread is idle and every module loaded: the same check then, failing the
// program the same way on a leak, and none at exit.
#include <gtest/gtest.h>

// Present when the program runs with LeakSanitizer (alone or with AddressSanitizer), null otherwise.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

class LeakCheckAtEnd : public testing::EmptyTestEventListener {
	// After every environment's tear-down and the XML result, before main returns.
	void OnTestProgramEnd(const testing::UnitTest&) override {
		if (__lsan_do_leak_check) __lsan_do_leak_check();
	}
};

const bool registered = [] {
	testing::UnitTest::GetInstance()->listeners().Append(new LeakCheckAtEnd);
	return true;
}();

} // namespace
