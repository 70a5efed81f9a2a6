// Scene files: the texture and bump-map sections. Pictures come from libpng, the engine's saves are parsed by the
// independent Python reader (tests/fixtures/zebfile.py), which also writes the hand-made and hostile files, and
// the stored streams are checked by pngcheck and opj_dump. No renderer is set: nothing is uploaded here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LibpngOracle.h"
#include "SceneTestUtil.h"
#include "scene/ZEB.h"

namespace {

using Fields = std::map<std::string, std::string>;
using picture_test::Bytes;

// The process id keeps two runs of the test binary out of each other's files. Tests within one
// process are kept apart only by the name they pass in.
std::string TempPath(const std::string& name) {
	return ::testing::TempDir() + "zebtex_" + std::to_string(getpid()) + "_" + name;
}

// The JSON travels through the pipe to the script's standard input, so its quotes and braces never
// meet the shell. The path does meet it, inside single quotes, and must hold no quote itself.
// popen only tells that a shell was started; pclose waits for the script and returns its status,
// so true means the script has finished and reported success.
bool PyWrite(const std::string& json, const std::string& path) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py write '" + path + "'";
	FILE* p = popen(cmd.c_str(), "w");
	if (!p) return false;
	std::fwrite(json.data(), 1, json.size(), p);
	return pclose(p) == 0;
}

// Turns the script's "key=value" lines into a map. The split is at the first '=', so a value may
// hold more of them; a line without one is passed over, and a repeated key keeps its last value.
// The script's exit status is not looked at: a caller learns of trouble from the "error" key or
// from counts that do not match.
Fields PyParse(const std::string& path) {
	Fields f;
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py parse '" + path + "'";
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return f;
	std::string line;
	// An int, because fgetc returns EOF outside the range of a byte; in a char it could be
	// confused with the byte 0xFF.
	int c;
	while ((c = std::fgetc(p)) != EOF) {
		if (c != '\n') {
			line += static_cast<char>(c);
			continue;
		}
		const size_t eq = line.find('=');
		if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
		line.clear();
	}
	pclose(p);
	return f;
}

// Two lowercase digits a byte, high half first: 0x1a gives "1a". The tests compare this text
// directly with the reader's output, so the case of the digits matters.
std::string Hex(const unsigned char* p, size_t n) {
	static const char* d = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += d[p[i] >> 4];
		s += d[p[i] & 15];
	}
	return s;
}

// The inverse of Hex: "1a" gives 0x1a. The loop condition needs a full pair, so a lone last digit
// is ignored and an empty string gives no bytes.
Bytes FromHex(const std::string& s) {
	Bytes b;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
	return b;
}

// Returns what the command prints on standard output; callers that also want its error messages
// add 2>&1. A non-zero status is appended as "[exit N]", which the tests search for. N is the raw
// value from pclose, not the exit code: on Linux, code 1 shows up as 256.
std::string Shell(const std::string& cmd) {
	std::string out;
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return out;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
	const int rc = pclose(p);
	if (rc != 0) out += "\n[exit " + std::to_string(rc) + "]";
	return out;
}

// A smooth picture (JPEG 2000 at ratio 2 keeps it well above 35 dB).
Bytes Smooth(int w, int h, int channels) {
	Bytes b(static_cast<size_t>(w) * h * channels);
	// The cast keeps the low eight bits of the sum: x = 1, y = 2, c = 1 gives 40 + 5 + 6 + 20 =
	// 71, while x = 31, y = 31, c = 3 gives 348 and is stored as 92.
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			for (int c = 0; c < channels; c++)
				b[(static_cast<size_t>(y) * w + x) * channels + c] =
				    static_cast<unsigned char>(40 + 5 * x + 3 * y + 20 * c);
	return b;
}

// Makes the block a texture slot takes over, so it comes from new[] to match the delete[] used on
// slot pixels. The extra byte is left unset and is not part of any size the tests store.
unsigned char* Copy(const Bytes& b) {
	unsigned char* p = new unsigned char[b.size() + 1];
	std::memcpy(p, b.data(), b.size());
	return p;
}

