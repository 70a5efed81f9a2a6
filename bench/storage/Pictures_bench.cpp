// PNG reading and writing against libpng on the same large RGBA picture. Each pair is checked once, outside the
// timed loops, to give the same pixels (see SameResult.h).
#include "storage/Png.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <spng.h>
#include <string>
#include <vector>

#include "../SameResult.h"

namespace {

// Times three PNG decoders on one shared file and two encoders on one shared picture. The picture
// is computed once and kept; libpng encodes it once into the file that the readers decode, so the
// readers compete on the same bytes. Before its timed loop, each benchmark runs the check for its
// group, which decodes to RGBA and compares with the picture byte for byte. Throughput is counted
// in raw pixel bytes, 2048 * 1536 * 4 = 12,582,912 per pass, whatever the compressed size, so the
// rates compare directly.
constexpr int kW = 2048, kH = 1536;

// Shading, edges and grain, so that the filters and the deflate stream have real work.
const std::vector<unsigned char>& picture() {
	// Built on the first call and kept; the fixed seed gives the same pixels in every run, which
	// the comparisons and timings rest on.
	static std::vector<unsigned char> px = [] {
		std::vector<unsigned char> p(size_t(kW) * kH * 4);
		uint32_t s = 1;
		for (int y = 0; y < kH; y++)
			for (int x = 0; x < kW; x++) {
				s = s * 1664525u + 1013904223u;
				// The top three bits give a grain of 0 to 7. The first step from seed 1 gives
				// 1015568748, whose grain is 1, so pixel (0,0) with base 128 becomes 129, 90, 127,
				// 255.
				int grain = int(s >> 29);
				// Stays within 38 to 218, so no channel below leaves 0 to 255 even with the grain
				// and the 40 of the checkerboard added.
				double base = 128 + 90 * std::sin(x * 0.013) * std::cos(y * 0.021);
				unsigned char* q = &p[(size_t(y) * kW + x) * 4];
				q[0] = (unsigned char)(int(base) + grain);
				q[1] = (unsigned char)(int(base * 0.7) + ((x / 64 + y / 64) % 2) * 40 + grain);
				q[2] = (unsigned char)(255 - int(base));
				// The left half is opaque and the right half has grainy alpha, so rows hold both a
				// constant and a noisy alpha run.
				q[3] = (unsigned char)(x < kW / 2 ? 255 : 128 + grain);
			}
		return p;
	}();
	return px;
}

struct Sink {
	std::vector<unsigned char> bytes;
};

void sinkWrite(png_structp png, png_bytep data, png_size_t n) {
	auto* s = static_cast<Sink*>(png_get_io_ptr(png));
	s->bytes.insert(s->bytes.end(), data, data + n);
}
// Nothing to flush for a vector, but the function must exist: given a null one, libpng falls back
// to its default flush, which treats the io pointer as a FILE.
void sinkFlush(png_structp) {}

std::vector<unsigned char> libpngWrite(int level, int filters) {
	Sink sink;
	// Room for the raw size up front, so that the appends in sinkWrite seldom or never move the
	// buffer.
	sink.bytes.reserve(size_t(kW) * kH * 4);
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// With no error handler passed above, a libpng error jumps back here; the caller then gets an
	// empty vector.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return {};
	}
	png_set_write_fn(png, &sink, sinkWrite, sinkFlush);
	png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
	             PNG_FILTER_TYPE_DEFAULT);
	png_set_compression_level(png, level);
	// A mask with one filter bit forces that filter on the rows; with several bits libpng picks
	// among them row by row.
	png_set_filter(png, 0, filters);
	png_write_info(png, info);
	const unsigned char* px = picture().data();
	for (int y = 0; y < kH; y++) png_write_row(png, px + size_t(y) * kW * 4);
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return sink.bytes;
}

// The file both readers decode: libpng's own choice of filters per row.
const std::vector<unsigned char>& file() {
	static std::vector<unsigned char> f = libpngWrite(6, PNG_ALL_FILTERS);
	return f;
}

