// Texture records and containers: resampling read back byte for byte from GL, texture parameters,
// the container's normal-map builder, the mip halver, and the bookkeeping of slots, groups and clones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h> // chdir, getcwd: the log is written in the working folder

#include <climits>
#include <fstream>
#include <sstream>

#include "GLTestContext.h"
#include "base/EngineLog.h"
#include "render/TextureAPI.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a tightly packed RGBA image whose first two channels carry the column and the row, so a
// byte read back names the source pixel it came from. Values wrap modulo 256: in a 256 x 256
// pattern the last pixel's alpha is 200 - 510 = -310, stored as 202.
Bytes Pattern(int w, int h) {
	Bytes p((size_t)w * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			unsigned char* t = &p[((size_t)y * w + x) * 4];
			t[0] = (unsigned char)x;
			t[1] = (unsigned char)y;
			t[2] = (unsigned char)(x * 7 + y * 13);
			t[3] = (unsigned char)(200 - x - y);
		}
	return p;
}

// Nearest resampling as the container describes it: rows by integer scaling, columns in 8.8 steps.
Bytes Resampled(const Bytes& src, int sw, int sh, int w, int h, int bpp) {
	Bytes out;
	// The column step is a fixed-point number with eight fraction bits, rounded down. From 10 to 4
	// columns it is 2560 / 4 = 640, or 2.5 pixels, so pos runs 0, 640, 1280, 1920 and picks
	// columns 0, 2, 5, 7. Rounding down keeps the last column below sw.
	const int step = sw * 256 / w;
	for (int r = 0; r < h; r++) {
		int pos = 0;
		for (int c = 0; c < w; c++) {
			// Rows use one division and no running sum: from 6 to 4 rows they are 0, 1, 3, 4.
			const int sx = (w == sw && h == sh) ? c : pos >> 8, sy = (w == sw && h == sh) ? r : sh * r / h;
			for (int k = 0; k < bpp; k++) out.push_back(src[((size_t)sy * sw + sx) * 4 + k]);
			pos += step;
		}
	}
	return out;
}

// The size must be that of the level asked for, since glGetTexImage writes the whole level into
// the vector. The texture stays bound, and callers go on to query that binding.
Bytes ReadBack(GLuint id, int w, int h, GLenum format, int level = 0) {
	Bytes b((size_t)w * h * (format == GL_RGBA ? 4 : 3));
	glBindTexture(GL_TEXTURE_2D, id);
	// With the default pack alignment of 4, an RGB row of 7 pixels would take 24 bytes instead of
	// 21, shifting the later rows and writing past the vector.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, b.data());
	return b;
}

GLint TexParam(GLuint id, GLenum p) {
	GLint v = 0;
	glBindTexture(GL_TEXTURE_2D, id);
	glGetTexParameteriv(GL_TEXTURE_2D, p, &v);
	return v;
}

struct Textures : ::testing::Test {
	void SetUp() override {
		REQUIRE_GL();
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		GLDispatchResetCounts();
	}
};

TEST_F(Textures, ResamplingByteForByte) {
	const struct {
		int sw, sh, w, h, rgba;
	} cases[] = {
	    {16, 8, 16, 8, 1},                    // same size: copied
	    {16, 8, 16, 8, 0},                    // same size, alpha dropped
	    {32, 32, 16, 16, 1},                  // every second pixel of every second row
	    {10, 6, 4, 4, 1},                     // non-integer ratio in both directions
	    {10, 6, 4, 4, 0},    {3, 3, 7, 5, 1}, // enlarged
	    {16, 8, 16, 4, 1},                    // width kept, height halved: still resampled
	};
	for (const auto& c : cases) {
		const Bytes src = Pattern(c.sw, c.sh);
		CTextureAPI t;
		ASSERT_TRUE(t.create32(c.w, c.h, (const char*)src.data(), c.sw, c.sh, c.rgba, 0, 0, 0));
		const int bpp = c.rgba ? 4 : 3;
		const Bytes got = ReadBack(t.apiID, c.w, c.h, c.rgba ? GL_RGBA : GL_RGB);
		EXPECT_EQ(got, Resampled(src, c.sw, c.sh, c.w, c.h, bpp)) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
		GLint fmt = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
		EXPECT_EQ(fmt, c.rgba ? GL_RGBA : GL_RGB);
		if (!c.rgba) {
			// GL returns full alpha for a format that has none, so 255 in the fourth bytes shows
			// that the pattern's alpha, 200 - x - y, was not stored.
			const Bytes rgba = ReadBack(t.apiID, c.w, c.h, GL_RGBA);
			for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << "alpha dropped";
		}
	}
	// 32 -> 16 takes pixel 0 of row 0 first, then pixel 2 of row 0, then row 2
	const Bytes src = Pattern(32, 32);
	CTextureAPI t;
	t.create32(16, 16, (const char*)src.data(), 32, 32, 1, 0, 0, 0);
	const Bytes got = ReadBack(t.apiID, 16, 16, GL_RGBA);
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(got[4], 2);
	EXPECT_EQ(got[16 * 4 + 1], 2);
}