// Gives each test a fresh scene and a list of files to remove. TearDown runs even when an
// assertion has ended the test early, so whatever went through Path is still deleted. The order of
// the list matters too: tests use files[0] for their first file and files.back() for the latest
// one.
struct SceneTextures : ::testing::Test {
	ScenePtr s{NewScene()};
	std::vector<std::string> files;
	void SetUp() override { ASSERT_NE(s, nullptr); }
	void TearDown() override {
		s->Clean();
		for (const std::string& f : files) std::remove(f.c_str());
	}
	// The name is listed before the file exists, so a write that fails half way is cleaned up as
	// well. Asking for the same name again gives the same path and overwrites the file; the second
	// std::remove then finds nothing. The result is a copy, so later growth of the list cannot
	// invalidate it.
	std::string Path(const std::string& name) {
		files.push_back(TempPath(name));
		return files.back();
	}
	// Slot s keeps the libpng file of a w x h picture (colour type 6 with alpha, 2 without).
	Bytes PngSlot(int slot, int w, int h, bool alpha, int value) {
		// Only the picture file goes into the slot; pixels, width and height are left alone. A
		// later save therefore has to work from the file. The returned bytes are a separate copy
		// for comparing with what was written.
		const Bytes file =
		    picture_test::libpngEncode(w, h, alpha ? 6 : 2, Smooth(w, h, alpha ? 4 : 3), PNG_ALL_FILTERS);
		InfoTexture& t = s->Textures[slot];
		t.used = 1;
		t.pngData = Copy(file);
		t.pngSize = static_cast<int32_t>(file.size());
		t.kind = value;
		t.storedAs = 1;
		return file;
	}
	// Saves the fixture's scene and hands back what the independent reader found in the file. The
	// checks are EXPECT and not ASSERT because a fatal assertion can only be used in a function
	// returning void; after a failure the test goes on with whatever fields there are.
	Fields Save(int mode, int flags, const std::string& name) {
		const std::string p = Path(name);
		EXPECT_TRUE(s->Save(p.c_str(), false, mode, false, flags));
		Fields f = PyParse(p);
		EXPECT_EQ(f.count("error"), 0u) << f["error"];
		return f;
	}
};

