// The tracker song record that the MOD, XM and S3M readers fill and the module player plays, and
// the global song records and list.
//
// Records are plain data, zero-filled before a reader fills them (the song list allocates them
// zeroed; Song and TempSong start zeroed). A Mod is large (about 140 KB): keep it on the heap or in
// static storage, never on the stack. Songs are read and released on one thread, before or after
// the player uses them.
#pragma once

#include <cstdint>

constexpr int MOD_MAX_SONGS = 32;
constexpr int MOD_MAX_CHANNELS = 32;
constexpr int MOD_MAX_ORDERS = 4096;
constexpr int MOD_MAX_INSTRUMENTS = 128; // XM instruments 1 to 128
constexpr int MOD_MAX_SAMPLES = 256;     // sample numbers 1 to 255
constexpr int MOD_MAX_POINTERS = 512;    // S3M parapointers
constexpr int MOD_ENVELOPE_POINTS = 12;
constexpr int MOD_NOTE_MAP = 120;

// One cell of one channel in one row.
struct ModNote {
	int16_t note; // MOD: period-table index 0 to 107; XM: the note byte; S3M: 12 x octave + semitone + shift; -1 none
	uint8_t instrument; // sample (MOD) or instrument (XM, S3M) number, 0 for none
	int16_t period;     // MOD: the 12-bit period of the file
	uint8_t volume;     // XM: volume column byte; S3M: 0 to 64 or 255 for none; MOD: unused
	uint8_t effect;     // as stored, 0 for none
	uint8_t parameter;  // as stored; a pattern break holds its decimal value
};

struct ModPattern {
	ModNote* channel[MOD_MAX_CHANNELS]; // rows cells per channel, owned by the song; null for channels not read
	int rows;
};

struct Sample {
	char name[64];       // 22 (MOD, XM) or 28 (S3M) characters, no terminating zero
	unsigned int length; // values in data
	int finetune;        // MOD -8 to 7; XM -128 to 127; S3M -7 to 7
	int volume;          // 0 to 64
	int loop_start;      // in values
	int loop_length;     // in values
	int relative_note;   // XM
	int loop_type;       // XM: 0 none, 1 forward, 2 ping-pong
	int panning;         // XM: 0 to 255
	int16_t* data;       // signed 16-bit mono values, owned by the song; null when length is 0
	int bits16;          // 1 when the file held 16-bit values
	int c2spd;           // S3M: C-4 rate in Hz
	int data_offset;     // S3M: file position of the data
	int loop_on;         // S3M
	int stereo;          // S3M: stored in stereo (data holds one channel)
	int note_shift;      // S3M: semitones added to every note played with the sample
};

struct ModEnvelopePoint {
	uint16_t x; // ticks
	uint16_t y; // 0 to 64
};

// One XM instrument.
struct ModInstrument {
	char name[22];
	int sample_count;
	int sample_map[MOD_NOTE_MAP]; // note -> index in samples; 96 to 119 stay 0
	ModEnvelopePoint volume_envelope[MOD_ENVELOPE_POINTS];
	ModEnvelopePoint panning_envelope[MOD_ENVELOPE_POINTS];
	int panning_points;
	int volume_points;
	int volume_sustain, volume_loop_start, volume_loop_end;
	int panning_sustain, panning_loop_start, panning_loop_end;
	int volume_type, panning_type; // bit 0 on, bit 1 sustain, bit 2 loop
	int vibrato_type, vibrato_depth, vibrato_sweep, vibrato_rate;
	int fadeout;
	Sample* samples; // sample_count records owned by the song; null when there are none
};

// One song of any of the three kinds.
struct Mod {
	int xm;  // 1 for XM
	int s3m; // 1 for S3M; a MOD has both 0
	int channels;
	int orders[MOD_MAX_ORDERS];
	uint8_t channel_settings[MOD_MAX_CHANNELS];
	int pattern_count;
	ModPattern* patterns; // pattern_count records, owned by the song
	int song_length;
	char title[64];                                     // no terminating zero
	ModInstrument instruments[MOD_MAX_INSTRUMENTS + 1]; // XM: 1 to 128
	int instrument_count;
	int linear;
	Sample samples[MOD_MAX_SAMPLES]; // MOD and S3M: 1 to 255; 0 stands for no sample
	float channel_pan[MOD_MAX_CHANNELS];
	int restart;
	int bpm;
	int speed;
	int global_volume;
	int global_volume_slide;
	uint8_t s3m_global_volume, s3m_speed, s3m_tempo, s3m_master_volume, s3m_ultra_click, s3m_default_pan;
	uint16_t instrument_pointers[MOD_MAX_POINTERS];
	uint16_t pattern_pointers[MOD_MAX_POINTERS];
};

// [SECTION] Global songs (loading thread; the player reads them while it plays)
extern Mod* Liste_mods[MOD_MAX_SONGS]; // the song list, filled from 0 upward
extern int Liste_mods_nm;              // songs in the list
extern int Liste_mods_n;               // index of the song being played
extern int plusieurs_mod;              // 1: the player plays from the list; 0: it plays Song
extern Mod Song;                       // the single song
extern Mod TempSong;                   // the scratch song of offline rendering
extern Mod* SONG;                      // the song the player plays now
extern int new_song;                   // 1 once the current song has ended
extern int NVoices;                    // voices the player mixes; the MOD reader sets it

// Releases everything the song owns and leaves the record empty, so a second call does nothing.
void FreeTempModSong(Mod* song);
// Releases everything the song owns and zero-fills the record (a reader's failure leaves the song so).
void ClearSong(Mod* song);
// Releases everything the song owns, then the record (allocated with NewModRecord); nothing for null.
void FreeModSong(Mod* song);
// A new zero-filled record on the heap; null when memory runs out.
Mod* NewModRecord();
