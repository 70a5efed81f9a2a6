// Parallel script functions fault at once: the first fault takes the record, whole, with the line and
// the function its own thread was running.
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FaultRecordThreads, FirstFaultWinsWithItsOwnLineAndFunction) {
	constexpr int THREADS = 8;
	std::vector<Fonction*> functions;
	std::vector<std::string> names;
	for (int t = 0; t < THREADS; t++) names.push_back("f" + std::to_string(t));
	for (int t = 0; t < THREADS; t++) {
		functions.push_back(new Fonction());
		functions.back()->InitName(names[t].c_str());
	}
	for (int round = 0; round < 10; round++) {
		ScriptClearFault();
		std::atomic<int> ready{0};
		std::vector<std::thread> pool;
		for (int t = 0; t < THREADS; t++)
			pool.emplace_back([&, t] {
				ready.fetch_add(1);
				while (ready.load() < THREADS) std::this_thread::yield();
				// each thread publishes its own statement, then faults
				ScriptSetRunning(functions[t], 100 + t);
				if (t % 2) {
					SEGFAULT();
				} else {
					PTRFAULT();
				}
			});
		for (std::thread& th : pool) th.join();
		const char* message = SCRIPT_RUNTIME_ERROR.load();
		ASSERT_NE(message, nullptr);
		const std::string fn = SCRIPT_RUNTIME_ERROR_FN;
		ASSERT_EQ(fn.size(), 2u);
		const int t = fn[1] - '0';
		EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, 100 + t) << "the line and the function come from one thread";
		EXPECT_STREQ(message, t % 2 ? "Indices are overpassing array boundary." : "Pointer is invalid.");
		EXPECT_EQ(SCRIPT_RUNTIME_ERROR_BOUNDS.load(), 1);
	}
	ScriptClearFault();
	ScriptSetRunning(nullptr, 0);
	for (Fonction* f : functions) {
		f->Release();
		delete f;
	}
}

} // namespace
