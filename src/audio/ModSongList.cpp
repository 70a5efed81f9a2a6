// The song list (Liste_mods) and the entry points that load songs into it, into Song and into
// TempSong. Globals: writes Liste_mods, Liste_mods_nm, Liste_mods_n, plusieurs_mod, Song, TempSong,
// SONG and new_song. Threads: the loading thread, while the player does not run.
#include "audio/ModSongList.h"

#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"

#include <cstdlib>
#include <cstring>

namespace {

enum class Kind { Mod, Xm, S3m };

// MOD is the fallback, not a match: a file that cannot be opened also ends up there, and the
// failure is reported by the reader.
Kind kindOfFile(char* path) {
	if (IsMusicFileAnS3M(path)) return Kind::S3m;
	if (IsMusicFileAnXm(path)) return Kind::Xm;
	return Kind::Mod;
}

Kind kindOfImage(char* data, int size) {
	if (IsMusicFileAnS3MMem(data, size)) return Kind::S3m;
	if (IsMusicFileAnXmMem(data, size)) return Kind::Xm;
	return Kind::Mod;
}

bool readFile(Kind kind, char* path, Mod* song) {
	switch (kind) {
		case Kind::S3m:
			return ReadS3MSong(path, song);
		case Kind::Xm:
			return ReadXMSong(path, song);
		default:
			return ReadModSong(path, song);
	}
}

bool readImage(Kind kind, char* data, int size, Mod* song) {
	switch (kind) {
		case Kind::S3m:
			return ReadS3MSongMem(data, size, song);
		case Kind::Xm:
			return ReadXMSongMem(data, size, song);
		default:
			return ReadModSongMem(data, size, song);
	}
}

// The callable reads into a fresh zeroed record, which joins the list only once it has succeeded;
// a failed read therefore never leaves a half-filled entry or changes the globals.
template <class Read> int addSong(Read read) {
	if (Liste_mods_nm < 0 || Liste_mods_nm >= MOD_MAX_SONGS) return -1;
	Mod* song = NewModRecord();
	if (!song) return -1;
	if (!read(song)) {
		FreeModSong(song);
		return -1;
	}
	const int n = Liste_mods_nm;
	Liste_mods[n] = song;
	Liste_mods_nm++;
	plusieurs_mod = 1;
	// The first song, not the one just added: a third load returns 2 while SONG still points at
	// entry 0.
	SONG = Liste_mods[0];
	new_song = 0;
	return n;
}

bool readTemp(Kind kind, char* data, int size) {
	// The readers expect a zeroed record, and clearing also frees what the previous temporary song
	// still held.
	ClearSong(&TempSong);
	return readImage(kind, data, size, &TempSong);
}

} // namespace

void InitMods() {
	// Only the counters are reset; old pointers stay in their slots until new songs overwrite
	// them, and FreeMod refuses them because it checks the count.
	Liste_mods_nm = 0;
	Liste_mods_n = 0;
	CalculesPeriodes();
}

int AddMod(char* path) {
	return addSong([&](Mod* s) { return readFile(Kind::Mod, path, s); });
}

int AddXM(char* path) {
	return addSong([&](Mod* s) { return readFile(Kind::Xm, path, s); });
}

int AddS3M(char* path) {
	return addSong([&](Mod* s) { return readFile(Kind::S3m, path, s); });
}

int AddMusic(char* path) {
	// The kind is looked up inside the callable, so the file is opened for it only when the list
	// has room. The reader then opens it again from the start.
	return addSong([&](Mod* s) { return readFile(kindOfFile(path), path, s); });
}

int AddModMem(char* data, int size) {
	return addSong([&](Mod* s) { return readImage(Kind::Mod, data, size, s); });
}

int AddXMMem(char* data, int size) {
	return addSong([&](Mod* s) { return readImage(Kind::Xm, data, size, s); });
}

int AddS3MMem(char* data, int size) {
	return addSong([&](Mod* s) { return readImage(Kind::S3m, data, size, s); });
}

int AddMusicMem(char* data, int size) {
	return addSong([&](Mod* s) { return readImage(kindOfImage(data, size), data, size, s); });
}

bool ReadMod(char* path) {
	// Song is filled in place: what an earlier read left in it is released first.
	ClearSong(&Song);
	if (!ReadModSong(path, &Song)) return false;
	// Switches the player from the list to Song; the list itself and its count are left alone.
	SONG = &Song;
	plusieurs_mod = 0;
	return true;
}

bool TempModMem(char* data, int size) {
	return readTemp(Kind::Mod, data, size);
}

bool TempXMMem(char* data, int size) {
	return readTemp(Kind::Xm, data, size);
}

bool TempS3MMem(char* data, int size) {
	return readTemp(Kind::S3m, data, size);
}

Mod* TempMusicMem(char* data, int size) {
	// The result points at the shared scratch record, so the next Temp call replaces its contents.
	// The caller must not free it.
	return readTemp(kindOfImage(data, size), data, size) ? &TempSong : nullptr;
}

void TempFreeMem() {
	// Frees the heap blocks but does not zero the whole record; the next read into TempSong does
	// that.
	FreeTempModSong(&TempSong);
}

void FreeMod(int index) {
	if (index < 0 || index >= Liste_mods_nm || !Liste_mods[index]) return;
	Mod* song = Liste_mods[index];
	// Lengths stay as they are, so the pointer is set to null to make a second call harmless. An
	// XM song keeps its samples in its instruments, so nothing is released for it here.
	for (int i = 1; i <= 31; i++)
		if (song->samples[i].length != 0) {
			free(song->samples[i].data);
			song->samples[i].data = nullptr;
		}
}
