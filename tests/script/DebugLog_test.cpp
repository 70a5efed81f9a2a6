/*
 * Checks the script debug log against exact texts, in the list of mode 2 and in the file of mode
 * 1, and shows that modes 0, 3 and -1 drop reports. The mode, line number, function name and list
 * are shared by the whole process, so the fixture sets mode 2 with an empty list before each test
 * and mode 0 afterwards. The last test needs none of this: it feeds single lines to the bracket
 * and quote check.
 */
#include "script/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Entries() {
	std::vector<std::string> out;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next) out.push_back(e->value);
	return out;
}

std::string ReadFile(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

struct DebugLogTest : ::testing::Test {
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		SetFnDebug(nullptr);
	}
	void TearDown() override {
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
};

TEST_F(DebugLogTest, ListEntriesAreFormattedExactly) {
	SetLineDebug(11);
	AddDebug2("missing semicolon...", "int a");
	char fn[] = "LOOP";
	SetFnDebug(fn);
	AddDebug("unknown variable...", "x+1");
	AddDebug2("syntax error...", "y");
	AddDebug00("error host function", "Peek");
	EXPECT_EQ(list_debug_strings.nb, 4);
	EXPECT_EQ(list_debug_strings.CacheIndex, -1);
	const std::vector<std::string> expect = {
	    "In line 10, \"int a\" -> [missing semicolon...]",
	    "In line 10, In function LOOP, \"x+1\" -> [unknown variable...]",
	    "In line 10, \"y\" -> [syntax error...]",
	    "In line 0, Peek -> [error host function]",
	};
	EXPECT_EQ(Entries(), expect);

	// ActiveDebug resets the line, not the list
	ActiveDebug(2);
	SetFnDebug(nullptr);
	AddDebug("m", "c");
	EXPECT_EQ(Entries().back(), "In line -1, \"c\" -> [m]");
	EXPECT_EQ(CleanDebug(), 0);
	EXPECT_EQ(list_debug_strings.nb, 0);
	EXPECT_EQ(list_debug_strings.First, nullptr);
}

TEST_F(DebugLogTest, EntriesAreCutAndNormalised) {
	SetLineDebug(3);
	// The tab becomes a space, the real CR and LF vanish, and the two characters backslash and n
	// become CR LF.
	AddDebug2("a\tb\r\nc\\nd", "ctx");
	const std::string big(2000, 'z');
	AddDebug2(big.c_str(), "ctx");
	const std::vector<std::string> e = Entries();
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0], "In line 2, \"ctx\" -> [a bc\r\nd]");
	// Uncut, the entry would take 21 + 2000 + 1 characters.
	EXPECT_EQ(e[1].size(), 511u);
	EXPECT_EQ(e[1].substr(0, 21), "In line 2, \"ctx\" -> [");
	// a null text is reported as empty
	AddDebug2(nullptr, nullptr);
	EXPECT_EQ(Entries().back(), "In line 2, \"\" -> []");
}

TEST_F(DebugLogTest, SetDebugFileNameEmptiesTheListInMode2) {
	AddDebug("a", "b");
	AddDebug("a", "b");
	EXPECT_EQ(list_debug_strings.nb, 2);
	SetDebugFileName("ignored");
	EXPECT_EQ(list_debug_strings.nb, 0);
}

TEST_F(DebugLogTest, FileModeWritesTwoLinesPerReport) {
	const std::string path = (std::filesystem::temp_directory_path() / "script_debug_log_test.txt").string();
	std::filesystem::remove(path);
	// The mode must be 1 before the file is named: in mode 2 the same call just empties the list.
	ActiveDebug(1);
	EXPECT_EQ(SetDebugFileName(path.c_str()), 0);
	EXPECT_EQ(ReadFile(path), "Starting debug result....\n");
	EXPECT_EQ(ReadFile(path).size(), 26u);
	SetLineDebug(5);
	char fn[] = "OPEN";
	SetFnDebug(fn);
	AddDebug("bad", "x y");
	AddDebug00("host", "Peek");
	EXPECT_EQ(ReadFile(path), "Starting debug result....\nIn line 4, \"x y\"\nbad\nIn line 0, \"Peek\"\nhost\n");
	EXPECT_EQ(list_debug_strings.nb, 0);
	// a second start truncates
	SetDebugFileName(path.c_str());
	EXPECT_EQ(ReadFile(path), "Starting debug result....\n");

	// mode 0 and unknown modes drop reports: no list entry, no line in the file
	std::filesystem::remove(path);
	for (int mode : {0, 3, -1}) {
		ActiveDebug(mode);
		AddDebug("dropped", "c");
		AddDebug2("dropped", "c");
		AddDebug00("dropped", "c");
		SetDebugFileName(path.c_str());
	}
	EXPECT_FALSE(std::filesystem::exists(path));
	EXPECT_EQ(list_debug_strings.nb, 0);

	// a file that cannot be opened drops the report
	ActiveDebug(1);
	EXPECT_EQ(SetDebugFileName("/nonexistent-folder/log.txt"), -1);
	EXPECT_EQ(AddDebug("lost", "c"), -1);
}

TEST(DebugLogBalance, BadUseFunction) {
	struct Case {
		const char* line;
		int code;
	};
	// Codes: -1 open square bracket, -2 open double quote, -3 open single quote, -4 unbalanced
	// parenthesis. A surplus ] passes, and a backslash does not escape a quote.
	const Case cases[] = {
	    {"a[1", -1},           {"s = \"open", -2}, {"c = 'x", -3}, {"f(x", -4},  {"a[1]]", 0}, {"f(a[1], \"[\")", 0},
	    {"g('(')", 0},         {"x)", -4},         {"a[(1", -1},   {"\"'\"", 0}, {"'\"'", -2}, {"", 0},
	    {"f(\"a\\\")\")", -2},
	};
	for (const Case& c : cases) EXPECT_EQ(BadUseFunction(c.line), c.code) << c.line;
}

} // namespace
