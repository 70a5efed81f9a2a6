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
#include "../SameResult.h"
#include "SoundMeasures.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>
#include <map>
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
	std::vector<std::pair<ModNote**, ModNote*>> hidden; // cells taken away by solo(), put back before the free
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
		for (auto& [at, cells] : hidden) *at = cells;
		for (short*& v : ptrVoices) {
			free(v);
			v = nullptr;
		}
		SONG = nullptr;
		FreeModSong(m);
	}
	bool ready() const { return ok; }
	// Only channel c plays: the others' cells are taken away, as for a channel the reader did not read, so their
	// voices never start. The mixer still sums every voice.
	void solo(int c) {
		for (int p = 0; p < m->pattern_count; p++)
			for (int k = 0; k < MOD_MAX_CHANNELS; k++)
				if (k != c && m->patterns[p].channel[k]) {
					hidden.emplace_back(&m->patterns[p].channel[k], m->patterns[p].channel[k]);
					m->patterns[p].channel[k] = nullptr;
				}
	}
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

// libopenmpt with one channel playing and the others muted, for the check only.
struct PeerSolo {
	openmpt_module_ext* ext = nullptr;
	openmpt_module* mod = nullptr;
	std::vector<short> out = std::vector<short>(44100 * 2);
	PeerSolo(const Bytes& b, int c) : ext(audio_test::OpenReferenceExt(b.data(), b.size())) {
		openmpt_module_ext_interface_interactive interactive{};
		if (!ext || !openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &interactive,
		                                              sizeof interactive))
			return;
		const int channels = openmpt_module_get_num_channels(openmpt_module_ext_get_module(ext));
		for (int k = 0; k < channels; k++)
			if (!interactive.set_channel_mute_status(ext, k, k != c)) return;
		mod = openmpt_module_ext_get_module(ext);
		openmpt_module_set_repeat_count(mod, -1);
	}
	~PeerSolo() {
		if (ext) openmpt_module_ext_destroy(ext);
	}
	bool ready() const { return mod != nullptr; }
	void start() { openmpt_module_set_position_seconds(mod, 0.0); }
	size_t second() { return openmpt_module_read_interleaved_stereo(mod, 44100, 44100, out.data()); }
};

// The level of every second of kSeconds of a render from the song's start: the RMS of the mono sum. Fewer
// than kSeconds values when the player gave fewer frames.
std::vector<double> secondLevels(Ours& o) {
	std::vector<double> levels;
	o.start();
	for (int s = 0; s < kSeconds; s++) {
		const short* block = o.second();
		if (!block) break;
		levels.push_back(audio_test::rmsEnvelope(audio_test::mono(block, 44100), 44100)[0]);
	}
	return levels;
}

template <class P> std::vector<double> secondLevels(P& p) {
	std::vector<double> levels;
	p.start();
	for (int s = 0; s < kSeconds; s++) {
		if (p.second() != 44100) break;
		levels.push_back(audio_test::rmsEnvelope(audio_test::mono(p.out.data(), 44100), 44100)[0]);
	}
	return levels;
}

// Ours and the peer's renders of a song, compared once for each song, untimed, before the first of the pair is
// timed, over the whole timed length. The two do not make the same bytes (ours works in single precision and
// truncates where the player's rules say, libopenmpt mixes in fixed point and interpolates otherwise; a MOD
// period plays at another pitch in each), so they are compared by levels, each second's RMS of the mono sum, ours
// over the peer's against a fixed ratio for the song (Expected):
// - every channel played alone (ours: the other channels' cells taken away; libopenmpt: the others muted),
//   every second within kChannelTolerance of the channels' ratio, so that a voice the mixer drops or a channel
//   that stays silent shows as a channel at nothing against the peer's level, however many other voices play;
// - the whole mix, every second within kMixTolerance of the mix's ratio: the gain and the clamping of the sum.
//   One voice of 16 or 32 moves it too little to tell (the 32-channel song clips a quarter of its samples), which
//   is why the channels are compared one by one.
// A pair that does not agree stops the program with a failure.
//
// The ratios are measured on these songs. libopenmpt's gain depends on the form and the channel count (a
// 16-channel MOD's channel half as loud as a 4-channel one's), ours does not; where the sum clips (mod16 ours 9 %
// of its samples and libopenmpt 0.1 %, xm32 25 % and 38 %, s3m16 4 % and 5 %), the mix's ratio is not the
// channels'. The seconds' largest distance from these ratios: channels alone 5.2 % (mod4), 6.9 % (mod16), 0.1 %
// (xm32), 1.3 % (s3m16), the MODs' from their other pitch; the mix 2.8 %, 5.4 %, 2.7 %, 1.1 %. The tolerances
// leave about three times and twice that.
struct Expected {
	double channel, mix; // ours over the peer's
};
const std::map<std::string, Expected> kExpected = {
    {"mod4", {1.03, 1.01}}, {"mod16", {2.09, 1.77}}, {"xm32", {1.3125, 1.0}}, {"s3m16", {0.972, 0.98}}};
