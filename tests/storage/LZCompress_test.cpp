// The own deflate coder: the decoder against zlib's streams and hand-made faulty streams, the encoder's
// streams read back by zlib, by the engine's decoder and by an independent reference reader.
#include "storage/LZCompress.h"

#include "base/Processor.h"
#include "storage/Inflate.h"

#include "DeflateReference.h"
#include "DeflateWalk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t rng(uint32_t& s) {
	s = s * 1664525u + 1013904223u;
	return s >> 8;
}

Bytes textData(size_t n, uint32_t seed = 1) {
	static const char* words[] = {"the ",    "scene ",   "light ", "map ",  "vertex ", "of ",     "and ",  "shader ",
	                              "buffer ", "texture ", "\n",     "mesh ", "face ",   "normal ", "0.25 ", "1024 "};
	Bytes b;
	while (b.size() < n) {
		const char* w = words[rng(seed) % 16];
		while (*w && b.size() < n) b.push_back(static_cast<uint8_t>(*w++));
	}
	return b;
}

// floats of a smooth surface, as a mesh record would carry them
Bytes meshData(size_t n) {
	Bytes b(n);
	for (size_t i = 0; i + 4 <= n; i += 4) {
		float f = static_cast<float>((i / 12) % 97) * 0.125f + static_cast<float>(i % 12);
		std::memcpy(&b[i], &f, 4);
	}
	return b;
}

Bytes randomData(size_t n, uint32_t seed = 7) {
	Bytes b(n);
	for (auto& c : b) c = static_cast<uint8_t>(rng(seed));
	return b;
}

Bytes runData(size_t n) {
	Bytes b(n);
	for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i / 300) % 3);
	return b;
}

// raw deflate made by zlib, optionally with full flushes (which end a block) every flushEvery bytes
Bytes zlibRaw(const Bytes& in, int level, int strategy, size_t flushEvery = 0, int windowBits = -15) {
	z_stream z{};
	EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
	Bytes out(compressBound(static_cast<uLong>(in.size())) + 64 + in.size() / 100);
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(out.size());
	size_t at = 0;
	while (at < in.size()) {
		size_t n = flushEvery ? std::min(flushEvery, in.size() - at) : in.size() - at;
		z.next_in = const_cast<uint8_t*>(in.data() + at);
		z.avail_in = static_cast<uInt>(n);
		at += n;
		EXPECT_NE(deflate(&z, at < in.size() ? Z_FULL_FLUSH : Z_FINISH), Z_STREAM_ERROR);
	}
	if (in.empty()) deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

struct Decoded {
	Bytes out;
	unsigned int ret;
	int error;
};

// The engine's decoder with an output limit; dst has a guard zone behind the limit that must stay intact.
Decoded ownDecode(const Bytes& stream, unsigned int limit, unsigned int pos = 0) {
	LZCOMPRESS& c = TheClassForCompatibility;
	std::vector<char> dst(limit + 64, static_cast<char>(0xCC));
	c.outputLimit = limit;
	c.nodeCount = 0;
	unsigned int r = c.DEFLATE_block(reinterpret_cast<const char*>(stream.data()),
	                                 static_cast<unsigned int>(stream.size()), dst.data(), pos);
	c.nodeCount = 0;
	for (unsigned int i = limit; i < limit + 64; i++)
		EXPECT_EQ(dst[i], static_cast<char>(0xCC)) << "written past the limit";
	Decoded d{Bytes(dst.begin(), dst.begin() + std::min<size_t>(r, limit)), r, c.error};
	return d;
}

// LSB-first bit writer for hand-made streams; codes are given as written in RFC 1951 (first bit most significant).
struct BitWriter {
	Bytes b;
	uint64_t p = 0;
	void put(uint32_t v, int n) {
		for (int i = 0; i < n; i++, p++) {
			if ((p >> 3) >= b.size()) b.push_back(0);
			if ((v >> i) & 1) b[p >> 3] |= static_cast<uint8_t>(1u << (p & 7));
		}
	}
	void code(uint32_t c, int n) {
		for (int i = n - 1; i >= 0; i--) put((c >> i) & 1, 1);
	}
	// fixed literal/length code of RFC 1951 3.2.6
	void fixedLit(int s) {
		if (s < 144)
			code(0x30 + s, 8);
		else if (s < 256)
			code(0x190 + s - 144, 9);
		else if (s < 280)
			code(s - 256, 7);
		else
			code(0xC0 + s - 280, 8);
	}
};

struct Input {
	const char* name;
	Bytes data;
};

// byte k about twice as rare as byte k - 1: codes of 12 to 15 bits, past the first lookup level
Bytes skewedData(size_t n) {
	Bytes b(n);
	uint32_t s = 9;
	for (auto& c : b) {
		uint32_t r = (rng(s) << 8) | rng(s) | 0x80000000u;
		c = static_cast<uint8_t>(__builtin_ctz(r) * 7);
	}
	return b;
}

// random patterns of 1 to 48 bytes, each repeated over 3 to 400 bytes: matches at every short distance,
// shorter and longer than the copies of several bytes at a time, overlapping themselves
Bytes periodData(size_t n) {
	Bytes b;
	uint32_t s = 11;
	while (b.size() < n) {
		size_t period = 1 + rng(s) % 48, span = 3 + rng(s) % 400;
		size_t from = b.size();
		for (size_t i = 0; i < period; i++) b.push_back(static_cast<uint8_t>(rng(s)));
		for (size_t i = 0; i < span; i++) b.push_back(b[from + i % period]);
	}
	b.resize(n);
	return b;
}

std::vector<Input> zlibInputs() {
	return {{"text", textData(60000)},     {"mesh", meshData(40000)},     {"random", randomData(5000)},
	        {"runs", runData(30000)},      {"skewed", skewedData(80000)}, {"one byte", Bytes{'a'}},
	        {"periods", periodData(60000)}};
}

} // namespace

TEST(DeflateDecoder, ReproducesZlibStreamsAtEveryLevelAndStrategy) {
	const int levels[] = {0, 1, 6, 9};
	const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
	for (const Input& in : zlibInputs())
		for (int level : levels)
			for (int strategy : strategies) {
				SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level) + " strategy " +
				             std::to_string(strategy));
				Bytes s = zlibRaw(in.data, level, strategy);
				Decoded d = ownDecode(s, static_cast<unsigned int>(in.data.size()));
				EXPECT_EQ(d.error, LZ_OK);
				EXPECT_EQ(d.ret, in.data.size());
				EXPECT_TRUE(d.out == in.data);
			}
}

TEST(DeflateDecoder, LongCodesWalkTheTree) {
	Bytes in = skewedData(80000);
	Bytes s = zlibRaw(in, 9, Z_HUFFMAN_ONLY);
	RefResult ref = RefInflate(s.data(), s.size(), in.size());
	ASSERT_TRUE(ref.ok);
	int longest = 0;
	for (const RefBlock& b : ref.blocks)
		for (int l : b.litLengths) longest = std::max(longest, l);
	EXPECT_GT(longest, LZCOMPRESS::LIT_TABLE_BITS) << "the stream must hold codes longer than the table";
	Decoded d = ownDecode(s, static_cast<unsigned int>(in.size()));
	EXPECT_EQ(d.error, LZ_OK);
	EXPECT_TRUE(d.out == in);
}

TEST(DeflateDecoder, ReadsMultiBlockStreamsAndZlibHeaders) {
	Bytes data = textData(300000, 3);
	Bytes mesh = meshData(100000);
	Bytes noise = randomData(100000);
	data.insert(data.end(), mesh.begin(), mesh.end());
	data.insert(data.end(), noise.begin(), noise.end());
	struct Case {
		int level;
		size_t flush;
	} cases[] = {{6, 0}, {1, 7000}, {0, 0}, {9, 50000}};
	for (const Case& c : cases) {
		Bytes s = zlibRaw(data, c.level, Z_DEFAULT_STRATEGY, c.flush);
		RefResult ref = RefInflate(s.data(), s.size(), data.size());
		ASSERT_TRUE(ref.ok);
		EXPECT_GT(ref.blocks.size(), 2u) << "the case must exercise several blocks";
		Decoded d = ownDecode(s, static_cast<unsigned int>(data.size()));
		EXPECT_EQ(d.error, LZ_OK);
		EXPECT_TRUE(d.out == data) << "level " << c.level;
	}
	// with the zlib header, through DEFLATE_zlibBlock
	Bytes z = zlibRaw(data, 6, Z_DEFAULT_STRATEGY, 0, 15);
	ASSERT_EQ(z[0], 0x78);
	std::vector<char> dst(data.size());
	TheClassForCompatibility.outputLimit = static_cast<unsigned int>(data.size());
	unsigned int r = TheClassForCompatibility.DEFLATE_zlibBlock(reinterpret_cast<const char*>(z.data()),
	                                                            static_cast<unsigned int>(z.size()), dst.data(), 0);
	EXPECT_EQ(r, data.size());
	EXPECT_EQ(std::memcmp(dst.data(), data.data(), data.size()), 0);
}

TEST(DeflateDecoder, OutputLimitStopsExactly) {
	Bytes data = textData(20000, 9);
	const unsigned int limits[] = {0, 1, 4, 257, 10000, 19999};
	for (int level : {0, 6}) {
		Bytes s = zlibRaw(data, level, Z_DEFAULT_STRATEGY);
		for (unsigned int limit : limits) {
			Decoded d = ownDecode(s, limit);
			EXPECT_EQ(d.ret, limit);
			EXPECT_EQ(d.error, LZ_OK);
			EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << "limit " << limit;
		}
	}
	// ten bytes, the last of them from a match: a limit of 4 cuts that match
	BitWriter w;
	w.put(1, 1), w.put(1, 2);
	for (char c : std::string("abc")) w.fixedLit(c);
	w.fixedLit(261), w.code(2, 5); // length 7, distance 3
	w.fixedLit(256);
	Decoded full = ownDecode(w.b, 10);
	EXPECT_EQ(std::string(full.out.begin(), full.out.end()), "abcabcabca");
	Decoded cut = ownDecode(w.b, 4);
	EXPECT_EQ(cut.ret, 4u);
	EXPECT_EQ(std::string(cut.out.begin(), cut.out.end()), "abca");
}

TEST(DeflateDecoder, HandMadeStoredAndFixedBlocks) {
	// one final stored block of 5 bytes, decoded from output position 3
	Bytes stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
	Decoded d = ownDecode(stored, 16, 3);
	EXPECT_EQ(d.ret, 8u);
	EXPECT_EQ(d.error, LZ_OK);
	EXPECT_EQ(std::string(d.out.begin() + 3, d.out.end()), "hello");

	// "a", then a match of length 10 at distance 1
	BitWriter w;
	w.put(1, 1), w.put(1, 2);
	w.fixedLit('a');
	w.fixedLit(264), w.code(0, 5);
	w.fixedLit(256);
	Decoded m = ownDecode(w.b, 100);
	EXPECT_EQ(m.ret, 11u);
	EXPECT_EQ(m.error, LZ_OK);
	EXPECT_EQ(std::string(m.out.begin(), m.out.end()), std::string(11, 'a'));
}