// The decoded side always steps four bytes a texel, the source side `channels` bytes, so with
// three channels the decoded alpha is ignored. Equal pictures would divide by zero and get 99
// instead. That value means an exact match: a single unit of error in 128 values already gives
// about 69. A limit of 35 dB allows a mean squared error of about 20.6.
double Psnr(const unsigned char* rgba, const Bytes& source, int texels, int channels) {
	double se = 0;
	for (int i = 0; i < texels; i++)
		for (int c = 0; c < channels; c++) {
			const double d = double(rgba[4 * i + c]) - source[static_cast<size_t>(i) * channels + c];
			se += d * d;
		}
	const double mse = se / (double(texels) * channels);
	return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// [SECTION] Texture records

TEST_F(SceneTextures, PngPassThroughAndReload) {
	// Slots 2 and 5 leave gaps, so the records 0 and 1 of the file must carry their slot numbers
	// themselves; a reader or writer that used the position would fail here.
	const Bytes withAlpha = PngSlot(2, 8, 4, true, 2);
	const Bytes without = PngSlot(5, 5, 3, false, 1);
	// The slot's quality is what the file stores as the record's opacity, read back below as 50.
	s->Textures[5].quality = 50;
	s->bumpUnitModeLow = 1; // realtime flags non-zero: the loaded pictures keep their texels
	Fields f = Save(0, 0, "png.zeb");
	EXPECT_EQ(f["header.texturesVersion"], "2");
	EXPECT_EQ(f["header.textureEncoding"], "0");
	ASSERT_EQ(f["textures.count"], "2");
	EXPECT_EQ(f["textures.0.index"], "2");
	EXPECT_EQ(f["textures.0.word"], "2") << "kind 0: the word is the slot value alone";
	EXPECT_EQ(f["textures.1.word"], "1");
	EXPECT_EQ(f["textures.1.opacity"], "50");
	EXPECT_EQ(f["textures.0.hex"], Hex(withAlpha.data(), withAlpha.size())) << "the picture file, byte for byte";
	EXPECT_EQ(f["textures.1.hex"], Hex(without.data(), without.size()));
	const std::string stored = Path("stored.png");
	picture_test::writeFile(stored, FromHex(f["textures.0.hex"]));
	EXPECT_EQ(Shell("pngcheck -q '" + stored + "' 2>&1"), "");

	// The first entry is the scene file made by Save; files.back() would be stored.png, which was
	// added after it.
	const std::string saved = files[0];
	ScenePtr t{NewScene()};
	// With flag 0x8000 these tests expect 1 from Load. The return value is not enough to tell
	// success, so LoadFailure is checked next, and its text is printed when it is set.
	ASSERT_EQ(t->Load(saved.c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	ASSERT_TRUE(t->Textures[2].used && t->Textures[5].used);
	EXPECT_EQ(t->Textures[2].kind, 2);
	ASSERT_EQ(t->Textures[2].pngSize, static_cast<int32_t>(withAlpha.size()));
	EXPECT_EQ(std::memcmp(t->Textures[2].pngData, withAlpha.data(), withAlpha.size()), 0);
	ASSERT_NE(t->Textures[2].pixels, nullptr);
	EXPECT_EQ(t->Textures[2].width, 8);
	EXPECT_EQ(t->Textures[2].height, 4);
	// 32 is the number of texels, 8 x 4.
	EXPECT_EQ(Psnr(t->Textures[2].pixels, Smooth(8, 4, 4), 32, 4), 99.0) << "PNG decodes losslessly";
	ASSERT_NE(t->Textures[5].pixels, nullptr);
	// 255 * 50 / 100 is 127.5, cut to 127. Byte 3 is the alpha of the first texel, which the
	// source picture did not have.
	EXPECT_EQ(t->Textures[5].pixels[3], 127) << "opacity 50 on a picture without alpha";
	t->Clean();
}

TEST_F(SceneTextures, Jpeg2000CodedKeptAndSavedAgain) {
	PngSlot(1, 32, 32, true, 2);
	PngSlot(3, 32, 16, false, 0);
	// A bump map has no picture file that could tell its size, so width and height are set by hand
	// along with the heights, one byte a texel.
	InfoTexture& wide = s->BumpMaps[9];
	const Bytes heights = Smooth(64, 16, 1);
	wide.used = 1;
	wide.pixels = Copy(heights);
	wide.width = 64;
	wide.height = 16;
	s->bumpUnitModeLow = 1;
	// The third argument of the scene's Save is the texture mode. With 1 the PNG slots are decoded
	// and written as JPEG 2000, and the header records the mode.
	Fields f = Save(1, 0, "jp2.zeb");
	EXPECT_EQ(f["header.textureEncoding"], "1");
	ASSERT_EQ(f["textures.count"], "2");
	// 0x20000 is 2 << 16: the record kind sits above the low 16 bits, which hold the slot value.
	// Slot 1 has value 2 and gives 131074; slot 3 has value 0 and leaves the kind alone.
	EXPECT_EQ(f["textures.0.word"], std::to_string(0x20000 + 2));
	EXPECT_EQ(f["textures.1.word"], std::to_string(0x20000));
	// blank 16 x 16 bump maps were completed for slots 1 and 3: too small for JPEG 2000, not written
	ASSERT_EQ(f["bumps.count"], "1");
	EXPECT_EQ(f["bumps.0.index"], "9");
	EXPECT_EQ(f["bumps.0.kind"], "2");
	// Pairs each stream with the component count opj_dump must report: four with alpha, three
	// without, one for heights. The reader lists a texture's stream under "hex" and a bump map's
	// under "jp2".
	struct Dump {
		std::string hex;
		const char* comps;
	} dumps[] = {
	    {f["textures.0.hex"], "numcomps=4"}, {f["textures.1.hex"], "numcomps=3"}, {f["bumps.0.jp2"], "numcomps=1"}};
	for (const Dump& d : dumps) {
		ASSERT_FALSE(d.hex.empty());
		const std::string p = Path("dump.jp2");
		picture_test::writeFile(p, FromHex(d.hex));
		// The error messages are wanted as well, so that a failing check prints the tool's own
		// complaint. The "[exit" searched for below is what Shell appends on a non-zero status.
		const std::string out = Shell("opj_dump -i '" + p + "' 2>&1");
		EXPECT_NE(out.find(d.comps), std::string::npos) << out;
		EXPECT_NE(out.find("numlayers=1"), std::string::npos) << out;
		EXPECT_EQ(out.find("[exit"), std::string::npos) << out;
	}
	const std::string first = files[0];
	// The checksums of the first file are kept for the comparison after the second save; a
	// checksum is enough there, since only equality is asked for.
	const std::string sha0 = f["textures.0.sha1"], bumpSha = f["bumps.0.sha1"];

	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(first.c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	ASSERT_NE(t->Textures[1].pixels, nullptr);
	EXPECT_EQ(t->Textures[1].width, 32);
	// The streams are lossy, so closeness is checked and not equality. The channel count follows
	// the source: four for slot 1, three for slot 3.
	EXPECT_GE(Psnr(t->Textures[1].pixels, Smooth(32, 32, 4), 32 * 32, 4), 35.0);
	ASSERT_NE(t->Textures[3].pixels, nullptr);
	EXPECT_GE(Psnr(t->Textures[3].pixels, Smooth(32, 16, 3), 32 * 16, 3), 35.0);
	ASSERT_TRUE(t->BumpMaps[9].used);
	EXPECT_NE(t->BumpMaps[9].jp2Data, nullptr);
	// saved again with texture mode 0: the kept streams go out byte for byte
	const std::string again = TempPath("again.zeb");
	// Listed by hand, since the fixture's Save works on `s` and this save belongs to the second
	// scene. It is listed before the save so that TearDown removes it even if the save fails.
	files.push_back(again);
	ASSERT_TRUE(t->Save(again.c_str(), false, 0, false, 0));
	Fields g = PyParse(again);
	// The record kind follows the stream the slot keeps, not the mode of this save: mode 0 does
	// not turn it back into a PNG record.
	EXPECT_EQ(g["textures.0.word"], std::to_string(0x20000 + 2));
	EXPECT_EQ(g["textures.0.sha1"], sha0);
	ASSERT_EQ(g["bumps.count"], "1");
	EXPECT_EQ(g["bumps.0.kind"], "2");
	EXPECT_EQ(g["bumps.0.sha1"], bumpSha);
	t->Clean();
}

// [SECTION] Bump records

TEST_F(SceneTextures, SubCodedAndDirectBumpsRestoreTheirHeights) {
	// 320 rough values, because the heights must come back exactly. i * 37 alone would repeat
	// after 256 steps; adding i >> 3 breaks that, so i = 0 gives 0 but i = 256 gives 32. A block
	// restored from the wrong offset is then noticed.
	Bytes heights(40 * 8);
	for (size_t i = 0; i < heights.size(); i++) heights[i] = static_cast<unsigned char>(i * 37 + (i >> 3));
	// Runs the same heights through both storage forms: flags 0 gives recordStorage 2, flag 0x20
	// gives recordStorage 0.
	for (int flags : {0, 0x20}) {
		InfoTexture& b = s->BumpMaps[4];
		// On the second round the slot may still own heights from the first, and the assignment
		// below would lose them. delete[] on a null pointer does nothing.
		delete[] b.pixels;
		b.used = 1;
		b.pixels = Copy(heights);
		b.width = 40;
		b.height = 8;
		s->bumpUnitModeLow = 1;
		Fields f = Save(0, flags, "bump" + std::to_string(flags) + ".zeb");
		EXPECT_EQ(f["header.bumpsVersion"], "2");
		EXPECT_EQ(f["header.recordStorage"], flags ? "0" : "2");
		ASSERT_EQ(f["bumps.count"], "1") << flags;
		EXPECT_EQ(f["bumps.0.kind"], "1");
		// The reader reports plain heights for both forms, so one expected string serves both
		// rounds.
		EXPECT_EQ(f["bumps.0.hex"], Hex(heights.data(), heights.size())) << "the reader's form: " << flags;
		ScenePtr t{NewScene()};
		// files.back() is the file this round's Save just added.
		ASSERT_EQ(t->Load(files.back().c_str(), 0x8000), 1u);
		ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
		ASSERT_NE(t->BumpMaps[4].pixels, nullptr) << flags;
		EXPECT_EQ(std::memcmp(t->BumpMaps[4].pixels, heights.data(), heights.size()), 0) << flags;
		t->Clean();
	}
}

// [SECTION] Hand-made files: skipped entries, ends, kinds, skipping, hostile records

TEST_F(SceneTextures, ReaderEntriesEndsAndSkipping) {
	// Built by a lambda called on the spot, so that the text can be const and the byte buffer is
	// gone afterwards.
	const std::string png = [] {
		const Bytes b = picture_test::libpngEncode(4, 2, 6, Smooth(4, 2, 4), PNG_ALL_FILTERS);
		return Hex(b.data(), b.size());
	}();
	// The order of the entries is the test. Index -2 comes before slot 6, so slot 6 only loads if
	// -2 is passed over without ending the list. Kind 3 comes last among the textures, and the
	// bump section behind it only reads correctly if its bytes are consumed. The inside file plays
	// the same part for the bump list that -5 ends.
	const std::string json = R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "textures": [{"index": -2},
		{"index": 6, "value": 1, "kind": 1, "hex": ")" +
	                         png + R"("}, {"index": 8, "kind": 3}],
		"bumps": [{"index": 6, "w": 40, "h": 1, "kind": 1}, {"index": -5}],
		"inside": {"files": [{"name": "after.txt", "hex": "6869"}]}})";
	const std::string p = Path("entries.zeb");
	ASSERT_TRUE(PyWrite(json, p));
	// Without flag 0x8000 Load is expected to return 0 here, and it does so for refused files too,
	// so only a null LoadFailure shows that the file was accepted.
	ASSERT_EQ(s->Load(p.c_str()), 0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	EXPECT_TRUE(s->Textures[6].used);
	EXPECT_EQ(s->Textures[6].width, 4);
	EXPECT_EQ(s->Textures[8].used, 0) << "a kind of 3 or more is consumed and its slot stays free";
	EXPECT_TRUE(s->BumpMaps[6].used);
	EXPECT_EQ(s->InsideFiles.Length(), 1) << "-5 ended the bump list";
	// flag 0x10000 consumes both sections, decodes nothing, and the inside files still load
	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(p.c_str(), 0x10000), 0u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	EXPECT_EQ(t->Textures[6].used, 0);
	EXPECT_EQ(t->BumpMaps[6].used, 0);
	EXPECT_EQ(t->InsideFiles.Length(), 1);
	t->Clean();
}

TEST_F(SceneTextures, HostileRecordsAreRefused) {
	// Each entry breaks one rule. Indices: 448 is one past the last slot, and -3 is neither a slot
	// nor a marker used above. Lengths: 2^30 or 99 against a single byte present, and a negative
	// one. Sizes: a width of -1, and products that are too large. With four bytes a texel, 1 x
	// 2^30 needs 2^32 bytes, which is 0 in 32 bits; 100000 x 100000 is 10^10 and does not fit 32
	// bits either.
	const char* cases[] = {
	    R"({"textures": [{"index": 448, "kind": 1, "hex": "00"}]})",
	    R"({"textures": [{"index": -3, "kind": 1, "hex": "00"}]})",
	    R"({"textures": [{"index": 1, "kind": 1, "hex": "00", "length": 1073741824}]})",
	    R"({"textures": [{"index": 1, "kind": 1, "hex": "00", "length": -4}]})",
	    R"({"header": {"rawTextures": 1}, "textures": [{"index": 1, "w": 1, "h": 1073741824, "hex": ""}]})",
	    R"({"header": {"rawTextures": 1}, "textures": [{"index": 1, "w": -1, "h": 4, "hex": ""}]})",
	    R"({"header": {"recordStorage": 2}, "bumps": [{"index": 448, "w": 1, "h": 1}]})",
	    R"({"header": {"recordStorage": 2}, "bumps": [{"index": 1, "w": 32768, "h": 32768, "hex": "00"}]})",
	    R"({"header": {"recordStorage": 0}, "bumps": [{"index": 1, "w": 100000, "h": 100000, "hex": ""}]})",
	    R"({"header": {"recordStorage": 2}, "bumps": [{"index": 1, "w": 40, "h": 1, "kind": 2, "jp2": "00", "length": 99}]})",
	};
	// All cases go into the same scene, so a refused file must leave it fit for the next load.
	for (const char* json : cases) {
		const std::string p = Path("hostile.zeb");
		ASSERT_TRUE(PyWrite(json, p)) << json;
		EXPECT_EQ(s->Load(p.c_str()), 0u) << json;
		EXPECT_NE(s->LoadFailure, nullptr) << json;
		// A refused file may leave no slot in use, in either table. ASSERT stops at the first bad
		// slot, so one fault does not print hundreds of messages.
		for (int i = 0; i < MAX_TEXTURES; i++) ASSERT_FALSE(s->Textures[i].used || s->BumpMaps[i].used) << json;
	}
}

TEST_F(SceneTextures, StreamsOfAnotherEncoderLoad) {
	// a 16 x 8 colour picture through opj_compress (lossless), stored as a kind-2 record
	const int w = 16, h = 8;
	const Bytes rgb = Smooth(w, h, 3);
	// Binary PPM: a short text header, here "P6", "16 8" and "255", each ended by a newline, then
	// three bytes a texel row by row. That is the layout Smooth produces, so the bytes are
	// appended as they are.
	std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
	ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
	const std::string in = Path("other.ppm"), out = Path("other.jp2");
	picture_test::writeFile(in, Bytes(ppm.begin(), ppm.end()));
	// Three resolutions halve the picture twice, which takes the 8 rows down to 2. No compression
	// ratio is given, so the stream stays lossless and the exact comparison below is possible.
	const std::string log = Shell("opj_compress -n 3 -i '" + in + "' -o '" + out + "' 2>&1");
	ASSERT_EQ(log.find("[exit"), std::string::npos) << log;
	const Bytes jp2 = picture_test::readFile(out);
	ASSERT_FALSE(jp2.empty());
	const std::string json = R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "textures": [{"index": 12,
		"kind": 2, "hex": ")" +
	                         Hex(jp2.data(), jp2.size()) + R"("}]})";
	const std::string p = Path("other.zeb");
	ASSERT_TRUE(PyWrite(json, p));
	ASSERT_EQ(s->Load(p.c_str(), 0x8000), 1u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	const InfoTexture& t = s->Textures[12];
	ASSERT_TRUE(t.used);
	ASSERT_NE(t.pixels, nullptr);
	EXPECT_EQ(t.width, w);
	EXPECT_EQ(t.height, h);
	EXPECT_EQ(Psnr(t.pixels, rgb, w * h, 3), 99.0) << "a lossless stream decodes exactly";
	// The stream has three components and the record names no opacity, so the missing alpha is
	// filled in as fully opaque.
	EXPECT_EQ(t.pixels[3], 255);
}

// [SECTION] Saves that could not store a slot

TEST_F(SceneTextures, SlotsWithoutAnyPictureRefuseTheSave) {
	s->Textures[3].used = 1; // no texels, no picture file, no stream
	const std::string p = Path("nothing.zeb");
	// Called directly, because the fixture's Save expects success. The same scene is then given
	// texels and saved again, which shows that the refusal left it usable.
	EXPECT_FALSE(s->Save(p.c_str(), false, 0, false, 0));
	s->Textures[3].pixels = Copy(Smooth(2, 2, 4));
	s->Textures[3].width = s->Textures[3].height = 2;
	Fields f = Save(0, 0, "raw.zeb");
	EXPECT_EQ(f["header.rawTextures"], "1") << "a slot without a stored picture makes the raw form";
	EXPECT_EQ(f["textures.0.w"], "2");
	// 2 x 2 texels of four bytes make the 16. The temporary picture lives until the end of the
	// whole statement, so its pointer is valid while Hex reads it.
	EXPECT_EQ(f["textures.0.hex"], Hex(Smooth(2, 2, 4).data(), 16));
	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(files.back().c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	EXPECT_TRUE(t->Textures[3].used);
	t->Clean();
}

// [SECTION] The load's last release

TEST_F(SceneTextures, LastReleaseFollowsPlantModeFlag4AndRealtimeFlags) {
	const std::string png = [] {
		const Bytes b = picture_test::libpngEncode(4, 4, 2, Smooth(4, 4, 3), PNG_ALL_FILTERS);
		return Hex(b.data(), b.size());
	}();
	// The rows combine two conditions. Texels stay only when byte 358 is non-zero and the load is
	// not in plant mode 1 without flag 0x4. The mark, bit 2 of the slot's flags, depends on byte
	// 358 alone: row one drops the texels without marking, the last two rows do both.
	struct Row {
		int plantMode;
		unsigned flags;
		int realtime; // header byte 358
		bool texelsKept;
	} rows[] = {
	    {1, 0, 1, false},  // the extra release drops every copy
	    {1, 0x4, 1, true}, // flag 0x4 skips it; the no-peek release keeps what is not marked
	    {0, 0, 1, true},    {2, 0, 1, true},
	    {0, 0x4, 0, false}, // byte 358 = 0 releases every copy and marks every slot in use
	    {1, 0x4, 0, false},
	};
	for (const Row& r : rows) {
		const std::string p = Path("release.zeb");
		ASSERT_TRUE(PyWrite(
		    R"({"header": {"recordStorage": 2, "realtimeFlags": )" + std::to_string(r.realtime) +
		        R"(}, "textures": [{"index": 3, "kind": 1, "hex": ")" + png +
		        R"("}, {"index": 7, "kind": 1, "hex": ")" + png +
		        R"("}], "bumps": [{"index": 3, "w": 40, "h": 2, "kind": 1}, {"index": 5, "w": 8, "h": 8, "kind": 5}]})",
		    p));
		ScenePtr t{NewScene()};
		// Must be set before Load, whose last release depends on it. A new scene for each row
		// keeps marks and texels of the row before out of the result.
		t->dayLightPlantMode = r.plantMode;
		const std::string row = "plant mode " + std::to_string(r.plantMode) + ", flags " + std::to_string(r.flags) +
		                        ", byte 358 " + std::to_string(r.realtime);
		ASSERT_EQ(t->Load(p.c_str(), r.flags), 0u) << row;
		ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
		// Slot 3 has a bump map beside its texture and slot 7 has none; both must be treated
		// alike.
		for (int slot : {3, 7}) {
			ASSERT_TRUE(t->Textures[slot].used) << row;
			EXPECT_EQ(t->Textures[slot].pixels != nullptr, r.texelsKept) << row << ", slot " << slot;
			EXPECT_EQ((t->Textures[slot].flags & 2) != 0, r.realtime == 0) << row << ", slot " << slot;
		}
		// slot 5's record has a kind without heights: in use, nothing uploaded, marked by the last step alone
		for (int slot : {3, 5}) {
			ASSERT_TRUE(t->BumpMaps[slot].used) << row << ", bump " << slot;
			EXPECT_EQ((t->BumpMaps[slot].flags & 2) != 0, r.realtime == 0) << row << ", bump " << slot;
		}
		EXPECT_EQ(t->BumpMaps[7].flags, 0) << row << ": a slot not in use is not marked";
		// Frees the texels that some rows keep. The pointers are cleared so that the clean-up
		// after it meets no freed block; in the rows that dropped them delete[] gets null and does
		// nothing.
		for (InfoTexture& slot : t->Textures) {
			delete[] slot.pixels;
			slot.pixels = nullptr;
		}
		t->Clean();
	}
}

