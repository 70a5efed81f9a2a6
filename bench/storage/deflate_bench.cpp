// The own deflate coder against its peers on the same bytes: decoding zlib level-6 streams (zlib's raw inflate on a
// stream set up once, libdeflate), and encoding filtered bytes (zlib level 6). Every pair checks once, outside the
// timed loops, that both sides give the input back (see SameResult.h).
#include "storage/Inflate.h"
#include "storage/LZCompress.h"

#include "../SameResult.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t rng(uint32_t& s) {
	s = s * 1664525u + 1013904223u;
	return s >> 8;
}

Bytes text() {
	static const char* words[] = {"the ",  "scene ",  "light ",  "map ",     "vertex ", "of ",
	                              "and ",  "shader ", "buffer ", "texture ", "\n",      "mesh ",
	                              "face ", "normal ", "0.25 ",   "1024 ",    "float4 ", "return "};
	Bytes b;
	uint32_t s = 1;
	while (b.size() < (2u << 20)) {
		const char* w = words[rng(s) % 18];
		while (*w) b.push_back(static_cast<unsigned char>(*w++));
	}
	return b;
}

// a light-map page: smooth RGB lighting with a little noise
Bytes lightmap() {
	const int w = 1024, h = 512;
	Bytes b(static_cast<size_t>(w) * h * 3);
	uint32_t s = 3;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			float l = 0.5f + 0.5f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
			for (int c = 0; c < 3; c++)
				b[(y * w + x) * 3 + c] = static_cast<unsigned char>(l * (200 + 20 * c) + (rng(s) & 3));
		}
	return b;
}

// vertex records: positions, normals and texture coordinates of a tessellated surface
Bytes mesh() {
	Bytes b;
	for (int i = 0; i < 90000; i++) {
		float u = static_cast<float>(i % 300) / 300.0f, v = static_cast<float>(i / 300) / 300.0f;
		float rec[8] = {u * 10.0f, std::sin(u * 6.0f) * std::cos(v * 6.0f), v * 10.0f, 0.0f, 1.0f, 0.0f, u, v};
		const unsigned char* p = reinterpret_cast<const unsigned char*>(rec);
		b.insert(b.end(), p, p + sizeof rec);
	}
	return b;
}

const Bytes& input(int which) {
	static const Bytes inputs[3] = {text(), lightmap(), mesh()};
	return inputs[which];
}

const char* inputName(int which) {
	static const char* names[] = {"text", "lightmap", "mesh", "zero runs", "pattern runs", "sparse counts", "random"};
	return names[which];
}

// The inputs whose candidates all share their first bytes, 1 MiB each: runs of zeros of 1 to 89 bytes each ended by
// one random byte, a three-byte pattern repeated 1 to 30 times between random bytes, and little-endian 32-bit counts
// of which seven in eight are zero. Then random bytes, which no match shortens.
Bytes equalPrefixInput(int which) {
	const size_t n = 1u << 20;
	Bytes b;
	uint32_t s = 11 + static_cast<uint32_t>(which);
	if (which == 3) {
		while (b.size() < n) {
			b.insert(b.end(), 1 + rng(s) % 89, 0);
			b.push_back(static_cast<unsigned char>(rng(s)));
		}
	} else if (which == 4) {
		const unsigned char pattern[3] = {static_cast<unsigned char>(rng(s)), static_cast<unsigned char>(rng(s)),
		                                  static_cast<unsigned char>(rng(s))};
		while (b.size() < n) {
			for (uint32_t r = 1 + rng(s) % 30; r; r--) b.insert(b.end(), pattern, pattern + 3);
			b.push_back(static_cast<unsigned char>(rng(s)));
		}
	} else if (which == 5) {
		b.resize(n);
		for (size_t i = 0; i + 4 <= n; i += 4) {
			const uint32_t v = rng(s) % 8 == 0 ? 1 + rng(s) % 300 : 0;
			std::memcpy(&b[i], &v, 4);
		}
	} else {
		b.resize(n);
		for (auto& c : b) c = static_cast<unsigned char>(rng(s));
	}
	b.resize(n);
	return b;
}

