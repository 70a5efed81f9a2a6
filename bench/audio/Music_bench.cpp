// The music decoder block by block (OGG_MixNext) against libvorbisfile's ov_read straight into one
// buffer on the same 60 s stereo file (the floor), and the processor share of the music thread
// while it plays (its 100 µs poll included) against the output idling with no music. The decoder and
// libvorbisfile are checked once to give the same 60 s of samples (see SameResult.h).
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "../../tests/audio/AudioTestUtil.h"
#include "../SameResult.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <vorbis/vorbisfile.h>

namespace {

const audio_test::Bytes& music60s() {
	static audio_test::Bytes ogg =
	    audio_test::encodeOgg(audio_test::tone(60 * 44100, 2, 44100, {440.0, 660.0}, 0.5), 2, 44100);
	return ogg;
}

// The 60 s of samples, 600 blocks of the engine's decoder, against libvorbisfile's whole decode of the same file:
// the same signed 16-bit little-endian stereo bytes.
void CheckSameSamples() {
	sameresult::Once("music", [] {
		const audio_test::Bytes& ogg = music60s();
		std::vector<unsigned char> ours;
		OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0);
		for (int i = 0; i < 600; i++) {
			OGG_MixNext(OGG_BLOCK_FRAMES);
			ours.insert(ours.end(), OGG_Buffer, OGG_Buffer + OGG_BUFFER_BYTES);
		}
		OGG_Stop();
		std::vector<unsigned char> peer((size_t)60 * 44100 * 4 + 65536);
		FILE* f = fmemopen((void*)ogg.data(), ogg.size(), "rb");
		OggVorbis_File vf;
		sameresult::Require(f && ov_open(f, &vf, nullptr, 0) == 0, "music decoders", "ov_open failed");
		size_t at = 0;
		int section = 0;
		long got;
		while ((got = ov_read(&vf, (char*)peer.data() + at, (int)std::min<size_t>(65536, peer.size() - at), 0, 2, 1,
		                      &section)) > 0)
			at += (size_t)got;
		ov_clear(&vf);
		sameresult::Require(at >= ours.size(), "music decoders", "libvorbisfile gave fewer than 60 s");
		sameresult::Bytes(ours.data(), ours.size(), peer.data(), ours.size(), "music decoders: 60 s of samples");
	});
}

void BM_MixNextBlocks(benchmark::State& state) {
	CheckSameSamples();
	const audio_test::Bytes& ogg = music60s();
	for (auto _ : state) {
		OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0);
		long sum = 0;
		for (int i = 0; i < 600; i++) {
			OGG_MixNext(OGG_BLOCK_FRAMES);
			sum += OGG_Buffer[i % OGG_BUFFER_BYTES];
		}
		benchmark::DoNotOptimize(sum);
		OGG_Stop();
	}
	state.SetBytesProcessed(state.iterations() * 600 * OGG_BUFFER_BYTES);
}

void BM_ovReadWhole(benchmark::State& state) {
	CheckSameSamples();
	const audio_test::Bytes& ogg = music60s();
	std::vector<char> out((size_t)60 * 44100 * 4 + 65536);
	for (auto _ : state) {
		FILE* f = fmemopen((void*)ogg.data(), ogg.size(), "rb");
		OggVorbis_File vf;
		if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
			state.SkipWithError("ov_open failed");
			break;
		}
		size_t at = 0;
		int section = 0;
		long got;
		while ((got = ov_read(&vf, out.data() + at, (int)std::min<size_t>(65536, out.size() - at), 0, 2, 1, &section)) >
		       0)
			at += (size_t)got;
		ov_clear(&vf); // closes f
		benchmark::DoNotOptimize(at);
	}
	state.SetBytesProcessed(state.iterations() * 60 * 44100 * 4);
}

double processSeconds() {
	rusage u;
	getrusage(RUSAGE_SELF, &u);
	return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds per wall second over one second, with the music playing (arg 1) or not (arg 0).
void BM_ProcessorShare(benchmark::State& state) {
	const audio_test::Bytes& ogg = music60s();
	InitSound();
	for (auto _ : state) {
		if (state.range(0)) OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 1);
		double cpu = processSeconds();
		auto t = std::chrono::steady_clock::now();
		std::this_thread::sleep_for(std::chrono::seconds(1));
		double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
		state.counters["cpu_share"] = (processSeconds() - cpu) / wall;
		OGG_Stop();
	}
	DeInitSound();
}

} // namespace

BENCHMARK(BM_MixNextBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ovReadWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessorShare)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
