// The global song records and list, and the release of a song's heap blocks.
// Globals: defines Liste_mods, Liste_mods_nm, Liste_mods_n, plusieurs_mod, Song, TempSong, SONG,
// new_song and NVoices. Threads: the loading thread, while the player does not run.
#include "audio/ModSong.h"

#include <cstdlib>
#include <cstring>

Mod* Liste_mods[MOD_MAX_SONGS] = {};
int Liste_mods_nm = 0;
int Liste_mods_n = 0;
int plusieurs_mod = 0;
Mod Song = {};
Mod TempSong = {};
Mod* SONG = nullptr;
int new_song = 0;
int NVoices = 0;

Mod* NewModRecord() {
	return (Mod*)calloc(1, sizeof(Mod));
}

namespace {

void freeSampleData(Sample* s) {
	free(s->data);
	s->data = nullptr;
}

} // namespace

void FreeTempModSong(Mod* song) {
	if (!song) return;
	if (song->patterns) {
		for (int p = 0; p < song->pattern_count; p++)
			for (int c = 0; c < MOD_MAX_CHANNELS; c++) {
				free(song->patterns[p].channel[c]);
				song->patterns[p].channel[c] = nullptr;
			}
		free(song->patterns);
	}
	song->patterns = nullptr;
	song->pattern_count = 0;
	if (song->s3m) {
		const int n = song->instrument_count < MOD_MAX_SAMPLES - 1 ? song->instrument_count : MOD_MAX_SAMPLES - 1;
		for (int i = 1; i <= n; i++) freeSampleData(&song->samples[i]);
	} else if (song->xm) {
		const int n = song->instrument_count < MOD_MAX_INSTRUMENTS ? song->instrument_count : MOD_MAX_INSTRUMENTS;
		for (int i = 1; i <= n; i++) {
			ModInstrument& in = song->instruments[i];
			if (!in.samples) continue;
			for (int s = 0; s < in.sample_count; s++) freeSampleData(&in.samples[s]);
			free(in.samples);
			in.samples = nullptr;
			in.sample_count = 0;
		}
	} else {
		for (int i = 1; i <= 31; i++) freeSampleData(&song->samples[i]);
	}
}

void ClearSong(Mod* song) {
	if (!song) return;
	FreeTempModSong(song);
	memset(song, 0, sizeof(Mod));
}

void FreeModSong(Mod* song) {
	if (!song) return;
	FreeTempModSong(song);
	free(song);
}
