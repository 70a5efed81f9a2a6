// scripts/test's count of a tree's tests (scripts/test_results.py) on small ctest trees of the test's own: the
// listing and the run are ctest's, as scripts/test makes them, of a CTestTestfile.cmake written as the project's
// test lists write theirs, with stand-ins for the test programs that write GoogleTest's XML result where their
// environment names it. A run is counted from each test's result, a test that writes none once, and what ctest or
// GoogleTest skipped or did not run apart; two tests of one name or two writing one result file are refused.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using demo_test::ReadAll;

// The stand-in programs' result: an XML file in GoogleTest's form, written where GTEST_OUTPUT says, with `run`
// completed cases, `skipped` cases marked as skipped and `disabled` ones. Nothing here skips a test of this suite:
// these files are the count's input, and the count must refuse the marked cases, as scripts/test fails a run in
// which any test skipped.
const char* RESULT_WRITER = R"(#!/bin/sh
out=${GTEST_OUTPUT#xml:}
{
	echo '<?xml version="1.0" encoding="UTF-8"?>'
	echo "<testsuites tests=\"$(($1 + $2 + $3))\" name=\"AllTests\">"
	echo "  <testsuite name=\"$4\" tests=\"$(($1 + $2 + $3))\" skipped=\"$2\" disabled=\"$3\">"
	i=0
	while [ $i -lt $1 ]; do
		echo "    <testcase name=\"Runs$i\" status=\"run\" result=\"completed\" time=\"0.$i\" classname=\"$4\" />"
		i=$((i + 1))
	done
	i=0
	while [ $i -lt $2 ]; do
		echo "    <testcase name=\"Skips$i\" status=\"run\" result=\"skipped\" time=\"0.\" classname=\"$4\">"
		echo "      <skipped message=\"\" />"
		echo "    </testcase>"
		i=$((i + 1))
	done
	i=0
	while [ $i -lt $3 ]; do
		echo "    <testcase name=\"DISABLED_Off$i\" status=\"notrun\" result=\"suppressed\" time=\"0\" classname=\"$4\" />"
		i=$((i + 1))
	done
	echo '  </testsuite>'
	echo '</testsuites>'
} >"$out"
)";

// One ctest test of a tree.
struct Listed {
	const char* name;
	// what the stand-in does: "RUN SKIPPED DISABLED" tests written to its result, "none" for no result, "skip"
	// for a skip that ctest sees in the output, "disabled" for a test ctest does not start
	const char* does;
	const char* result; // the file its environment names, in the tree's results folder; none when null
};

struct Case {
	const char* what;
	std::vector<Listed> tests;
	const char* counted; // "RAN NOT_RUN" as the count prints it; null when it refuses
	const char* refusal; // what the refusal says
};

struct Outcome {
	int status = -1;
	std::string out, err;
};

class TestResults : public ::testing::Test {
protected:
	std::string folder;

	void SetUp() override {
		char templ[] = "/tmp/test_results_XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		folder = templ;
		std::ofstream(folder + "/result.sh") << RESULT_WRITER;
	}
	void TearDown() override {
		if (!folder.empty()) fs::remove_all(folder);
	}

	// The command's status, standard output (into the file to, where one is named) and error (there too when
	// merged); the stand-ins' results are named in their own environment, never in the one this test's runner
	// gave it.
	Outcome Run(const std::string& command, std::string to = "", bool merged = false) {
		Outcome o;
		const bool kept = to.empty();
		const std::string err = folder + "/err.txt";
		if (kept) to = folder + "/out.txt";
		const std::string errors = merged ? " 2>&1" : " 2>'" + err + "'";
		const int status = std::system(("env -u GTEST_OUTPUT " + command + " >'" + to + "'" + errors).c_str());
		o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		if (kept) o.out = ReadAll(to);
		if (!merged) o.err = ReadAll(err);
		return o;
	}

	// A tree of the tests, listed and run by ctest as scripts/test does it.
	std::string Tree(const std::string& name, const std::vector<Listed>& tests) {
		const std::string tree = folder + "/" + name;
		fs::create_directories(tree + "/test-results");
		std::ofstream list(tree + "/CTestTestfile.cmake");
		for (const Listed& t : tests) {
			const std::string does = t.does;
			std::string command = "/bin/sh [==[" + folder + "/result.sh]==] " + does + " " + t.name;
			if (does == "none" || does == "disabled") command = "/bin/sh -c [==[exit 0]==]";
			if (does == "skip") command = "/bin/sh -c [==[echo '[  SKIPPED ] 1 test'; exit 0]==]";
			list << "add_test([==[" << t.name << "]==] " << command << ")\n";
			list << "set_tests_properties([==[" << t.name << "]==] PROPERTIES WORKING_DIRECTORY [==[" << tree
			     << "]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]";
			if (t.result)
				list << " ENVIRONMENT [==[GTEST_OUTPUT=xml:" << tree << "/test-results/" << t.result
				     << ";LP_NUM_THREADS=1]==]";
			if (does == "disabled") list << " DISABLED TRUE";
			list << ")\n";
		}
		return tree;
	}
};

