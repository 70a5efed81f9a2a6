// The file wrappers in file mode and in the in-memory mode.
#include "storage/MyFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h> // getpid: temporary files of their own for tests run at once

TEST(MyFile, InMemoryModeReadsTheImageAndStopsAtItsEnd) {
	char image[20];
	for (int i = 0; i < 20; i++) image[i] = static_cast<char>(i);
	SetZEBTemporaryFile(image, sizeof image);
	EXPECT_EQ(Myfopen("/no/such/file/anywhere", "rb"), nullptr);
	char a[4], b[12];
	EXPECT_EQ(Myfread(a, 1, 4, nullptr), 4);
	EXPECT_EQ(Myfread(b, 4, 3, nullptr), 12);
	EXPECT_EQ(MyFILEBuffer, image + 16);
	EXPECT_EQ(b[0], 4);
	EXPECT_EQ(b[11], 15);
	// four bytes left: one whole item of 3, then nothing
	char c[8] = {};
	EXPECT_EQ(Myfread(c, 3, 2, nullptr), 3);
	EXPECT_EQ(c[2], 18);
	EXPECT_EQ(Myfread(c, 2, 1, nullptr), 0);
	EXPECT_EQ(MyFILEBufferLength, 1u);
	Myfclose(nullptr);
	EXPECT_EQ(MyFILEBuffer, nullptr);

	// after Myfclose the wrappers go to the disk again
	const std::string path = ::testing::TempDir() + "/storage_myfile_" + std::to_string(getpid()) + ".bin";
	FILE* w = std::fopen(path.c_str(), "wb");
	ASSERT_NE(w, nullptr);
	std::fwrite("disk", 1, 4, w);
	std::fclose(w);
	FILE* f = Myfopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	char d[8] = {};
	EXPECT_EQ(Myfread(d, 1, 8, f), 4) << "fread's short count";
	EXPECT_STREQ(d, "disk");
	EXPECT_EQ(Myfclose(f), 0);
}