// [SECTION] The bump pool's worker and selection

// A slot the decoding drops is free, and nothing of the file stays in it: the load resets and the clean pass over
// free slots, so a stream left there would outlive every later load that does not name the slot again.
TEST_F(SceneTextures, SlotsTheDecodingDropsKeepNothingOfTheFile) {
	const std::string cut = "0000000c6a5020200d0a870a"; // a JPEG 2000 signature box and nothing after it
	const std::string pngCut = "89504e470d0a1a0a";      // a PNG signature and nothing after it
	// One row for each way a slot can be dropped. `bump` chooses the table the slot is looked up
	// in, and also the list its record is joined to.
	struct Row {
		const char* name;
		bool bump;
		int slot;
		std::string record;
	} rows[] = {
	    {"texture: a JPEG 2000 stream that does not decode", false, 12,
	     R"({"index": 12, "kind": 2, "hex": ")" + cut + R"("})"},
	    {"texture: a PNG file that does not decode", false, 13,
	     R"({"index": 13, "kind": 1, "hex": ")" + pngCut + R"("})"},
	    {"bump map: 16 x 16 JPEG 2000, too small to keep", true, 4,
	     R"({"index": 4, "w": 16, "h": 16, "kind": 2, "jp2": ")" + cut + R"("})"},
	    {"bump map: 40 x 36 JPEG 2000 that does not decode", true, 9,
	     R"({"index": 9, "w": 40, "h": 36, "kind": 2, "jp2": ")" + cut + R"("})"},
	};
	std::string records[2];
	// A bool as index: textures gather in records[0], bump maps in records[1]. The comma is put in
	// only when something is already there, since JSON allows none at the start or end of a list.
	for (const Row& r : rows) records[r.bump] += (records[r.bump].empty() ? "" : ", ") + r.record;
	const std::string json = R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "textures": [)" + records[0] +
	                         R"(], "bumps": [)" + records[1] + "]}";
	const std::string p = Path("dropped.zeb");
	ASSERT_TRUE(PyWrite(json, p));
	// twice into the same scene, as a second file is loaded after a first
	for (int load = 0; load < 2; load++) {
		// A picture that does not decode costs only its own slot: the load as a whole must still
		// report no failure. Records that break the file's structure are the ones that refuse it.
		// The second round would show a pointer or size left behind by the first.
		s->Load(p.c_str());
		ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
		for (const Row& r : rows) {
			const InfoTexture& t = r.bump ? s->BumpMaps[r.slot] : s->Textures[r.slot];
			EXPECT_EQ(t.used, 0) << r.name;
			EXPECT_EQ(t.jp2Data, nullptr) << r.name << ", load " << load;
			EXPECT_EQ(t.jp2Size, 0) << r.name;
			EXPECT_EQ(t.pngData, nullptr) << r.name;
			EXPECT_EQ(t.pngSize, 0) << r.name;
			EXPECT_EQ(t.pixels, nullptr) << r.name;
			EXPECT_EQ(t.reduced, nullptr) << r.name;
			EXPECT_EQ(t.normalMap, nullptr) << r.name;
		}
	}
}

