// Parallel script functions: each start runs on a detached thread of its own, counted in
// parallelCount from before the thread exists to its end; a function runs on one thread at a time.
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<int> released[4];
std::atomic<int> holding[4];

// waits until the test releases slot k
int Hold(Variable* p) {
	const int k = p[0].intValue & 3;
	holding[k].fetch_add(1);
	while (!released[k].load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
	return 0;
}

int ThreadsListed() {
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
	return -1;
}

// The process's threads. The first count starts and joins a thread of its own first, and waits until it has left
// the list: ThreadSanitizer's runtime starts a thread of its own with the process's first thread, which would
// otherwise count against whichever test starts a thread first.
int ThreadCount() {
	static const bool runtimeStarted = [] {
		std::thread([] {}).join();
		// gone once the count has stayed the same for 20 ms
		int n = ThreadsListed(), same = 0;
		for (int k = 0; k < 2000 && same < 20; k++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			const int now = ThreadsListed();
			same = now == n ? same + 1 : 0;
			n = now;
		}
		return true;
	}();
	(void)runtimeStarted;
	return ThreadsListed();
}

template <typename Condition> bool WaitFor(Condition c) {
	for (int k = 0; k < 20000; k++) {
		if (c()) return true;
		std::this_thread::sleep_for(std::chrono::microseconds(250));
	}
	return false;
}

struct Parallel : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[3] = {};
	int threads = 0; // the process's threads before the test
	void SetUp() override {
		threads = ThreadCount();
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		for (auto& r : released) r = 0;
		for (auto& h : holding) h = 0;
		vars[0].type = -1;
		vars[1].name = "int hold(int k)";
		vars[1].hostIntFunction = Hold;
		vars[2].type = -1;
		p = NewScriptProgram();
		const std::string text = "{\r\nint g;\r\nparallel first()\r\n{\r\nhold(0);\r\n}\r\nparallel second()\r\n{\r\n"
		                         "hold(1);\r\n}\r\nparallel quick()\r\n{\r\n}\r\nvoid LOOP()\r\n{\r\nfirst();\r\n"
		                         "g = 5;\r\n}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		ASSERT_TRUE(p->ReadProgramFromFile(&file));
		ASSERT_TRUE(p->Prepare(vars, nullptr));
	}
	void TearDown() override {
		for (auto& r : released) r = 1;
		EXPECT_TRUE(WaitFor([&] { return Count() == 0; }));
		// a detached thread leaves the process a moment after its function's count has dropped: gone before
		// the next test counts the process's threads
		EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << ThreadCount() << " against " << threads;
		DeleteScriptProgram(p);
		ScriptClearFault();
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	int Count() { return std::atomic_ref<int32_t>(p->parallelCount).load(); }
	Fonction* Annex(const char* name) {
		for (Fonction* f = p->annexHead; f; f = f->next)
			if (f->name && std::strcmp(f->name, name) == 0) return f;
		return nullptr;
	}
};

TEST_F(Parallel, CountedWhileRunningAndTheCallerGoesOn) {
	EXPECT_EQ(p->LOOP->statements[0].statementKind, TYPE_PARALLELCALL);
	EXPECT_EQ(p->LOOP->intExecute(nullptr, nullptr), 0);
	// the caller's next statement ran while the parallel function waits
	EXPECT_EQ(p->globals[0].intValue, 5);
	ASSERT_TRUE(WaitFor([] { return holding[0].load() == 1; }));
	EXPECT_EQ(Count(), 1);
	EXPECT_EQ(Annex("second")->Run(), 0);
	ASSERT_TRUE(WaitFor([] { return holding[1].load() == 1; }));
	EXPECT_EQ(Count(), 2);
	released[0] = 1;
	ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
	released[1] = 1;
	ASSERT_TRUE(WaitFor([&] { return Count() == 0; }));
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(Parallel, ASecondStartOfARunningFunctionFaults) {
	Fonction* first = Annex("first");
	first->Run();
	ASSERT_TRUE(WaitFor([] { return holding[0].load() == 1; }));
	first->Run();
	ASSERT_TRUE(WaitFor([] { return ScriptFaulted(); }));
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Function already running on another thread.");
	EXPECT_TRUE(WaitFor([&] { return Count() == 1; })) << "the refused run has ended";
	EXPECT_EQ(holding[0].load(), 1) << "and never reached the host function";
}

TEST_F(Parallel, ThousandStartsLeaveNoThread) {
	const int baseline = ThreadCount();
	ASSERT_GT(baseline, 0);
	Fonction* quick = Annex("quick");
	for (int k = 0; k < 1000; k++) {
		quick->Run();
		ASSERT_TRUE(WaitFor([&] { return Count() == 0; })) << k;
	}
	EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= baseline; })) << ThreadCount() << " against " << baseline;
	EXPECT_FALSE(ScriptFaulted());
}

