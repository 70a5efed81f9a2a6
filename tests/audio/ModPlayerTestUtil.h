#pragma once
// Helpers of the module player's tests: songs described in JSON and written by one run of the Python
// writer of tests/fixtures (all the songs a test program registers, at the first song asked for),
// a rig that drives the player's ticks by hand as its start would, and libopenmpt as the reference
// renderer (linear interpolation, no volume ramping, no Amiga filter).
#include "audio/ModPlayer.h"
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"
#include "ModTestUtil.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <libopenmpt/libopenmpt.h>
#include <map>
#include <string>
#include <vector>

namespace audio_test {

inline std::map<std::string, std::string>& songSpecs() {
	static std::map<std::string, std::string> specs;
	return specs;
}

// Registers a song description under name (at static initialisation of a test source).
inline bool registerSong(const char* name, const char* json) {
	songSpecs()[name] = json;
	return true;
}

// The bytes of a registered song; empty when the writer failed.
inline Bytes songBytes(const std::string& name) {
	static const bool written = [] {
		std::string spec = "{";
		bool first = true;
		for (auto& [n, j] : songSpecs()) {
			spec += (first ? "\"" : ",\"") + n + "\":" + j;
			first = false;
		}
		spec += "}";
		TempFile json("songs.json");
		writeFile(json.path, spec.data(), spec.size());
		return runOk("python3 " + fixture("modfile.py") + " --songs " + tempFolder() + " " + json.path);
	}();
	static struct Cleanup {
		~Cleanup() {
			for (auto& [n, j] : songSpecs()) remove((tempFolder() + "/" + n + ".mod").c_str());
		}
	} cleanup;
	if (!written) return {};
	return readFile(tempFolder() + "/" + name + ".mod");
}

inline std::string songPath(const std::string& name) {
	songBytes(name);
	return tempFolder() + "/" + name + ".mod";
}

// Reads bytes with the reader their signature names; false when it refuses them.
inline bool readSong(const Bytes& b, Mod* song) {
	char* d = (char*)b.data();
	const int n = (int)b.size();
	CalculesPeriodes();
	if (IsMusicFileAnS3MMem(d, n)) return ReadS3MSongMem(d, n, song);
	if (IsMusicFileAnXmMem(d, n)) return ReadXMSongMem(d, n, song);
	return ReadModSongMem(d, n, song);
}

// Drives the player's ticks by hand on one song, set up as the player's start sets it up, with the
// voice buffers of the player allocated (and released with the rig). Each tick renders at frame 0.
struct PlayerRig {
	SongHolder song;
	bool ok = false;
	explicit PlayerRig(const Bytes& bytes) {
		ok = !bytes.empty() && readSong(bytes, song.song);
		for (short*& b : ptrVoices)
			if (!b) b = (short*)calloc(MOD_VOICE_BYTES, 1);
		SONG = song.song;
		plusieurs_mod = 0;
		PlayingInit();
		SetModTempo(125);
		ticks_per_row = 6;
		if (song->xm || song->s3m) {
			ticks_per_row = song->speed;
			SetModTempo(song->bpm);
		}
		pattern = raw = ticks = base = 0;
		patterndelay = looppattern = raw_jump = 0;
		new_song = 0;
		len_until_pattern_end = -1;
		MASTERVOLUME = 1.0f;
		MASTERVOLUMEMAX = 1.0f;
		VOLUMEOP = -1;
	}
	~PlayerRig() {
		for (short*& b : ptrVoices) {
			free(b);
			b = nullptr;
		}
		SONG = nullptr;
	}
	void tick() {
		base = 0;
		if (song->s3m)
			PlayingTickS3M(song.song);
		else if (song->xm)
			PlayingTickXM(song.song);
		else
			PlayingTick(song.song);
	}
	// Left and right of frame k of voice c's last tick.
	short left(int c, int k) const { return ptrVoices[c][2 * k]; }
	short right(int c, int k) const { return ptrVoices[c][2 * k + 1]; }
	// The voice's output of the last tick, left + right per frame.
	std::vector<int> voiceOut(int c) const {
		std::vector<int> v(LEN_TICK);
		for (int k = 0; k < LEN_TICK; k++) v[k] = left(c, k) + right(c, k);
		return v;
	}
	bool silent(int c) const {
		for (int k = 0; k < LEN_TICK; k++)
			if (left(c, k) || right(c, k)) return false;
		return true;
	}
};

// [SECTION] libopenmpt

struct Openmpt {
	openmpt_module* mod = nullptr;
	explicit Openmpt(const Bytes& b) {
		mod = openmpt_module_create_from_memory2(b.data(), b.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
		                                         nullptr, nullptr);
		if (!mod) return;
		openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
		openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
		openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
	}
	~Openmpt() {
		if (mod) openmpt_module_destroy(mod);
	}
	// Interleaved stereo frames (left first), as 16-bit values.
	std::vector<short> render(int frames) {
		std::vector<short> out((size_t)frames * 2);
		int at = 0;
		while (mod && at < frames) {
			size_t got = openmpt_module_read_interleaved_stereo(mod, 44100, (size_t)(frames - at), out.data() + 2 * at);
			if (got == 0) break;
			at += (int)got;
		}
		out.resize((size_t)at * 2);
		return out;
	}
	double seconds() const { return mod ? openmpt_module_get_duration_seconds(mod) : -1.0; }
};

// [SECTION] Measures

// Mono (left + right) of interleaved stereo.
inline std::vector<double> mono(const short* s, size_t frames) {
	std::vector<double> m(frames);
	for (size_t i = 0; i < frames; i++) m[i] = (double)s[2 * i] + (double)s[2 * i + 1];
	return m;
}

// The frequency of the strongest bin of a Hann-windowed, zero-padded FFT, refined by a parabola
// through the peak and its neighbours.
inline double peakHz(const std::vector<double>& x, double rate = 44100.0) {
	size_t n = 1;
	while (n < x.size() * 2) n <<= 1;
	std::vector<std::complex<double>> a(n);
	for (size_t i = 0; i < x.size(); i++)
		a[i] = x[i] * (0.5 - 0.5 * cos(2.0 * M_PI * (double)i / (double)(x.size() - 1)));
	for (size_t i = 1, j = 0; i < n; i++) {
		size_t bit = n >> 1;
		for (; j & bit; bit >>= 1) j ^= bit;
		j ^= bit;
		if (i < j) std::swap(a[i], a[j]);
	}
	for (size_t len = 2; len <= n; len <<= 1) {
		const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / (double)len);
		for (size_t i = 0; i < n; i += len) {
			std::complex<double> u(1.0, 0.0);
			for (size_t k = 0; k < len / 2; k++) {
				const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * u;
				a[i + k] = p + q;
				a[i + k + len / 2] = p - q;
				u *= w;
			}
		}
	}
	size_t best = 1;
	for (size_t k = 1; k < n / 2; k++)
		if (std::abs(a[k]) > std::abs(a[best])) best = k;
	const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
	const double shift = (l - 2 * c + r) != 0.0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0.0;
	return ((double)best + shift) * rate / (double)n;
}

