// Start-up: the working folder becomes the folder that holds the executable.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

TEST(Shell, WorkingFolderBecomesTheExecutablesFolder) {
	std::filesystem::path before = std::filesystem::current_path();
	std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
	ASSERT_EQ(chdir("/"), 0);
	SetupAppDirC();
	EXPECT_EQ(std::filesystem::current_path(), exe.parent_path());
	std::filesystem::current_path(before);
}
