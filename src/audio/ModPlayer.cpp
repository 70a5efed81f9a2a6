// The module player's global state, its set-up and release, the application's controls and the saved
// copy of the state. Globals: defines the player state of ModPlayer.h; reads and writes SONG, the
// song list and new_song. Threads: the controls from the application's thread (atomics); everything
// else from the thread that drives the player (see ModPlayer.h).
#include "audio/ModPlayer.h"

#include "audio/ModPlayerLocal.h"
#include "audio/ModSong.h"
#include "audio/OggPlayer.h" // GET_EQUALIZER, ValueLeft, ValueRight: the level meter both players fill
#include "audio/Periods.h"

#include <cstdlib>
#include <cstring>

int pattern = 0;
int raw = 0;
int ticks = 0;
int ticks_per_row = 6;
int patterndelay = 0;
int looppattern = 0;
int raw_jump = 0;
// 882 frames at 50 ticks per second make 44,100 frames a second, the same pair that
// SetModTempo(125) gives.
int LEN_TICK = 882;
float frequencegenerale = 50.0f;
int base = 0;
int len_until_pattern_end = -1;

ModVoice Voices[MOD_VOICES];
short* ptrVoices[MOD_VOICES] = {};
float pan[MOD_VOICES];

float MASTERVOLUME = 1.0f;
std::atomic<float> MASTERVOLUMEMAX{1.0f};
std::atomic<int> VOLUMEOP{-1};
std::atomic<float> VITESSE_VOLUME{0.1f};
std::atomic<int> PLAYER_ON{0};
std::atomic<int> SETMOD{-1};
std::atomic<int> PLAYER_PARAMS{0};
std::atomic<int> EXITMIXER{0};
std::atomic<int> TERMINATED{0};
int OLD_PLAYER_ON = 0;

void (*ModTickObserver)(const Mod* song) = nullptr;

namespace {

// Shares of the left output, repeated every four channels: channels 0 and 3 sit in the centre,
// channel 1 leans right, channel 2 left.
const float kDefaultPan[4] = {0.5f, 0.35f, 0.65f, 0.5f};

// Runs during static initialization, so pan holds usable shares even before the first PlayingInit.
struct DefaultPans {
	DefaultPans() {
		for (int c = 0; c < MOD_VOICES; c++) pan[c] = kDefaultPan[c % 4];
	}
} defaultPans;

// [SECTION] Saved state
struct SavedState {
	// Only the pointers are kept, not the samples behind them. Code that renders between save and
	// restore must point ptrVoices at other buffers, or it overwrites the sound the saved state
	// refers to.
	short* voices[MOD_VOICES];
	ModVoice records[MOD_VOICES];
	float pans[MOD_VOICES];
	int ticks_per_row, get_equalizer, value_left, value_right, player_on, len_tick, nvoices, raw, pattern, ticks,
	    looppattern, raw_jump, patterndelay, base, new_song, setmod, len_until_pattern_end;
	float frequencegenerale, mastervolume;
	// Not owned: the song must stay alive until the state is restored. There is one slot, so a
	// second save replaces the first and pairs cannot nest.
	Mod* song;
} BACKUP_;
short BACKUP_ActualBufferToBeMixed[MOD_MIX_FRAMES * 2];

// A frame is two shorts, 4 bytes. The clamp keeps the copy inside both blocks: a negative count
// copies nothing, 400,000 copies 352,800 frames.
size_t mixBytes(int frames) {
	return (size_t)modplayer::clampInt(frames, 0, MOD_MIX_FRAMES) * 4;
}

} // namespace

int ii_abs(int v) {
	return v < 0 ? -v : v;
}

int int_abs(int v) {
	return v < 0 ? -v : v;
}

void SetModTempo(int bpm) {
	// Below 32 the tick would outgrow what a tempo effect can set, and 0 would divide by zero. Above 255, which
	// no tempo effect sets either (an XM header holds 16 bits), the tick would shrink to a frame or two and a
	// second of sound would run tens of thousands of ticks.
	if (bpm < 32) bpm = 32;
	if (bpm > 255) bpm = 255;
	// 44,100 x 2.5 / bpm, truncated to whole frames: 125 gives 882, 32 gives 3445, 255 gives 432.
	LEN_TICK = (int)(220500.0f / (2.0f * (float)bpm));
	frequencegenerale = 0.4f * (float)bpm;
}

