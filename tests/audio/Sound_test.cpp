// The sound slots over OpenAL Soft: the table's allocation, and what each slot call leaves in the
// OpenAL source, read back with OpenAL's own queries. Playback runs on the loopback device, so a
// sound's progress is the samples rendered, not wall-clock time.
#define AL_ALEXT_PROTOTYPES
#include "audio/Sound.h"
#include "AudioTestUtil.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct LoopbackOutput {
	LoopbackOutput() {
		SoundLoopback = true;
		InitSound();
	}
	~LoopbackOutput() {
		DeInitSound();
		SoundLoopback = false;
	}
};

void render(int frames) {
	std::vector<short> out((size_t)frames * 2);
	ASSERT_TRUE(SoundRenderSamples(out.data(), frames));
}

SOUNDBUFFER* filledSlot(int samples) {
	std::vector<unsigned short> s((size_t)samples);
	for (int i = 0; i < samples; i++) s[i] = (unsigned short)(short)((i % 100) * 200 - 10000);
	SOUNDBUFFER* slot = NewSound(0);
	if (slot) slot->Fill(s.data(), samples * 2, 44100);
	return slot;
}

} // namespace

TEST(SoundSlots, LowestFreeSlotIsTakenAndTheTableStaysConsistent) {
	LoopbackOutput out;
	ASSERT_NE(device, nullptr);
	SOUNDBUFFER* a = NewSound(7);
	SOUNDBUFFER* b = NewSound(0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(a->slot, 0);
	EXPECT_EQ(b->slot, 1);
	EXPECT_EQ(al_sound.busy[0], 1);
	EXPECT_EQ(al_sound.sounds[1], b);
	FreeSound(a);
	EXPECT_EQ(al_sound.busy[0], 0);
	EXPECT_EQ(al_sound.sounds[0], nullptr);
	SOUNDBUFFER* c = NewSound(0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->slot, 0);
	float gain = 0;
	alGetSourcef(c->source, AL_GAIN, &gain);
	EXPECT_EQ(gain, 1.0f);
	c->Free();
	EXPECT_EQ(al_sound.sounds[0], nullptr);
	FreeSound(nullptr);
	EXPECT_EQ(al_sound.busy[1], 1);
}

TEST(SoundSlots, AllSlotsBusyGivesNull) {
	LoopbackOutput out;
	std::vector<SOUNDBUFFER*> slots;
	for (int i = 0; i < SOUND_SLOTS; i++) {
		slots.push_back(NewSound(0));
		ASSERT_NE(slots.back(), nullptr) << i;
		EXPECT_EQ(slots.back()->slot, i);
		ASSERT_TRUE(alIsSource(slots.back()->source)) << "slot " << i << " has no source";
	}
	EXPECT_EQ(NewSound(0), nullptr);
	FreeSound(slots[300]);
	SOUNDBUFFER* again = NewSound(0);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->slot, 300);
	// DeInitSound frees every busy slot (LSan would report one it missed).
}

// Every slot gets a source of its own on the default output too, and the players' sources fit beside them;
// a slot the device cannot give a source is refused rather than left silent.
TEST(SoundSlots, EverySlotHasASourceOnTheDefaultOutput) {
	ASSERT_EQ(InitSound(), 1);
	ASSERT_NE(context, nullptr) << "no OpenAL output opened";
	std::vector<SOUNDBUFFER*> slots;
	for (int i = 0; i < SOUND_SLOTS; i++) {
		slots.push_back(NewSound(0));
		ASSERT_NE(slots.back(), nullptr) << i;
		ASSERT_TRUE(alIsSource(slots.back()->source)) << "slot " << i << " has no source";
	}
	ALuint players[2] = {};
	alGenSources(2, players);
	EXPECT_EQ(alGetError(), AL_NO_ERROR) << "no room for the music's and the module player's sources";
	// Whatever is left taken, the next freed slot's new record finds no source and is refused.
	std::vector<ALuint> rest = audio_test::takeAllSources();
	FreeSound(slots[7]);
	ALuint last = 0;
	alGenSources(1, &last); // takes the source slot 7 gave back
	ASSERT_EQ(alGetError(), AL_NO_ERROR);
	EXPECT_EQ(NewSound(0), nullptr);
	EXPECT_EQ(al_sound.busy[7], 0) << "the refused slot stays free";
	alDeleteSources(1, &last);
	SOUNDBUFFER* again = NewSound(0);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->slot, 7);
	alDeleteSources(2, players);
	if (!rest.empty()) alDeleteSources((ALsizei)rest.size(), rest.data());
	DeInitSound();
}

