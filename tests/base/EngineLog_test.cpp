#include "base/EngineLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const char* path) {
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// Each test runs in its own temporary folder, as the log goes to the working folder.
class EngineLogTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
		char tmpl[] = "/tmp/engine_log_test_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		ASSERT_EQ(chdir(dir.c_str()), 0);
		EngineLogFirst = true;
	}
	void TearDown() override {
		std::remove("engine_log.txt");
		ASSERT_EQ(chdir(old), 0);
		rmdir(dir.c_str());
	}
	char old[PATH_MAX];
	std::string dir;
};

TEST_F(EngineLogTest, FirstMessageTruncatesLaterOnesAppend) {
	{
		std::ofstream f("engine_log.txt", std::ios::binary);
		f << "left from an earlier run\n";
	}
	EXPECT_EQ(LOGING, 0); // off unless someone turns it on
	EngineLog("start");
	EXPECT_FALSE(EngineLogFirst);
	EngineLog("count", 42);
	EngineLog("neg", -7);
	EngineLog("");
	EXPECT_EQ(ReadFile("engine_log.txt"), "start\ncount:42\nneg:-7\n\n");
}

TEST_F(EngineLogTest, LongTextIsCutNotOverrun) {
	std::string big(5000, 'L');
	EngineLog(big.c_str()); // the plain form writes the whole text
	EngineLog(big.c_str(), 12345);
	std::string want = big + "\n" + std::string(1023, 'L') + "\n";
	EXPECT_EQ(ReadFile("engine_log.txt"), want);
}

TEST_F(EngineLogTest, UnopenableFileGivesUpSilently) {
	ASSERT_EQ(mkdir("engine_log.txt", 0700), 0); // a folder in the file's place
	EngineLog("lost");
	EXPECT_FALSE(EngineLogFirst);
	ASSERT_EQ(rmdir("engine_log.txt"), 0);
	EngineLog("kept"); // appends now: the first message of the run was the lost one
	EXPECT_EQ(ReadFile("engine_log.txt"), "kept\n");
}

} // namespace