// A MOD song leaves both values untouched, so callers set the defaults first and call this last.
void modplayer::ApplyXmS3mTempo(const Mod* song) {
	if (!song || (!song->xm && !song->s3m)) return;
	ticks_per_row = song->speed;
	SetModTempo(song->bpm);
}

void PlayingInitSt(Mod* song) {
	if (!song) return;
	for (int c = 0; c < MOD_VOICES; c++) {
		pan[c] = song->s3m ? song->channel_pan[c] : kDefaultPan[c % 4];
		ModVoice& v = Voices[c];
		v.period = 0;
		v.instrument = 0;
		v.position = 0.0f;
		v.cut_tick = -1;
		v.delay_tick = -1;
		v.fine_porta_down = v.fine_porta_up = v.extra_fine_porta_down = v.extra_fine_porta_up = 0;
	}
	// This value lives in the song, not in the player, so SavePlayerState does not carry it.
	song->global_volume = 64;
	NVoices = modplayer::clampInt(song->channels, 0, MOD_VOICES);
}

void PlayingInit() {
	PlayingInitSt(SONG);
}

void SetPlayerVolume(int op) {
	VOLUMEOP.store(op, std::memory_order_release);
}

// The cap is stored before the operation, so a thread that sees 5 also sees the new cap. Storing 5
// also replaces a fade in progress.
void SetPlayerVolumeAt(float v) {
	MASTERVOLUMEMAX.store(v, std::memory_order_release);
	VOLUMEOP.store(5, std::memory_order_release);
}

void SetVolumeIncrement(float step) {
	VITESSE_VOLUME.store(step, std::memory_order_release);
}

void SetMod(int i) {
	SETMOD.store(i, std::memory_order_release);
}

void SetPlayerParam(int p) {
	PLAYER_PARAMS.store(p, std::memory_order_release);
}

void SuspendModPlayer() {
	PLAYER_ON.store(0, std::memory_order_release);
}

void ResumeModPlayer() {
	PLAYER_ON.store(1, std::memory_order_release);
}

// A fade ends only when a step would pass the limit: with step 0.25 from 1.0, the fourth call
// reaches 0 and the fifth clears VOLUMEOP. Operation 5 matches no branch, as the cap is applied on
// every call anyway.
void ApplyMasterVolume() {
	const int op = VOLUMEOP.load(std::memory_order_acquire);
	const float step = VITESSE_VOLUME.load(std::memory_order_acquire);
	if (op == 1) {
		const float v = MASTERVOLUME - step;
		if (v < 0.0f) {
			MASTERVOLUME = 0.0f;
			VOLUMEOP.store(-1, std::memory_order_release);
		} else {
			MASTERVOLUME = v;
		}
	} else if (op == 2) {
		const float v = MASTERVOLUME + step;
		if (v > 1.0f) {
			MASTERVOLUME = 1.0f;
			VOLUMEOP.store(-1, std::memory_order_release);
		} else {
			MASTERVOLUME = v;
		}
	} else if (op == 3) {
		MASTERVOLUME = 0.0f;
		VOLUMEOP.store(-1, std::memory_order_release);
	} else if (op == 4) {
		MASTERVOLUME = 1.0f;
		VOLUMEOP.store(-1, std::memory_order_release);
	}
	// The cap only lowers: at 0.8 a cap of 0.5 gives 0.5, and raising the cap again leaves 0.5
	// until a fade in or operation 4.
	const float cap = MASTERVOLUMEMAX.load(std::memory_order_acquire);
	if (MASTERVOLUME > cap) MASTERVOLUME = cap;
}

namespace {

void resetTempo() {
	frequencegenerale = 50.0f;
	LEN_TICK = 882;
}

// Null for an index outside the list; the entry itself may also be null, and callers treat both
// alike.
Mod* listSong(int i) {
	if (i < 0 || i >= Liste_mods_nm || i >= MOD_MAX_SONGS) return nullptr;
	return Liste_mods[i];
}

} // namespace