Bytes zlibStream(const Bytes& in) {
	uLongf n = compressBound(static_cast<uLong>(in.size()));
	Bytes z(n);
	compress2(z.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
	z.resize(n);
	return z;
}

// The raw deflate data of a zlib stream: without its 2-byte header and its Adler-32.
const unsigned char* RawData(const Bytes& z) {
	return z.data() + 2;
}
size_t RawSize(const Bytes& z) {
	return z.size() - 6;
}

// Our decoder on raw deflate data; the bytes written (0 on failure).
unsigned int OwnInflate(const unsigned char* raw, size_t bytes, std::vector<char>& out) {
	LZCOMPRESS& c = TheClassForCompatibility;
	c.outputLimit = static_cast<unsigned int>(out.size());
	c.nodeCount = 0;
	return c.DEFLATE_block(reinterpret_cast<const char*>(raw), static_cast<unsigned int>(bytes), out.data(), 0);
}

// zlib's inflate of raw deflate data, as our decoder reads it: no header, no Adler-32, and the stream's state set
// up once (inflateReset between calls) rather than for each call as uncompress does.
struct ZlibRaw {
	z_stream z{};
	bool ready = false;
	ZlibRaw() { ready = inflateInit2(&z, -15) == Z_OK; }
	~ZlibRaw() {
		if (ready) inflateEnd(&z);
	}
	ZlibRaw(const ZlibRaw&) = delete;
	ZlibRaw& operator=(const ZlibRaw&) = delete;
	// The bytes written, or -1 unless the data ended exactly at its final block.
	long Inflate(const unsigned char* raw, size_t bytes, unsigned char* out, size_t room) {
		if (!ready || inflateReset(&z) != Z_OK) return -1;
		z.next_in = const_cast<unsigned char*>(raw);
		z.avail_in = static_cast<uInt>(bytes);
		z.next_out = out;
		z.avail_out = static_cast<uInt>(room);
		if (inflate(&z, Z_FINISH) != Z_STREAM_END) return -1;
		return static_cast<long>(room - z.avail_out);
	}
};

// Our decoder, zlib and libdeflate each give input k back from its zlib level-6 stream.
void CheckDecoders(int which) {
	sameresult::Once("decode/" + std::to_string(which), [which] {
		const std::string pair = std::string("decoders on ") + inputName(which);
		const Bytes& in = input(which);
		const Bytes z = zlibStream(in);
		std::vector<char> own(in.size());
		sameresult::Require(OwnInflate(RawData(z), RawSize(z), own) == in.size(), pair, "ours: short output");
		sameresult::Bytes(own.data(), own.size(), in.data(), in.size(), pair + ": ours");
		Bytes out(in.size());
		ZlibRaw zr;
		sameresult::Require(zr.Inflate(RawData(z), RawSize(z), out.data(), out.size()) == static_cast<long>(in.size()),
		                    pair, "zlib: short output");
		sameresult::Equal(out, in, pair + ": zlib");
		libdeflate_decompressor* d = libdeflate_alloc_decompressor();
		size_t n = 0;
		std::fill(out.begin(), out.end(), 0);
		const bool ok =
		    libdeflate_deflate_decompress(d, RawData(z), RawSize(z), out.data(), out.size(), &n) == LIBDEFLATE_SUCCESS;
		libdeflate_free_decompressor(d);
		sameresult::Require(ok && n == in.size(), pair, "libdeflate failed");
		sameresult::Equal(out, in, pair + ": libdeflate");
	});
}

void DecodeOwn(benchmark::State& st) {
	const int which = static_cast<int>(st.range(0));
	CheckDecoders(which);
	const Bytes& in = input(which);
	Bytes z = zlibStream(in);
	std::vector<char> out(in.size());
	for (auto _ : st) {
		if (OwnInflate(RawData(z), RawSize(z), out) != in.size()) st.SkipWithError("short output");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(which));
}

// zlib's raw inflate of its own level-6 stream of the bytes, the stream set up once
void ZlibDecodes(benchmark::State& st, const Bytes& in) {
	Bytes z = zlibStream(in);
	Bytes out(in.size());
	ZlibRaw zr;
	for (auto _ : st) {
		if (zr.Inflate(RawData(z), RawSize(z), out.data(), out.size()) != static_cast<long>(in.size()))
			st.SkipWithError("zlib failed");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

void DecodeZlib(benchmark::State& st) {
	CheckDecoders(static_cast<int>(st.range(0)));
	ZlibDecodes(st, input(static_cast<int>(st.range(0))));
}

void DecodeLibdeflate(benchmark::State& st) {
	CheckDecoders(static_cast<int>(st.range(0)));
	const Bytes& in = input(static_cast<int>(st.range(0)));
	Bytes z = zlibStream(in);
	Bytes out(in.size());
	libdeflate_decompressor* d = libdeflate_alloc_decompressor();
	for (auto _ : st) {
		size_t n = 0;
		if (libdeflate_deflate_decompress(d, RawData(z), RawSize(z), out.data(), out.size(), &n) != LIBDEFLATE_SUCCESS)
			st.SkipWithError("libdeflate failed");
		benchmark::DoNotOptimize(out.data());
	}
	libdeflate_free_decompressor(d);
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

// the bytes a record of the matching type would encode: pixels and mesh floats through their delta
Bytes filtered(int which) {
	const Bytes& in = input(which);
	size_t n = std::min<size_t>(in.size(), 1u << 20);
	Bytes f(n);
	unsigned int type = which == 1 ? 4 : which == 2 ? 3 : 0;
	InflateFilter(type, in.data(), f.data(), static_cast<unsigned int>(n));
	return f;
}

// what the encoders are timed on: the records' filtered bytes (0 to 2), then the inputs above as they are
Bytes encodeInput(int which) { return which < 3 ? filtered(which) : equalPrefixInput(which); }

// Both encoders' streams give the filtered bytes back: ours through our decoder (the engine's records are read that
// way) and through zlib's raw inflate (it is raw deflate data, ended by its raw size), zlib's level 6 through zlib's
// uncompress. The streams themselves differ (other block sizes and matches); that they decode to the same bytes is what
// both must keep.
void CheckEncoders(int which) {
	sameresult::Once("encode/" + std::to_string(which), [which] {
		const std::string pair = std::string("encoders on ") + inputName(which);
		Bytes f = encodeInput(which);
		LZCOMPRESS& c = TheClassForCompatibility;
		unsigned char* packed = c.LZ77_Huffman(reinterpret_cast<char*>(f.data()), static_cast<unsigned int>(f.size()));
		const Bytes own(packed, packed + c.outputLength);
		std::free(packed);
		std::vector<char> mine(f.size());
		sameresult::Require(OwnInflate(own.data(), own.size(), mine) == f.size(), pair, "ours: short output");
		sameresult::Bytes(mine.data(), mine.size(), f.data(), f.size(), pair + ": ours");
		Bytes back(f.size());
		{
			// no block of ours is marked final (the raw size ends the stream), so zlib stops with its output full
			z_stream z{};
			sameresult::Require(inflateInit2(&z, -15) == Z_OK, pair, "zlib: inflateInit2 failed");
			z.next_in = const_cast<unsigned char*>(own.data());
			z.avail_in = static_cast<uInt>(own.size());
			z.next_out = back.data();
			z.avail_out = static_cast<uInt>(back.size());
			const int r = inflate(&z, Z_SYNC_FLUSH);
			const bool full = (r == Z_OK || r == Z_BUF_ERROR) && z.avail_out == 0;
			inflateEnd(&z);
			sameresult::Require(full, pair, "ours: zlib's raw inflate does not read it back");
		}
		sameresult::Equal(back, f, pair + ": ours through zlib");
		Bytes z(compressBound(static_cast<uLong>(f.size())));
		uLongf n = z.size();
		sameresult::Require(compress2(z.data(), &n, f.data(), static_cast<uLong>(f.size()), 6) == Z_OK, pair,
		                    "zlib: compress2 failed");
		uLongf m = back.size();
		std::fill(back.begin(), back.end(), 0);
		sameresult::Require(uncompress(back.data(), &m, z.data(), n) == Z_OK && m == f.size(), pair,
		                    "zlib: its stream does not read back");
		sameresult::Equal(back, f, pair + ": zlib");
	});
}

void EncodeOwn(benchmark::State& st) {
	CheckEncoders(static_cast<int>(st.range(0)));
	Bytes f = encodeInput(static_cast<int>(st.range(0)));
	LZCOMPRESS& c = TheClassForCompatibility;
	unsigned int packed = 0;
	for (auto _ : st) {
		unsigned char* out = c.LZ77_Huffman(reinterpret_cast<char*>(f.data()), static_cast<unsigned int>(f.size()));
		packed = c.outputLength;
		std::free(out);
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.size()));
	st.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(f.size());
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

void EncodeZlib6(benchmark::State& st) {
	CheckEncoders(static_cast<int>(st.range(0)));
	Bytes f = encodeInput(static_cast<int>(st.range(0)));
	Bytes out(compressBound(static_cast<uLong>(f.size())));
	uLongf n = 0;
	for (auto _ : st) {
		n = out.size();
		compress2(out.data(), &n, f.data(), static_cast<uLong>(f.size()), 6);
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.size()));
	st.counters["ratio"] = static_cast<double>(n) / static_cast<double>(f.size());
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

} // namespace

// Our own streams (1,024-token blocks, each with its own codes) read by our decoder, against zlib reading
// its level-6 stream of the same filtered bytes.
void DecodeOwnStream(benchmark::State& st) {
	Bytes in = filtered(static_cast<int>(st.range(0)));
	LZCOMPRESS& c = TheClassForCompatibility;
	c.quick = 0;
	unsigned char* packed = c.LZ77_Huffman(reinterpret_cast<char*>(in.data()), static_cast<unsigned int>(in.size()));
	Bytes stream(packed, packed + c.outputLength);
	std::free(packed);
	std::vector<char> out(in.size());
	sameresult::Once("own stream/" + std::to_string(st.range(0)), [&] {
		const std::string pair = std::string("own stream on ") + inputName(static_cast<int>(st.range(0)));
		c.outputLimit = static_cast<unsigned int>(in.size());
		sameresult::Require(c.DEFLATE_block(reinterpret_cast<const char*>(stream.data()),
		                                    static_cast<unsigned int>(stream.size()), out.data(), 0) == in.size(),
		                    pair, "short output");
		sameresult::Bytes(out.data(), out.size(), in.data(), in.size(), pair);
	});
	for (auto _ : st) {
		c.outputLimit = static_cast<unsigned int>(in.size());
		unsigned int r = c.DEFLATE_block(reinterpret_cast<const char*>(stream.data()),
		                                 static_cast<unsigned int>(stream.size()), out.data(), 0);
		if (r != in.size()) st.SkipWithError("short output");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

// zlib's side of the pair above gives the same bytes back
void DecodeZlibSameData(benchmark::State& st) {
	sameresult::Once("zlib stream/" + std::to_string(st.range(0)), [&] {
		const Bytes f = filtered(static_cast<int>(st.range(0)));
		const Bytes z = zlibStream(f);
		Bytes out(f.size());
		ZlibRaw zr;
		const std::string pair = std::string("zlib stream on ") + inputName(static_cast<int>(st.range(0)));
		sameresult::Require(zr.Inflate(RawData(z), RawSize(z), out.data(), out.size()) == static_cast<long>(f.size()),
		                    pair, "short output");
		sameresult::Equal(out, f, pair);
	});
	ZlibDecodes(st, filtered(static_cast<int>(st.range(0))));
}

BENCHMARK(DecodeOwn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOwnStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeZlibSameData)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibdeflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOwn)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeZlib6)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
