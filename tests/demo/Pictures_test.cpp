// Picture loading by name: which file of a base name is decoded, by which decoder, and what a failure leaves; the
// extension helpers. The files are made by OpenJPEG's and ImageMagick's command-line tools.
#include "demo/Pictures.h"
#include "storage/ImageDatas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of its own per test, emptied at the end.
struct Folder {
	fs::path path;
	Folder() {
		path = fs::path(::testing::TempDir()) / ("demo_pictures_" + std::to_string(getpid()));
		fs::remove_all(path);
		fs::create_directories(path);
	}
	~Folder() { fs::remove_all(path); }
	std::string operator/(const std::string& name) const { return (path / name).string(); }
};

constexpr int kW = 19, kH = 13;

// RGB samples that differ at every pixel and channel, so a shifted or swapped read shows.
std::vector<unsigned char> Samples() {
	std::vector<unsigned char> rgb;
	for (int y = 0; y < kH; y++)
		for (int x = 0; x < kW; x++)
			rgb.insert(rgb.end(), {(unsigned char)(x * 37 + y), (unsigned char)(y * 51), (unsigned char)(200 - x * y)});
	return rgb;
}

std::string WritePpm(const Folder& folder) {
	std::string path = folder / "source.ppm";
	std::ofstream f(path, std::ios::binary);
	f << "P6\n" << kW << " " << kH << "\n255\n";
	auto rgb = Samples();
	f.write((const char*)rgb.data(), (std::streamsize)rgb.size());
	return path;
}

void Tool(const std::string& command) {
	ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << "failed (tool missing?): " << command;
}

// A 3 x 2 opaque red RGBA PNG, by Pillow.
void RedPng(const std::string& path) {
	Tool("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGBA', (3, 2), (255, 0, 0, 255)).save('" + path + "')\"");
}

void ExpectSource(const IMAGE_DATAS& picture) {
	ASSERT_NE(picture.data, nullptr);
	ASSERT_EQ(picture.width, kW);
	ASSERT_EQ(picture.height, kH);
	ASSERT_EQ(picture.isGray, 0);
	auto rgb = Samples();
	for (int i = 0; i < kW * kH; i++) {
		for (int c = 0; c < 3; c++) ASSERT_EQ(picture.data[i * 4 + c], rgb[i * 3 + c]) << "pixel " << i;
		ASSERT_EQ(picture.data[i * 4 + 3], 255) << "pixel " << i;
	}
}

void Release(IMAGE_DATAS& picture) {
	free(picture.data);
	picture = IMAGE_DATAS();
}

TEST(Pictures, ExtensionOfTheCallerDoesNotChooseTheFile) {
	Folder folder;
	std::string ppm = WritePpm(folder);
	Tool("opj_compress -n 2 -i " + ppm + " -o " + folder / "pic.jp2");
	std::string name = folder / "pic.PNG";

	IMAGE_DATAS picture;
	EXPECT_TRUE(READ_IMAGE(name.data(), &picture, 0));
	ExpectSource(picture);
	Release(picture);

	EXPECT_TRUE(READ_IMG(name.data(), &picture, 0));
	ExpectSource(picture);
	Release(picture);

	// The strict reader takes the name as it stands: pic.PNG is not there, and a .j2k name is never decoded.
	READ_IMAGESTRICT(name.data(), &picture, 0);
	EXPECT_EQ(picture.data, nullptr);
	std::string jp2 = folder / "pic.jp2";
	READ_IMAGESTRICT(jp2.data(), &picture, 0);
	ExpectSource(picture);
	Release(picture);
	Tool("cp " + jp2 + " " + folder / "pic.j2k");
	std::string j2k = folder / "pic.j2k";
	READ_IMAGESTRICT(j2k.data(), &picture, 0);
	EXPECT_EQ(picture.data, nullptr);
	EXPECT_EQ(picture.width, 0);
}

