// Rendering 60 s of generated modules: the engine's ticks and mixer (MixNextGenerate) against
// libopenmpt's openmpt_module_read_interleaved_stereo (linear interpolation, no volume ramping) on the
// same bytes, for a 4- and a 16-channel MOD, a 32-channel XM and a 16-channel S3M, each pair's renders
// compared first (checkAgainstPeer). The songs are written by the Python writer of the tests' fixtures;
// libopenmpt is a peer of the benchmark only.
#include "audio/ModPlayer.h"
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"
#include "OpenmptReference.h"
#include "SoundMeasures.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <libopenmpt/libopenmpt.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kSeconds = 60;

// A song with a note on every channel every other row, looping samples of a few hundred values,
// volume slides and vibrato here and there.
std::string describe(const std::string& form, int channels) {
	const bool mod = form == "mod", xm = form == "xm";
	std::string samples;
	for (int i = 0; i < 4; i++) {
		const std::string wave = i % 2 ? "saw" : "sine";
		samples += std::string(i ? "," : "") + "{\"wave\":\"" + wave +
		           "\",\"length\":" + std::to_string(200 + 100 * i) + ",\"cycles\":" + std::to_string(4 + i) +
		           ",\"amp\":100,";
		if (mod) samples += "\"loop_start\":0,\"loop_length\":" + std::to_string(200 + 100 * i) + "}";
		if (xm) samples += "\"loop_type\":1,\"loop_start\":0,\"loop_length\":" + std::to_string(200 + 100 * i) + "}";
		if (!mod && !xm) samples += "\"loop\":[0," + std::to_string(200 + 100 * i) + "],\"c2spd\":8363}";
	}
	const int periods[8] = {428, 381, 339, 320, 285, 254, 226, 214};
	std::string cells;
	unsigned s = 7;
	for (int p = 0; p < 2; p++)
		for (int r = 0; r < 64; r += 2)
			for (int c = 0; c < channels; c++) {
				s = s * 1664525u + 1013904223u;
				const int k = (int)((s >> 8) % 8), ins = 1 + (int)((s >> 16) % 4);
				const bool slide = (s >> 24) % 4 == 0;
				std::string cell = "[" + std::to_string(p) + "," + std::to_string(r) + "," + std::to_string(c) + ",";
				if (mod)
					cell += std::to_string(periods[k]) + "," + std::to_string(ins) + (slide ? ",10,2]" : ",0,0]");
				else if (xm)
					cell +=
					    std::to_string(49 + 2 * k) + "," + std::to_string(ins) + ",0" + (slide ? ",4,68]" : ",0,0]");
				else
					cell += std::to_string(64 + k) + "," + std::to_string(ins) + ",-1" + (slide ? ",4,2]" : ",0,0]");
				cells += (cells.empty() ? "" : ",") + cell;
			}
	std::string d = "{\"form\":\"" + form + "\",\"channels\":" + std::to_string(channels) + ",\"orders\":[0,1]";
	if (xm) {
		d += ",\"patterns\":[{\"rows\":64},{\"rows\":64}],\"instruments\":[";
		for (int i = 0; i < 4; i++) d += std::string(i ? "," : "") + "{\"samples\":[" + samples.substr(0) + "]}";
		d += "]";
		// Each instrument holds the four samples; the map plays the first.
	} else {
		d += ",\"samples\":[" + samples + "]";
	}
	if (!mod && !xm) {
		d += ",\"patterns\":2,\"settings\":[";
		for (int c = 0; c < 32; c++)
			d += std::string(c ? "," : "") + std::to_string(c < channels ? (c % 2 ? 8 + c % 8 : c % 8) : 255);
		d += "]";
	}
	return d + ",\"cells\":[" + cells + "]}";
}

// Each song by name, written at the first use.
const Bytes& song(const std::string& name) {
	static std::map<std::string, Bytes> songs = [] {
		const std::pair<const char*, std::string> specs[] = {{"mod4", describe("mod", 4)},
		                                                     {"mod16", describe("mod", 16)},
		                                                     {"xm32", describe("xm", 32)},
		                                                     {"s3m16", describe("s3m", 16)}};
		char dir[] = "/tmp/bench_player_XXXXXX";
		std::map<std::string, Bytes> out;
		if (!mkdtemp(dir)) return out;
		std::string json = "{";
		for (auto& [n, d] : specs) json += (json.size() > 1 ? ",\"" : "\"") + std::string(n) + "\":" + d;
		json += "}";
		const std::string spec = std::string(dir) + "/songs.json";
		FILE* f = fopen(spec.c_str(), "w");
		if (!f) return out;
		fputs(json.c_str(), f);
		fclose(f);
		const std::string cmd =
		    "python3 " ENGINE_SOURCE_DIR "/tests/fixtures/modfile.py --songs " + std::string(dir) + " " + spec;
		if (system(cmd.c_str()) != 0) return out;
		for (auto& [n, d] : specs) {
			const std::string path = std::string(dir) + "/" + n + ".mod";
			FILE* m = fopen(path.c_str(), "rb");
			Bytes b;
			unsigned char buf[65536];
			size_t got;
			while (m && (got = fread(buf, 1, sizeof buf, m)) > 0) b.insert(b.end(), buf, buf + got);
			if (m) fclose(m);
			remove(path.c_str());
			out[n] = b;
		}
		remove(spec.c_str());
		rmdir(dir);
		return out;
	}();
	return songs[name];
}

