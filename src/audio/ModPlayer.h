// The tracker-module player: its global state, the voice records, the controls offered to the
// application, the ticks of the three song kinds, the mixer with its recorder, the mixer thread and
// offline rendering.
//
// Threads: InitModPlayer starts the mixer thread, which alone runs ticks and MixNext while the player
// runs; the application changes the controls (the atomics below) from its own thread at any time.
// Everything else (the song position, the voices, Backup/Restore, GenerateSoundFromBuffer, the ticks
// and MixNext called directly) belongs to whichever one thread drives the player: the mixer thread
// while it runs, the caller before InitModPlayer or after FreeModPlayer.
#pragma once

#include <atomic>
#include <cstdio>

struct Mod;

constexpr int MOD_VOICES = 32;                        // one voice per channel
constexpr int MOD_VOICE_FRAMES = 176912;              // stereo frames of one voice buffer
constexpr int MOD_VOICE_BYTES = MOD_VOICE_FRAMES * 4; // 707,648
constexpr int MOD_MIX_FRAMES = 352800;                // capacity of ActualBufferToBeMixed
constexpr int MOD_MIX_MAX_REQUEST = 44100;            // the most MixNext renders in one call
constexpr int MOD_BLOCK_FRAMES = 4410;                // one block of the mixer thread: 0.1 s
constexpr int MOD_NO_EFFECT = 666;                    // cnveff's answer for letters the player ignores

// One channel's playing state.
struct ModVoice {
	int period = 0;     // 0: the voice is silent
	int out_period = 0; // this tick's period after vibrato or arpeggio
	int tremolo_depth = 0, tremolo_speed = 0;
	int instrument = 0;    // sample (MOD, S3M) or instrument (XM) number, 0 for none
	float position = 0.0f; // in sample values
	int extra_fine_count = 0;
	int volume = 0;            // 0 to 63
	int volume_slide = 0;      // added on the ticks after the first
	int fine_volume_slide = 0; // added on the first tick
	int cut_tick = -1;         // -1 none
	int note = 0;              // with the sample's relative note for XM
	int finetune = 0;          // MOD, S3M: the row of the period tables (0 to 15); XM: -128 to 127
	int vibrato_depth = 0, vibrato_speed = 0, vibrato_position = 0;
	int tremolo_position = 0;
	int delay_tick = -1; // 0 or -1: none
	int delayed_volume = 0;
	float delayed_position = 0.0f;
	int delayed_period = 0;
	int fine_porta_down = 0, fine_porta_up = 0, extra_fine_porta_down = 0, extra_fine_porta_up = 0;
	int arpeggio_step = 0, arpeggio_x = 0, arpeggio_y = 0;
	int porta_up_speed = 0, porta_down_speed = 0;
	int porta_speed = 0, porta_target = 0;
	// XM only
	int fade = 0; // 65,536 full
	int fadeout = 0;
	int sample_index = 0;
	int volume_envelope_position = 0; // ticks
	int panning_envelope_position = 0;
};

// [SECTION] Song position and timing (the thread that drives the player)
extern int pattern;               // position in the order list
extern int raw;                   // row in the pattern
extern int ticks;                 // tick within the row, 0 first
extern int ticks_per_row;         // the speed; 6 after every reset
extern int patterndelay;          // rows still to repeat, 0 none
extern int looppattern;           // remaining count of a pattern loop, 0 none
extern int raw_jump;              // the row a pattern loop returns to
extern int LEN_TICK;              // frames per tick
extern float frequencegenerale;   // ticks per second
extern int base;                  // frame of the voice buffers at which the next tick renders
extern int len_until_pattern_end; // -1 unset; frame at which the first tick past a pattern's end ends

// [SECTION] Voices (the thread that drives the player)
extern ModVoice Voices[MOD_VOICES];
extern short* ptrVoices[MOD_VOICES]; // MOD_VOICE_BYTES each, stereo, left first; null while stopped
extern float pan[MOD_VOICES];        // share of a voice's value written to the left output

// [SECTION] Master volume and controls
extern float MASTERVOLUME;                              // 0 to 1; written by the ticks' thread
extern std::atomic<float> MASTERVOLUMEMAX;              // cap on MASTERVOLUME
extern std::atomic<int> VOLUMEOP;                       // -1 none, 1 fade out, 2 fade in, 3 silence, 4 full, 5 new cap
extern std::atomic<float> VITESSE_VOLUME;               // fade step per tick
extern std::atomic<int> PLAYER_ON;                      // 1 running, 0 suspended
extern std::atomic<int> SETMOD;                         // list index to switch to, -1 none
extern std::atomic<int> PLAYER_PARAMS;                  // 1 repeats the list's song, else the next follows
extern std::atomic<int> EXITMIXER;                      // 1 asks the mixer thread to end
extern std::atomic<int> TERMINATED;                     // raised by the mixer thread as its last act
extern int OLD_PLAYER_ON;                               // the mixer thread's memory of PLAYER_ON
extern short* Saturation;                               // 131,072 entries, indexed -65,536 to 65,535 from its centre
extern short ActualBufferToBeMixed[MOD_MIX_FRAMES * 2]; // the mixed block, stereo, left first
extern std::atomic<FILE*> f_save_to_wav;                // the recording, null when none
extern int len_save_to_wav;                             // data bytes written to it

