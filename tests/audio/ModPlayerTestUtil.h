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
#include "OpenmptReference.h"
#include "SoundMeasures.h"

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
	explicit Openmpt(const Bytes& b) : mod(OpenReference(b.data(), b.size())) {}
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

} // namespace audio_test