// the system's interpreter, as the other tests run their scripts: a version manager's stand-in on the path takes
// longer to start than the count takes
const std::string SCRIPT = std::string("/usr/bin/python3 '") + ENGINE_SOURCE_DIR + "/scripts/test_results.py'";

std::string Ctest(const std::string& tree, const std::string& arguments) {
	return std::string("'") + CTEST_COMMAND + "' --test-dir '" + tree + "' " + arguments;
}

TEST_F(TestResults, TheCountReadsEachTestsOwnResultAndRefusesTestsThatShareANameOrAFile) {
	const Case cases[] = {
	    {"a run of two programs", {{"one.Suite", "3 0 0", "one.xml"}, {"two.Suite", "2 0 0", "two.xml"}}, "5 0", ""},
	    {"skipped and disabled, by ctest and by GoogleTest",
	     {{"one.Suite", "2 0 0", "one.xml"},
	      {"one.Skipped", "skip", "skipped.xml"},
	      {"one.Disabled", "disabled", "disabled.xml"},
	      {"two.Suite", "1 1 2", "two.xml"}},
	     "3 5",
	     ""},
	    {"tests that write no result",
	     {{"one.Suite", "2 0 0", "one.xml"}, {"one.Ends", "none", "ends.xml"}, {"two.Alone", "none", nullptr}},
	     "4 0",
	     ""},
	    {"two tests of one name that write no result",
	     {{"one.Suite", "none", nullptr}, {"one.Suite", "none", nullptr}},
	     nullptr,
	     "two ctest tests are named one.Suite"},
	    // ctest gives the later test's properties to the first too: both write the later one's file
	    {"two tests of one name",
	     {{"one.Suite", "1 0 0", "first.xml"}, {"one.Suite", "2 0 0", "second.xml"}},
	     nullptr,
	     "two ctest tests are named one.Suite"},
	    {"two tests writing one file",
	     {{"one.Suite", "1 0 0", "shared.xml"}, {"two.Suite", "2 0 0", "shared.xml"}},
	     nullptr,
	     "the ctest tests one.Suite and two.Suite both write"},
	};
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string tree = Tree("tree" + std::to_string(n++), c.tests);
		const std::string listing = tree + "/ctest-tests.json", log = tree + "/ctest.log";
		const Outcome listed = Run(Ctest(tree, "--show-only=json-v1"), listing);
		ASSERT_EQ(listed.status, 0) << listed.err;
		// as scripts/test runs the tests
		const Outcome ran =
		    Run(Ctest(tree, "--output-on-failure --no-tests=error --repeat until-pass:3 -j 2"), log, true);
		ASSERT_EQ(ran.status, 0) << ReadAll(log);
		const Outcome counted = Run(SCRIPT + " count '" + log + "' '" + listing + "'");
		if (c.counted) {
			EXPECT_EQ(counted.status, 0) << counted.err;
			EXPECT_EQ(counted.out, std::string(c.counted) + "\n") << ReadAll(log);
		} else {
			EXPECT_EQ(counted.status, 1) << counted.out;
			EXPECT_EQ(counted.out, "");
			EXPECT_NE(counted.err.find(c.refusal), std::string::npos) << counted.err;
		}
	}
}

// The ten slowest of the run, read from the LastTest.log of ctest's run (not the listing's) and the results.
TEST_F(TestResults, TheSlowestAreTheRunsCtestTestsAndTheirGoogleTestTests) {
	const std::string tree = Tree("tree", {{"one.Suite", "3 0 0", "one/one.xml"}, {"two.Alone", "none", nullptr}});
	fs::create_directories(tree + "/test-results/one");
	ASSERT_EQ(Run(Ctest(tree, "-j 2")).status, 0);
	const Outcome slowest =
	    Run(SCRIPT + " slowest '" + tree + "/Testing/Temporary/LastTest.log' '" + tree + "/test-results'");
	ASSERT_EQ(slowest.status, 0) << slowest.err;
	EXPECT_NE(slowest.out.find("  one.Suite\n"), std::string::npos) << slowest.out;
	EXPECT_NE(slowest.out.find("  two.Alone\n"), std::string::npos) << slowest.out;
	EXPECT_NE(slowest.out.find("in all, over 2 ctest tests\n"), std::string::npos) << slowest.out;
	// the GoogleTest tests by their time, the longest first
	const size_t longest = slowest.out.find("test:      0.2  one.Suite.Runs2\n");
	EXPECT_NE(longest, std::string::npos) << slowest.out;
	EXPECT_LT(longest, slowest.out.find("one.Suite.Runs1\n")) << slowest.out;
}

} // namespace
