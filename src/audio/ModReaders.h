// The tracker-module readers. Each comes as twins, one for a file by path and one for a memory image
// with its length, taking the same bytes in the same order. A reader fills a zero-filled Mod
// (ModSong.h) and returns false, with what it allocated released and the song left empty, when
// the file does not open or the bytes end before the layout does.
//
// The MOD reader matches periods against Periods: CalculesPeriodes (or InitMods) must have run.
// Readers run on the loading thread; they write NVoices.
#pragma once

struct Mod;
struct Sample;
struct SNDMyFILE;

// [SECTION] MOD

// The variant from the signatures at 1080 and 1208: 4, 6, 8 or 16 (channels, 31 samples, 128 orders),
// 272 (16 channels, 256 orders, signature at 1208), or 0 (15 samples, 4 channels, no signature;
// also for a file that does not open or is too short to hold a signature).
int MODFileType(char* path);
int MODFileTypeMem(char* data, int size);
bool ReadModSong(char* path, Mod* song);
bool ReadModSongMem(char* data, int size, Mod* song);
// The pieces of a MOD read, each through the stream (whose error flag reports a short read).
// One 30-byte sample header into song->samples[index] (1 to 31).
void ReadSample(SNDMyFILE* in, int index, Mod* song);
// Allocates and reads the 64 rows of pattern `pattern` for channels channels (1 to 32).
void ReadPattern(SNDMyFILE* in, int pattern, Mod* song, int channels);
// Reads and converts the 8-bit data of song->samples[index]; false when memory runs out.
bool ReadSampleDatas(SNDMyFILE* in, int index, Mod* song);

// [SECTION] XM

// 1 when the first ten bytes are "Extended M" (0 also for a file that does not open).
int IsMusicFileAnXm(char* path);
int IsMusicFileAnXmMem(char* data, int size);
// False for 0 or more than 32 channels, more than 128 instruments, a song length beyond the order
// table, more than 256 patterns or rows, a header size H below 20, a pattern header below 9 bytes,
// an instrument with samples whose header is below 243 bytes or whose sample headers are below 40,
// and for data that ends early.
bool ReadXMSong(char* path, Mod* song);
bool ReadXMSongMem(char* data, int size, Mod* song);
bool ReadPatternXM(SNDMyFILE* in, int pattern, Mod* song);
bool ReadInstrumentXM(SNDMyFILE* in, int index, Mod* song);
bool ReadSampleHeaderXM(SNDMyFILE* in, Sample* sample, unsigned size);
bool ReadSampleXM(SNDMyFILE* in, Sample* sample);

// [SECTION] S3M

// 1 when bytes 44 to 47 are "SCRM" (0 also for a file that does not open or is too short).
int IsMusicFileAnS3M(char* path);
int IsMusicFileAnS3MMem(char* data, int size);
// Builds the period tables itself. False for a negative count, more than 4,096 orders, 255
// samples or 512 patterns, a parapointer or data offset past the image, and data that ends early.
bool ReadS3MSong(char* path, Mod* song);
bool ReadS3MSongMem(char* data, int size, Mod* song);
bool ReadSampleHeaderS3M(SNDMyFILE* in, Sample* sample);
bool ReadSampleS3M(SNDMyFILE* in, Sample* sample);
bool ReadPatternS3M(SNDMyFILE* in, int pattern, Mod* song);