struct Source {
	const unsigned char* data;
	size_t size, pos;
};

void sourceRead(png_structp png, png_bytep out, png_size_t n) {
	auto* s = static_cast<Source*>(png_get_io_ptr(png));
	// png_error does not return: it jumps to the reader's setjmp, so the copy below runs only when
	// n bytes are left.
	if (s->pos + n > s->size) png_error(png, "short");
	memcpy(out, s->data + s->pos, n);
	s->pos += n;
}

// libpng's decode of a file in memory into RGBA rows; empty when it fails or the file is not kW x kH RGBA.
std::vector<unsigned char> LibpngPixels(const unsigned char* data, size_t size) {
	Source src{data, size, 0};
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// Both vectors are made before setjmp, so a jump back skips no destructor and finds them
	// intact.
	std::vector<unsigned char> out(size_t(kW) * kH * 4);
	std::vector<png_bytep> rows(kH);
	for (int y = 0; y < kH; y++) rows[size_t(y)] = out.data() + size_t(y) * kW * 4;
	volatile bool ok = false; // set between setjmp and a longjmp that may come
	if (!setjmp(png_jmpbuf(png))) {
		png_set_read_fn(png, &src, sourceRead);
		png_read_info(png, info);
		// Must come before png_read_image: the row pointers are spaced for exactly kW * 4 bytes
		// and kH rows, and a larger picture would be written past them.
		if (png_get_image_width(png, info) == png_uint_32(kW) && png_get_image_height(png, info) == png_uint_32(kH) &&
		    png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA && png_get_bit_depth(png, info) == 8) {
			png_read_image(png, rows.data());
			png_read_end(png, nullptr);
			ok = true;
		}
	}
	png_destroy_read_struct(&png, &info, nullptr);
	// Drops a partly decoded picture, so that a failure shows up as a size mismatch in the
	// caller's comparison.
	if (!ok) out.clear();
	return out;
}

// The three readers give the picture back from the same file.
void CheckReaders() {
	sameresult::Once("readers", [] {
		const auto& f = file();
		const std::vector<unsigned char>& px = picture();
		IMAGE_DATAS pic{};
		const bool ok = _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f.data()), unsigned(f.size()), &pic, 0, 255);
		sameresult::Require(ok && pic.data && pic.width == kW && pic.height == kH, "PNG readers",
		                    "ours refused the file");
		// The width and height just checked justify reading px.size() bytes from pic.data.
		sameresult::Bytes(pic.data, px.size(), px.data(), px.size(), "PNG readers: ours");
		free(pic.data);
		sameresult::Equal(LibpngPixels(f.data(), f.size()), px, "PNG readers: libpng");
		spng_ctx* ctx = spng_ctx_new(0);
		size_t size = 0;
		std::vector<unsigned char> out;
		if (spng_set_png_buffer(ctx, f.data(), f.size()) == 0 &&
		    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
			out.resize(size);
			// An emptied result, like one never sized, fails the comparison below, so spng's
			// errors need no report of their own.
			if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
		}
		spng_ctx_free(ctx);
		sameresult::Equal(out, px, "PNG readers: spng");
	});
}

// Both writers' files, with the filter of the argument, read back (by libpng) to the picture.
void CheckWriters(int filter) {
	// The filter is part of the key, so each filter gets its own check.
	sameresult::Once("writers/" + std::to_string(filter), [filter] {
		const std::string pair = "PNG writers, filter " + std::to_string(filter);
		// A copy, because pic points at mutable pixels while picture() is const; it must outlive
		// pic.
		std::vector<unsigned char> pixels = picture();
		IMAGE_DATAS pic{pixels.data(), kW, kH, 1, 0};
		const long long capacity = PNG_CompressedBound(kW, kH, 4);
		std::vector<char> out(static_cast<size_t>(capacity), 0);
		int length = 0;
		sameresult::Require(COMPRESS_PNG_ALPHA(&pic, filter, out.data(), int(capacity), &length) && length > 0, pair,
		                    "ours failed");
		sameresult::Equal(LibpngPixels(reinterpret_cast<const unsigned char*>(out.data()), size_t(length)), picture(),
		                  pair + ": ours");
		// Maps arguments 0, 1 and 2 to libpng's masks; the argument indexes the array unchecked,
		// so a new benchmark argument needs an entry here and in BM_WritePng_Libpng.
		const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP};
		const std::vector<unsigned char> theirs = libpngWrite(2, filters[filter]);
		sameresult::Equal(LibpngPixels(theirs.data(), theirs.size()), picture(), pair + ": libpng");
	});
}