TEST(Pictures, CandidatesInOrderAndTheLastPointAnywhere) {
	Folder folder;
	std::string ppm = WritePpm(folder);
	// A PNG wins over a JPEG 2000 file of the same base name; the one here is a different picture.
	RedPng(folder / "both.png");
	Tool("opj_compress -n 2 -i " + ppm + " -o " + folder / "both.jp2");
	std::string both = folder / "both"; // no point at all: the extensions are appended
	IMAGE_DATAS picture;
	EXPECT_TRUE(READ_IMAGE(both.data(), &picture, 0));
	EXPECT_EQ(picture.width, 3);
	EXPECT_EQ(picture.height, 2);
	Release(picture);

	// The last point stands in the folder's name: dir.png is tried, not dir.old/pic.png.
	fs::create_directories(folder.path / "dir.old");
	RedPng(folder / "dir.old/pic.png"); // found only if the cut were wrong
	std::string inFolder = folder / "dir.old/pic";
	picture.width = 77;
	EXPECT_FALSE(READ_IMAGE(inFolder.data(), &picture, 0));
	EXPECT_EQ(picture.width, 77);
	EXPECT_EQ(picture.data, nullptr);
	Tool("opj_compress -n 2 -i " + ppm + " -o " + folder / "dir.j2k");
	EXPECT_TRUE(READ_IMAGE(inFolder.data(), &picture, 0));
	ExpectSource(picture);
	Release(picture);

	// A point in the first position is not an extension.
	Tool("opj_compress -n 2 -i " + ppm + " -o " + folder / ".hidden.jp2");
	fs::path before = fs::current_path();
	fs::current_path(folder.path);
	char relative[] = ".hidden";
	EXPECT_TRUE(READ_IMAGE(relative, &picture, 0));
	ExpectSource(picture);
	Release(picture);
	fs::current_path(before);
}

TEST(Pictures, FailuresLeaveNothingToUpload) {
	Folder folder;
	// A damaged file is found, so the answer is true, but the record holds no pixels and no size.
	{
		std::ofstream f(folder / "bad.png", std::ios::binary);
		f << "not a picture at all";
	}
	std::string bad = folder / "bad.png";
	IMAGE_DATAS picture;
	picture.width = picture.height = 9;
	EXPECT_TRUE(READ_IMAGE(bad.data(), &picture, 0));
	EXPECT_EQ(picture.data, nullptr);
	EXPECT_EQ(picture.width, 0);
	EXPECT_EQ(picture.height, 0);
	picture.width = 9;
	READ_IMAGESTRICT(bad.data(), &picture, 0);
	EXPECT_EQ(picture.data, nullptr);
	EXPECT_EQ(picture.width, 0);

	// Names that do not fit the work buffers are refused and change nothing, whatever is on disk.
	std::string longName = folder.path.string() + "/" + std::string(DEMO_MAX_NAME, 'n');
	longName.resize(DEMO_MAX_NAME + 1);
	picture.width = 5;
	EXPECT_FALSE(READ_IMAGE(longName.data(), &picture, 0));
	EXPECT_FALSE(READ_IMG(longName.data(), &picture, 0));
	READ_IMAGESTRICT(longName.data(), &picture, 0);
	EXPECT_EQ(picture.width, 5);
	EXPECT_EQ(picture.data, nullptr);
}

TEST(Pictures, Extensions) {
	struct Case {
		const char* name;
		const char* ext;
	} getCases[] = {
	    {"a.b.png", "PNG"}, {"name", "NAME"}, {"dir.old/Pic.Jp2", "JP2"}, {".profile", ".PROFILE"}, {"x.", ""}};
	for (const Case& c : getCases) {
		std::string name = c.name;
		EXPECT_STREQ(getExt(name.data()), c.ext) << c.name;
		EXPECT_EQ(getExt(name.data()), temp_str);
	}

	struct SetCase {
		const char* name;
		const char* ext;
		const char* result;
	} setCases[] = {{"pic.png", "jp2", "pic.jp2"}, {"pic.jpeg", "png", "pic.pngg"}, {"abcdef", "xyz", "xyzdef"},
	                {"pic.j", "png", "pic.p"},     {"pic.", "png", "pic."},         {"ab", "png", "pn"}};
	for (const SetCase& c : setCases) {
		// Guard bytes after the terminator show a write past it.
		std::vector<char> buffer(strlen(c.name) + 8, '#');
		memcpy(buffer.data(), c.name, strlen(c.name) + 1);
		std::string ext = c.ext;
		setExt(buffer.data(), ext.data());
		EXPECT_STREQ(buffer.data(), c.result) << c.name;
		for (size_t i = strlen(c.name) + 1; i < buffer.size(); i++) EXPECT_EQ(buffer[i], '#') << c.name;
	}
}

} // namespace