// A requested index takes precedence over the end of the current song.
void ApplySongChange() {
	if (plusieurs_mod != 1) return;
	const int want = SETMOD.load(std::memory_order_acquire);
	if (want != -1) {
		// Consumed before the check, so a bad index is not tried again on every tick.
		SETMOD.store(-1, std::memory_order_release);
		Mod* next = listSong(want);
		if (!next) return; // an index outside the list changes nothing
		resetTempo();
		Liste_mods_n = want;
		SONG = next;
		PlayingInit();
		ticks_per_row = 6;
		new_song = pattern = raw = ticks = 0;
		// An explicit switch drops what the old song had already rendered. The branch for a
		// finished song keeps base and the buffers, so its sound stays and the next song renders
		// behind it.
		base = 0;
		for (short* b : ptrVoices)
			if (b) memset(b, 0, MOD_VOICE_BYTES);
		PLAYER_ON.store(1, std::memory_order_release);
		// Must follow the default of 6 above, which would otherwise overwrite the song's own
		// speed.
		modplayer::ApplyXmS3mTempo(SONG);
	} else if (new_song == 1) {
		resetTempo();
		int n = Liste_mods_n;
		// Wraps at the end: in a list of three, 2 is followed by 0. With PLAYER_PARAMS at 1, n
		// stays and the same song restarts.
		if (PLAYER_PARAMS.load(std::memory_order_acquire) != 1) n = n + 1 < Liste_mods_nm ? n + 1 : 0;
		Mod* next = listSong(n);
		// Without a valid successor SONG stays and starts again from its beginning.
		if (next) {
			Liste_mods_n = n;
			SONG = next;
		}
		PlayingInit();
		ticks_per_row = 6;
		modplayer::ApplyXmS3mTempo(SONG);
		new_song = ticks = pattern = raw = 0;
	}
}

void BackupModPlayerState() {
	modplayer::SavePlayerState(MOD_MIX_FRAMES);
}

void RestoreModPlayerState() {
	modplayer::RestorePlayerState(MOD_MIX_FRAMES);
}

// VOLUMEOP, the cap, the fade step and PLAYER_PARAMS are left out, so changes to them between save
// and restore remain in force.
void modplayer::SavePlayerState(int mixFrames) {
	SavedState& s = BACKUP_;
	memcpy(s.voices, ptrVoices, sizeof s.voices);
	memcpy(s.records, Voices, sizeof s.records);
	memcpy(s.pans, pan, sizeof s.pans);
	s.ticks_per_row = ticks_per_row;
	s.get_equalizer = GET_EQUALIZER.load(std::memory_order_acquire);
	s.value_left = ValueLeft.load(std::memory_order_acquire);
	s.value_right = ValueRight.load(std::memory_order_acquire);
	s.player_on = PLAYER_ON.load(std::memory_order_acquire);
	s.frequencegenerale = frequencegenerale;
	s.len_tick = LEN_TICK;
	s.nvoices = NVoices;
	s.raw = raw;
	s.pattern = pattern;
	s.ticks = ticks;
	s.looppattern = looppattern;
	s.raw_jump = raw_jump;
	s.patterndelay = patterndelay;
	s.base = base;
	s.mastervolume = MASTERVOLUME;
	s.song = SONG;
	s.new_song = new_song;
	s.setmod = SETMOD.load(std::memory_order_acquire);
	s.len_until_pattern_end = len_until_pattern_end;
	memcpy(BACKUP_ActualBufferToBeMixed, ActualBufferToBeMixed, mixBytes(mixFrames));
}

// Needs an earlier save with at least as many mixFrames; frames beyond that save would come from
// an older copy.
void modplayer::RestorePlayerState(int mixFrames) {
	SavedState& s = BACKUP_;
	memcpy(ptrVoices, s.voices, sizeof s.voices);
	memcpy(Voices, s.records, sizeof s.records);
	memcpy(pan, s.pans, sizeof s.pans);
	ticks_per_row = s.ticks_per_row;
	GET_EQUALIZER.store((unsigned char)s.get_equalizer, std::memory_order_release);
	ValueLeft.store(s.value_left, std::memory_order_release);
	ValueRight.store(s.value_right, std::memory_order_release);
	PLAYER_ON.store(s.player_on, std::memory_order_release);
	frequencegenerale = s.frequencegenerale;
	LEN_TICK = s.len_tick;
	NVoices = s.nvoices;
	raw = s.raw;
	pattern = s.pattern;
	ticks = s.ticks;
	looppattern = s.looppattern;
	raw_jump = s.raw_jump;
	patterndelay = s.patterndelay;
	base = s.base;
	MASTERVOLUME = s.mastervolume;
	SONG = s.song;
	new_song = s.new_song;
	SETMOD.store(s.setmod, std::memory_order_release);
	len_until_pattern_end = s.len_until_pattern_end;
	memcpy(ActualBufferToBeMixed, BACKUP_ActualBufferToBeMixed, mixBytes(mixFrames));
}
