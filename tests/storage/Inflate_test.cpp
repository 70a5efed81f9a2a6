// Compressed block records: the pre-filters seen through the raw stream, round trips of every type,
// zlib records and the fall-back of DeflateDatasZLIB, and records that must be refused.
#include "storage/Inflate.h"

#include "storage/LZCompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordDeleter {
	void operator()(Inflate* r) const {
		if (r) std::free(r->data);
		std::free(r);
	}
};
using Record = std::unique_ptr<Inflate, RecordDeleter>;

Bytes asBytes(const void* p, size_t n) {
	const uint8_t* b = static_cast<const uint8_t*>(p);
	return Bytes(b, b + n);
}

// the stream of an own record decoded without undoing its pre-filter
Bytes workBuffer(const Inflate* r) {
	std::vector<char> out(r->rawSize + 1);
	TheClassForCompatibility.outputLimit = r->rawSize;
	unsigned int got = TheClassForCompatibility.DEFLATE_block(r->data, r->packedLength, out.data(), 0);
	EXPECT_EQ(got, r->rawSize);
	return asBytes(out.data(), got);
}

Bytes pixels(size_t n, int stride) {
	Bytes b(n);
	for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i / stride) * 3 + (i % stride) * 50 + ((i * 7919) % 13 == 0));
	return b;
}

using Compressor = Inflate* (*)(char*, unsigned int);

} // namespace

TEST(CompressedRecords, PreFiltersAsTheStreamCarriesThem) {
	Bytes wav = {0x02, 0x01, 0x04, 0x03};
	Record w(InflateWav(reinterpret_cast<char*>(wav.data()), 4));
	ASSERT_TRUE(w);
	EXPECT_EQ(w->type, 1u);
	EXPECT_EQ(workBuffer(w.get()), (Bytes{0x02, 0x02, 0x01, 0x02}));

	Bytes run(500, 0x5A);
	Record s(InflateSub(reinterpret_cast<char*>(run.data()), 500));
	ASSERT_TRUE(s);
	EXPECT_EQ(s->type, 2u);
	Bytes expect(500, 0);
	expect[0] = 0x5A;
	EXPECT_EQ(workBuffer(s.get()), expect);

	// stride 4 for type 3, stride 3 for type 4: byte i minus byte i - stride
	Bytes px = {10, 20, 30, 40, 11, 22, 33, 44, 9};
	Record s4(InflateSub4(reinterpret_cast<char*>(px.data()), 9));
	Record s3(InflateSub3(reinterpret_cast<char*>(px.data()), 9));
	EXPECT_EQ(s4->type, 3u);
	EXPECT_EQ(s3->type, 4u);
	EXPECT_EQ(workBuffer(s4.get()), (Bytes{10, 20, 30, 40, 1, 2, 3, 4, 254}));
	EXPECT_EQ(workBuffer(s3.get()), (Bytes{10, 20, 30, 30, 247, 248, 249, 33, 243}));
}

TEST(CompressedRecords, OwnTypesRoundTrip) {
	struct Case {
		const char* name;
		Compressor f;
		unsigned int type;
		int stride;
	} cases[] = {{"InflateWav", InflateWav, 1, 2}, {"InflateSub", InflateSub, 2, 1},
				 {"InflateSub4", InflateSub4, 3, 4}, {"InflateSub3", InflateSub3, 4, 3}};
	// odd sizes keep their last byte through the 16-bit filter; sizes under a stride are kept as they are
	const size_t sizes[] = {1, 2, 3, 5, 64, 1001, 40000, 300001};
	for (const Case& c : cases)
		for (size_t n : sizes) {
			SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(n));
			Bytes in = pixels(n, c.stride);
			Record r(c.f(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(n)));
			ASSERT_TRUE(r);
			EXPECT_EQ(r->type, c.type);
			EXPECT_EQ(r->rawSize, n);
			unsigned char* out = DeflateDatas(r.get());
			ASSERT_NE(out, nullptr);
			EXPECT_EQ(asBytes(out, n), in);
			std::free(out);
			if (n > 1000) {
				EXPECT_LT(r->packedLength, n / 2) << "the filtered pixels compress";
			}
		}
}

