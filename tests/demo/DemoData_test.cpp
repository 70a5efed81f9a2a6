// The demonstration's data generator, run as the demo script runs it: every picture and the music exist, in the
// formats the sequence reads, with no text in them; the caustic frames tile and loop; two runs give the same bytes.
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const fs::path& p) {
	std::ifstream in(p, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Shell(const std::string& command, int* status) {
	std::string out;
	FILE* p = popen((command + " 2>&1").c_str(), "r");
	if (!p) {
		*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
	*status = pclose(p);
	return out;
}

struct Folder {
	fs::path path;
	Folder() {
		char templ[] = "/tmp/demo_data_XXXXXX";
		path = mkdtemp(templ);
	}
	~Folder() { fs::remove_all(path); }
};

bool PowerOfTwo(unsigned v) {
	return v && !(v & (v - 1));
}

uint32_t Be32(const Bytes& b, size_t at) {
	return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

// The chunk types of a PNG file in order.
std::vector<std::string> Chunks(const Bytes& b) {
	std::vector<std::string> types;
	for (size_t at = 8; at + 8 <= b.size();) {
		const uint32_t length = Be32(b, at);
		types.emplace_back((const char*)&b[at + 4], 4);
		at += 12 + (size_t)length;
	}
	return types;
}

std::vector<int> Grey(const fs::path& p, int* w, int* h) {
	IMAGE_DATAS picture;
	std::vector<int> grey;
	if (!READ_PNG(p.c_str(), &picture, 0)) {
		free(picture.data);
		return grey;
	}
	*w = picture.width;
	*h = picture.height;
	for (int i = 0; i < picture.width * picture.height; i++) grey.push_back(picture.data[i * 4]);
	free(picture.data);
	return grey;
}

double MeanDifference(const std::vector<int>& a, const std::vector<int>& b) {
	double sum = 0.0;
	for (size_t i = 0; i < a.size(); i++) sum += std::abs(a[i] - b[i]);
	return sum / (double)a.size();
}

TEST(DemoData, EveryFileInItsFormatTheSameOnEveryRun) {
	Folder first, second;
	// the second run goes beside the first
	int secondStatus = 0;
	std::string secondSaid;
	std::thread other([&] {
		secondSaid = Shell(std::string(MAKE_DEMO_DATA) + " " + (second.path / "data").string(), &secondStatus);
	});
	int status = 0;
	std::string said = Shell(std::string(MAKE_DEMO_DATA) + " " + (first.path / "data").string(), &status);
	other.join();
	ASSERT_EQ(status, 0) << said;
	ASSERT_EQ(secondStatus, 0) << secondSaid;

	// [the pictures] cards 1,024 x 512, maps 256 or 512 square, all 8-bit RGB or RGBA, no text chunk
	struct Expect {
		std::string name;
		int w, h; // 0: any power-of-two square of 256 or 512
	};
	std::vector<Expect> pictures;
	for (const char* c : {"present", "code", "art", "music", "logo", "figure", "elephant", "fish", "endlogo"})
		pictures.push_back({std::string(c) + ".png", 1024, 512});
	for (const char* c : {"prelude1", "prelude2", "prelude3", "end1", "end2"})
		pictures.push_back({std::string(c) + ".png", 1024, 512});
	for (const char* c : {"envmap", "env", "stars", "explo", "wormhole", "submarine", "mandel"})
		pictures.push_back({std::string(c) + ".png", 0, 0});
	for (int i = 0; i < 32; i++) {
		char name[32];
		snprintf(name, sizeof name, "caustic/caust%02d.png", i);
		pictures.push_back({name, 0, 0});
	}
	const fs::path data = first.path / "data";
	std::string list;
	for (const Expect& e : pictures) {
		SCOPED_TRACE(e.name);
		const Bytes b = ReadAll(data / e.name);
		ASSERT_GT(b.size(), 33u) << "missing";
		list += " " + (data / e.name).string();
		const std::vector<std::string> chunks = Chunks(b);
		ASSERT_FALSE(chunks.empty());
		EXPECT_EQ(chunks.front(), "IHDR");
		EXPECT_EQ(chunks.back(), "IEND");
		for (const std::string& c : chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
		const unsigned w = Be32(b, 16), h = Be32(b, 20);
		EXPECT_EQ(b[24], 8) << "bit depth";
		EXPECT_TRUE(b[25] == 2 || b[25] == 6) << "colour type " << (int)b[25];
		EXPECT_TRUE(PowerOfTwo(w) && PowerOfTwo(h)) << w << " x " << h;
		if (e.w) {
			EXPECT_EQ(w, (unsigned)e.w);
			EXPECT_EQ(h, (unsigned)e.h);
		} else {
			EXPECT_EQ(w, h);
			EXPECT_TRUE(w == 256 || w == 512) << w;
		}
	}
	said = Shell("pngcheck -q" + list, &status);
	EXPECT_EQ(status, 0) << said;

	// the nine cards are distinct pictures
	for (size_t i = 0; i < 9; i++)
		for (size_t j = i + 1; j < 9; j++)
			EXPECT_NE(ReadAll(data / pictures[i].name), ReadAll(data / pictures[j].name))
			    << pictures[i].name << " " << pictures[j].name;

	// [the music] stereo 44,100 Hz Vorbis of the intended length, no comment but the vendor text
	said = Shell("ogginfo " + (data / "soundtrack.ogg").string(), &status);
	EXPECT_EQ(status, 0) << said;
	EXPECT_NE(said.find("Channels: 2\n"), std::string::npos) << said;
	EXPECT_NE(said.find("Rate: 44100\n"), std::string::npos) << said;
	EXPECT_EQ(said.find("User comments section follows"), std::string::npos) << said;
	const size_t at = said.find("Playback length: ");
	ASSERT_NE(at, std::string::npos) << said;
	int minutes = 0;
	double seconds = 0.0;
	ASSERT_EQ(sscanf(said.c_str() + at, "Playback length: %dm:%lfs", &minutes, &seconds), 2);
	EXPECT_NEAR(minutes * 60 + seconds, 282.0, 0.1);

	// [the caustic frames] tile in x and y, and the last runs into the first as the neighbours do
	std::vector<std::vector<int>> frames;
	int w = 0, h = 0;
	for (int i = 0; i < 32; i++) frames.push_back(Grey(data / pictures[21 + i].name, &w, &h));
	ASSERT_EQ(frames[0].size(), (size_t)w * h);
	for (int i = 0; i < 32; i++) {
		const std::vector<int>& f = frames[i];
		double columns = 0.0, rows = 0.0;
		for (int y = 0; y < h; y++) columns += std::abs(f[(size_t)y * w] - f[(size_t)y * w + w - 1]);
		for (int x = 0; x < w; x++) rows += std::abs(f[x] - f[(size_t)(h - 1) * w + x]);
		EXPECT_LT(columns / h, 4.0) << "frame " << i;
		EXPECT_LT(rows / w, 4.0) << "frame " << i;
	}
	double neighbours = 0.0;
	for (int i = 0; i + 1 < 32; i++) neighbours = std::max(neighbours, MeanDifference(frames[i], frames[i + 1]));
	EXPECT_GT(neighbours, 0.5) << "the frames move";
	EXPECT_LE(MeanDifference(frames[31], frames[0]), neighbours);

	// [a second run] the same bytes in every file
	size_t files = 0;
	for (const auto& entry : fs::recursive_directory_iterator(data)) {
		if (!entry.is_regular_file()) continue;
		files++;
		const fs::path other = second.path / "data" / fs::relative(entry.path(), data);
		EXPECT_EQ(ReadAll(entry.path()), ReadAll(other)) << entry.path();
	}
	EXPECT_EQ(files, pictures.size() + 1);

	// [usage] no folder is an error that says how to call it
	said = Shell(std::string(MAKE_DEMO_DATA), &status);
	EXPECT_NE(status, 0);
	EXPECT_NE(said.find("usage: make_demo_data <folder>"), std::string::npos) << said;
}

} // namespace
