// CDataReader: reading back what the container wrote, the reads of edge values, packed blocks from
// memory, files and the in-memory file, and reads and loads of truncated or corrupt input.
#include "storage/DataReader.h"

#include "storage/DataContainer.h"
#include "storage/MyFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// [L][N][data] as the callers of the container write it
Bytes packedBlock(CDataContainer& c) {
	c.compress();
	unsigned int L = c.getLZLength(), N = c.getLength();
	Bytes b(8);
	std::memcpy(b.data(), &L, 4);
	std::memcpy(b.data() + 4, &N, 4);
	const char* d = c.getLZData();
	b.insert(b.end(), d, d + L);
	return b;
}

void fillRecord(CDataContainer& c) {
	c.storeChar(static_cast<char>(0xFF));
	c.storeWord(0xFFFF);
	c.storeInt24(-1);
	c.storeInt(-123456);
	c.storeUInt(4000000000u);
	c.storeFloat(2.5f);
	c.storeDouble(-1e300);
	c.storeLong(0xF00DFACE12345678ul);
	c.storeVector(CVector{1.0f, 2.0f, 3.0f});
	c.storeMap(CVector2{4.0f, 5.0f});
	c.storeRGB(0.1f, 0.2f, 0.3f);
	c.storeRGBA(0.4f, 0.5f, 0.6f, 0.7f);
	c.store(1.0f, 2.0f, 3.0f, 4.0f); // read back as a quaternion stored x, y, z, w
	c.storeString("name of the mesh");
	c.storeData("line one\r\nline two\n", 19);
	for (int i = 0; i < 3000; i++) c.storeInt(i); // past the first block
}

void checkRecord(CDataReader& r) {
	EXPECT_EQ(r.readChar(), 255);
	EXPECT_EQ(r.readWord(), 65535);
	EXPECT_EQ(r.readInt24(), 16777215);
	EXPECT_EQ(r.readInt(), -123456);
	EXPECT_EQ(r.readUInt(), 4000000000u);
	EXPECT_EQ(r.readFloat(), 2.5f);
	EXPECT_EQ(r.readDouble(), -1e300);
	EXPECT_EQ(r.readLong(), 0xF00DFACE12345678ul);
	CVector v = r.readVector();
	EXPECT_EQ(v.x, 1.0f);
	EXPECT_EQ(v.y, 2.0f);
	EXPECT_EQ(v.z, 3.0f);
	CVector2 m = r.readMap();
	EXPECT_EQ(m.x, 4.0f);
	EXPECT_EQ(m.y, 5.0f);
	CRGBA rgb = r.readRGB();
	EXPECT_EQ(rgb.g, 0.2f);
	EXPECT_EQ(rgb.a, 1.0f);
	CRGBA rgba = r.readRGBA();
	EXPECT_EQ(rgba.r, 0.4f);
	EXPECT_EQ(rgba.a, 0.7f);
	CQuaternion q = r.readQuaternion();
	EXPECT_EQ(q.w, 4.0f);
	EXPECT_EQ(q.x, 1.0f);
	EXPECT_EQ(q.y, 2.0f);
	EXPECT_EQ(q.z, 3.0f);
	char* s = r.readString();
	EXPECT_STREQ(s, "name of the mesh");
	std::free(s);
	char* l1 = r.readString10();
	char* l2 = r.readString10();
	EXPECT_STREQ(l1, "line one\r");
	EXPECT_STREQ(l2, "line two");
	std::free(l1);
	std::free(l2);
	for (int i = 0; i < 3000; i++) ASSERT_EQ(r.readInt(), i);
	EXPECT_TRUE(r.eod());
	EXPECT_FALSE(r.error);
}

} // namespace

TEST(DataReader, ReadsBackWhatTheContainerWrote) {
	CDataContainer c;
	fillRecord(c);
	CDataReader r;
	r.get(c.getData(), static_cast<int>(c.getLength()));
	checkRecord(r);

	// through a packed block in memory: getLZ returns the bytes the block takes
	Bytes block = packedBlock(c);
	block.push_back('!'); // whatever follows is not the block's
	CDataReader p;
	EXPECT_EQ(p.getLZ(block.data(), static_cast<unsigned int>(block.size())), block.size() - 1);
	EXPECT_EQ(p.getSize(), c.getLength());
	checkRecord(p);

	// raw mode on both sides: the content unchanged
	CDataContainer raw;
	raw.setRaw();
	fillRecord(raw);
	Bytes rb = packedBlock(raw);
	CDataReader rr;
	rr.setRaw();
	EXPECT_EQ(rr.getLZ(rb.data(), static_cast<unsigned int>(rb.size())), raw.getLength() + 8);
	checkRecord(rr);
}

TEST(DataReader, PackedBlocksFromFilesAndTheInMemoryFile) {
	CDataContainer a, b;
	fillRecord(a);
	b.storeString("second");
	Bytes image = packedBlock(a);
	Bytes second = packedBlock(b);
	image.insert(image.end(), second.begin(), second.end());

	FILE* f = std::tmpfile();
	ASSERT_NE(f, nullptr);
	std::fwrite(image.data(), 1, image.size(), f);
	std::rewind(f);
	CDataReader r;
	ASSERT_TRUE(r.getLZ(f));
	checkRecord(r);
	ASSERT_TRUE(r.getLZ(f));
	char* s = r.readString();
	EXPECT_STREQ(s, "second");
	std::free(s);
	EXPECT_FALSE(r.getLZ(f)) << "the file has ended";
	EXPECT_TRUE(r.error);
	std::fclose(f);

	// the same image from memory: the cursor moves past each block, whatever FILE is given
	SetZEBTemporaryFile(image.data(), static_cast<unsigned int>(image.size()));
	CDataReader m;
	ASSERT_TRUE(m.getLZ(static_cast<FILE*>(nullptr)));
	checkRecord(m);
	EXPECT_EQ(MyFILEBuffer, image.data() + image.size() - second.size());
	ASSERT_TRUE(m.getLZ(static_cast<FILE*>(nullptr)));
	EXPECT_EQ(MyFILEBufferLength, 0u);
	EXPECT_FALSE(m.getLZ(static_cast<FILE*>(nullptr))) << "nothing left in the image";
	Myfclose(nullptr);
	EXPECT_EQ(MyFILEBuffer, nullptr);
}