TEST(DeflateDecoder, RejectsFaultyStreams) {
	struct Case {
		const char* name;
		Bytes stream;
		int error;
	};
	std::vector<Case> cases;
	{
		BitWriter w; // reserved block type 3
		w.put(1, 1), w.put(3, 2), w.put(0, 16);
		cases.push_back({"reserved type", w.b, LZ_ERROR_BLOCK_TYPE});
	}
	for (int field = 0; field < 2; field++) {
		BitWriter w; // HLIT 30 (288 codes) or HDIST 30 (31 codes)
		w.put(1, 1), w.put(2, 2), w.put(field == 0 ? 30 : 29, 5), w.put(field == 1 ? 30 : 29, 5), w.put(15, 4);
		for (int i = 0; i < 19; i++) w.put(4, 3);
		w.put(0, 32);
		cases.push_back({field == 0 ? "HLIT 30" : "HDIST 30", w.b, LZ_ERROR_HEADER});
	}
	{
		BitWriter w; // code-length code {0: 1 bit, 16: 1 bit}; the first symbol read is 16
		w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
		w.put(1, 3), w.put(0, 3), w.put(0, 3), w.put(1, 3);
		w.code(1, 1), w.put(0, 2);
		w.put(0, 32);
		cases.push_back({"repeat before any length", w.b, LZ_ERROR_REPEAT});
	}
	{
		BitWriter w; // three code-length codes of one bit
		w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
		w.put(1, 3), w.put(1, 3), w.put(1, 3), w.put(0, 3);
		w.put(0, 32);
		cases.push_back({"oversubscribed code-length code", w.b, LZ_ERROR_CODES});
	}
	{
		BitWriter w; // 258 lengths of 1 (symbol 1) for literal/length and distance: oversubscribed
		w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(14, 4);
		const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
		for (int s : order) w.put(s == 1 || s == 0 ? 1 : 0, 3);
		for (int i = 0; i < 258; i++) w.code(1, 1); // symbol 1 (code 1) = length 1
		w.put(0, 32);
		cases.push_back({"oversubscribed literal code", w.b, LZ_ERROR_CODES});
	}
	{
		BitWriter w; // "a" then distance 2
		w.put(1, 1), w.put(1, 2);
		w.fixedLit('a');
		w.fixedLit(257), w.code(1, 5);
		w.fixedLit(256);
		cases.push_back({"distance before the start", w.b, LZ_ERROR_DISTANCE});
	}
	{
		BitWriter w; // fixed literal/length 286 has no code
		w.put(1, 1), w.put(1, 2);
		w.fixedLit(286);
		w.put(0, 16);
		cases.push_back({"symbol 286", w.b, LZ_ERROR_SYMBOL});
	}
	{
		BitWriter w; // fixed distance 30 has no code
		w.put(1, 1), w.put(1, 2);
		w.fixedLit('a');
		w.fixedLit(257), w.code(30, 5);
		w.put(0, 16);
		cases.push_back({"distance symbol 30", w.b, LZ_ERROR_SYMBOL});
	}
	{
		BitWriter w; // a block that is not final, then nothing: the stream ends before the limit
		w.put(0, 1), w.put(1, 2);
		w.fixedLit('a');
		w.fixedLit(256);
		cases.push_back({"no final block", w.b, LZ_ERROR_TRUNCATED});
	}
	cases.push_back(
	    {"stored block longer than the input", Bytes{0x01, 0x40, 0x00, 0xBF, 0xFF, 'x'}, LZ_ERROR_TRUNCATED});
	cases.push_back({"empty input", Bytes{}, LZ_ERROR_TRUNCATED});
	for (const Case& c : cases) {
		Decoded d = ownDecode(c.stream, 1000);
		EXPECT_EQ(d.error, c.error) << c.name;
		EXPECT_LT(d.ret, 1000u) << c.name;
	}
}

TEST(DeflateDecoder, TruncatedAndCorruptedStreamsFailCleanly) {
	Bytes data = textData(3000, 5);
	for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
		Bytes s = zlibRaw(data, 6, strategy);
		// every cut before the last byte loses output: reported, never read past
		for (size_t n = 0; n + 1 < s.size(); n += 1 + n / 50) {
			Bytes cut(s.begin(), s.begin() + n);
			Decoded d = ownDecode(cut, static_cast<unsigned int>(data.size()));
			// a cut that only drops the end code of the last block still gives all of the output
			if (n < s.size() * 9 / 10) {
				EXPECT_NE(d.error, LZ_OK) << "cut at " << n;
			}
			EXPECT_TRUE(d.error != LZ_OK || d.ret == data.size()) << "cut at " << n;
			EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()))
			    << "what came out before the cut is right";
		}
		// flipped bytes: any result, within the limit, without touching memory it does not own
		uint32_t seed = 11;
		for (int t = 0; t < 300; t++) {
			Bytes bad = s;
			for (int k = 0; k < 3; k++) bad[rng(seed) % bad.size()] ^= static_cast<uint8_t>(1 + rng(seed) % 255);
			Decoded d = ownDecode(bad, static_cast<unsigned int>(data.size()));
			EXPECT_LE(d.ret, data.size());
		}
	}
}

// The symbol loop is built twice, and a processor without BMI2 takes the plain build: both decode every stream
// alike, valid, cut or corrupted, whichever build this processor takes by default.
TEST(DeflateDecoder, BothBuildsOfTheSymbolLoopDecodeAlike) {
	struct Plain {
		Plain() { LZCOMPRESS_Bmi2 = 0; }
		~Plain() { LZCOMPRESS_Bmi2 = -1; }
	};
	auto expectAlike = [](const Bytes& s, unsigned int limit, const std::string& what) {
		const Decoded usual = ownDecode(s, limit);
		Plain plain;
		const Decoded other = ownDecode(s, limit);
		EXPECT_EQ(other.error, usual.error) << what;
		EXPECT_EQ(other.ret, usual.ret) << what;
		EXPECT_TRUE(other.out == usual.out) << what;
		return other;
	};
	for (const Input& in : zlibInputs())
		for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
			const std::string what = std::string(in.name) + " strategy " + std::to_string(strategy);
			const Decoded d = expectAlike(zlibRaw(in.data, 9, strategy), static_cast<unsigned int>(in.data.size()),
			                              what);
			EXPECT_EQ(d.error, LZ_OK) << what;
			EXPECT_TRUE(d.out == in.data) << what;
		}
	const Bytes data = textData(3000, 5);
	const Bytes s = zlibRaw(data, 6, Z_DEFAULT_STRATEGY);
	for (size_t n = 0; n + 1 < s.size(); n += 1 + n / 20)
		expectAlike(Bytes(s.begin(), s.begin() + n), static_cast<unsigned int>(data.size()),
		            "cut at " + std::to_string(n));
	uint32_t seed = 23;
	for (int t = 0; t < 200; t++) {
		Bytes bad = s;
		for (int k = 0; k < 3; k++) bad[rng(seed) % bad.size()] ^= static_cast<uint8_t>(1 + rng(seed) % 255);
		expectAlike(bad, static_cast<unsigned int>(data.size()), "corruption " + std::to_string(t));
	}
}

// The BMI2 build runs only where both the processor and the switch allow it: on a processor without BMI2 it would
// die at its first instruction, so a processor played without BMI2 never gets it, whatever the switch says.
TEST(DeflateDecoder, TheBmi2BuildRunsOnlyWhereTheProcessorAndTheSwitchAllowIt) {
	__builtin_cpu_init();
	const bool processorBmi2 = __builtin_cpu_supports("bmi2") != 0; // the compiler runtime's reading of cpuid
	struct Restore {
		~Restore() {
			LZCOMPRESS_Bmi2 = -1;
			LimitProcessorFeatures(nullptr);
		}
	} restore;
	const Bytes data = textData(20000, 3);
	const Bytes streams[] = {zlibRaw(data, 6, Z_DEFAULT_STRATEGY), zlibRaw(data, 6, Z_FIXED)};
	for (const bool allowed : {false, true})
		for (const int bmi2Switch : {-1, 0, 1}) {
			const bool expected = processorBmi2 && allowed && bmi2Switch != 0;
			SCOPED_TRACE(testing::Message() << "BMI2 " << (allowed ? "allowed" : "taken away") << ", switch "
			                                << bmi2Switch);
			CProcessorFeatures limit;
			limit.sse3 = true;
			limit.bmi2 = allowed;
			LimitProcessorFeatures(&limit);
			LZCOMPRESS_Bmi2 = bmi2Switch;
			for (const Bytes& s : streams) {
				TheClassForCompatibility.symbolLoopBmi2 = !expected; // a decode that takes no build shows
				const Decoded d = ownDecode(s, static_cast<unsigned int>(data.size()));
				EXPECT_EQ(d.error, LZ_OK);
				EXPECT_TRUE(d.out == data);
				EXPECT_EQ(TheClassForCompatibility.symbolLoopBmi2, expected);
			}
		}
}

// ---- encoder ----

namespace {

struct Encoded {
	Bytes stream;
	unsigned int length;
};

Encoded ownEncode(const Bytes& in, int maxTries, int window, int quick) {
	LZCOMPRESS& c = TheClassForCompatibility;
	c.quick = static_cast<unsigned char>(quick);
	unsigned char* out =
	    c.LZ77_Huffman0(const_cast<uint8_t*>(in.data()), static_cast<unsigned int>(in.size()), maxTries, window);
	EXPECT_NE(out, nullptr);
	Encoded e{Bytes(out, out + c.outputLength), c.outputLength};
	std::free(out);
	return e;
}

// zlib's raw inflate of a stream without a final block: all of the output must come out
Bytes zlibInflateRaw(const Bytes& s, size_t size) {
	z_stream z{};
	EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
	Bytes out(size + 1);
	z.next_in = const_cast<uint8_t*>(s.data());
	z.avail_in = static_cast<uInt>(s.size());
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(size);
	int r = inflate(&z, Z_SYNC_FLUSH);
	EXPECT_TRUE(r == Z_OK || r == Z_BUF_ERROR) << r;
	out.resize(z.total_out);
	inflateEnd(&z);
	return out;
}

// Bytes whose three-byte sequences are all different: every token is a literal.
Bytes uniqueTrigrams(size_t n) {
	for (uint32_t seed = 1;; seed++) {
		Bytes b = randomData(n, seed);
		std::vector<bool> seen(1u << 24);
		bool ok = true;
		for (size_t i = 0; ok && i + 2 < n; i++) {
			uint32_t t = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
			ok = !seen[t];
			seen[t] = true;
		}
		if (ok) return b;
	}
}

} // namespace

TEST(DeflateEncoder, HundredEqualBytesMakeFiveLiteralsAMatchAndALiteral) {
	Bytes in(100, 'x');
	for (int quick : {0, 1}) {
		Encoded e = ownEncode(in, 12, 8192, quick);
		RefResult r = RefInflate(e.stream.data(), e.stream.size(), in.size());
		ASSERT_TRUE(r.ok);
		ASSERT_EQ(r.blocks.size(), 1u);
		const RefBlock& b = r.blocks[0];
		EXPECT_EQ(b.tokenKinds, (std::vector<int>{0, 0, 0, 0, 0, 1, 0}));
		ASSERT_EQ(b.matchList.size(), 1u);
		EXPECT_EQ(b.matchList[0], (std::pair<int, int>{94, 1}));
		EXPECT_EQ(b.final, 0);
		EXPECT_EQ(b.type, quick ? 1 : 2);
		EXPECT_TRUE(r.out == in);
	}
}

TEST(DeflateEncoder, RoundTripsFromAFewBytesToAMegabyte) {
	const size_t sizes[] = {3, 7, 100, 1023, 4096, 65549, 1u << 20};
	for (size_t n : sizes) {
		Bytes in = textData(n / 2, static_cast<uint32_t>(n));
		Bytes mesh = meshData(n - in.size());
		in.insert(in.end(), mesh.begin(), mesh.end());
		for (int quick : {1, 0}) {
			SCOPED_TRACE("size " + std::to_string(n) + (quick ? " quick" : " normal"));
			Encoded e = quick ? ownEncode(in, 2, 256, 1) : ownEncode(in, 12, 8192, 0);
			Decoded d = ownDecode(e.stream, static_cast<unsigned int>(n));
			EXPECT_EQ(d.error, LZ_OK);
			EXPECT_TRUE(d.out == in);
			RefResult r = RefInflate(e.stream.data(), e.stream.size(), n);
			EXPECT_TRUE(r.ok && r.out == in);
			EXPECT_TRUE(zlibInflateRaw(e.stream, n) == in);
			if (n >= 65536) {
				EXPECT_LT(e.length, n * 3 / 4) << "the data is compressible";
			}
		}
	}
}