TEST_F(Textures, ParametersAndMipLevels) {
	const struct {
		int w, h, clamp, mip, maxLevel;
	} cases[] = {
	    {256, 256, 1, 1, 4}, {256, 256, 1, 0, 1}, {32, 32, 0, 1, 2},
	    {16, 64, 0, 1, 2},   {64, 64, 0, 1, 2},   {1024, 512, 0, 1, 5},
	};
	for (const auto& c : cases) {
		const Bytes src = Pattern(c.w, c.h);
		CTextureAPI t;
		// The counters add up across calls; without this the second case would still see the first
		// case's mipmap build.
		GLDispatchResetCounts();
		ASSERT_TRUE(t.create32(c.w, c.h, (const char*)src.data(), c.w, c.h, 1, c.clamp, c.mip, 0));
		EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
		EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_MIN_FILTER), c.mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
		EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_WRAP_S), c.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
		EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_WRAP_T), c.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
		EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.w << "x" << c.h;
		// The two upload roads exclude each other: with mipmaps the pixels go through
		// Build2DMipmaps and no TexImage2D is counted, without them through a single TexImage2D.
		EXPECT_EQ(GLCallCount[GLF_Build2DMipmaps], c.mip ? 1u : 0u);
		EXPECT_EQ(GLCallCount[GLF_TexImage2D], c.mip ? 0u : 1u);
		GLint w1 = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w1);
		EXPECT_EQ(w1, c.mip ? c.w / 2 : 0) << "level 1 exists only with the mipmap chain";
		EXPECT_EQ(t.size, c.w > c.h ? c.w : c.h);
	}
}

TEST_F(Textures, RefusedSizesMakeNoTexture) {
	CTextureAPI t;
	const Bytes src = Pattern(4, 4);
	EXPECT_FALSE(t.create32(0, 4, (const char*)src.data(), 4, 4, 1, 0, 0, 0));
	EXPECT_FALSE(t.create32(4, -2, (const char*)src.data(), 4, 4, 1, 0, 0, 0));
	EXPECT_FALSE(t.create32(4, 4, (const char*)src.data(), 0, 4, 1, 0, 0, 0));
	// The sizes are checked before any GL work: three refusals have generated no name, and the
	// same record still serves for the creation below.
	EXPECT_EQ(t.apiID, 0u);
	EXPECT_EQ(GLCallCount[GLF_GenTextures], 0u);
	// no pixels: a black texture of the size asked
	ASSERT_TRUE(t.create32(4, 2, nullptr, 0, 0, 0, 0, 0, 0));
	// With null pixels a source size of 0 x 0 is accepted, although a source width of 0 was
	// refused above. 4 x 2 pixels of three bytes make the 24 zeros.
	EXPECT_EQ(ReadBack(t.apiID, 4, 2, GL_RGB), Bytes(24, 0));
}