TEST(DataReader, ReadsPastTheEndFailWithoutReadingOutside) {
	const char bytes[] = {'\xFF', '\xFF', '\xFF', 'a', 'b'};
	CDataReader r;
	r.get(bytes, 3);
	EXPECT_EQ(r.readInt24(), 16777215);
	EXPECT_FALSE(r.error);
	EXPECT_EQ(r.readChar(), 0);
	EXPECT_TRUE(r.error);
	EXPECT_TRUE(r.eod());

	r.get(bytes, 5);
	EXPECT_EQ(r.readWord(), 65535);
	EXPECT_EQ(r.readInt(), 0) << "4 bytes wanted, 3 left";
	EXPECT_TRUE(r.error);
	EXPECT_EQ(r.readChar(), 0) << "the error is sticky";

	r.get(bytes + 3, 2); // "ab" without its zero
	char* s = r.readString();
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "");
	EXPECT_TRUE(r.error);
	std::free(s);
	r.get(bytes + 3, 2);
	char* l = r.readString10();
	EXPECT_STREQ(l, "");
	EXPECT_TRUE(r.error);
	std::free(l);

	r.get(bytes, 5);
	EXPECT_EQ(r.readData(6), nullptr);
	EXPECT_TRUE(r.error);
	r.get(bytes, 5);
	char dst[8];
	std::memset(dst, 'z', sizeof dst);
	r.readData(dst, 8);
	EXPECT_TRUE(r.error);
	EXPECT_EQ(dst[0], 0) << "a failed read leaves zeros, not stale bytes";

	// a text longer than any fixed scratch is read whole
	std::string longText(10000, 'q');
	r.get(longText.c_str(), static_cast<int>(longText.size() + 1));
	char* t = r.readString();
	EXPECT_EQ(std::strlen(t), 10000u);
	EXPECT_FALSE(r.error);
	std::free(t);
}

TEST(DataReader, TruncatedAndCorruptPackedBlocksAreRefused) {
	CDataContainer c;
	fillRecord(c);
	Bytes block = packedBlock(c);
	CDataReader r;
	for (size_t n = 0; n < block.size(); n += 1 + n / 8) {
		Bytes cut(block.begin(), block.begin() + n);
		EXPECT_EQ(r.getLZ(cut.data(), static_cast<unsigned int>(n)), 0u) << "cut at " << n;
		EXPECT_TRUE(r.error);
		EXPECT_EQ(r.getSize(), 0u);
	}
	// corrupt data bytes: zlib refuses, the own decoder then has to give exactly N bytes or fail
	uint32_t seed = 5;
	for (int t = 0; t < 200; t++) {
		Bytes bad = block;
		seed = seed * 1664525u + 1013904223u;
		bad[8 + (seed >> 8) % (bad.size() - 8)] ^= static_cast<char>(1 + (seed & 0x7F));
		unsigned int got = r.getLZ(bad.data(), static_cast<unsigned int>(bad.size()));
		if (got) {
			EXPECT_EQ(r.getSize(), c.getLength());
		}
	}
	struct Case {
		const char* name;
		unsigned int L, N;
	} cases[] = {{"packed length past the input", 0xFFFFFFF0u, 100},
				 {"raw length no stream can reach", 16, 0xFFFFFFF0u},
				 {"packed bytes without a raw length", 16, 0}};
	for (const Case& k : cases) {
		Bytes b(8 + 16, 0);
		std::memcpy(b.data(), &k.L, 4);
		std::memcpy(b.data() + 4, &k.N, 4);
		EXPECT_EQ(r.getLZ(b.data(), static_cast<unsigned int>(b.size())), 0u) << k.name;
		FILE* f = std::tmpfile();
		std::fwrite(b.data(), 1, b.size(), f);
		std::rewind(f);
		EXPECT_FALSE(r.getLZ(f)) << k.name;
		std::fclose(f);
	}
	// raw mode takes the N bytes behind the lengths; they must be there
	CDataReader raw;
	raw.setRaw();
	unsigned int hdr[2] = {4, 3};
	Bytes rb(reinterpret_cast<char*>(hdr), reinterpret_cast<char*>(hdr) + 8);
	rb.insert(rb.end(), {'a', 'b', 'c', 'd'});
	EXPECT_EQ(raw.getLZ(rb.data(), static_cast<unsigned int>(rb.size())), 12u);
	EXPECT_EQ(raw.getSize(), 3u);
	unsigned int tooLong[2] = {4, 5};
	std::memcpy(rb.data(), tooLong, 8);
	EXPECT_EQ(raw.getLZ(rb.data(), static_cast<unsigned int>(rb.size())), 0u);
	EXPECT_TRUE(raw.error);

	// a file shorter than the bytes asked for
	FILE* f = std::tmpfile();
	std::fwrite("abc", 1, 3, f);
	std::rewind(f);
	EXPECT_EQ(r.get(f, 10), 0);
	EXPECT_TRUE(r.error);
	std::rewind(f);
	EXPECT_EQ(r.get(f, 3), 1);
	EXPECT_FALSE(r.error);
	EXPECT_EQ(r.readChar(), 'a');
	std::fclose(f);
}