TEST(SoundSlots, PanPlacesTheSourceAndFillRemovesAttenuation) {
	LoopbackOutput out;
	SOUNDBUFFER* s = filledSlot(1000);
	ASSERT_NE(s, nullptr);
	struct Case {
		float pan, x;
	} cases[] = {{0.0f, -1.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}, {0.25f, -0.5f}};
	for (const Case& c : cases) {
		s->SetPan(c.pan);
		float x = 9, y = 9, z = 9;
		alGetSource3f(s->source, AL_POSITION, &x, &y, &z);
		EXPECT_EQ(x, c.x) << c.pan;
		EXPECT_EQ(y, 0.0f);
		EXPECT_EQ(z, 0.0f);
	}
	float rolloff = 1, vx = 1, vy = 1, vz = 1, gain = 0;
	alGetSourcef(s->source, AL_ROLLOFF_FACTOR, &rolloff);
	alGetSource3f(s->source, AL_VELOCITY, &vx, &vy, &vz);
	EXPECT_EQ(rolloff, 0.0f);
	EXPECT_EQ(vx + vy + vz, 0.0f);
	s->SetVolume(0.25f);
	alGetSourcef(s->source, AL_GAIN, &gain);
	EXPECT_EQ(gain, 0.25f);
	ALint size = 0, rate = 0, attached = 0;
	alGetBufferi(s->buffer, AL_SIZE, &size);
	alGetBufferi(s->buffer, AL_FREQUENCY, &rate);
	alGetSourcei(s->source, AL_BUFFER, &attached);
	EXPECT_EQ(size, 2000);
	EXPECT_EQ(rate, 44100);
	EXPECT_EQ((ALuint)attached, s->buffer);
}

TEST(SoundSlots, PlayDoesNotRestartAPlayingSlotAndEndedSoundsStop) {
	LoopbackOutput out;
	SOUNDBUFFER* longer = filledSlot(44100);
	SOUNDBUFFER* shorter = filledSlot(441);
	ASSERT_NE(longer, nullptr);
	ASSERT_NE(shorter, nullptr);
	longer->Play(0);
	shorter->Play(0);
	EXPECT_EQ(longer->playing, 1);
	render(4410);
	ALint first = 0, second = 0, looping = 1;
	alGetSourcei(longer->source, AL_SAMPLE_OFFSET, &first);
	EXPECT_GT(first, 0);
	longer->Play(1);
	render(4410);
	alGetSourcei(longer->source, AL_SAMPLE_OFFSET, &second);
	alGetSourcei(longer->source, AL_LOOPING, &looping);
	EXPECT_GT(second, first);
	EXPECT_EQ(looping, 0);
	EXPECT_EQ(longer->IsPlaying(), 1);
	EXPECT_EQ(shorter->playing, 1);
	EXPECT_EQ(shorter->IsPlaying(), 0);
	EXPECT_EQ(shorter->playing, 0);
	longer->Stop();
	EXPECT_EQ(longer->playing, 0);
	EXPECT_EQ(longer->IsPlaying(), 0);
	// A stopped slot starts again from its beginning, looping this time.
	longer->Play(1);
	render(441);
	alGetSourcei(longer->source, AL_LOOPING, &looping);
	EXPECT_EQ(looping, 1);
	EXPECT_EQ(longer->IsPlaying(), 1);
}

TEST(SoundOutput, InitTwiceKeepsDeviceAndContextAndDeInitCloses) {
	LoopbackOutput out;
	ASSERT_NE(device, nullptr);
	ASSERT_NE(context, nullptr);
	ALCdevice* d = device;
	ALCcontext* c = context;
	SOUNDBUFFER* s = NewSound(0);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(InitSound(), 1);
	EXPECT_EQ(device, d);
	EXPECT_EQ(context, c);
	EXPECT_EQ(alcGetCurrentContext(), c);
	// A second InitSound marks the slots free without releasing them: the next slot overwrites slot 0.
	EXPECT_EQ(al_sound.busy[0], 0);
	SOUNDBUFFER* t = NewSound(0);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->slot, 0);
	FreeSound(s); // the abandoned record is the caller's to free
	EXPECT_EQ(al_sound.sounds[0], t);
	EXPECT_EQ(al_sound.busy[0], 1);
	EXPECT_EQ(CONTROL_MAIN_SOUND, 1);
	StopMainSound();
	EXPECT_FALSE(MainSoundOn());
	StartMainSound();
	EXPECT_TRUE(MainSoundOn());
	DeInitSound();
	EXPECT_EQ(device, nullptr);
	EXPECT_EQ(context, nullptr);
	EXPECT_EQ(alcGetCurrentContext(), nullptr);
	EXPECT_EQ(al_sound.sounds[0], nullptr);
	short frame[2] = {5, 5};
	EXPECT_FALSE(SoundRenderSamples(frame, 1));
	EXPECT_EQ(frame[0], 5);
	char bytes[4] = {1, 2, 3, 4};
	ZeroMemory(bytes, 3);
	EXPECT_EQ(bytes[2], 0);
	EXPECT_EQ(bytes[3], 4);
}