TEST_F(SceneTextures, BumpPoolTakesOnlyTheSlotsItsFormSelects) {
	// A grey 40 x 36 JPEG 2000 stream of another encoder, stored as a kind-2 record beside Sub-coded heights.
	const int w = 40, h = 36;
	const Bytes grey = Smooth(w, h, 1);
	// Binary PGM is the one-channel form of the same layout: header "P5", "40 36" and "255", then
	// 1440 grey bytes.
	std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
	pgm.append(reinterpret_cast<const char*>(grey.data()), grey.size());
	const std::string in = Path("grey.pgm"), out = Path("grey.jp2");
	picture_test::writeFile(in, Bytes(pgm.begin(), pgm.end()));
	const std::string log = Shell("opj_compress -i '" + in + "' -o '" + out + "' 2>&1");
	ASSERT_EQ(log.find("[exit"), std::string::npos) << log;
	const Bytes jp2 = picture_test::readFile(out);
	ASSERT_FALSE(jp2.empty());
	// 256 heights; 11 is odd, so i * 11 takes every byte value exactly once.
	Bytes small(16 * 16);
	for (size_t i = 0; i < small.size(); i++) small[i] = static_cast<unsigned char>(i * 11);
	const std::string sub =
	    R"({"index": 4, "w": 16, "h": 16, "kind": 1, "hex": ")" + Hex(small.data(), small.size()) + R"("})";
	// Slot 4's record is the same in both rows. Only the presence of the JPEG 2000 record changes,
	// and with it what happens to slot 4.
	struct Row {
		const char* name;
		bool withJp2;
		bool smallKept; // the 16 x 16 Sub-coded slot was not handed to a worker (which empties small slots)
	} rows[] = {
	    {"Sub-coded only: the pool takes the JPEG 2000 slots, none here", false, true},
	    {"a JPEG 2000 slot read: the pool takes every slot in use", true, false},
	};
	for (const Row& r : rows) {
		std::string bumps = sub;
		if (r.withJp2)
			bumps += R"(, {"index": 9, "w": 40, "h": 36, "kind": 2, "jp2": ")" + Hex(jp2.data(), jp2.size()) + R"("})";
		const std::string p = Path("pool.zeb");
		ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "bumps": [)" + bumps + "]}", p));
		ScenePtr t{NewScene()};
		t->KeepRawPixels = 1; // the heights outlive the load's release
		ASSERT_EQ(t->Load(p.c_str()), 0u) << r.name;
		ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
		// Checks both outcomes at once: in the first row the slot must still be in use, in the
		// second it must be free.
		EXPECT_EQ(t->BumpMaps[4].used == 1, r.smallKept) << r.name;
		if (r.smallKept) {
			ASSERT_NE(t->BumpMaps[4].pixels, nullptr) << r.name;
			EXPECT_EQ(std::memcmp(t->BumpMaps[4].pixels, small.data(), small.size()), 0) << r.name;
		}
		// Shows that the pool did real work in the second row: all 1440 heights must equal the
		// picture that went into the other encoder.
		if (r.withJp2) {
			const InfoTexture& b = t->BumpMaps[9];
			ASSERT_TRUE(b.used) << r.name;
			ASSERT_NE(b.pixels, nullptr) << "the worker decoded the stream";
			EXPECT_EQ(b.width, w);
			EXPECT_EQ(std::memcmp(b.pixels, grey.data(), grey.size()), 0) << "opj_compress is lossless by default";
		}
		// KeepRawPixels left the heights in place, so they are freed here, and the pointers are
		// cleared before the clean-up.
		for (InfoTexture& slot : t->BumpMaps) {
			delete[] slot.pixels;
			slot.pixels = nullptr;
		}
		t->Clean();
	}
}

} // namespace