TEST_F(Textures, ContainerNormalMapFlatAndOneStep) {
	// a flat field and a step up at x = 2 of one row: slopes -1, 0 and +1 with scale 1
	const unsigned char flat[4] = {9, 9, 9, 9};
	unsigned char out[16];
	BuildContainerNormalMap(flat, 2, 2, 1.0f, out);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(out[i * 4 + 0], 128);
		EXPECT_EQ(out[i * 4 + 1], 128);
		// The third channel falls as the surface flattens: a zero slope gives 128 - 127 = 1, a
		// slope of 1 gives 38.
		EXPECT_EQ(out[i * 4 + 2], 1);
		EXPECT_EQ(out[i * 4 + 3], 255);
	}
	const unsigned char step[4] = {0, 0, 255, 255};
	BuildContainerNormalMap(step, 4, 1, 1.0f, out);
	// dx = (h(x+1) - h(x)) * -1/255: -1 at x = 1, +1 at x = 3 (wrapping to x = 0), 0 elsewhere
	const double g = 127.0 / std::sqrt(2.0);
	// g is about 89.8, which is 127 divided by the length of a normal with slope 1. The casts cut
	// the fraction off, 38.2 to 38 and 217.8 to 217, so rounding to nearest would fail at x = 3.
	const int want[4][3] = {
	    {128, 128, 1}, {(int)(-g + 128), 128, (int)(128 - g)}, {128, 128, 1}, {(int)(g + 128), 128, (int)(128 - g)}};
	for (int x = 0; x < 4; x++)
		for (int k = 0; k < 3; k++) EXPECT_EQ(out[x * 4 + k], want[x][k]) << x << "," << k;

	CTextureAPI t;
	ASSERT_TRUE(t.createBump((const char*)step, 4, 1, 1.0f));
	const Bytes got = ReadBack(t.apiID, 4, 1, GL_RGB);
	for (int x = 0; x < 4; x++)
		for (int k = 0; k < 3; k++) EXPECT_EQ(got[x * 3 + k], want[x][k]);
	EXPECT_EQ(TexParam(t.apiID, GL_TEXTURE_WRAP_S), GL_REPEAT);
	EXPECT_EQ(t.mipmap, 0);
}

TEST_F(Textures, ModifyReplacesExactlyTheRectangle) {
	CTextureAPI t;
	ASSERT_TRUE(t.create32(8, 8, nullptr, 8, 8, 0, 0, 0, 0));
	// Two rows of three pixels, 9 bytes a row with no padding. An unpack alignment of 4 would look
	// for the second row at byte 12, so the upload depends on an alignment of 1.
	const unsigned char rgb[3 * 3 * 2] = {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35};
	t.modifyRGB(2, 5, 3, 2, (const char*)rgb);
	const Bytes got = ReadBack(t.apiID, 8, 8, GL_RGB);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 8; x++) {
			const bool in = x >= 2 && x < 5 && y >= 5 && y < 7;
			for (int k = 0; k < 3; k++) {
				const int want = in ? rgb[((y - 5) * 3 + (x - 2)) * 3 + k] : 0;
				ASSERT_EQ(got[(y * 8 + x) * 3 + k], want) << x << "," << y;
			}
		}
	GLint bound = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ((GLuint)bound, t.apiID);
	// The array has four bytes a pixel even for this RGB texture, and it belongs to the caller,
	// who must release it with delete[].
	unsigned char* z = t.get();
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(z[0] | z[8 * 8 * 4 - 1], 0);
	delete[] z;
}

TEST(CreateMipMap, WeightsOfTheHalvingKernel) {
	const int w = 6, h = 4;
	std::vector<unsigned char> p((size_t)w * h * 4);
	for (size_t i = 0; i < p.size(); i++) p[i] = (unsigned char)((i * 37 + 11) % 251);
	unsigned char* out = CreateMipMap(p.data(), w, h, 4);
	ASSERT_NE(out, nullptr);
	auto at = [&](int x, int y, int c) { return (int)p[((size_t)y * w + x) * 4 + c]; };
	for (int j = 0; j < h / 2; j++)
		for (int i = 0; i < w / 2; i++)
			for (int c = 0; c < 4; c++) {
				const int x = 2 * i, y = 2 * j;
				// The weights add up to 8 in each branch: a missing left or upper neighbour gives
				// its share to the centre pixel, so nothing outside the image is read. For the
				// first pixel, channel 0, the sum is 159 + 146 + 6 * 11 = 371, and 371 >> 3 gives
				// 46.
				int s = at(x + 1, y, c) + at(x, y + 1, c);
				if (i && j)
					s += 4 * at(x, y, c) + at(x - 1, y, c) + at(x, y - 1, c);
				else if (i)
					s += 5 * at(x, y, c) + at(x - 1, y, c);
				else if (j)
					s += 5 * at(x, y, c) + at(x, y - 1, c);
				else
					s += 6 * at(x, y, c);
				EXPECT_EQ(out[((size_t)j * (w / 2) + i) * 4 + c], s >> 3) << i << "," << j;
			}
	delete[] out;
	EXPECT_EQ(CreateMipMap(p.data(), w, h, 3), nullptr);
	EXPECT_EQ(CreateMipMap(p.data(), 1, h, 4), nullptr);
}