constexpr double kChannelTolerance = 0.2;
constexpr double kMixTolerance = 0.12;
// Below this RMS (of values up to 65,534) a second counts as silent, and two silent seconds agree.
constexpr double kSilent = 1.0;

// How far a second's ratio is from the expected one, as a factor above 1 (1 the same); 1 for two silent
// seconds, infinity for one silent against a sounding one.
double apart(double ours, double peer, double expected) {
	if (ours < kSilent && peer < kSilent) return 1.0;
	if (ours < kSilent || peer < kSilent) return INFINITY;
	const double r = ours / peer / expected;
	return r >= 1.0 ? r : 1.0 / r;
}

// The worst second of two series of levels, by apart(); fails when they are not kSeconds long each.
double worstSecond(const std::vector<double>& ours, const std::vector<double>& peer, const std::string& pair,
                   const std::string& what, double expected, double tolerance) {
	if (ours.size() != (size_t)kSeconds || peer.size() != (size_t)kSeconds)
		sameresult::Fail(pair, what + ": " + std::to_string(ours.size()) + " seconds against " +
		                           std::to_string(peer.size()) + " (" + std::to_string(kSeconds) + " expected)");
	double worst = 1.0;
	for (int s = 0; s < kSeconds; s++) {
		const double a = apart(ours[s], peer[s], expected);
		if (!(a <= 1.0 + tolerance))
			sameresult::Fail(pair, what + ", second " + std::to_string(s) + ": level " + std::to_string(ours[s]) +
			                           " against " + std::to_string(peer[s]) + " (expected " +
			                           std::to_string(expected) + " times, within " + std::to_string(tolerance) + ")");
		worst = std::max(worst, a);
	}
	return worst;
}

void checkAgainstPeer(const char* name) {
	sameresult::Once(name, [name] {
		const std::string pair = std::string("bench_player ") + name;
		const Bytes& b = song(name);
		const Expected expected = kExpected.at(name);
		std::vector<double> ours, peer;
		int channels = 0;
		{
			Ours o(b);
			if (!o.ready()) return; // the benchmark reports it
			channels = o.m->channels;
			ours = secondLevels(o);
		}
		{
			Peer p(b);
			if (!p.ready()) return;
			if (openmpt_module_get_num_channels(p.mod) != channels)
				sameresult::Fail(pair, "channels: " + std::to_string(channels) + " against " +
				                           std::to_string(openmpt_module_get_num_channels(p.mod)));
			peer = secondLevels(p);
		}
		const double mix = worstSecond(ours, peer, pair, "the mix", expected.mix, kMixTolerance);
		double channel = 1.0;
		for (int c = 0; c < channels; c++) {
			Ours o(b);
			o.solo(c);
			PeerSolo p(b, c);
			if (!p.ready()) sameresult::Fail(pair, "libopenmpt did not mute channels");
			const std::vector<double> a = secondLevels(o), e = secondLevels(p);
			channel = std::max(
			    channel, worstSecond(a, e, pair, "channel " + std::to_string(c), expected.channel, kChannelTolerance));
		}
		fprintf(stderr,
		        "bench_player: %s: %d s, seconds' levels apart from the expected ratios by at most %.3f (mix) and "
		        "%.3f (%d channels alone)\n",
		        name, kSeconds, mix - 1.0, channel - 1.0, channels);
	});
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