TEST(DeflateEncoder, BlocksHoldTokensInThousandsAndValidCodes) {
	std::vector<Input> inputs = {{"text", textData(200000, 4)},
	                             {"mesh", meshData(120000)},
	                             {"two symbols", runData(50000)},
	                             {"random", randomData(20000, 3)}};
	// skewed: long zero runs in the lengths and one dominant code-length symbol
	Bytes skew(60000);
	for (size_t i = 0; i < skew.size(); i++) skew[i] = static_cast<uint8_t>(i % 7 == 0 ? 'a' + (i / 7) % 3 : 'z');
	inputs.push_back({"skewed", skew});
	for (const Input& in : inputs) {
		SCOPED_TRACE(in.name);
		Encoded e = ownEncode(in.data, 12, 8192, 0);
		RefResult r = RefInflate(e.stream.data(), e.stream.size(), in.data.size());
		ASSERT_TRUE(r.ok);
		ASSERT_TRUE(r.out == in.data);
		ASSERT_FALSE(r.blocks.empty());
		bool sawDynamic = false;
		for (size_t k = 0; k < r.blocks.size(); k++) {
			const RefBlock& b = r.blocks[k];
			EXPECT_EQ(b.final, 0) << "block " << k;
			if (k + 1 < r.blocks.size())
				EXPECT_EQ(b.tokens, 1024) << "block " << k;
			else
				EXPECT_LE(b.tokens, 1024);
			EXPECT_TRUE(b.endSeen);
			if (b.type == 2) {
				sawDynamic = true;
				for (int l : b.litLengths) EXPECT_LE(l, 15);
				for (int l : b.distLengths) EXPECT_LE(l, 15);
				for (int l : b.clLengths) EXPECT_LE(l, 7);
				// complete codes, as zlib wants them: only a lone distance code may leave one code free
				EXPECT_EQ(KraftSum(b.litLengths), 32768) << "block " << k;
				int distances = static_cast<int>(
				    std::count_if(b.distLengths.begin(), b.distLengths.end(), [](int l) { return l > 0; }));
				EXPECT_EQ(KraftSum(b.distLengths), distances == 1 ? 16384 : 32768) << "block " << k;
				EXPECT_EQ(KraftSum(b.clLengths), 32768) << "block " << k;
				EXPECT_GT(b.litLengths[256], 0) << "the end of block always has a code";
				EXPECT_GT(b.matches, 0) << "a block without matches uses the fixed codes";
			} else {
				EXPECT_EQ(b.type, 1);
				if (in.name != std::string("random")) {
					EXPECT_EQ(b.matches, 0);
				}
			}
		}
		if (in.name != std::string("random")) {
			EXPECT_TRUE(sawDynamic);
		}
		EXPECT_EQ(e.length, r.bits / 8 + 1) << "the output length counts one byte past the last whole byte";
	}
}

TEST(DeflateEncoder, ALiteralOnlyInputSplitsAfter1024Tokens) {
	for (size_t n : {size_t(1024), size_t(1025)}) {
		Bytes in = uniqueTrigrams(n);
		Encoded e = ownEncode(in, 12, 8192, 0);
		RefResult r = RefInflate(e.stream.data(), e.stream.size(), n);
		ASSERT_TRUE(r.ok && r.out == in);
		ASSERT_EQ(r.blocks.size(), n == 1024 ? 1u : 2u);
		EXPECT_EQ(r.blocks[0].tokens, 1024);
		for (const RefBlock& b : r.blocks) EXPECT_EQ(b.type, 1) << "literals only: fixed codes";
	}
}

TEST(DeflateEncoder, SearchStopsAfterMaxTriesImprovements) {
	// going back from the last "abc": a match of 3, then 4, then 5
	std::string s =
	    std::string("01234") + "abcde&" + "56789" + "abcd%" + "ghijk" + "abc#" + "lmnop" + "abcdef" + "qrstuvw";
	Bytes in(s.begin(), s.end());
	const int target = static_cast<int>(s.find("abcdef"));
	for (int tries : {1, 2, 12}) {
		Encoded e = ownEncode(in, tries, 8192, 1);
		RefResult r = RefInflate(e.stream.data(), e.stream.size(), in.size());
		ASSERT_TRUE(r.ok && r.out == in);
		std::pair<int, int> last = r.blocks[0].matchList.back();
		int want = tries == 1 ? 3 : tries == 2 ? 4 : 5;
		size_t from = want == 3 ? s.find("abc#") : want == 4 ? s.find("abcd%") : s.find("abcde&");
		EXPECT_EQ(last.first, want) << "maxTries " << tries;
		EXPECT_EQ(last.second, target - static_cast<int>(from)) << "maxTries " << tries;
	}
	// a window of 10 reaches distances up to 9 only: the near "abc" alone
	Encoded e = ownEncode(in, 12, 10, 1);
	RefResult r = RefInflate(e.stream.data(), e.stream.size(), in.size());
	ASSERT_TRUE(r.ok && r.out == in);
	ASSERT_EQ(r.blocks[0].matchList.size(), 1u);
	EXPECT_EQ(r.blocks[0].matchList[0], (std::pair<int, int>{3, 9}));
}

TEST(DeflateEncoder, SymbolsOfLengthsAndDistances) {
	LZCOMPRESS& c = TheClassForCompatibility;
	// RFC 1951 3.2.5
	const std::pair<unsigned int, int> lengths[] = {{3, 257},  {10, 264},  {11, 265},  {12, 265},  {13, 266}, {18, 268},
	                                                {19, 269}, {130, 280}, {131, 281}, {257, 284}, {258, 285}};
	for (auto [v, sym] : lengths) EXPECT_EQ(c.CodeLength(v), sym) << v;
	const std::pair<unsigned int, int> dists[] = {{1, 0},     {4, 3},     {5, 4},      {6, 4},     {7, 5},
	                                              {8192, 25}, {8193, 26}, {24576, 28}, {24577, 29}};
	for (auto [v, sym] : dists) EXPECT_EQ(c.CodeDistance(v), sym) << v;
	// every length and distance: the symbol whose range, from its first value to the next symbol's, holds it
	const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
	                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
	const int distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
	                              193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
	for (int v = 3, sym = 0; v <= 258; v++) {
		while (sym < 28 && lengthBase[sym + 1] <= v) sym++;
		EXPECT_EQ(c.CodeLength(static_cast<unsigned int>(v)), 257 + sym) << "length " << v;
	}
	for (int v = 1, sym = 0; v <= 32768; v++) {
		while (sym < 29 && distanceBase[sym + 1] <= v) sym++;
		EXPECT_EQ(c.CodeDistance(static_cast<unsigned int>(v)), sym) << "distance " << v;
	}
}

TEST(DeflateEncoder, CodeLengthSearchKeepsTheCheapestAssignmentItReaches) {
	LZCOMPRESS& c = TheClassForCompatibility;
	auto search = [&](std::vector<unsigned int> freqs) {
		std::vector<repetition> r(freqs.size());
		for (size_t i = 0; i < freqs.size(); i++)
			r[i] = repetition{freqs[i], 0, static_cast<unsigned int>(i), freqs[i]};
		c.maxCodeLength = 15;
		c.bestCost = 0xFFFFFFFFu;
		c.PrepareCodeLengths();
		c.recursCodelengths2(static_cast<int>(r.size()), 1, 2, r.data());
		return c.bestCost;
	};
	// length 1 is only ever used when every symbol fits there: four symbols all get length 2
	EXPECT_EQ(search({10, 5, 1, 1}), 34u);
	EXPECT_EQ(c.bestCounts[2], 4);
	// of 3 x 154, 2 x 100 + 3 x 54 and 2 x 150 + 3 x 4, the last is cheapest
	EXPECT_EQ(search({100, 50, 2, 1, 1}), 312u);
	EXPECT_EQ(c.bestCounts[2], 2);
	EXPECT_EQ(c.bestCounts[3], 3);
	EXPECT_EQ(search({7, 3}), 10u);
	EXPECT_EQ(c.bestCounts[1], 2);
}

// Streams of the plain search (with its code lengths made complete), kept as digests: a faster encoder
// must still write every stream byte for byte, whatever the data's shape.
TEST(DeflateEncoder, StreamsMatchTheDigestsOfTheReferenceEncoder) {
	struct Case {
		const char* name;
		Bytes data;
	};
	Bytes mixed = textData(30000, 21);
	Bytes meshPart = meshData(50000);
	mixed.insert(mixed.end(), meshPart.begin(), meshPart.end());
	Bytes noisyMesh = meshData(90000);
	uint32_t s = 77;
	for (size_t i = 0; i < noisyMesh.size(); i += 4) noisyMesh[i] = static_cast<uint8_t>(rng(s));
	// vertex records of a curved surface and a smooth light-map page, through the deltas their records use
	Bytes surface;
	for (int i = 0; i < 30000; i++) {
		float u = static_cast<float>(i % 200) / 200.0f, v = static_cast<float>(i / 200) / 200.0f;
		float rec[8] = {u * 10.0f, 4.0f * u * v * (1.0f - u) - v * v, v * 10.0f, 0.0f, 1.0f, 0.0f, u, v};
		const uint8_t* p = reinterpret_cast<const uint8_t*>(rec);
		surface.insert(surface.end(), p, p + sizeof rec);
	}
	Bytes surfaceDelta(surface.size());
	InflateFilter(3, surface.data(), surfaceDelta.data(), static_cast<unsigned int>(surface.size()));
	Bytes page(256 * 128 * 3);
	for (size_t i = 0; i < page.size(); i++) {
		size_t x = (i / 3) % 256, y = i / 3 / 256;
		page[i] = static_cast<uint8_t>((x * 3 + y * 5 + (i % 3) * 40) / 4 + ((rng(s) >> 12) & 3));
	}
	Bytes pageDelta(page.size());
	InflateFilter(4, page.data(), pageDelta.data(), static_cast<unsigned int>(page.size()));
	std::vector<Case> cases = {
	    {"surface", surfaceDelta},         {"light map", pageDelta},
	    {"text", textData(150000, 3)},     {"text small", textData(900, 5)},
	    {"mesh", meshData(200000)},        {"noisy mesh", noisyMesh},
	    {"random", randomData(30000, 11)}, {"runs", runData(70000)},
	    {"skewed", skewedData(60000)},     {"mixed", mixed},
	};
	const struct {
		const char* name;
		int tries, window, quick;
		uint32_t crc;
		unsigned int length;
	} expected[] = {
	    {"surface", 12, 8192, 0, 0x3A7A3794u, 507568u}, {"surface", 2, 256, 1, 0xF6541B24u, 638733u},
	    {"surface", 5, 1024, 0, 0xD5844B46u, 551974u},  {"light map", 12, 8192, 0, 0x30B37B7Du, 40391u},
	    {"light map", 2, 256, 1, 0xA38A02D5u, 70306u},  {"light map", 5, 1024, 0, 0x3AB8B7A4u, 41901u},
	    {"text", 12, 8192, 0, 0x5D8305A1u, 27479u},     {"text", 2, 256, 1, 0xE98290ABu, 51884u},
	    {"text", 5, 1024, 0, 0x091B0F21u, 31226u},      {"text small", 12, 8192, 0, 0x54E1F75Fu, 280u},
	    {"text small", 2, 256, 1, 0x29F5C717u, 353u},   {"text small", 5, 1024, 0, 0x54E1F75Fu, 280u},
	    {"mesh", 12, 8192, 0, 0xA990D62Fu, 2305u},      {"mesh", 2, 256, 1, 0xF2215C01u, 130437u},
	    {"mesh", 5, 1024, 0, 0x54578927u, 55898u},      {"noisy mesh", 12, 8192, 0, 0xE3BBC6CAu, 61481u},
	    {"noisy mesh", 2, 256, 1, 0x60016C22u, 89150u}, {"noisy mesh", 5, 1024, 0, 0x1D6683B9u, 65343u},
	    {"random", 12, 8192, 0, 0x564A6392u, 31675u},   {"random", 2, 256, 1, 0x564A6392u, 31675u},
	    {"random", 5, 1024, 0, 0x564A6392u, 31675u},    {"runs", 12, 8192, 0, 0x3F5DB0B5u, 537u},
	    {"runs", 2, 256, 1, 0x97765056u, 1204u},        {"runs", 5, 1024, 0, 0x6D587F95u, 539u},
	    {"skewed", 12, 8192, 0, 0xE2EADB36u, 7828u},    {"skewed", 2, 256, 1, 0x64787F77u, 31167u},
	    {"skewed", 5, 1024, 0, 0xFBC0DB58u, 19789u},    {"mixed", 12, 8192, 0, 0x6DD9968Eu, 6750u},
	    {"mixed", 2, 256, 1, 0x61EF3FBBu, 43024u},      {"mixed", 5, 1024, 0, 0x56A15C8Au, 20562u},
	};
	for (const auto& x : expected) {
		const Case* c = nullptr;
		for (const Case& k : cases)
			if (std::strcmp(k.name, x.name) == 0) c = &k;
		ASSERT_NE(c, nullptr) << x.name;
		Encoded e = ownEncode(c->data, x.tries, x.window, x.quick);
		uint32_t crc = static_cast<uint32_t>(crc32(0, e.stream.data(), static_cast<uInt>(e.stream.size())));
		EXPECT_EQ(e.length, x.length) << x.name << " tries " << x.tries << " window " << x.window;
		EXPECT_EQ(crc, x.crc) << x.name << " tries " << x.tries << " window " << x.window;
	}
}