TEST_F(Textures, SlotsAreReusedAndRefusedOutsideTheTable) {
	CTextureAPIContainer c;
	EXPECT_FALSE(c.is(0));
	EXPECT_EQ(c.get(0), nullptr);
	c.del(0);
	c.delAll();
	const Bytes px = Pattern(4, 4);
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 1), 0);
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 1), 1);
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 1), 2);
	const GLuint name1 = c.get(1)->apiID;
	c.del(1);
	EXPECT_FALSE(glIsTexture(name1)) << "del deletes the GL texture";
	// The lowest free slot is taken, so the gap at 1 is filled before 3. Flags 5 are 4 + 1, hence
	// the clamp below.
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 5), 1);
	EXPECT_EQ(c.get(1)->clamp, 1) << "flag 4 clamps";
	EXPECT_EQ(c.get(1)->slot, 1);
	EXPECT_EQ(c.count, 3);

	// replacing a slot frees the old texture and record
	const GLuint old = c.get(2)->apiID;
	ASSERT_TRUE(c.create(2, 2, 2, (const char*)px.data(), 4, 4, 0));
	EXPECT_FALSE(glIsTexture(old));
	EXPECT_EQ(c.count, 3);
	EXPECT_EQ(c.get(2)->width, 2);

	EXPECT_FALSE(c.create(4096, 4, 4, (const char*)px.data(), 4, 4, 0));
	EXPECT_FALSE(c.create(-1, 4, 4, (const char*)px.data(), 4, 4, 0));
	EXPECT_EQ(c.addRef(TEXTURE_SLOTS), nullptr);
	EXPECT_EQ(c.clone(-5, 0), nullptr);
	EXPECT_EQ(c.get(4096), nullptr);
	c.del(99999);
	c.modifyRGB(7, 0, 0, 1, 1, (const char*)px.data()); // empty slot: nothing
	EXPECT_EQ(c.count, 3);
	// a failed creation leaves the slot empty
	EXPECT_FALSE(c.create(9, 0, 4, (const char*)px.data(), 4, 4, 0));
	EXPECT_FALSE(c.is(9));

	// clean releases the slot table along with the records, so the next add has to build it again
	// and starts at slot 0.
	c.clean();
	EXPECT_EQ(c.count, 0);
	EXPECT_EQ(c.head, nullptr);
	EXPECT_EQ(c.slots, nullptr);
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 1), 0) << "usable after clean";
	c.clean();
}

TEST_F(Textures, FailedCreationIsLoggedWhenLoggingIsOn) {
	char old[PATH_MAX];
	ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
	char dir[] = "/tmp/render_log_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	ASSERT_EQ(chdir(dir), 0);
	LOGING = 1;
	EngineLogFirst = true;
	CTextureAPIContainer c;
	const Bytes px = Pattern(4, 4);
	EXPECT_FALSE(c.create(9, 0, 4, (const char*)px.data(), 4, 4, 0));
	EXPECT_TRUE(c.create(10, 4, 4, (const char*)px.data(), 4, 4, 0));
	LOGING = 0;
	std::ifstream f("engine_log.txt");
	std::stringstream text;
	text << f.rdbuf();
	EXPECT_EQ(text.str(), "RENDER: texture not created in slot:9\n");
	c.clean();
	// rmdir takes an empty folder, so the log has to go first, and the process leaves the folder
	// before it is removed.
	remove("engine_log.txt");
	ASSERT_EQ(chdir(old), 0);
	rmdir(dir);
}

TEST_F(Textures, FullTableRefusesNewSlots) {
	CTextureAPIContainer c;
	// newRef claims a slot with a bare record and makes no GL name, which is why the GenTextures
	// count below stays zero.
	for (int i = 0; i < TEXTURE_SLOTS; i++) ASSERT_NE(c.newRef(), nullptr);
	EXPECT_EQ(c.newRef(), nullptr);
	const Bytes px = Pattern(4, 4);
	EXPECT_EQ(c.add(4, 4, (const char*)px.data(), 4, 4, 1), -1);
	EXPECT_EQ(c.addclone(0), -1);
	c.addBump((const char*)px.data(), 4, 4, 1.0f);
	EXPECT_EQ(c.count, TEXTURE_SLOTS);
	EXPECT_EQ(GLCallCount[GLF_GenTextures], 0u);
	c.del(4000);
	EXPECT_EQ(c.newRef()->slot, 4000);
}