TEST(CompressedRecords, ZlibRecordsAndTheFallBack) {
	Bytes in(20000);
	for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>("engine storage "[i % 15] + i / 1000);
	Record a(InflateNormal(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(in.size())));
	Record b(InflateQuick(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(in.size())));
	Record c(InflateDatas(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(in.size()), 0));
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(a->type, 0u);
	EXPECT_EQ(a->packedLength, b->packedLength);
	EXPECT_EQ(asBytes(a->data, a->packedLength), asBytes(b->data, b->packedLength));
	EXPECT_EQ(asBytes(a->data, a->packedLength), asBytes(c->data, c->packedLength));

	// the packed bytes are zlib's stream less its header: zlib reads them back with the header restored
	Bytes z = {0x78, 0x9C};
	z.insert(z.end(), a->data, a->data + a->packedLength);
	Bytes back(in.size());
	uLongf n = back.size();
	ASSERT_EQ(uncompress(back.data(), &n, z.data(), static_cast<uLong>(z.size())), Z_OK);
	EXPECT_EQ(back, in);

	// DeflateDatasZLIB of a whole zlib stream gives zlib's bytes
	Inflate whole{0, static_cast<unsigned int>(z.size() - 2), static_cast<unsigned int>(in.size()), reinterpret_cast<char*>(z.data())};
	char* viaZlib = DeflateDatasZLIB(&whole);
	ASSERT_NE(viaZlib, nullptr);
	EXPECT_EQ(asBytes(viaZlib, in.size()), in);
	std::free(viaZlib);
	// DeflateDatas reads the same record's bytes (raw deflate) with the own decoder
	Inflate raw{0, a->packedLength, static_cast<unsigned int>(in.size()), a->data};
	unsigned char* viaOwn = DeflateDatas(&raw);
	ASSERT_NE(viaOwn, nullptr);
	EXPECT_EQ(asBytes(viaOwn, in.size()), in);
	std::free(viaOwn);

	// a stream zlib rejects (no header, own coder, no final block) goes to the own decoder from byte 2
	Record own(InflateSub4(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(in.size())));
	Bytes withJunk = {0x00, 0x00};
	withJunk.insert(withJunk.end(), own->data, own->data + own->packedLength);
	Inflate fallback{3, own->packedLength, own->rawSize, reinterpret_cast<char*>(withJunk.data())};
	char* viaFallback = DeflateDatasZLIB(&fallback);
	ASSERT_NE(viaFallback, nullptr);
	EXPECT_EQ(asBytes(viaFallback, in.size()), in);
	std::free(viaFallback);

	EXPECT_EQ(InflateDatas(reinterpret_cast<char*>(in.data()), 10, 2), nullptr);
	Record wav(InflateDatas(reinterpret_cast<char*>(in.data()), 10, 1));
	ASSERT_TRUE(wav);
	EXPECT_EQ(wav->type, 1u);
}

TEST(CompressedRecords, BadRecordsAreRefused) {
	Bytes in = pixels(5000, 4);
	Record own(InflateSub4(reinterpret_cast<char*>(in.data()), 5000));
	Record zl(InflateNormal(reinterpret_cast<char*>(in.data()), 5000));
	ASSERT_TRUE(own && zl);
	Bytes zdata = {0x78, 0xDA};
	zdata.insert(zdata.end(), zl->data, zl->data + zl->packedLength);
	struct Case {
		const char* name;
		Inflate r;
		bool zlibPath;
	} cases[] = {
		{"cut short", {3, own->packedLength / 2, 5000, own->data}, false},
		{"raw size too big", {3, own->packedLength, 6000, own->data}, false},
		{"type 5", {5, own->packedLength, 5000, own->data}, false},
		{"zlib cut short", {0, zl->packedLength / 2, 5000, reinterpret_cast<char*>(zdata.data())}, true},
		{"zlib raw size too big", {0, zl->packedLength, 5001, reinterpret_cast<char*>(zdata.data())}, true},
		{"zlib raw size too small", {0, zl->packedLength, 4000, reinterpret_cast<char*>(zdata.data())}, true},
	};
	for (Case& c : cases) {
		if (c.zlibPath) {
			char* out = DeflateDatasZLIB(&c.r);
			// too small a raw size: zlib fails, the own decoder stops at the limit, which is still exact
			if (c.r.rawSize == 4000) {
				ASSERT_NE(out, nullptr);
				EXPECT_EQ(asBytes(out, 4000), Bytes(in.begin(), in.begin() + 4000));
			} else {
				EXPECT_EQ(out, nullptr) << c.name;
			}
			std::free(out);
		} else {
			EXPECT_EQ(DeflateDatas(&c.r), nullptr) << c.name;
		}
	}
	EXPECT_EQ(DeflateDatas(nullptr), nullptr);
}