namespace {

// zlib's raw inflate of a whole stream of the own encoder into exactly size bytes; "" when every byte
// came out, else what went wrong (zlib's message, or how much came out)
std::string zlibReadsBack(const Bytes& stream, const Bytes& want) {
	z_stream z{};
	if (inflateInit2(&z, -15) != Z_OK) return "inflateInit2 failed";
	Bytes out(want.size() + 1);
	z.next_in = const_cast<uint8_t*>(stream.data());
	z.avail_in = static_cast<uInt>(stream.size());
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(want.size());
	// no block is final: zlib stops at the output's end or wants more input, both without a fault
	int r = inflate(&z, Z_SYNC_FLUSH);
	std::string msg = z.msg ? z.msg : "";
	size_t got = z.total_out;
	inflateEnd(&z);
	if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) return "inflate " + std::to_string(r) + ": " + msg;
	if (got != want.size()) return "only " + std::to_string(got) + " of " + std::to_string(want.size()) + " bytes";
	out.resize(got);
	if (out != want) return "bytes differ";
	return "";
}

// data of many shapes, so that the blocks' code-length sets take every form the length search makes:
// few or many symbols, even and skewed frequencies, short and long matches, near and far distances
Bytes shapedData(int kind, size_t n, uint32_t seed) {
	Bytes b(n);
	switch (kind) {
		case 0:
			return textData(n, seed);
		case 1:
			return randomData(n, seed);
		case 2: // runs of one byte of random lengths
			for (size_t i = 0; i < n;) {
				uint8_t v = static_cast<uint8_t>(rng(seed));
				for (size_t k = 1 + rng(seed) % 40; k && i < n; k--) b[i++] = v;
			}
			return b;
		case 3: // a few symbols drawn at random: short codes, and many lengths of one value
			for (auto& c : b) c = static_cast<uint8_t>('a' + rng(seed) % (2 + seed % 5));
			return b;
		case 4: { // a random piece repeated with changes: long matches at many distances
			Bytes piece = randomData(50 + seed % 3000, seed);
			for (size_t i = 0; i < n; i++) b[i] = piece[i % piece.size()];
			for (size_t k = 0; k < n / 97; k++) b[rng(seed) % n] = static_cast<uint8_t>(rng(seed));
			return b;
		}
		case 5: // mostly zeros with sparse random bytes
			for (auto& c : b) c = rng(seed) % 16 == 0 ? static_cast<uint8_t>(rng(seed)) : 0;
			return b;
		case 6: { // text and noise in alternating stretches
			Bytes t = textData(n, seed), r = randomData(n, seed + 1);
			for (size_t i = 0; i < n; i++) b[i] = (i / (200 + seed % 700)) % 2 ? r[i] : t[i];
			return b;
		}
		case 7:
			return meshData(n);
		default: { // geometrically skewed bytes: the longest codes
			for (auto& c : b) {
				uint32_t r = (rng(seed) << 8) | rng(seed) | 0x80000000u;
				c = static_cast<uint8_t>(__builtin_ctz(r) + ((rng(seed) & 1) ? 0 : 40));
			}
			return b;
		}
	}
}

} // namespace

// Every stream of both public paths is standard raw deflate: zlib's raw inflate gives back the input
// byte for byte, which it would not if any block's code-length, literal/length or distance code set
// were over-subscribed or incomplete.
TEST(DeflateEncoder, ZlibRawInflateReadsEveryStreamOfBothPaths) {
	LZCOMPRESS& c = TheClassForCompatibility;
	const size_t sizes[] = {0, 1, 2, 3, 5, 6, 7, 9, 40, 300, 1023, 1025, 4100, 20000};
	struct Case {
		std::string name;
		Bytes data;
	};
	std::vector<Case> cases;
	for (int kind = 0; kind <= 8; kind++)
		for (size_t n : sizes)
			for (uint32_t seed = 1; seed <= (n > 5000 ? 2u : 3u); seed++)
				cases.push_back(
				    {"kind " + std::to_string(kind) + " size " + std::to_string(n) + " seed " + std::to_string(seed),
				     shapedData(kind, n, seed * 7919u + static_cast<uint32_t>(kind))});
	// whole megabytes: many blocks one after another, each starting at any bit
	for (int kind : {0, 6}) cases.push_back({"kind " + std::to_string(kind) + " 1 MiB", shapedData(kind, 1u << 20, 5)});
	int dynamicBlocks = 0;
	for (const Case& k : cases) {
		for (int quick : {1, 0}) {
			unsigned int n = static_cast<unsigned int>(k.data.size());
			char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(k.data.data()));
			unsigned char* out = quick ? c.QuickLZ77_Huffman(src, n) : c.LZ77_Huffman(src, n);
			ASSERT_NE(out, nullptr) << k.name;
			Bytes stream(out, out + c.outputLength);
			std::free(out);
			dynamicBlocks += c.dynamic;
			EXPECT_EQ(zlibReadsBack(stream, k.data), "") << k.name << (quick ? " quick" : " full");
		}
	}
	EXPECT_GT(dynamicBlocks, 100) << "the full path must have coded blocks with dynamic codes";
}

namespace {

// vertex records of a rolling surface (position, normal, texture coordinates), n bytes of them
Bytes surfaceRecords(size_t n) {
	Bytes b;
	for (int i = 0; b.size() < n; i++) {
		float u = static_cast<float>(i % 300) / 300.0f, v = static_cast<float>(i / 300) / 300.0f;
		float h = (4.0f * u * (1.0f - u) - 0.5f) * (3.0f * v * v - 2.0f * v * v * v);
		float rec[8] = {u * 10.0f, h, v * 10.0f, 0.0f, 1.0f, 0.0f, u, v};
		const uint8_t* p = reinterpret_cast<const uint8_t*>(rec);
		b.insert(b.end(), p, p + sizeof rec);
	}
	b.resize(n);
	return b;
}

// an RGB light-map page: smooth lighting with a little noise
Bytes lightPage(int w, int h) {
	Bytes b(static_cast<size_t>(w) * h * 3);
	uint32_t s = 3;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			float fx = static_cast<float>(x) / static_cast<float>(w), fy = static_cast<float>(y) / static_cast<float>(h);
			float l = 0.2f + 3.0f * fx * (1.0f - fx) * (0.5f + fy * (1.0f - fy));
			for (int c = 0; c < 3; c++)
				b[(static_cast<size_t>(y) * w + x) * 3 + c] =
				    static_cast<uint8_t>(l * static_cast<float>(200 + 20 * c) + static_cast<float>(rng(s) & 3));
		}
	return b;
}

} // namespace

// Records of a megabyte, through the deltas their record types use: hundreds of blocks, most of them
// with over 200 literal symbols in use, where the code-length search does nearly all of its work. The
// streams are kept as their lengths and digests, and zlib reads each back.
TEST(DeflateEncoder, MegabyteRecordStreamsKeepTheirBytes) {
	const struct {
		const char* name;
		Bytes data;
		unsigned int type; // the record's delta
		unsigned int length;
		uint32_t crc;
	} cases[] = {
	    {"text", textData(1u << 20, 9), 0, 190713u, 0x5EBEDD60u},
	    {"light map", lightPage(1024, 342), 4, 257246u, 0x970D2F7Eu},
	    {"vertex records", surfaceRecords(1u << 20), 3, 594841u, 0xE86FA79Du},
	};
	LZCOMPRESS& c = TheClassForCompatibility;
	for (const auto& k : cases) {
		Bytes filtered(k.data.size());
		InflateFilter(k.type, k.data.data(), filtered.data(), static_cast<unsigned int>(filtered.size()));
		unsigned char* out =
		    c.LZ77_Huffman(reinterpret_cast<char*>(filtered.data()), static_cast<unsigned int>(filtered.size()));
		ASSERT_NE(out, nullptr) << k.name;
		const Bytes stream(out, out + c.outputLength);
		std::free(out);
		EXPECT_EQ(stream.size(), k.length) << k.name;
		EXPECT_EQ(static_cast<uint32_t>(crc32(0, stream.data(), static_cast<uInt>(stream.size()))), k.crc) << k.name;
		EXPECT_EQ(zlibReadsBack(stream, filtered), "") << k.name;
	}
}

namespace {

// random bytes with copies of earlier pieces from just inside, at and just past the window's reach
Bytes windowEdgeData(unsigned int window) {
	Bytes b = randomData(3 * window + 600, window);
	for (unsigned int k = 0; k < 3; k++) {
		const size_t at = 2 * window + 150 * k, back = window - 1 + k;
		for (size_t i = 0; i < 60; i++) b[at + i] = b[at + i - back];
	}
	return b;
}

// a few symbols at even odds: long runs of equal frequencies, which the code lengths split
Bytes evenData(size_t n, uint32_t seed, int symbols) {
	Bytes b(n);
	for (auto& c : b) c = static_cast<uint8_t>(' ' + rng(seed) % static_cast<uint32_t>(symbols));
	return b;
}

// one byte over and over, then a different end: matches of the longest length, the last one cut by the end
Bytes longRunData(size_t n) {
	Bytes b(n, 'a');
	b[n - 1] = 'b';
	return b;
}

// Tokens of one block as the match finder leaves them (a literal is its byte; a match its length symbol,
// distance symbol and both extra values), so many that single symbols are counted past the blocks of
// 1,024 tokens: the first literal, then matches of lengths 3 to 7 at distances 1 to 4, mostly 3 at 1, and
// some literals between.
std::vector<unsigned int> manyTokens(unsigned int count, unsigned int* tokenCount) {
	std::vector<unsigned int> t;
	uint32_t seed = 99;
	t.push_back('x');
	unsigned int n = 1;
	for (; n < count; n++) {
		const uint32_t r = rng(seed);
		if (r % 10 == 0) {
			t.push_back('a' + r % 7);
		} else {
			const bool common = r % 10 < 8;
			t.push_back(common ? 257 : 257 + (r >> 4) % 5);
			t.push_back(common ? 0 : (r >> 8) % 4);
			t.push_back(0);
			t.push_back(0);
		}
	}
	*tokenCount = n;
	return t;
}

// a piece from just inside the window's reach, with its first four bytes again every 97 bytes between it
// and its copy: the chain to it runs through all of those, back to the window's far end
Bytes farChainData(unsigned int window) {
	Bytes b = randomData(2 * window + 200, window + 1);
	const size_t from = 100, to = from + window - 1;
	for (size_t at = from + 97; at + 4 < to; at += 97)
		for (size_t i = 0; i < 4; i++) b[at + i] = b[from + i];
	for (size_t i = 0; i < 60; i++) b[to + i] = b[from + i];
	return b;
}

} // namespace