void BM_ReadPng_Engine(benchmark::State& state) {
	CheckReaders();
	const auto& f = file();
	for (auto _ : state) {
		IMAGE_DATAS pic{};
		bool ok = _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f.data()), unsigned(f.size()), &pic, 0, 255);
		benchmark::DoNotOptimize(ok);
		// Freed inside the loop, so allocation and release count in the time, as they do for the
		// other two readers.
		free(pic.data);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ReadPng_Libpng(benchmark::State& state) {
	CheckReaders();
	const auto& f = file();
	for (auto _ : state) {
		Source src{f.data(), f.size(), 0};
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		// Uses malloc rather than a vector, which would add zeroing 12 MB to each timed pass.
		unsigned char* out = static_cast<unsigned char*>(malloc(size_t(kW) * kH * 4));
		std::vector<png_bytep> rows(kH);
		for (int y = 0; y < kH; y++) rows[size_t(y)] = out + size_t(y) * kW * 4;
		// No size test as in LibpngPixels: CheckReaders has already decoded this same file.
		if (!setjmp(png_jmpbuf(png))) {
			png_set_read_fn(png, &src, sourceRead);
			png_read_info(png, info);
			png_read_image(png, rows.data());
			png_read_end(png, nullptr);
		}
		png_destroy_read_struct(&png, &info, nullptr);
		benchmark::DoNotOptimize(out);
		free(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ReadPng_Spng(benchmark::State& state) {
	CheckReaders();
	const auto& f = file();
	for (auto _ : state) {
		spng_ctx* ctx = spng_ctx_new(0);
		size_t size = 0;
		unsigned char* out = nullptr;
		if (spng_set_png_buffer(ctx, f.data(), f.size()) == 0 &&
		    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
			out = static_cast<unsigned char*>(malloc(size));
			if (spng_decode_image(ctx, out, size, SPNG_FMT_RGBA8, 0) != 0) state.SkipWithError("spng failed");
		} else {
			state.SkipWithError("spng rejected the file");
		}
		spng_ctx_free(ctx);
		benchmark::DoNotOptimize(out);
		// Still null when spng rejected the file, which free accepts.
		free(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_WritePng_Engine(benchmark::State& state) {
	CheckWriters(int(state.range(0)));
	std::vector<unsigned char> pixels = picture();
	IMAGE_DATAS pic{pixels.data(), kW, kH, 1, 0};
	long long capacity = PNG_CompressedBound(kW, kH, 4);
	// Allocated once at the bound and overwritten on each pass, so its allocation stays out of the
	// time.
	std::vector<char> out(static_cast<size_t>(capacity), 0);
	for (auto _ : state) {
		int length = 0;
		bool ok = COMPRESS_PNG_ALPHA(&pic, int(state.range(0)), out.data(), int(capacity), &length);
		benchmark::DoNotOptimize(ok);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_WritePng_Libpng(benchmark::State& state) {
	CheckWriters(int(state.range(0)));
	const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP};
	for (auto _ : state) {
		// Each pass includes creating the libpng structs and filling a new Sink.
		auto bytes = libpngWrite(2, filters[state.range(0)]);
		benchmark::DoNotOptimize(bytes.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

} // namespace

BENCHMARK(BM_ReadPng_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPng_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPng_Spng)->Unit(benchmark::kMillisecond);
// The arguments are the filter numbers, shared by both writers so that their results pair up.
BENCHMARK(BM_WritePng_Engine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePng_Libpng)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