// Test hook: called after every tick that MixNext or MixNextGenerate runs, with the song it played,
// so a test sees the voice records as each tick left them. Null in the product.
extern void (*ModTickObserver)(const Mod* song);

// [SECTION] Set-up and controls

// Starts the player and its mixer thread on SONG. 0 on success; -1, with nothing started, when SONG
// is null, the voice buffers cannot be had or the thread does not start.
int InitModPlayer();
// Stops the thread (handshake, then join), releases the songs (the list's in list mode, else the
// contents of Song), the clamping table and the voice buffers. Nothing for a player not started.
void FreeModPlayer();
void SuspendModPlayer();
void ResumeModPlayer();
// Prepares pannings and voices for SONG (nothing for null) or for song.
void PlayingInit();
void PlayingInitSt(Mod* song);
void SetPlayerVolume(int op);
void SetPlayerVolumeAt(float v);
void SetVolumeIncrement(float step);
void SetMod(int i);
void SetPlayerParam(int p);
// Tempo B in beats per minute: LEN_TICK and frequencegenerale. Below 32 (0 included) counts as 32, above
// 255 as 255.
void SetModTempo(int bpm);
// One master-volume step, as the mixer applies it before each tick.
void ApplyMasterVolume();
// The song change of list mode, as the mixer applies it after each tick.
void ApplySongChange();
// Copy the player's state (position, timing, voices and their buffers' pointers, pannings, the level
// meter, master volume, SONG and the mix block) aside and back.
void BackupModPlayerState();
void RestoreModPlayerState();
int ii_abs(int v);
int int_abs(int v);

// [SECTION] Ticks: one tick of a song into the voice buffers at frame base
void PlayingTick(Mod* song);
void PlayingTickXM(Mod* song);
void PlayingTickS3M(Mod* song);
// The player's effect number of an S3M effect letter (1 = A to 26 = Z); MOD_NO_EFFECT for the letters
// it ignores, 0 and numbers above 23.
int cnveff(int letter);

// XM envelopes of instrument i of SONG at position t ticks, 0 to 1 (0 for an instrument that does not
// exist; the pan forms 0.5).
float VolumeEnveloppe(int instrument, int position);
float VolumeEnveloppeLoop(int instrument, int position);
float VolumeEnveloppeSustain(int instrument, int position);
float PanEnveloppe(int instrument, int position);
float PanEnveloppeLoop(int instrument, int position);
float PanEnveloppeSustain(int instrument, int position);

// [SECTION] Mixer and recorder

// The next frames frames of the player (ActualBufferToBeMixed); null for more than
// MOD_MIX_MAX_REQUEST frames or while the voice buffers are not there.
short* MixNext(unsigned int frames);
// The next frames frames of song, without controls, song changes, recording or metering; null as MixNext.
short* MixNextGenerate(Mod* song, unsigned int frames);
void PrecalcSaturation();
void FreeSaturation();
void memset2(void* p, int value, int bytes);
// Starts recording what MixNext mixes (a recording already open is finished first); false when the
// file cannot be created.
bool SaveToWav(char* path);
// Writes the final sizes and closes the recording; nothing when none is open.
void CloseSaveToWav();

// [SECTION] Mixer thread and offline rendering

void ThreadOwnMixerProc(void* unused);
// Renders the module image (size bytes) from order position start into out, which holds at least
// seconds x 44,100 stereo frames; whole 0 stops at the end of the first pattern completed. Returns
// the frames written, 0 when no reader accepts the image. Leaves the player's state as it found it;
// call it while the mixer thread does not mix.
int GenerateSoundFromBuffer(char* data, int size, int start, short* out, int seconds, int whole);
// True when the voice buffers GenerateSoundFromBuffer keeps from one render to the next are all zero, as
// they must be between renders (also before the first, when there are none yet). It looks at the buffers the
// last render handed to the player (each render hands out only those, and checking after each render covers
// every buffer after the last render that could write it); under the address checker, at the span a render may
// touch: the rest of each buffer is unaddressable, so a write there is reported.
bool RenderVoicesClear();