// Streams at the edges of what the match finder and the block coder do, kept as the digests of the plain
// encoder's streams: inputs of a few bytes (whose three-byte sequences reach the end), runs of one byte
// (matches of the longest length, the last one cut by the end), bytes no match shortens (fixed-code
// blocks), copies from just inside, at and just past the window's reach (the farthest link a chain
// follows, alone or at the end of a chain through nearer candidates, up to the farthest distance symbols),
// and a few symbols at even odds (long runs of equal frequencies that the code lengths split).
// Each stream is also read back, and the window's reach is checked on the matches themselves.
TEST(DeflateEncoder, EdgeStreamsKeepTheirBytes) {
	const struct {
		const char* name;
		Bytes data;
		int tries, window, quick;
		uint32_t crc;
		unsigned int length;
	} cases[] = {
	    {"empty", Bytes(), 12, 8192, 0, 0xD202EF8Du, 1u},
	    {"one byte", Bytes(1, 'q'), 12, 8192, 0, 0xAEF7DF20u, 3u},
	    {"two bytes", Bytes{'q', 'q'}, 12, 8192, 0, 0xBBF0EAC6u, 4u},
	    {"four equal bytes", Bytes(4, 'q'), 12, 8192, 0, 0xAC1B2FF0u, 6u},
	    {"six equal bytes", Bytes(6, 'q'), 12, 8192, 0, 0xCE099F51u, 8u},
	    {"long run", longRunData(100000), 12, 8192, 0, 0xAABA981Au, 409u},
	    {"long run quick", longRunData(100000), 2, 256, 1, 0xD39783E5u, 885u},
	    {"incompressible", randomData(70000, 5), 12, 8192, 0, 0xAD6E236Du, 73916u},
	    {"window edge 8192", windowEdgeData(8192), 12, 8192, 0, 0xCE773172u, 26531u},
	    {"window edge 1024", windowEdgeData(1024), 5, 1024, 0, 0x9B9C7BB7u, 3826u},
	    {"window edge 256", windowEdgeData(256), 2, 256, 1, 0xA02AA148u, 1388u},
	    {"window edge 8192 at 1024", windowEdgeData(8192), 5, 1024, 0, 0x392D760Du, 26576u},
	    {"even 40", evenData(200000, 3, 40), 12, 8192, 0, 0xF59FA79Bu, 141909u},
	    {"even 200", evenData(200000, 4, 200), 12, 8192, 0, 0x3A1D9EC4u, 207165u},
	    {"even 7", evenData(50000, 5, 7), 12, 8192, 0, 0x88D13D83u, 21489u},
	    {"window edge 32768", windowEdgeData(32768), 12, 32768, 0, 0x0AC43608u, 104354u},
	    {"far chain 8192", farChainData(8192), 12, 8192, 0, 0x79B72FFAu, 17347u},
	    {"far chain 1024", farChainData(1024), 5, 1024, 0, 0xCD975915u, 2317u},
	    {"far chain 32768", farChainData(32768), 12, 32768, 0, 0x87D45E5Fu, 69046u},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		Encoded e = ownEncode(k.data, k.tries, k.window, k.quick);
		EXPECT_EQ(e.length, k.length);
		EXPECT_EQ(static_cast<uint32_t>(crc32(0, e.stream.data(), static_cast<uInt>(e.stream.size()))), k.crc);
		RefResult r = RefInflate(e.stream.data(), e.stream.size(), k.data.size());
		ASSERT_TRUE(r.ok && r.out == k.data);
		bool longest = false, farthest = false;
		for (const RefBlock& b : r.blocks)
			for (const auto& [length, distance] : b.matchList) {
				EXPECT_LT(distance, k.window) << "a match from the window's reach or past it";
				longest |= length == 257;
				farthest |= distance == k.window - 1 && length >= 40;
			}
		if (std::strncmp(k.name, "long run", 8) == 0) {
			EXPECT_TRUE(longest) << "matches of the longest length";
		}
		if (std::strncmp(k.name, "window edge", 11) == 0 || std::strncmp(k.name, "far chain", 9) == 0) {
			if (k.data.size() <= 3u * k.window + 600) {
				EXPECT_TRUE(farthest) << "the copy from just inside the window";
			}
		}
	}
}

// One block of so many tokens that single symbols are counted beyond what blocks of 1,024 tokens give,
// coded by the block coder straight from the tokens (marked final, from a bit position inside a byte):
// the digests of the plain coder's blocks, and the block read back.
TEST(DeflateEncoder, BlocksOfManyTokensKeepTheirBytes) {
	const struct {
		unsigned int tokens;
		unsigned int bits;
		uint32_t crc;
	} cases[] = {{1024, 4545, 0x7D3FF852u}, {6000, 25866, 0x0BE6FC49u}, {20000, 85722, 0x7DF949BBu}};
	LZCOMPRESS& c = TheClassForCompatibility;
	for (const auto& k : cases) {
		SCOPED_TRACE(std::to_string(k.tokens) + " tokens");
		unsigned int n = 0;
		std::vector<unsigned int> t = manyTokens(k.tokens, &n);
		std::vector<char> out(200000, 0);
		c.quick = 0;
		const unsigned int bits = c.CodageHuffman(t.data(), 0, n, out.data(), 5, 1);
		EXPECT_EQ(c.dynamic, 1);
		EXPECT_EQ(bits, k.bits);
		EXPECT_EQ(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()), bits / 8 + 1)), k.crc);
		// the block starts five bits in: the reference reader starts there
		Bytes stream(out.begin(), out.begin() + bits / 8 + 1);
		Bytes shifted(stream.size());
		for (size_t i = 0; i < stream.size(); i++)
			shifted[i] = static_cast<uint8_t>((stream[i] >> 5) | (i + 1 < stream.size() ? stream[i + 1] << 3 : 0));
		RefResult r = RefInflate(shifted.data(), shifted.size(), ~size_t(0) >> 1);
		ASSERT_EQ(r.blocks.size(), 1u);
		EXPECT_EQ(r.blocks[0].final, 1);
		EXPECT_EQ(r.blocks[0].type, 2);
		EXPECT_EQ(static_cast<unsigned int>(r.blocks[0].tokens), n);
		EXPECT_TRUE(r.blocks[0].endSeen);
	}
}

namespace {

// The code-length search as described, walking every road: below length 7 each number of symbols
// at the length that leaves two codes free, from length 7 on half of the free codes at each length,
// and the first assignment found of the lowest cost kept.
struct RoadWalk {
	std::vector<unsigned long long> freq; // sorted, decreasing
	int maxLength = 15;
	int counts[20] = {};
	int best[20] = {};
	unsigned long long bestCost = ~0ull;

	void price(int end) {
		unsigned long long cost = 0;
		for (int l = 0, r = 0; l <= end; l++)
			for (int k = 0; k < counts[l]; k++) cost += static_cast<unsigned long long>(l) * freq[r++];
		if (cost < bestCost) {
			bestCost = cost;
			std::fill(best, best + 20, 0);
			std::copy(counts, counts + end + 1, best);
		}
	}
	// cost of the lengths given so far: no road on from here costs less than that plus L for each
	// symbol left, and a road that costs no less than the best is never kept, so such nodes are skipped
	unsigned long long given(int L) const {
		unsigned long long cost = 0;
		int r = 0;
		for (int l = 1; l < L; l++)
			for (int k = 0; k < counts[l]; k++) cost += static_cast<unsigned long long>(l) * freq[r++];
		for (size_t k = static_cast<size_t>(r); k < freq.size(); k++) cost += static_cast<unsigned long long>(L) * freq[k];
		return cost;
	}
	void walk(int a, int L, int count) {
		if (L > maxLength || given(L) >= bestCost) return;
		if (L <= 6) {
			if (count >= a) {
				counts[L] = a;
				price(L);
				counts[L] = 0;
				return;
			}
			for (int j = 0; j <= count - 2; j++) {
				counts[L] = j;
				walk(a - j, L + 1, 2 * (count - j));
			}
			counts[L] = 0;
			return;
		}
		int saved[20];
		std::copy(counts, counts + 20, saved);
		for (int len = L; len <= maxLength; len++) {
			if (count >= a) {
				counts[len] = a;
				price(len);
				break;
			}
			counts[len] = count / 2;
			a -= count / 2;
			count = 2 * (count - count / 2);
		}
		std::copy(saved, saved + 20, counts);
	}
};

} // namespace

// The remembered search against the walk of every road, on alphabets small enough to walk: the
// cost and the counts of the assignment it keeps, ties and all, for the longest lengths the coder
// uses (15, and 7 for code-length codes) and others between.
TEST(DeflateEncoder, CodeLengthSearchKeepsWhatWalkingEveryRoadKeeps) {
	LZCOMPRESS& c = TheClassForCompatibility;
	uint32_t seed = 2024;
	int cases = 0, withTies = 0;
	for (int symbols : {2, 3, 5, 8, 12, 16, 19, 22, 26, 30, 45, 70}) {
		for (int maxLength : {7, 9, 15}) {
			for (int shape = 0; shape < 4; shape++) {
				std::vector<unsigned int> f(static_cast<size_t>(symbols));
				for (auto& v : f) {
					switch (shape) {
						case 0: v = 1 + rng(seed) % 4; break;                       // few values: many ties
						case 1: v = 1 + rng(seed) % 1000; break;                    // spread
						case 2: v = 1u << (rng(seed) % 11); break;                  // powers: long codes
						default: v = rng(seed) % 9 == 0 ? 500 + rng(seed) % 50 : 1; // a few heavy, many rare
					}
				}
				std::sort(f.begin(), f.end(), std::greater<unsigned int>());
				if (std::adjacent_find(f.begin(), f.end()) != f.end()) withTies++;
				RoadWalk w;
				w.freq.assign(f.begin(), f.end());
				w.maxLength = maxLength;
				w.walk(symbols, 1, 2);

				std::vector<repetition> r(f.size());
				for (size_t i = 0; i < f.size(); i++) r[i] = repetition{f[i], 0, static_cast<unsigned int>(i), f[i]};
				c.maxCodeLength = maxLength;
				c.bestCost = 0xFFFFFFFFu;
				c.PrepareCodeLengths();
				c.recursCodelengths2(symbols, 1, 2, r.data());
				const std::string what = std::to_string(symbols) + " symbols, longest " + std::to_string(maxLength) +
				                         ", shape " + std::to_string(shape);
				if (w.bestCost == ~0ull) {
					EXPECT_EQ(c.bestCost, 0xFFFFFFFFu) << what;
					continue;
				}
				cases++;
				EXPECT_EQ(c.bestCost, w.bestCost) << what;
				for (int l = 0; l < 20; l++) EXPECT_EQ(c.bestCounts[l], w.best[l]) << what << ", length " << l;
			}
		}
	}
	c.maxCodeLength = 15;
	EXPECT_GT(cases, 100);
	EXPECT_GT(withTies, 60);
}