// The count covers a start from before the thread exists, and a start that cannot make its thread
// leaves it as it was and runs nothing.
TEST_F(Parallel, StartsAreCountedBeforeTheThreadAndNotWhenItCannotBeMade) {
	static Program* program;
	static int seen;
	program = p;
	seen = -1;
	ScriptThreadCreate = [](pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
		seen = std::atomic_ref<int32_t>(program->parallelCount).load();
		return pthread_create(thread, attributes, run, argument);
	};
	Fonction* quick = Annex("quick");
	EXPECT_TRUE(ScriptStartParallel(quick));
	EXPECT_EQ(seen, 1);
	ASSERT_TRUE(WaitFor([&] { return Count() == 0; }));
	ScriptThreadCreate = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
	EXPECT_FALSE(ScriptStartParallel(Annex("first")));
	EXPECT_EQ(Count(), 0);
	// the call statement goes on without its thread
	EXPECT_EQ(p->LOOP->intExecute(nullptr, nullptr), 0);
	EXPECT_EQ(p->globals[0].intValue, 5);
	EXPECT_EQ(Count(), 0);
	EXPECT_EQ(holding[0].load(), 0) << "nothing ran";
	ScriptThreadCreate = pthread_create;
	EXPECT_FALSE(ScriptFaulted());
}

} // namespace

// A function called inside a run stays the calling thread's until the outermost run ends, so that a
// repeated call claims nothing again: another thread is refused it meanwhile, and given it after.
namespace {
Program* heldProgram = nullptr;
int StartAgainAndWait(Variable*) {
	Fonction* again = nullptr;
	for (Fonction* f = heldProgram->annexHead; f; f = f->next)
		if (f->name && std::strcmp(f->name, "again") == 0) again = f;
	if (!again || !ScriptStartParallel(again)) return 0;
	WaitFor([] { return std::atomic_ref<int32_t>(heldProgram->parallelCount).load() == 0; });
	return 0;
}
} // namespace

TEST(HeldCallee, RefusedToAnotherThreadUntilTheOutermostRunEnds) {
	const int threads = ThreadCount();
	for (bool probe : {false, true}) {
		SCOPED_TRACE(probe ? "another thread during the run" : "another thread after the run");
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		TranslationVars vars[3] = {};
		vars[0].type = -1;
		vars[1].name = "int probe(int k)";
		vars[1].hostIntFunction = StartAgainAndWait;
		vars[2].type = -1;
		heldProgram = NewScriptProgram();
		VirtualTextFile file;
		const std::string text = std::string("{\r\nfloat h;\r\nvoid helper()\r\n{\r\nh = h + 1;\r\n}\r\nparallel again()\r\n"
		                                     "{\r\nhelper();\r\n}\r\nvoid LOOP()\r\n{\r\nhelper();\r\nhelper();\r\n") +
		                         (probe ? "probe(0);\r\n" : "") + "}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		ASSERT_TRUE(heldProgram->ReadProgramFromFile(&file));
		ASSERT_TRUE(heldProgram->Prepare(vars, nullptr));
		heldProgram->LOOP->intExecute(nullptr, nullptr);
		if (probe) {
			ASSERT_TRUE(ScriptFaulted());
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Function already running on another thread.");
			EXPECT_EQ(heldProgram->globals[0].floatValue, 2.0f) << "the refused run never reached helper's statement";
		} else {
			EXPECT_FALSE(ScriptFaulted());
			EXPECT_EQ(heldProgram->globals[0].floatValue, 2.0f);
			StartAgainAndWait(nullptr);
			EXPECT_FALSE(ScriptFaulted()) << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
			EXPECT_EQ(heldProgram->globals[0].floatValue, 3.0f) << "helper ran on the other thread once let go";
		}
		DeleteScriptProgram(heldProgram);
		heldProgram = nullptr;
		ScriptClearFault();
		// the reader's record of the function it compiled names the deleted program
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// the parallel runs' detached threads have left the process before the next test counts its threads
	EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << ThreadCount() << " against " << threads;
}
