// The own deflate coder against its peers on the same bytes: decoding zlib level-6 streams (zlib's
// uncompress, libdeflate), and encoding filtered bytes (zlib level 6).
#include "storage/Inflate.h"
#include "storage/LZCompress.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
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
	return which == 0 ? "text" : which == 1 ? "lightmap" : "mesh";
}

Bytes zlibStream(const Bytes& in) {
	uLongf n = compressBound(static_cast<uLong>(in.size()));
	Bytes z(n);
	compress2(z.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
	z.resize(n);
	return z;
}

void DecodeOwn(benchmark::State& st) {
	const Bytes& in = input(static_cast<int>(st.range(0)));
	Bytes z = zlibStream(in);
	std::vector<char> out(in.size());
	LZCOMPRESS& c = TheClassForCompatibility;
	for (auto _ : st) {
		c.outputLimit = static_cast<unsigned int>(in.size());
		c.nodeCount = 0;
		unsigned int r = c.DEFLATE_block(reinterpret_cast<const char*>(z.data() + 2),
		                                 static_cast<unsigned int>(z.size() - 2), out.data(), 0);
		if (r != in.size()) st.SkipWithError("short output");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

// zlib's uncompress of its own level-6 stream of the bytes
void ZlibDecodes(benchmark::State& st, const Bytes& in) {
	Bytes z = zlibStream(in);
	Bytes out(in.size());
	for (auto _ : st) {
		uLongf n = out.size();
		if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) st.SkipWithError("zlib failed");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
	st.SetLabel(inputName(static_cast<int>(st.range(0))));
}

void DecodeZlib(benchmark::State& st) {
	ZlibDecodes(st, input(static_cast<int>(st.range(0))));
}

void DecodeLibdeflate(benchmark::State& st) {
	const Bytes& in = input(static_cast<int>(st.range(0)));
	Bytes z = zlibStream(in);
	Bytes out(in.size());
	libdeflate_decompressor* d = libdeflate_alloc_decompressor();
	for (auto _ : st) {
		size_t n = 0;
		if (libdeflate_deflate_decompress(d, z.data() + 2, z.size() - 6, out.data(), out.size(), &n) !=
		    LIBDEFLATE_SUCCESS)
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

void EncodeOwn(benchmark::State& st) {
	Bytes f = filtered(static_cast<int>(st.range(0)));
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
	Bytes f = filtered(static_cast<int>(st.range(0)));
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

void DecodeZlibSameData(benchmark::State& st) {
	ZlibDecodes(st, filtered(static_cast<int>(st.range(0))));
}

BENCHMARK(DecodeOwn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOwnStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeZlibSameData)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibdeflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOwn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeZlib6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