namespace {

// Runs of one byte value, each ended by one random byte: every candidate in the window starts with the same
// three bytes, and the nearest longer match is mostly far back or missing.
Bytes equalRuns(size_t n, uint32_t seed, uint8_t value, uint32_t longest) {
	Bytes b;
	while (b.size() < n) {
		b.insert(b.end(), 1 + rng(seed) % longest, value);
		b.push_back(static_cast<uint8_t>(rng(seed)));
	}
	b.resize(n);
	return b;
}

// one three-byte pattern repeated a few to many times between random bytes
Bytes patternRuns(size_t n, uint32_t seed) {
	const uint8_t pattern[3] = {static_cast<uint8_t>(rng(seed)), static_cast<uint8_t>(rng(seed)),
	                            static_cast<uint8_t>(rng(seed))};
	Bytes b;
	while (b.size() < n) {
		for (uint32_t r = 1 + rng(seed) % 30; r; r--) b.insert(b.end(), pattern, pattern + 3);
		b.push_back(static_cast<uint8_t>(rng(seed)));
	}
	b.resize(n);
	return b;
}

// little-endian 32-bit counts, most of them zero, as tables and light maps hold them
Bytes sparseCounts(size_t n, uint32_t seed) {
	Bytes b(n);
	for (size_t i = 0; i + 4 <= n; i += 4) {
		const uint32_t v = rng(seed) % 8 == 0 ? 1 + rng(seed) % 300 : 0;
		std::memcpy(&b[i], &v, 4);
	}
	return b;
}

// equal runs with a random piece copied from just inside, at and just past the window's reach: the only match
// longer than the runs give is the one the search reaches last, or none
Bytes equalRunsWindowEdge(unsigned int window) {
	Bytes b = equalRuns(3 * window + 600, window + 3, 0, 89);
	uint32_t seed = window;
	for (unsigned int k = 0; k < 3; k++) {
		const size_t at = 2 * window + 150 * k, back = window - 1 + k;
		for (size_t i = 0; i < 60; i++) b[at - back + i] = static_cast<uint8_t>(rng(seed));
		for (size_t i = 0; i < 60; i++) b[at + i] = b[at - back + i];
	}
	return b;
}

// a random piece, then its first bytes again up to the end: the last match is cut one byte before the end
Bytes copyToTheEnd(size_t piece, size_t again) {
	Bytes b = randomData(piece, static_cast<uint32_t>(piece + again));
	for (size_t i = 0; i < again; i++) b.push_back(b[i]);
	return b;
}

// runs of one value broken by bytes of a small set: the breaking bytes tell few candidates apart
Bytes runsBrokenByFew(size_t n, uint32_t seed, uint32_t longest, uint32_t breakers) {
	Bytes b;
	while (b.size() < n) {
		b.insert(b.end(), 1 + rng(seed) % longest, 0);
		b.push_back(static_cast<uint8_t>(1 + (rng(seed) >> 12) % breakers));
	}
	b.resize(n);
	return b;
}

// little-endian 32-bit counts of 1 or 2, one in every `every`, the others zero
Bytes sparseSmallCounts(size_t n, uint32_t seed, uint32_t every) {
	Bytes b(n);
	for (size_t i = 0; i + 4 <= n; i += 4) {
		const uint32_t v = (rng(seed) >> 12) % every == 0 ? 1 + ((rng(seed) >> 12) & 1) : 0;
		std::memcpy(&b[i], &v, 4);
	}
	return b;
}

// bytes of a few values at even odds, drawn from the generator's high bits
Bytes fewValues(size_t n, uint32_t seed, uint32_t values) {
	Bytes b(n);
	for (auto& c : b) c = static_cast<uint8_t>('a' + (rng(seed) >> 12) % values);
	return b;
}

// Bytes of one of the kinds above (whose walks go on along runs or longer sequences) with pieces of 300 bytes
// copied from just inside, at and just past the window's reach: the longest match of a piece is the one the walk
// reaches last, or none.
Bytes farCopies(Bytes b, unsigned int window) {
	for (unsigned int k = 0; k < 3; k++) {
		const size_t at = 2 * window + 400 * k + 200, back = window - 1 + k;
		for (size_t i = 0; i < 300 && at + i < b.size(); i++) b[at + i] = b[at - back + i];
	}
	return b;
}

// bytes of two values repeating with the period window - 1: every long match lies at the window's far end, and the
// walks to it go through every kind of chain
Bytes repeatingAtTheReach(unsigned int window, size_t n) {
	const Bytes piece = fewValues(window - 1, window, 2);
	Bytes b(n);
	for (size_t i = 0; i < n; i++) b[i] = piece[i % piece.size()];
	return b;
}

struct SearchSetting {
	int tries, window, quick;
};
const SearchSetting SEARCH_SETTINGS[] = {{12, 8192, 0}, {2, 256, 1}, {5, 1024, 0}, {12, 32768, 0}, {1, 8192, 0},
                                         {40, 8192, 0}};

// The inputs whose streams the match finder must keep byte for byte, by name.
std::vector<std::pair<std::string, Bytes>> heldInputs() {
	std::vector<std::pair<std::string, Bytes>> in = {
	    {"zero runs", equalRuns(150000, 1, 0, 89)},
	    {"zero runs 2", equalRuns(150000, 2, 0, 89)},
	    {"runs of 0xFF", equalRuns(100000, 3, 0xFF, 89)},
	    {"short zero runs", equalRuns(100000, 4, 0, 8)},
	    {"long zero runs", equalRuns(100000, 5, 0, 700)},
	    {"pattern runs", patternRuns(150000, 6)},
	    {"pattern runs 2", patternRuns(100000, 7)},
	    {"sparse counts", sparseCounts(150000, 8)},
	    {"sparse counts 2", sparseCounts(100000, 9)},
	    {"runs broken by two", runsBrokenByFew(100000, 12, 89, 2)},
	    {"short runs broken by two", runsBrokenByFew(100000, 13, 20, 2)},
	    {"sparse small counts", sparseSmallCounts(100000, 14, 8)},
	    {"sparser small counts", sparseSmallCounts(100000, 15, 16)},
	    {"two values", fewValues(60000, 16, 2)},
	    {"three values", fewValues(60000, 17, 3)},
	    {"runs broken by two, far copies 8192", farCopies(runsBrokenByFew(3 * 8192 + 1400, 18, 89, 2), 8192)},
	    {"runs broken by two, far copies 1024", farCopies(runsBrokenByFew(3 * 1024 + 1400, 19, 89, 2), 1024)},
	    {"small counts, far copies 8192", farCopies(sparseSmallCounts(3 * 8192 + 1400, 20, 8), 8192)},
	    {"two values, far copies 8192", farCopies(fewValues(3 * 8192 + 1400, 21, 2), 8192)},
	    {"two values repeating at 8192", repeatingAtTheReach(8192, 40000)},
	    {"two values repeating at 1024", repeatingAtTheReach(1024, 20000)},
	    {"random", randomData(60000, 10)},
	    {"text", textData(120000, 11)},
	    {"window edge 256", equalRunsWindowEdge(256)},
	    {"window edge 1024", equalRunsWindowEdge(1024)},
	    {"window edge 8192", equalRunsWindowEdge(8192)},
	    {"window edge 32768", equalRunsWindowEdge(32768)},
	    {"random window edge 8192", windowEdgeData(8192)},
	    {"longest run", longRunData(3 * 257 + 11)},
	    {"longest runs", Bytes(5000, 'a')},
	    {"empty", Bytes()},
	    {"one byte", Bytes{0x5A}},
	    {"two bytes", Bytes{0, 0}},
	    {"three bytes", Bytes{0, 0, 0}},
	    {"four bytes", Bytes{0, 0, 0, 0}},
	    {"seven bytes", Bytes(7, 0)},
	    {"nine bytes", Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3}},
	};
	for (size_t again : {3, 4, 5, 6, 100, 257, 258, 259, 300})
		in.push_back({"to the end " + std::to_string(again), copyToTheEnd(300, again)});
	return in;
}

} // namespace