TEST_F(Textures, GroupsRestrictDelAll) {
	CTextureAPIContainer c;
	const Bytes px = Pattern(4, 4);
	// A record keeps the group pointer itself, not a copy of the text, so these strings must
	// outlive the records.
	static const char A[] = "A", B[] = "B";
	char otherA[] = "A";                          // same text, other pointer
	c.add(4, 4, (const char*)px.data(), 4, 4, 1); // no group
	c.setGroup(A);
	c.add(4, 4, (const char*)px.data(), 4, 4, 1);
	c.setGroup(B);
	c.add(4, 4, (const char*)px.data(), 4, 4, 1);
	EXPECT_EQ(c.get(1)->group, A);
	c.setGroup(otherA);
	c.delAll();
	EXPECT_TRUE(c.is(0));
	EXPECT_FALSE(c.is(1)) << "groups compare as text";
	EXPECT_TRUE(c.is(2));
	c.init(nullptr);
	EXPECT_EQ(c.getGroup(), nullptr);
	// With no group set the sweep takes all records, including the one still marked B.
	c.delAll();
	EXPECT_FALSE(c.is(0) || c.is(2));
	c.clean();
}

// The sweep of delAll ends once no record is left: records at both ends of the table, and a group whose only record
// is in the last slot, all go; the table made anew after clean holds nothing.
TEST_F(Textures, DelAllReachesTheLastSlot) {
	CTextureAPIContainer c;
	const Bytes px = Pattern(4, 4);
	static const char A[] = "A";
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		for (int slot : {0, 1, 5}) EXPECT_FALSE(c.is(slot)) << slot;
		ASSERT_TRUE(c.create(5, 4, 4, (const char*)px.data(), 4, 4, 1));
		// The ungrouped record in slot 5 must survive the sweep for A, while the record in the
		// last slot must go.
		c.setGroup(A);
		ASSERT_TRUE(c.create(TEXTURE_SLOTS - 1, 4, 4, (const char*)px.data(), 4, 4, 1));
		const GLuint last = c.get(TEXTURE_SLOTS - 1)->apiID;
		c.delAll();
		EXPECT_TRUE(c.is(5));
		EXPECT_FALSE(c.is(TEXTURE_SLOTS - 1));
		EXPECT_FALSE(glIsTexture(last));
		c.setGroup(A);
		ASSERT_TRUE(c.create(TEXTURE_SLOTS - 2, 4, 4, (const char*)px.data(), 4, 4, 1));
		c.init(nullptr);
		c.delAll();
		EXPECT_EQ(c.count, 0);
		EXPECT_EQ(c.head, nullptr);
		for (int slot : {5, TEXTURE_SLOTS - 2}) EXPECT_FALSE(c.is(slot)) << slot;
		c.clean();
	}
}

TEST_F(Textures, ClonesShareTheName) {
	CTextureAPIContainer c;
	const Bytes px = Pattern(4, 4);
	static const char G[] = "G";
	c.add(4, 4, (const char*)px.data(), 4, 4, 1);
	c.add(4, 4, (const char*)px.data(), 4, 4, 1);
	c.setGroup(G);
	c.create(2, 8, 4, (const char*)px.data(), 4, 4, 4);
	// The group is cleared before cloning, so the G found on the clone comes from its source and
	// not from the container's current group.
	c.setGroup(nullptr);
	CTextureAPI* k = c.clone(5, 2);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->slot, 5);
	EXPECT_EQ(k->group, G);
	EXPECT_EQ(k->apiID, c.get(2)->apiID);
	EXPECT_EQ(k->isClone, 1);
	EXPECT_EQ(k->width, 8);
	EXPECT_EQ(k->clamp, 1);
	EXPECT_EQ(c.clone(6, 3), nullptr) << "an empty source";

	const GLuint name = c.get(2)->apiID;
	c.del(5);
	EXPECT_TRUE(glIsTexture(name)) << "deleting the clone leaves the source drawable";
	EXPECT_EQ(c.addclone(2), 3);
	c.del(2);
	EXPECT_FALSE(glIsTexture(name)) << "deleting the source deletes the shared name";
	// The clone's record outlives the source and still holds the old number, though GL no longer
	// knows a texture by it.
	EXPECT_EQ(c.get(3)->apiID, name);

	// a clone's borrowed material is dropped when its source goes
	CMaterial* m = new CMaterial;
	c.get(1)->material = m;
	const int k2 = c.addclone(1);
	EXPECT_EQ(c.get(k2)->material, m);
	c.del(1);
	// The clone held the same pointer as its source, so keeping it would leave it dangling.
	EXPECT_EQ(c.get(k2)->material, nullptr);
	c.clean();
}

} // namespace
