// Parallel script functions report into the debug log at once: no entry and no line may be lost
// or torn.
#include "script/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DebugLogThreads, ReportsFromSixteenThreadsStayIntact) {
	ActiveDebug(2);
	CleanDebug();
	SetLineDebug(1);
	constexpr int THREADS = 16, REPORTS = 1000;
	std::vector<std::thread> pool;
	for (int t = 0; t < THREADS; t++)
		pool.emplace_back([t] {
			char ctx[32];
			for (int i = 0; i < REPORTS; i++) {
				// Thread and index make each context unique, so a lost, doubled or mixed entry
				// cannot hide behind an equal one.
				std::snprintf(ctx, sizeof ctx, "t%d-%d", t, i);
				if (i % 3 == 0)
					AddDebug2("parallel", ctx);
				else if (i % 3 == 1)
					AddDebug("parallel", ctx);
				else
					AddDebug00("parallel", ctx);
			}
		});
	for (std::thread& th : pool) th.join();
	ASSERT_EQ(list_debug_strings.nb, THREADS * REPORTS);
	std::set<std::string> seen;
	int walked = 0;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next, walked++) seen.insert(e->value);
	// The counter and the links are checked separately: a racing append could raise nb and still
	// drop a node.
	EXPECT_EQ(walked, THREADS * REPORTS);
	for (int t = 0; t < THREADS; t++)
		for (int i = 0; i < REPORTS; i++) {
			const std::string ctx = "t" + std::to_string(t) + "-" + std::to_string(i);
			const std::string e =
			    i % 3 == 2 ? "In line 0, " + ctx + " -> [parallel]" : "In line 0, \"" + ctx + "\" -> [parallel]";
			ASSERT_TRUE(seen.count(e)) << e;
		}
	CleanDebug();
	EXPECT_EQ(list_debug_strings.nb, 0);
	ActiveDebug(0);
}

TEST(DebugLogThreads, FileReportsKeepTheirTwoLinesTogether) {
	const std::string path = (std::filesystem::temp_directory_path() / "script_debug_threads.txt").string();
	ActiveDebug(1);
	SetDebugFileName(path.c_str());
	SetLineDebug(8);
	constexpr int THREADS = 8, REPORTS = 100;
	std::vector<std::thread> pool;
	for (int t = 0; t < THREADS; t++)
		pool.emplace_back([t] {
			// Both lines of a report carry the thread's number, so a message that follows another
			// thread's context line shows up as a mismatch.
			for (int i = 0; i < REPORTS; i++)
				AddDebug2(("m" + std::to_string(t)).c_str(), ("c" + std::to_string(t)).c_str());
		});
	for (std::thread& th : pool) th.join();
	std::ifstream f(path);
	std::string line;
	ASSERT_TRUE(std::getline(f, line));
	EXPECT_EQ(line, "Starting debug result....");
	int reports = 0;
	while (std::getline(f, line)) {
		std::string message;
		ASSERT_TRUE(std::getline(f, message));
		ASSERT_EQ(line.substr(0, 12), "In line 7, \"");
		// The prefix takes 12 characters and the letter c one more. For thread 3 the line has 15
		// characters, so 15 - 14 = 1 character is left, the 3, without the closing quote.
		const std::string t = line.substr(13, line.size() - 14);
		EXPECT_EQ(message, "m" + t);
		reports++;
	}
	EXPECT_EQ(reports, THREADS * REPORTS);
	ActiveDebug(0);
	std::filesystem::remove(path);
}

} // namespace