// The streams of inputs whose candidates share their first bytes (runs of one value, a repeated pattern, counts
// that are mostly zero), of random data and text, at the window's reach, at the longest match and at the end of
// the input, under every search setting: kept as their lengths and digests, so that a match finder which chooses
// any other match than the nearest of each longer length, up to the tries and inside the window, fails here.
TEST(DeflateEncoder, EqualPrefixAndEdgeStreamsKeepTheirBytes) {
	const struct {
		const char* name;
		int tries, window, quick;
		uint32_t crc;
		unsigned int length;
	} expected[] = {
	    {"zero runs", 12, 8192, 0, 0x4D672674u, 10465u}, {"zero runs", 2, 256, 1, 0xFA699F5Cu, 14050u},
	    {"zero runs", 5, 1024, 0, 0xE94ECE50u, 10427u}, {"zero runs", 12, 32768, 0, 0x39185B3Du, 9565u},
	    {"zero runs", 1, 8192, 0, 0xD0CF2A06u, 10811u}, {"zero runs", 40, 8192, 0, 0x6DD5071Du, 10496u},
	    {"zero runs 2", 12, 8192, 0, 0xA70EFD34u, 10597u}, {"zero runs 2", 2, 256, 1, 0xD1A03E70u, 14291u},
	    {"zero runs 2", 5, 1024, 0, 0x0820A173u, 10631u}, {"zero runs 2", 12, 32768, 0, 0x09F94896u, 9740u},
	    {"zero runs 2", 1, 8192, 0, 0xFD80FAFAu, 10891u}, {"zero runs 2", 40, 8192, 0, 0x3CC1C359u, 10633u},
	    {"runs of 0xFF", 12, 8192, 0, 0x785E3FB5u, 7093u}, {"runs of 0xFF", 2, 256, 1, 0x9195D8B1u, 9464u},
	    {"runs of 0xFF", 5, 1024, 0, 0x5BCFD212u, 7037u}, {"runs of 0xFF", 12, 32768, 0, 0x76153D31u, 6561u},
	    {"runs of 0xFF", 1, 8192, 0, 0x42EC16EEu, 7252u}, {"runs of 0xFF", 40, 8192, 0, 0x9CACADE8u, 7108u},
	    {"short zero runs", 12, 8192, 0, 0xB9D7706Du, 36616u}, {"short zero runs", 2, 256, 1, 0x3CB2B619u, 56689u},
	    {"short zero runs", 5, 1024, 0, 0xF9410D37u, 39946u}, {"short zero runs", 12, 32768, 0, 0xC19AAC7Eu, 37632u},
	    {"short zero runs", 1, 8192, 0, 0xF5FF7585u, 37971u}, {"short zero runs", 40, 8192, 0, 0xB9D7706Du, 36616u},
	    {"long zero runs", 12, 8192, 0, 0x1F9798A6u, 1382u}, {"long zero runs", 2, 256, 1, 0xF4317A32u, 1889u},
	    {"long zero runs", 5, 1024, 0, 0xAF65C648u, 1336u}, {"long zero runs", 12, 32768, 0, 0xF4AFB4ADu, 1329u},
	    {"long zero runs", 1, 8192, 0, 0x1110733Eu, 1308u}, {"long zero runs", 40, 8192, 0, 0x2432E379u, 1453u},
	    {"pattern runs", 12, 8192, 0, 0xDD15BB94u, 10471u}, {"pattern runs", 2, 256, 1, 0x20C4CC84u, 13712u},
	    {"pattern runs", 5, 1024, 0, 0x882E26CCu, 10734u}, {"pattern runs", 12, 32768, 0, 0x42FA8F5Fu, 9377u},
	    {"pattern runs", 1, 8192, 0, 0x55431D08u, 10567u}, {"pattern runs", 40, 8192, 0, 0x2313366Fu, 9841u},
	    {"pattern runs 2", 12, 8192, 0, 0x824C7511u, 6918u}, {"pattern runs 2", 2, 256, 1, 0x0181D02Au, 9036u},
	    {"pattern runs 2", 5, 1024, 0, 0x7A29ACEBu, 7100u}, {"pattern runs 2", 12, 32768, 0, 0x9BC3E178u, 6322u},
	    {"pattern runs 2", 1, 8192, 0, 0xC038D597u, 6952u}, {"pattern runs 2", 40, 8192, 0, 0x0F576E4Fu, 6514u},
	    {"sparse counts", 12, 8192, 0, 0x02BC58FDu, 14822u}, {"sparse counts", 2, 256, 1, 0xDAE35304u, 19592u},
	    {"sparse counts", 5, 1024, 0, 0x30E99F5Fu, 14900u}, {"sparse counts", 12, 32768, 0, 0x0E4CA542u, 13509u},
	    {"sparse counts", 1, 8192, 0, 0x5B57DF2Bu, 15056u}, {"sparse counts", 40, 8192, 0, 0x458F477Eu, 14339u},
	    {"sparse counts 2", 12, 8192, 0, 0x35FC9A39u, 9876u}, {"sparse counts 2", 2, 256, 1, 0xB22C613Du, 13068u},
	    {"sparse counts 2", 5, 1024, 0, 0x55A9249Cu, 9863u}, {"sparse counts 2", 12, 32768, 0, 0xD7C667F0u, 9039u},
	    {"sparse counts 2", 1, 8192, 0, 0x4D7C28A2u, 10034u}, {"sparse counts 2", 40, 8192, 0, 0x9689ECA6u, 9507u},
	    {"runs broken by two", 12, 8192, 0, 0x1BB52733u, 3802u}, {"runs broken by two", 2, 256, 1, 0x029F5448u, 5550u},
	    {"runs broken by two", 5, 1024, 0, 0x33DED334u, 4182u}, {"runs broken by two", 12, 32768, 0, 0x1C37DA60u, 3462u},
	    {"runs broken by two", 1, 8192, 0, 0x7F282276u, 5107u}, {"runs broken by two", 40, 8192, 0, 0x61615A49u, 3801u},
	    {"short runs broken by two", 12, 8192, 0, 0xA37ED6ECu, 9003u}, {"short runs broken by two", 2, 256, 1, 0x6EDD492Du, 15816u},
	    {"short runs broken by two", 5, 1024, 0, 0x63A3DCC0u, 9877u}, {"short runs broken by two", 12, 32768, 0, 0x3DEF9582u, 8652u},
	    {"short runs broken by two", 1, 8192, 0, 0x3E45E042u, 13758u}, {"short runs broken by two", 40, 8192, 0, 0xA37ED6ECu, 9003u},
	    {"sparse small counts", 12, 8192, 0, 0x9C596239u, 4047u}, {"sparse small counts", 2, 256, 1, 0x589C8BC9u, 7117u},
	    {"sparse small counts", 5, 1024, 0, 0x6FFE2D08u, 4705u}, {"sparse small counts", 12, 32768, 0, 0x6261B218u, 3896u},
	    {"sparse small counts", 1, 8192, 0, 0x7F84507Bu, 6084u}, {"sparse small counts", 40, 8192, 0, 0xD71F9C00u, 4043u},
	    {"sparser small counts", 12, 8192, 0, 0xD2B141FFu, 2666u}, {"sparser small counts", 2, 256, 1, 0xEDB35270u, 4455u},
	    {"sparser small counts", 5, 1024, 0, 0x3CF2A887u, 3125u}, {"sparser small counts", 12, 32768, 0, 0x65BF26C3u, 2487u},
	    {"sparser small counts", 1, 8192, 0, 0x02EB4498u, 3808u}, {"sparser small counts", 40, 8192, 0, 0x9DBFDE9Fu, 2661u},
	    {"two values", 12, 8192, 0, 0x6F6B622Au, 9423u}, {"two values", 2, 256, 1, 0xFDE72D24u, 19251u},
	    {"two values", 5, 1024, 0, 0x3D0F8966u, 9949u}, {"two values", 12, 32768, 0, 0xDB1CAF33u, 9349u},
	    {"two values", 1, 8192, 0, 0x36594DDCu, 13164u}, {"two values", 40, 8192, 0, 0x6F6B622Au, 9423u},
	    {"three values", 12, 8192, 0, 0xB0BE7B7Fu, 14458u}, {"three values", 2, 256, 1, 0x00E50717u, 26311u},
	    {"three values", 5, 1024, 0, 0xDB1ACA10u, 15050u}, {"three values", 12, 32768, 0, 0x868B4626u, 14322u},
	    {"three values", 1, 8192, 0, 0xD46247FBu, 18286u}, {"three values", 40, 8192, 0, 0xB0BE7B7Fu, 14458u},
	    {"runs broken by two, far copies 8192", 12, 8192, 0, 0x363D14DFu, 1020u}, {"runs broken by two, far copies 8192", 2, 256, 1, 0xE72ACC88u, 1421u},
	    {"runs broken by two, far copies 8192", 5, 1024, 0, 0xD83A2CAFu, 1106u}, {"runs broken by two, far copies 8192", 12, 32768, 0, 0x4C1FA0D4u, 978u},
	    {"runs broken by two, far copies 8192", 1, 8192, 0, 0x5BD286DDu, 1318u}, {"runs broken by two, far copies 8192", 40, 8192, 0, 0x26327BDEu, 1017u},
	    {"runs broken by two, far copies 1024", 12, 8192, 0, 0x88F8A92Cu, 181u}, {"runs broken by two, far copies 1024", 2, 256, 1, 0xFDFEF60Du, 245u},
	    {"runs broken by two, far copies 1024", 5, 1024, 0, 0xABAE4F55u, 199u}, {"runs broken by two, far copies 1024", 12, 32768, 0, 0x88F8A92Cu, 181u},
	    {"runs broken by two, far copies 1024", 1, 8192, 0, 0x9F698132u, 239u}, {"runs broken by two, far copies 1024", 40, 8192, 0, 0x4AB53CC2u, 178u},
	    {"small counts, far copies 8192", 12, 8192, 0, 0xBEBA533Bu, 1093u}, {"small counts, far copies 8192", 2, 256, 1, 0x67FA9275u, 1834u},
	    {"small counts, far copies 8192", 5, 1024, 0, 0x051B29F1u, 1246u}, {"small counts, far copies 8192", 12, 32768, 0, 0xFBBBAE12u, 1084u},
	    {"small counts, far copies 8192", 1, 8192, 0, 0x5256ABF0u, 1595u}, {"small counts, far copies 8192", 40, 8192, 0, 0x166D87F7u, 1093u},
	    {"two values, far copies 8192", 12, 8192, 0, 0x0B2B63D7u, 4133u}, {"two values, far copies 8192", 2, 256, 1, 0xBBA1B5C1u, 8328u},
	    {"two values, far copies 8192", 5, 1024, 0, 0xFD1B6DBDu, 4346u}, {"two values, far copies 8192", 12, 32768, 0, 0x866C853Fu, 4067u},
	    {"two values, far copies 8192", 1, 8192, 0, 0x22319FAEu, 5674u}, {"two values, far copies 8192", 40, 8192, 0, 0x0B2B63D7u, 4133u},
	    {"two values repeating at 8192", 12, 8192, 0, 0xBB1D9BB7u, 1767u}, {"two values repeating at 8192", 2, 256, 1, 0x5645A311u, 12890u},
	    {"two values repeating at 8192", 5, 1024, 0, 0xE3D40089u, 6610u}, {"two values repeating at 8192", 12, 32768, 0, 0xBB1D9BB7u, 1767u},
	    {"two values repeating at 8192", 1, 8192, 0, 0x330A6275u, 8768u}, {"two values repeating at 8192", 40, 8192, 0, 0xBB1D9BB7u, 1767u},
	    {"two values repeating at 1024", 12, 8192, 0, 0xCABDEFAEu, 388u}, {"two values repeating at 1024", 2, 256, 1, 0xEB0DDFEAu, 6541u},
	    {"two values repeating at 1024", 5, 1024, 0, 0xB84A9600u, 462u}, {"two values repeating at 1024", 12, 32768, 0, 0xCABDEFAEu, 388u},
	    {"two values repeating at 1024", 1, 8192, 0, 0x0D12B937u, 4462u}, {"two values repeating at 1024", 40, 8192, 0, 0xCABDEFAEu, 388u},
	    {"random", 12, 8192, 0, 0xA63E1C73u, 63362u}, {"random", 2, 256, 1, 0xA63E1C73u, 63362u},
	    {"random", 5, 1024, 0, 0xA63E1C73u, 63362u}, {"random", 12, 32768, 0, 0xA63E1C73u, 63362u},
	    {"random", 1, 8192, 0, 0xA63E1C73u, 63362u}, {"random", 40, 8192, 0, 0xA63E1C73u, 63362u},
	    {"text", 12, 8192, 0, 0xB6AD353Eu, 22014u}, {"text", 2, 256, 1, 0x9AE4E330u, 41518u},
	    {"text", 5, 1024, 0, 0x13E039DEu, 24996u}, {"text", 12, 32768, 0, 0x4C5CFB88u, 5256u},
	    {"text", 1, 8192, 0, 0xCA6411B1u, 29626u}, {"text", 40, 8192, 0, 0xB6AD353Eu, 22014u},
	    {"window edge 256", 12, 8192, 0, 0xD6F55DB5u, 360u}, {"window edge 256", 2, 256, 1, 0x50D72485u, 455u},
	    {"window edge 256", 5, 1024, 0, 0xC855E6C9u, 352u}, {"window edge 256", 12, 32768, 0, 0xD6F55DB5u, 360u},
	    {"window edge 256", 1, 8192, 0, 0x14552951u, 351u}, {"window edge 256", 40, 8192, 0, 0xE5144BC2u, 357u},
	    {"window edge 1024", 12, 8192, 0, 0x2FAD6DB3u, 551u}, {"window edge 1024", 2, 256, 1, 0x81D6D3CCu, 757u},
	    {"window edge 1024", 5, 1024, 0, 0xEE8A205Du, 646u}, {"window edge 1024", 12, 32768, 0, 0x2FAD6DB3u, 551u},
	    {"window edge 1024", 1, 8192, 0, 0xF0D9160Eu, 539u}, {"window edge 1024", 40, 8192, 0, 0xE32306BBu, 552u},
	    {"window edge 8192", 12, 8192, 0, 0x5278586Bu, 2190u}, {"window edge 8192", 2, 256, 1, 0x3F03C7F0u, 2772u},
	    {"window edge 8192", 5, 1024, 0, 0x24803F5Bu, 2270u}, {"window edge 8192", 12, 32768, 0, 0xDF2CE905u, 2037u},
	    {"window edge 8192", 1, 8192, 0, 0x6D523C01u, 2260u}, {"window edge 8192", 40, 8192, 0, 0xAF5EBD07u, 2202u},
	    {"window edge 32768", 12, 8192, 0, 0x79AE0BB3u, 7554u}, {"window edge 32768", 2, 256, 1, 0xDCB01F32u, 9823u},
	    {"window edge 32768", 5, 1024, 0, 0x663B2073u, 7499u}, {"window edge 32768", 12, 32768, 0, 0xE6871E15u, 6995u},
	    {"window edge 32768", 1, 8192, 0, 0x2EEF3CACu, 7690u}, {"window edge 32768", 40, 8192, 0, 0x72E83EE9u, 7525u},
	    {"random window edge 8192", 12, 8192, 0, 0xCE773172u, 26531u}, {"random window edge 8192", 2, 256, 1, 0x392D760Du, 26576u},
	    {"random window edge 8192", 5, 1024, 0, 0x392D760Du, 26576u}, {"random window edge 8192", 12, 32768, 0, 0x26F10C2Fu, 26408u},
	    {"random window edge 8192", 1, 8192, 0, 0xCE773172u, 26531u}, {"random window edge 8192", 40, 8192, 0, 0xCE773172u, 26531u},
	    {"longest run", 12, 8192, 0, 0x1F1C1506u, 22u}, {"longest run", 2, 256, 1, 0x5561BD0Au, 16u},
	    {"longest run", 5, 1024, 0, 0x1F1C1506u, 22u}, {"longest run", 12, 32768, 0, 0x1F1C1506u, 22u},
	    {"longest run", 1, 8192, 0, 0x1F1C1506u, 22u}, {"longest run", 40, 8192, 0, 0x1F1C1506u, 22u},
	    {"longest runs", 12, 8192, 0, 0x8A110320u, 38u}, {"longest runs", 2, 256, 1, 0x6C1196F0u, 53u},
	    {"longest runs", 5, 1024, 0, 0x8A110320u, 38u}, {"longest runs", 12, 32768, 0, 0x8A110320u, 38u},
	    {"longest runs", 1, 8192, 0, 0x8A110320u, 38u}, {"longest runs", 40, 8192, 0, 0x8A110320u, 38u},
	    {"empty", 12, 8192, 0, 0xD202EF8Du, 1u}, {"empty", 2, 256, 1, 0xD202EF8Du, 1u},
	    {"empty", 5, 1024, 0, 0xD202EF8Du, 1u}, {"empty", 12, 32768, 0, 0xD202EF8Du, 1u},
	    {"empty", 1, 8192, 0, 0xD202EF8Du, 1u}, {"empty", 40, 8192, 0, 0xD202EF8Du, 1u},
	    {"one byte", 12, 8192, 0, 0x21D525C6u, 3u}, {"one byte", 2, 256, 1, 0x21D525C6u, 3u},
	    {"one byte", 5, 1024, 0, 0x21D525C6u, 3u}, {"one byte", 12, 32768, 0, 0x21D525C6u, 3u},
	    {"one byte", 1, 8192, 0, 0x21D525C6u, 3u}, {"one byte", 40, 8192, 0, 0x21D525C6u, 3u},
	    {"two bytes", 12, 8192, 0, 0xF8BC2BB4u, 4u}, {"two bytes", 2, 256, 1, 0xF8BC2BB4u, 4u},
	    {"two bytes", 5, 1024, 0, 0xF8BC2BB4u, 4u}, {"two bytes", 12, 32768, 0, 0xF8BC2BB4u, 4u},
	    {"two bytes", 1, 8192, 0, 0xF8BC2BB4u, 4u}, {"two bytes", 40, 8192, 0, 0xF8BC2BB4u, 4u},
	    {"three bytes", 12, 8192, 0, 0x5621EF13u, 5u}, {"three bytes", 2, 256, 1, 0x5621EF13u, 5u},
	    {"three bytes", 5, 1024, 0, 0x5621EF13u, 5u}, {"three bytes", 12, 32768, 0, 0x5621EF13u, 5u},
	    {"three bytes", 1, 8192, 0, 0x5621EF13u, 5u}, {"three bytes", 40, 8192, 0, 0x5621EF13u, 5u},
	    {"four bytes", 12, 8192, 0, 0x1E3D449Cu, 6u}, {"four bytes", 2, 256, 1, 0x1E3D449Cu, 6u},
	    {"four bytes", 5, 1024, 0, 0x1E3D449Cu, 6u}, {"four bytes", 12, 32768, 0, 0x1E3D449Cu, 6u},
	    {"four bytes", 1, 8192, 0, 0x1E3D449Cu, 6u}, {"four bytes", 40, 8192, 0, 0x1E3D449Cu, 6u},
	    {"seven bytes", 12, 8192, 0, 0x2DF615E6u, 9u}, {"seven bytes", 2, 256, 1, 0x2DF615E6u, 9u},
	    {"seven bytes", 5, 1024, 0, 0x2DF615E6u, 9u}, {"seven bytes", 12, 32768, 0, 0x2DF615E6u, 9u},
	    {"seven bytes", 1, 8192, 0, 0x2DF615E6u, 9u}, {"seven bytes", 40, 8192, 0, 0x2DF615E6u, 9u},
	    {"nine bytes", 12, 8192, 0, 0xF147D7B0u, 17u}, {"nine bytes", 2, 256, 1, 0xCC6CE5EFu, 9u},
	    {"nine bytes", 5, 1024, 0, 0xF147D7B0u, 17u}, {"nine bytes", 12, 32768, 0, 0xF147D7B0u, 17u},
	    {"nine bytes", 1, 8192, 0, 0xF147D7B0u, 17u}, {"nine bytes", 40, 8192, 0, 0xF147D7B0u, 17u},
	    {"to the end 3", 12, 8192, 0, 0xA63959FBu, 322u}, {"to the end 3", 2, 256, 1, 0xA63959FBu, 322u},
	    {"to the end 3", 5, 1024, 0, 0xA63959FBu, 322u}, {"to the end 3", 12, 32768, 0, 0xA63959FBu, 322u},
	    {"to the end 3", 1, 8192, 0, 0xA63959FBu, 322u}, {"to the end 3", 40, 8192, 0, 0xA63959FBu, 322u},
	    {"to the end 4", 12, 8192, 0, 0x19104649u, 323u}, {"to the end 4", 2, 256, 1, 0x19104649u, 323u},
	    {"to the end 4", 5, 1024, 0, 0x19104649u, 323u}, {"to the end 4", 12, 32768, 0, 0x19104649u, 323u},
	    {"to the end 4", 1, 8192, 0, 0x19104649u, 323u}, {"to the end 4", 40, 8192, 0, 0x19104649u, 323u},
	    {"to the end 5", 12, 8192, 0, 0x177ED209u, 364u}, {"to the end 5", 2, 256, 1, 0xAF5A4EFAu, 323u},
	    {"to the end 5", 5, 1024, 0, 0x177ED209u, 364u}, {"to the end 5", 12, 32768, 0, 0x177ED209u, 364u},
	    {"to the end 5", 1, 8192, 0, 0x177ED209u, 364u}, {"to the end 5", 40, 8192, 0, 0x177ED209u, 364u},
	    {"to the end 6", 12, 8192, 0, 0x803BBE38u, 360u}, {"to the end 6", 2, 256, 1, 0xA63466B4u, 325u},
	    {"to the end 6", 5, 1024, 0, 0x803BBE38u, 360u}, {"to the end 6", 12, 32768, 0, 0x803BBE38u, 360u},
	    {"to the end 6", 1, 8192, 0, 0x803BBE38u, 360u}, {"to the end 6", 40, 8192, 0, 0x803BBE38u, 360u},
	    {"to the end 100", 12, 8192, 0, 0xF997D431u, 365u}, {"to the end 100", 2, 256, 1, 0xEFAFC366u, 424u},
	    {"to the end 100", 5, 1024, 0, 0xF997D431u, 365u}, {"to the end 100", 12, 32768, 0, 0xF997D431u, 365u},
	    {"to the end 100", 1, 8192, 0, 0xF997D431u, 365u}, {"to the end 100", 40, 8192, 0, 0xF997D431u, 365u},
	    {"to the end 257", 12, 8192, 0, 0xC27B0E37u, 361u}, {"to the end 257", 2, 256, 1, 0x030DEEC1u, 592u},
	    {"to the end 257", 5, 1024, 0, 0xC27B0E37u, 361u}, {"to the end 257", 12, 32768, 0, 0xC27B0E37u, 361u},
	    {"to the end 257", 1, 8192, 0, 0xC27B0E37u, 361u}, {"to the end 257", 40, 8192, 0, 0xC27B0E37u, 361u},
	    {"to the end 258", 12, 8192, 0, 0x43B32C23u, 364u}, {"to the end 258", 2, 256, 1, 0xFCE06F5Bu, 588u},
	    {"to the end 258", 5, 1024, 0, 0x43B32C23u, 364u}, {"to the end 258", 12, 32768, 0, 0x43B32C23u, 364u},
	    {"to the end 258", 1, 8192, 0, 0x43B32C23u, 364u}, {"to the end 258", 40, 8192, 0, 0x43B32C23u, 364u},
	    {"to the end 259", 12, 8192, 0, 0xE3715D3Cu, 365u}, {"to the end 259", 2, 256, 1, 0xB996E3B2u, 594u},
	    {"to the end 259", 5, 1024, 0, 0xE3715D3Cu, 365u}, {"to the end 259", 12, 32768, 0, 0xE3715D3Cu, 365u},
	    {"to the end 259", 1, 8192, 0, 0xE3715D3Cu, 365u}, {"to the end 259", 40, 8192, 0, 0xE3715D3Cu, 365u},
	    {"to the end 300", 12, 8192, 0, 0x3786F500u, 370u}, {"to the end 300", 2, 256, 1, 0x7B6C1485u, 636u},
	    {"to the end 300", 5, 1024, 0, 0x3786F500u, 370u}, {"to the end 300", 12, 32768, 0, 0x3786F500u, 370u},
	    {"to the end 300", 1, 8192, 0, 0x3786F500u, 370u}, {"to the end 300", 40, 8192, 0, 0x3786F500u, 370u},
	};
	std::string missing;
	for (const auto& [name, data] : heldInputs()) {
		for (const SearchSetting& s : SEARCH_SETTINGS) {
			Encoded e = ownEncode(data, s.tries, s.window, s.quick);
			const uint32_t crc = static_cast<uint32_t>(crc32(0, e.stream.data(), static_cast<uInt>(e.stream.size())));
			const auto* x = std::find_if(std::begin(expected), std::end(expected), [&](const auto& k) {
				return name == k.name && k.tries == s.tries && k.window == s.window && k.quick == s.quick;
			});
			char line[160];
			std::snprintf(line, sizeof line, "{\"%s\", %d, %d, %d, 0x%08Xu, %uu},\n", name.c_str(), s.tries, s.window,
			              s.quick, crc, e.length);
			if (x == std::end(expected)) {
				missing += line;
				continue;
			}
			SCOPED_TRACE(line);
			EXPECT_EQ(e.length, x->length);
			EXPECT_EQ(crc, x->crc);
			EXPECT_EQ(zlibReadsBack(e.stream, data), "");
		}
	}
	EXPECT_EQ(missing, "") << "streams without a digest";
}

