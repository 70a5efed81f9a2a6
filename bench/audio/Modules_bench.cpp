// Reading a 4 MB generated MOD from memory: the engine's ReadModSongMem against libxmp's
// xmp_load_module_from_memory on the same bytes (libxmp is a peer of the benchmark only).
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include <xmp.h>

namespace {

// "M.K.", 31 samples of 65,535 words, 64 patterns of notes from the classic table.
const std::vector<unsigned char>& bigModule() {
	// Built once, on the first call, from a fixed seed, so both benchmarks read identical bytes in
	// every run.
	static std::vector<unsigned char> b = [] {
		const int periods[12] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453};
		std::vector<unsigned char> m(1084, 0);
		memcpy(m.data(), "benchmark", 9);
		// Sample headers are 30 bytes each after the 20-byte title, so the last ends at 20 + 31 *
		// 30 = 950, where the song length goes. Lengths are big-endian words: 0xFFFF is 131,070
		// bytes.
		for (int i = 0; i < 31; i++) {
			unsigned char* h = m.data() + 20 + 30 * i;
			h[22] = 0xFF;
			h[23] = 0xFF;
			h[25] = 64;
			h[29] = 1;
		}
		m[950] = 64;
		for (int i = 0; i < 64; i++) m[952 + i] = (unsigned char)i;
		memcpy(m.data() + 1080, "M.K.", 4);
		uint32_t s = 1;
		for (int cell = 0; cell < 64 * 64 * 4; cell++) {
			s = s * 1664525u + 1013904223u;
			const int period = periods[(s >> 8) % 12], ins = 1 + (s >> 16) % 31;
			// The instrument number is split over two bytes around the 12-bit period: instrument
			// 17 (0x11) with period 856 (0x358) gives 0x13, 0x58, then 0x1 in the high half of the
			// third. The remainder by 15 keeps effect 0xF out.
			const unsigned char c[4] = {(unsigned char)((ins & 0xF0) | (period >> 8)), (unsigned char)(period & 0xFF),
			                            (unsigned char)((ins & 0x0F) << 4 | ((s >> 24) % 15)), (unsigned char)(s >> 4)};
			m.insert(m.end(), c, c + 4);
		}
		// Sample data must fill exactly the lengths declared in the headers, 31 times 131,070
		// bytes.
		for (int i = 0; i < 31 * 131070; i++) {
			s = s * 1664525u + 1013904223u;
			m.push_back((unsigned char)(s >> 24));
		}
		return m;
	}();
	return b;
}

void BM_ReadModSongMem(benchmark::State& state) {
	CalculesPeriodes();
	std::vector<unsigned char> bytes = bigModule();
	for (auto _ : state) {
		// Each pass needs its own record, so creating and freeing it count in the time.
		Mod* song = NewModRecord();
		bool ok = ReadModSongMem((char*)bytes.data(), (int)bytes.size(), song);
		benchmark::DoNotOptimize(ok);
		FreeModSong(song);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}

void BM_XmpLoadFromMemory(benchmark::State& state) {
	std::vector<unsigned char> bytes = bigModule();
	// One context serves all passes, created and freed outside the timed loop.
	xmp_context ctx = xmp_create_context();
	for (auto _ : state) {
		int err = xmp_load_module_from_memory(ctx, bytes.data(), (long)bytes.size());
		benchmark::DoNotOptimize(err);
		if (err == 0) xmp_release_module(ctx);
	}
	xmp_free_context(ctx);
	state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}

} // namespace

BENCHMARK(BM_ReadModSongMem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmpLoadFromMemory)->Unit(benchmark::kMillisecond);
