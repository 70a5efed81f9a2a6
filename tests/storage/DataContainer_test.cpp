// CDataContainer: byte layouts of the stores, the block chain at its boundaries, the output modes,
// and packed blocks read by Python's zlib.
#include "storage/DataContainer.h"

#include "storage/Inflate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads getLength() bytes from the single pointer getData() returns, so it holds for a chain of
// several blocks only because getData() presents them as one run. The result is a copy, so
// comparing it needs nothing more from the container.
Bytes content(CDataContainer& c) {
	char* d = c.getData();
	return Bytes(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + c.getLength());
}

} // namespace

TEST(DataContainer, StoresWriteTheirExactBytes) {
	// `store` is a std::function rather than a plain function pointer because the last case
	// captures `three`; the name is printed when a check fails.
	struct Case {
		const char* name;
		std::function<void(CDataContainer&)> store;
		Bytes bytes;
	};
	const char three[] = {1, 2, 3};
	const Case cases[] = {
		{"store(short) -2 widens", [](CDataContainer& c) { c.store(static_cast<short>(-2)); }, {0xFE, 0xFF, 0xFF, 0xFF}},
		{"storeWord(short) -2", [](CDataContainer& c) { c.storeWord(static_cast<short>(-2)); }, {0xFE, 0xFF}},
		{"storeWord(int) keeps 16 bits", [](CDataContainer& c) { c.storeWord(0x12345678); }, {0x78, 0x56}},
		{"storeWord(unsigned short)", [](CDataContainer& c) { c.storeWord(static_cast<unsigned short>(0xABCD)); }, {0xCD, 0xAB}},
		{"storeInt24(-2)", [](CDataContainer& c) { c.storeInt24(-2); }, {0xFE, 0xFF, 0xFF}},
		{"storeUInt24", [](CDataContainer& c) { c.storeUInt24(0x01020304u); }, {0x04, 0x03, 0x02}},
		{"storeInt", [](CDataContainer& c) { c.storeInt(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
		{"store(int) -1", [](CDataContainer& c) { c.store(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
		{"storeUInt", [](CDataContainer& c) { c.storeUInt(0x80000001u); }, {0x01, 0x00, 0x00, 0x80}},
		{"storeLong", [](CDataContainer& c) { c.storeLong(0x0102030405060708ul); }, {8, 7, 6, 5, 4, 3, 2, 1}},
		{"storeChar", [](CDataContainer& c) { c.storeChar(static_cast<char>(0xC3)); }, {0xC3}},
		{"storeFloat 1", [](CDataContainer& c) { c.storeFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
		{"store(float) -2", [](CDataContainer& c) { c.store(-2.0f); }, {0x00, 0x00, 0x00, 0xC0}},
		{"storeDouble 1", [](CDataContainer& c) { c.storeDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
		{"storeVector", [](CDataContainer& c) { c.storeVector(1.0f, -2.0f, 0.5f); },
		 {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}},
		{"store(CVector2)", [](CDataContainer& c) { c.store(CVector2{1.0f, 0.5f}); }, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F}},
		{"storeRGBA", [](CDataContainer& c) { c.storeRGBA(0, 1, 0, 1); },
		 {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
		{"storeString with its zero", [](CDataContainer& c) { c.storeString("ab"); }, {'a', 'b', 0}},
		{"store(const void*, n)", [&](CDataContainer& c) { c.store(static_cast<const void*>(three), 3); }, {1, 2, 3}},
	};
	// Each case gets a fresh container, so its bytes start at offset 0 and nothing from an earlier
	// store can shift them.
	for (const Case& k : cases) {
		CDataContainer c;
		k.store(c);
		EXPECT_EQ(c.getLength(), k.bytes.size()) << k.name;
		EXPECT_EQ(content(c), k.bytes) << k.name;
	}
}

TEST(DataContainer, ValuesSplitAcrossBlocksAndJoinBack) {
	CDataContainer c;
	EXPECT_EQ(c.getLength(), 0u);
	// An empty container already owns one block, so block counts below start from 1, not 0.
	EXPECT_EQ(c.blocks.nb, 1);
	Bytes expect;
	// 4094 bytes leave two free in a 4096-byte block. The values wrap at 256: i = 37 gives 259,
	// stored as 3.
	for (int i = 0; i < 4094; i++) {
		c.storeChar(static_cast<char>(i * 7));
		expect.push_back(static_cast<uint8_t>(i * 7));
	}
	// The low bytes 0D 0C end the first block and 0B 0A open the second, so a four-byte value is
	// cut in half by the boundary.
	c.storeInt(0x0A0B0C0D);
	for (uint8_t b : {0x0D, 0x0C, 0x0B, 0x0A}) expect.push_back(b);
	EXPECT_EQ(c.blocks.nb, 2);
	EXPECT_EQ(c.blocks.First->value.length, 4096u);
	EXPECT_EQ(c.blocks.Last->value.length, 2u);
	EXPECT_EQ(c.getLength(), 4098u);
	EXPECT_EQ(content(c), expect);

	// a value that fills the block exactly opens nothing; the next store does
	CDataContainer d;
	// 4092 bytes plus the four of the float make exactly 4096.
	std::vector<char> fill(4092, 'x');
	d.storeData(fill.data(), 4092);
	d.storeFloat(3.0f);
	EXPECT_EQ(d.blocks.nb, 1);
	EXPECT_EQ(d.getLength(), 4096u);
	d.storeChar('y');
	EXPECT_EQ(d.blocks.nb, 2);
	EXPECT_EQ(d.getLength(), 4097u);

	// long runs fill the last block, then whole blocks, then the rest
	CDataContainer e;
	// 251 does not divide 4096, so a block copied from the wrong place shows up: bytes one block
	// apart differ, as 4096 % 251 is 80.
	Bytes big(10000);
	for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i % 251);
	// These ten bytes make the long run start inside a block. It then takes 4086 bytes to fill the
	// first, 4096 for the second and 1818 in the third; the 9000 that follow split into 2278, 4096
	// and 2626, giving five blocks.
	e.storeData("0123456789", 10);
	e.storeData(reinterpret_cast<const char*>(big.data()), 10000);
	e.store(static_cast<const void*>(big.data()), 9000); // longer than a block: split the same way
	EXPECT_EQ(e.blocks.nb, 5);
	EXPECT_EQ(e.getLength(), 19010u);
	Bytes want = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
	want.insert(want.end(), big.begin(), big.end());
	want.insert(want.end(), big.begin(), big.begin() + 9000);
	EXPECT_EQ(content(e), want);

	e.setRaw();
	e.clean();
	EXPECT_EQ(e.getLength(), 0u);
	EXPECT_EQ(e.blocks.nb, 1);
	EXPECT_EQ(e.mode, 0) << "clean keeps the mode";
}

TEST(DataContainer, OutputModes) {
	CDataContainer c;
	// Until compress() has run, the length reads as all ones and the data as null, which is how a
	// caller tells that nothing is packed.
	EXPECT_EQ(c.getLZLength(), 0xFFFFFFFFu);
	EXPECT_EQ(c.getLZData(), nullptr);
	// 12000 bytes repeating every 40, so packing to under a quarter is easily reached.
	for (int i = 0; i < 3000; i++) c.storeInt(i % 10);
	c.compress();
	ASSERT_NE(c.getLZData(), nullptr);
	unsigned int fast = 0;
	// Copied before compressFast() runs, so the first result stays comparable whatever happens to
	// the container's packed buffer.
	Bytes packed(c.getLZData(), c.getLZData() + c.getLZLength());
	c.compressFast();
	fast = c.getLZLength();
	EXPECT_EQ(fast, packed.size());
	EXPECT_EQ(Bytes(c.getLZData(), c.getLZData() + fast), packed) << "the two compressions give the same result";
	EXPECT_LT(fast, c.getLength() / 4);

	CDataContainer raw;
	// In raw mode compress() makes no packed buffer, and the LZ getters hand out the plain
	// content. The zero written by storeString ends the text for std::string.
	raw.setRaw();
	raw.storeString("raw content");
	raw.compress();
	EXPECT_EQ(raw.packed, nullptr);
	EXPECT_EQ(raw.getLZLength(), raw.getLength());
	EXPECT_EQ(std::string(raw.getLZData()), "raw content");

	// an empty container still packs
	CDataContainer empty;
	empty.compress();
	EXPECT_NE(empty.getLZLength(), 0xFFFFFFFFu);
}

TEST(DataContainer, PackedBlocksReadByPythonZlib) {
	// Each record is 12 + 5 = 17 bytes, 85000 in all, so records straddle block boundaries on the
	// way into the packer.
	CDataContainer c;
	for (int i = 0; i < 5000; i++) {
		c.storeVector(static_cast<float>(i % 17), 1.0f, static_cast<float>(i) * 0.5f);
		c.storeString("mesh");
	}
	c.compress();
	// Read after compress(), since the packed length is not set before it.
	const unsigned int L = c.getLZLength(), N = c.getLength();
	const std::string dir = ::testing::TempDir();
	const std::string block = dir + "/storage_block.bin", raw = dir + "/storage_raw.bin", got = dir + "/storage_py.bin";
	FILE* f = std::fopen(block.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	std::fwrite(&L, 4, 1, f);
	std::fwrite(&N, 4, 1, f);
	std::fwrite(c.getLZData(), 1, L, f);
	std::fclose(f);
	f = std::fopen(raw.c_str(), "wb");
	std::fwrite(c.getData(), 1, N, f);
	std::fclose(f);
	// The block carries no two-byte zlib header, so the script puts one in front. zlib.decompress
	// also checks the Adler-32 trailer, so the block must end with a correct one. An exception or
	// a failed assert makes Python exit non-zero, which the system() check catches.
	const std::string cmd = "/usr/bin/python3 -c \"import sys, struct, zlib\n"
							"b = open(sys.argv[1], 'rb').read()\n"
							"L, N = struct.unpack('<II', b[:8])\n"
							"d = zlib.decompress(b'\\x78\\xda' + b[8:8 + L])\n"
							"assert len(d) == N and len(b) == 8 + L\n"
							"open(sys.argv[2], 'wb').write(d)\" " +
							block + " " + got;
	ASSERT_EQ(std::system(cmd.c_str()), 0);
	f = std::fopen(got.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	// One byte more than expected, so a file that is too long reads N + 1 and fails the count.
	std::vector<char> back(N + 1);
	EXPECT_EQ(std::fread(back.data(), 1, N + 1, f), N);
	std::fclose(f);
	EXPECT_EQ(std::memcmp(back.data(), c.getData(), N), 0);
}
