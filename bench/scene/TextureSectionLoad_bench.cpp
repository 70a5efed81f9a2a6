// Loading a scene file's texture section: 64 JPEG 2000 and 64 PNG textures of 512 x 512 read and decoded on the
// load's pool, against the peer that reads the same records from a file of the same layout and decodes them one
// after the other with libopenjp2 and libpng. Two more runs split the load's time: the pool alone on the same
// records, and the load with load flag 0x10000 (records consumed, nothing decoded). No renderer: nothing is
// uploaded, so the load's time is reading, decoding, the alpha fill and the release of the copies.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "render/3DAPIBase.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"
#include "storage/Jpeg2000.h"

namespace {

constexpr int SIDE = 512;
constexpr int HALF = 64;

using Bytes = std::vector<unsigned char>;

struct Inputs {
	std::string scene, records;
	std::vector<Bytes> png, jp2;
	bool ok = false;
};

// Smooth gradients with noise: pictures that compress like textures, not like static.
Bytes Picture(int k) {
	Bytes p(static_cast<size_t>(SIDE) * SIDE * 4);
	unsigned seed = 7654321u * (k + 1);
	for (int y = 0; y < SIDE; y++)
		for (int x = 0; x < SIDE; x++) {
			seed = seed * 1103515245u + 12345u;
			unsigned char* t = &p[(static_cast<size_t>(y) * SIDE + x) * 4];
			t[0] = static_cast<unsigned char>(x / 2 + k * 3 + (seed >> 28));
			t[1] = static_cast<unsigned char>(y / 2 + (seed >> 29));
			t[2] = static_cast<unsigned char>(128 + 100 * std::sin((x + y + k) * 0.02));
			t[3] = static_cast<unsigned char>(255 - (x ^ y) / 4);
		}
	return p;
}

ZEB* NewScene() {
	void* p = std::calloc(1, sizeof(ZEB));
	return p ? new (p) ZEB : nullptr;
}

void FreeCopies(ZEB& z) {
	for (InfoTexture& t : z.Textures)
		for (unsigned char** p : {&t.pixels, &t.reduced, &t.pngData, &t.jp2Data, &t.overglow, &t.normalMap}) {
			delete[] * p;
			*p = nullptr;
		}
}

// Slots 0 .. 63 keep a PNG file (RGBA), slots 64 .. 127 a JPEG 2000 stream (RGB) coded at rate 50, the save's.
void FillSlots(ZEB& z, const Inputs& in) {
	for (int k = 0; k < 2 * HALF; k++) {
		InfoTexture& t = z.Textures[k];
		const Bytes& b = k < HALF ? in.png[k] : in.jp2[k - HALF];
		unsigned char* copy = new unsigned char[b.size() + 1];
		std::memcpy(copy, b.data(), b.size());
		t.used = 1;
		t.quality = 100;
		(k < HALF ? t.pngData : t.jp2Data) = copy;
		(k < HALF ? t.pngSize : t.jp2Size) = static_cast<int32_t>(b.size());
		t.storedAs = k < HALF ? 1 : 2;
	}
}

// Every slot of both halves holds a picture of the right size (the load may have released the texels already).
bool Decoded(const ZEB& z) {
	for (int k = 0; k < 2 * HALF; k++)
		if (!z.Textures[k].used || z.Textures[k].width != SIDE || z.Textures[k].height != SIDE) return false;
	return true;
}

void PutI32(FILE* f, int32_t v) {
	std::fwrite(&v, 4, 1, f);
}

const Inputs& Files() {
	static Inputs in = [] {
		Inputs r;
		const std::string base = "/tmp/bench_texsection_" + std::to_string(getpid());
		r.scene = base + ".zeb";
		r.records = base + ".records";
		static std::string a = r.scene, b = r.records;
		std::atexit([] {
			std::remove(a.c_str());
			std::remove(b.c_str());
		});
		for (int k = 0; k < 2 * HALF; k++) {
			Bytes p = Picture(k);
			if (k < HALF) {
				png_image img{};
				img.version = PNG_IMAGE_VERSION;
				img.width = img.height = SIDE;
				img.format = PNG_FORMAT_RGBA;
				png_alloc_size_t size = 0;
				if (!png_image_write_to_memory(&img, nullptr, &size, 0, p.data(), 0, nullptr)) return r;
				Bytes out(size);
				if (!png_image_write_to_memory(&img, out.data(), &size, 0, p.data(), 0, nullptr)) return r;
				out.resize(size);
				r.png.push_back(out);
			} else {
				IMAGE_DATAS pic;
				pic.data = p.data();
				pic.width = pic.height = SIDE;
				pic.hasAlpha = 0;
				unsigned char* stream = nullptr;
				const int n = SAVETOMEM_JPEG2000(&pic, 50, &stream);
				if (n <= 0 || !stream) return r;
				r.jp2.emplace_back(stream, stream + n);
				std::free(stream);
			}
		}
		// the scene file, written by the engine's save
		ZEB* z = NewScene();
		if (!z) return r;
		FillSlots(*z, r);
		const bool saved = z->Save(r.scene.c_str(), false, 0, false, 0);
		FreeCopies(*z);
		z->Clean();
		z->~ZEB();
		std::free(z);
		if (!saved) return r;
		// the peer's file: the same records in the section's layout (index, kind word, four bytes, length, data)
		FILE* f = std::fopen(r.records.c_str(), "wb");
		if (!f) return r;
		for (int k = 0; k < 2 * HALF; k++) {
			const Bytes& b = k < HALF ? r.png[k] : r.jp2[k - HALF];
			PutI32(f, k);
			PutI32(f, k < HALF ? 0x10000 : 0x20000);
			PutI32(f, 100);
			PutI32(f, static_cast<int32_t>(b.size()));
			std::fwrite(b.data(), 1, b.size(), f);
		}
		PutI32(f, -1);
		r.ok = std::fclose(f) == 0;
		return r;
	}();
	return in;
}

ZEB* Scene() {
	static ZEB* z = NewScene();
	return z;
}

// [SECTION] The engine

void BM_LoadTextureSection(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng or the JPEG 2000 coder failed");
	ZEB& z = *Scene();
	for (auto _ : state) {
		z.Load(in.scene.c_str(), 0);
		if (z.LoadFailure) return state.SkipWithError(z.LoadFailure);
		state.PauseTiming();
		if (!Decoded(z)) return state.SkipWithError("a slot was not decoded");
		FreeCopies(z);
		z.Clean();
		state.ResumeTiming();
	}
	state.counters["workers"] = LOADTEXTURE_PoolSize(C3DAPIBASE::getNumCores());
	state.SetItemsProcessed(state.iterations() * 2 * HALF);
}

void BM_PoolAloneOnTheSameRecords(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng or the JPEG 2000 coder failed");
	ZEB& z = *Scene();
	for (auto _ : state) {
		state.PauseTiming();
		FillSlots(z, in);
		state.ResumeTiming();
		LOADTEXTURE_Run(&z, POOL_TEXTURES, 0, 0);
		state.PauseTiming();
		if (!Decoded(z)) return state.SkipWithError("a slot was not decoded");
		FreeCopies(z);
		z.Clean();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * 2 * HALF);
}

void BM_LoadSkippingPictures(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng or the JPEG 2000 coder failed");
	ZEB& z = *Scene();
	for (auto _ : state) {
		z.Load(in.scene.c_str(), 0x10000);
		if (z.LoadFailure) return state.SkipWithError(z.LoadFailure);
		state.PauseTiming();
		z.Clean();
		state.ResumeTiming();
	}
}

// [SECTION] The peer: read the records, then libopenjp2 and libpng one picture after the other

struct MemStream {
	const unsigned char* data;
	size_t size, pos;
};

OPJ_SIZE_T MemRead(void* buffer, OPJ_SIZE_T n, void* user) {
	MemStream* m = static_cast<MemStream*>(user);
	if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
	const size_t k = n < m->size - m->pos ? n : m->size - m->pos;
	std::memcpy(buffer, m->data + m->pos, k);
	m->pos += k;
	return k;
}

OPJ_OFF_T MemSkip(OPJ_OFF_T n, void* user) {
	MemStream* m = static_cast<MemStream*>(user);
	const OPJ_OFF_T left = static_cast<OPJ_OFF_T>(m->size - m->pos);
	const OPJ_OFF_T k = n < left ? n : left;
	m->pos += static_cast<size_t>(k);
	return k;
}

OPJ_BOOL MemSeek(OPJ_OFF_T to, void* user) {
	MemStream* m = static_cast<MemStream*>(user);
	if (to < 0 || static_cast<size_t>(to) > m->size) return OPJ_FALSE;
	m->pos = static_cast<size_t>(to);
	return OPJ_TRUE;
}

// The stream's picture as interleaved RGBA; false when it does not decode.
bool OpjDecode(const unsigned char* data, size_t size, Bytes& rgba) {
	MemStream m{data, size, 0};
	opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
	opj_stream_set_user_data(s, &m, nullptr);
	opj_stream_set_user_data_length(s, size);
	opj_stream_set_read_function(s, MemRead);
	opj_stream_set_skip_function(s, MemSkip);
	opj_stream_set_seek_function(s, MemSeek);
	opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
	opj_dparameters_t params;
	opj_set_default_decoder_parameters(&params);
	opj_image_t* image = nullptr;
	bool ok = opj_setup_decoder(codec, &params) && opj_read_header(s, codec, &image) && opj_decode(codec, s, image) &&
	          opj_end_decompress(codec, s);
	if (ok && image->numcomps >= 3) {
		const size_t texels = static_cast<size_t>(image->comps[0].w) * image->comps[0].h;
		rgba.resize(texels * 4);
		for (size_t i = 0; i < texels; i++) {
			for (int c = 0; c < 3; c++) rgba[4 * i + c] = static_cast<unsigned char>(image->comps[c].data[i]);
			rgba[4 * i + 3] = image->numcomps >= 4 ? static_cast<unsigned char>(image->comps[3].data[i]) : 255;
		}
	} else {
		ok = false;
	}
	if (image) opj_image_destroy(image);
	opj_destroy_codec(codec);
	opj_stream_destroy(s);
	return ok;
}

void BM_PeerReadAndSerialDecode(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng or the JPEG 2000 coder failed");
	Bytes rgba;
	for (auto _ : state) {
		FILE* f = std::fopen(in.records.c_str(), "rb");
		if (!f) return state.SkipWithError("the records file is missing");
		std::vector<std::pair<int32_t, Bytes>> records;
		for (;;) {
			int32_t head[4];
			if (std::fread(head, 4, 1, f) != 1 || head[0] < 0) break;
			if (std::fread(head + 1, 4, 3, f) != 3 || head[3] < 0) break;
			Bytes data(static_cast<size_t>(head[3]));
			if (std::fread(data.data(), 1, data.size(), f) != data.size()) break;
			records.emplace_back(head[1] >> 16, std::move(data));
		}
		std::fclose(f);
		for (const auto& [kind, data] : records) {
			if (kind == 2) {
				if (!OpjDecode(data.data(), data.size(), rgba))
					return state.SkipWithError("libopenjp2 refused a stream");
			} else {
				png_image img{};
				img.version = PNG_IMAGE_VERSION;
				png_image_begin_read_from_memory(&img, data.data(), data.size());
				img.format = PNG_FORMAT_RGBA;
				rgba.resize(PNG_IMAGE_SIZE(img));
				png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr);
			}
			benchmark::DoNotOptimize(rgba.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * 2 * HALF);
}

BENCHMARK(BM_LoadTextureSection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolAloneOnTheSameRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSkippingPictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerReadAndSerialDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