// The engine on a song: the song read into a new record, the voice buffers the mixer needs, and the player's
// state set as a start of the song sets it.
struct Ours {
	Mod* m = nullptr;
	bool ok = false;
	explicit Ours(const Bytes& b) {
		CalculesPeriodes();
		m = NewModRecord();
		char* d = (char*)b.data();
		const int n = (int)b.size();
		ok = IsMusicFileAnS3MMem(d, n)  ? ReadS3MSongMem(d, n, m)
		     : IsMusicFileAnXmMem(d, n) ? ReadXMSongMem(d, n, m)
		                                : ReadModSongMem(d, n, m);
		for (short*& v : ptrVoices) v = (short*)calloc(MOD_VOICE_BYTES, 1);
	}
	~Ours() {
		for (short*& v : ptrVoices) {
			free(v);
			v = nullptr;
		}
		SONG = nullptr;
		FreeModSong(m);
	}
	bool ready() const { return ok; }
	void start() {
		PlayingInitSt(m);
		SetModTempo(m->xm || m->s3m ? m->bpm : 125);
		ticks_per_row = m->xm || m->s3m ? m->speed : 6;
		pattern = raw = ticks = base = patterndelay = looppattern = raw_jump = 0;
		MASTERVOLUME = 1.0f;
	}
	const short* second() { return MixNextGenerate(m, 44100); }
};

// libopenmpt on the same bytes, as the tests open it, repeating forever.
struct Peer {
	openmpt_module* mod = nullptr;
	std::vector<short> out = std::vector<short>(44100 * 2);
	explicit Peer(const Bytes& b) : mod(audio_test::OpenReference(b.data(), b.size())) {
		if (mod) openmpt_module_set_repeat_count(mod, -1);
	}
	~Peer() {
		if (mod) openmpt_module_destroy(mod);
	}
	bool ready() const { return mod != nullptr; }
	void start() { openmpt_module_set_position_seconds(mod, 0.0); }
	size_t second() { return openmpt_module_read_interleaved_stereo(mod, 44100, 44100, out.data()); }
};

// Ours and the peer's renders of a song, compared once for each song, untimed, before the first of the pair is
// timed. The two do not make the same bytes (ours works in single precision and truncates where the player's
// rules say, libopenmpt mixes in fixed point; a MOD period plays at another pitch in each), so they are compared
// as the effect tests compare levels against libopenmpt, by sizes: over the first kCheckedSeconds, the same
// number of frames, and the loudness of every second (the RMS of the mono sum) over the loudest second's within
// kLevelTolerance of the peer's. (The envelope correlation the oracle tests ask of single voices does not fit
// these songs: their loudness hardly moves, so it measures the beating of a dozen voices.) A pair that does not
// agree stops the program with a failure.
constexpr int kCheckedSeconds = 10;
constexpr double kLevelTolerance = 0.1;

void checkAgainstPeer(const char* name) {
	static std::set<std::string> checked;
	if (!checked.insert(name).second) return;
	const Bytes& b = song(name);
	std::vector<short> ours, peer;
	{
		Ours o(b);
		if (!o.ready()) return; // the benchmark reports it
		o.start();
		for (int s = 0; s < kCheckedSeconds; s++) {
			const short* block = o.second();
			if (block) ours.insert(ours.end(), block, block + 44100 * 2);
		}
	}
	{
		Peer p(b);
		if (!p.ready()) return;
		p.start();
		for (int s = 0; s < kCheckedSeconds; s++) {
			const size_t frames = p.second();
			peer.insert(peer.end(), p.out.begin(), p.out.begin() + (long)frames * 2);
		}
	}
	const size_t frames = ours.size() / 2;
	double worst = 1.0;
	if (frames == (size_t)kCheckedSeconds * 44100 && frames == peer.size() / 2) {
		const std::vector<double> a = audio_test::rmsEnvelope(audio_test::mono(ours.data(), frames), 44100);
		const std::vector<double> e = audio_test::rmsEnvelope(audio_test::mono(peer.data(), frames), 44100);
		const double ta = *std::max_element(a.begin(), a.end()), te = *std::max_element(e.begin(), e.end());
		worst = 0.0;
		for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::fabs(a[i] / ta - e[i] / te));
		if (!(ta > 0.0 && te > 0.0)) worst = 1.0;
	}
	fprintf(stderr, "bench_player: %s: %zu frames against %zu, seconds' levels apart by %.3f at most\n", name, frames,
	        peer.size() / 2, worst);
	if (!(worst <= kLevelTolerance)) {
		fprintf(stderr, "bench_player: %s: ours and libopenmpt's renders differ\n", name);
		std::exit(1);
	}
}

// 60 s of the song rendered from its start by one of the pair, a second at a time, after the pair's check.
template <class Player> void renderSong(benchmark::State& state, const char* name, const char* refused) {
	checkAgainstPeer(name);
	Player player(song(name));
	if (!player.ready()) {
		state.SkipWithError(refused);
		return;
	}
	for (auto _ : state) {
		player.start();
		for (int s = 0; s < kSeconds; s++) benchmark::DoNotOptimize(player.second());
	}
	state.counters["x_realtime"] =
	    benchmark::Counter((double)kSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state, const char* name) {
	renderSong<Ours>(state, name, "the song did not read");
}

void BM_Openmpt(benchmark::State& state, const char* name) {
	renderSong<Peer>(state, name, "libopenmpt refused the song");
}

} // namespace

BENCHMARK_CAPTURE(BM_Engine, mod4, "mod4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Openmpt, mod4, "mod4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, mod16, "mod16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Openmpt, mod16, "mod16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, xm32, "xm32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Openmpt, xm32, "xm32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, s3m16, "s3m16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Openmpt, s3m16, "s3m16")->Unit(benchmark::kMillisecond);