// RMS of consecutive windows of w frames.
inline std::vector<double> rmsEnvelope(const std::vector<double>& x, size_t w) {
	std::vector<double> e;
	for (size_t at = 0; at + w <= x.size(); at += w) {
		double s = 0;
		for (size_t i = at; i < at + w; i++) s += x[i] * x[i];
		e.push_back(sqrt(s / (double)w));
	}
	return e;
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
	const size_t n = std::min(a.size(), b.size());
	double ma = 0, mb = 0;
	for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
	ma /= (double)n;
	mb /= (double)n;
	double sab = 0, saa = 0, sbb = 0;
	for (size_t i = 0; i < n; i++) {
		sab += (a[i] - ma) * (b[i] - mb);
		saa += (a[i] - ma) * (a[i] - ma);
		sbb += (b[i] - mb) * (b[i] - mb);
	}
	return saa > 0 && sbb > 0 ? sab / sqrt(saa * sbb) : 0.0;
}

// Frames at which the sound starts after a silence (the first frame above threshold after at least
// gap frames at or below it).
inline std::vector<long> onsets(const std::vector<double>& x, double threshold, long gap) {
	std::vector<long> on;
	long quiet = gap;
	for (size_t i = 0; i < x.size(); i++) {
		if (std::fabs(x[i]) > threshold) {
			if (quiet >= gap) on.push_back((long)i);
			quiet = 0;
		} else {
			quiet++;
		}
	}
	return on;
}

} // namespace audio_test