// Every match the encoder writes is the one the plain walk over every candidate chooses, on inputs whose
// candidates share their first bytes (where a match finder that skips candidates is most likely to skip the
// wrong one) and on the window's edges, for every search setting; the tokens are read back by the reference
// decoder.
TEST(DeflateEncoder, MatchesAreTheNearestOfEachLongerLength) {
	const std::pair<const char*, Bytes> inputs[] = {
	    {"zero runs", equalRuns(20000, 21, 0, 89)},
	    {"short runs of 0x80", equalRuns(12000, 22, 0x80, 6)},
	    {"long zero runs", equalRuns(20000, 23, 0, 400)},
	    {"pattern runs", patternRuns(20000, 24)},
	    {"sparse counts", sparseCounts(20000, 25)},
	    {"few symbols", evenData(12000, 26, 2)},
	    {"runs broken by two", runsBrokenByFew(20000, 28, 89, 2)},
	    {"sparse small counts", sparseSmallCounts(20000, 29, 8)},
	    {"two values", fewValues(12000, 30, 2)},
	    {"text", textData(12000, 27)},
	    {"window edge 256", equalRunsWindowEdge(256)},
	    {"window edge 1024", equalRunsWindowEdge(1024)},
	    {"runs broken by two, far copies 256", farCopies(runsBrokenByFew(3 * 256 + 1400, 31, 89, 2), 256)},
	    {"runs broken by two, far copies 1024", farCopies(runsBrokenByFew(3 * 1024 + 1400, 32, 89, 2), 1024)},
	    {"small counts, far copies 1024", farCopies(sparseSmallCounts(3 * 1024 + 1400, 33, 8), 1024)},
	    {"two values, far copies 1024", farCopies(fewValues(3 * 1024 + 1400, 34, 2), 1024)},
	    {"two values repeating at 1024", repeatingAtTheReach(1024, 12000)},
	    {"two values repeating at 256", repeatingAtTheReach(256, 6000)},
	    {"to the end", copyToTheEnd(600, 259)},
	};
	for (const auto& [name, data] : inputs) {
		for (const SearchSetting& s : SEARCH_SETTINGS) {
			if (s.window > 8192) continue; // the walk is slow; the wide window's streams are held by their digests
			SCOPED_TRACE(std::string(name) + ", tries " + std::to_string(s.tries) + ", window " +
			             std::to_string(s.window));
			Encoded e = ownEncode(data, s.tries, s.window, s.quick);
			RefResult r = RefInflate(e.stream.data(), e.stream.size(), data.size());
			ASSERT_TRUE(r.ok && r.out == data);
			const std::vector<deflate_walk::Token> got = deflate_walk::TokensOf(r);
			const std::vector<deflate_walk::Token> want =
			    deflate_walk::WalkEveryCandidate(data.data(), data.size(), s.tries, s.window);
			ASSERT_EQ(got.size(), want.size());
			for (size_t k = 0; k < want.size(); k++)
				ASSERT_EQ(got[k], want[k]) << "token " << k;
		}
	}
}

namespace {

// The encoder's tokens of data against those of the walk over every candidate; "" when they agree.
std::string differenceFromTheWalk(const Bytes& data, int tries, int window, int quick) {
	Encoded e = ownEncode(data, tries, window, quick);
	RefResult r = RefInflate(e.stream.data(), e.stream.size(), data.size());
	if (!r.ok || r.out != data) return "the stream does not read back";
	const std::vector<deflate_walk::Token> got = deflate_walk::TokensOf(r);
	const std::vector<deflate_walk::Token> want =
	    deflate_walk::WalkEveryCandidate(data.data(), data.size(), tries, window);
	for (size_t k = 0; k < got.size() && k < want.size(); k++)
		if (got[k] != want[k])
			return "token " + std::to_string(k) + ": (" + std::to_string(got[k].first) + ", " +
			       std::to_string(got[k].second) + ") where the walk gives (" + std::to_string(want[k].first) + ", " +
			       std::to_string(want[k].second) + ")";
	if (got.size() != want.size()) return std::to_string(got.size()) + " tokens of " + std::to_string(want.size());
	return "";
}

// Eight bytes from position lead + 1 and again at lead + window, where the search from there has them at distance
// window - 1 (the farthest candidate), and in between units of the first seven of them with another eighth and of
// five other bytes with the last three: each chain the walk takes before that of the eight bytes themselves
// (the first three, the last three, the three seen least recently) holds more than its turn of candidates of
// seven bytes at most, so only the chain of the eight bytes, which starts at the window's far end, reaches the
// one longer match.
Bytes eightBytesAtTheReach(unsigned int window, unsigned int lead) {
	const uint8_t piece[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
	// the high and low seven bits of a count: no three bytes of the filler come again, so that nothing but the
	// pieces matches and a search starts at lead + window
	unsigned int filled = 0;
	auto filler = [&filled]() {
		const unsigned int k = filled++;
		return static_cast<uint8_t>(0x80 | ((k & 1 ? k >> 1 : k >> 8) & 0x7F));
	};
	Bytes b;
	while (b.size() < lead + 1) b.push_back(filler());
	b.insert(b.end(), piece, piece + 8);
	b.push_back('Y');
	while (b.size() < lead + 40) b.push_back(filler());
	for (int unit = 0; unit < 110; unit++) {
		b.insert(b.end(), piece, piece + 7);
		b.push_back('x');
		b.insert(b.end(), {'q', 'q', 'q', 'q', 'q', 'F', 'G', 'H'});
		b.push_back(filler());
	}
	while (b.size() + 1 < lead + window) b.push_back(filler());
	b.push_back(0x01); // no match takes in the piece from before it
	b.insert(b.end(), piece, piece + 8);
	b.push_back('Z');
	for (int k = 0; k < 4; k++) b.push_back(filler());
	return b;
}

} // namespace

// Where the encoder's walk goes on along a rarer piece of the searched bytes, the chains hold every candidate the
// plain walk could still choose: the one longer match at the window's far end, reached only by the chain of a
// piece at the match's first byte.
TEST(DeflateEncoder, RarerPiecesReachTheOnlyLongerMatchAtTheWindowsFarEnd) {
	const struct {
		unsigned int window, lead;
		int tries, quick;
	} cases[] = {{2048, 0, 12, 0}, {2048, 0, 2, 1}, {4096, 0, 40, 0}, {8192, 0, 12, 0}, {2048, 700, 12, 0},
	             {4096, 5000, 5, 0}};
	for (const auto& k : cases) {
		SCOPED_TRACE("window " + std::to_string(k.window) + ", lead " + std::to_string(k.lead) + ", tries " +
		             std::to_string(k.tries));
		const Bytes data = eightBytesAtTheReach(k.window, k.lead);
		// the case is what it says: the plain walk's last match is the eight bytes from the far end
		const std::vector<deflate_walk::Token> want =
		    deflate_walk::WalkEveryCandidate(data.data(), data.size(), k.tries, static_cast<int>(k.window));
		const auto far = std::find(want.begin(), want.end(), deflate_walk::Token(8, static_cast<int>(k.window) - 1));
		ASSERT_NE(far, want.end());
		EXPECT_EQ(differenceFromTheWalk(data, k.tries, static_cast<int>(k.window), k.quick), "");
	}
}
