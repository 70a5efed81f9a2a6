// The song list and the loading entry points of the tracker songs: files or memory images into the
// list (the reader chosen by the module's signature or by name), into Song, or into the scratch
// TempSong for offline rendering; and the release of songs.
//
// Loading thread only, while the player does not run. InitMods first: it builds the period tables
// the MOD reader needs.
#pragma once

struct Mod;

// Empties the list (records added before are not released) and builds the period tables.
void InitMods();

// Each Add reads a module into a new list entry and returns its index; -1, with nothing appended
// and the record released, when the reader fails or the list already holds 32 songs. On success
// plusieurs_mod becomes 1, SONG the list's first song and new_song 0.
int AddMod(char* path);
int AddXM(char* path);
int AddS3M(char* path);
// "SCRM" at 44 reads as S3M, else "Extended M" at 0 as XM, else MOD.
int AddMusic(char* path);
int AddModMem(char* data, int size);
int AddXMMem(char* data, int size);
int AddS3MMem(char* data, int size);
int AddMusicMem(char* data, int size);

// Reads a MOD file into Song; on success SONG becomes &Song and plusieurs_mod 0. False, with Song
// empty and SONG unchanged, when the reader fails.
bool ReadMod(char* path);

// Read into TempSong (emptied first) and change no other global; false, with TempSong empty, on failure.
bool TempModMem(char* data, int size);
bool TempXMMem(char* data, int size);
bool TempS3MMem(char* data, int size);
// &TempSong, or null when the reader fails.
Mod* TempMusicMem(char* data, int size);
// Empties TempSong.
void TempFreeMem();

// Releases the sample data of samples 1 to 31 of list song index (those of length 0 hold none);
// patterns, instruments and the record stay. Nothing for an index outside the list.
void FreeMod(int index);
