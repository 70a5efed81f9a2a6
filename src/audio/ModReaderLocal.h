// Shared by the three module readers only: the twin entry points around one stream reader.
#pragma once

#include "audio/ModSong.h"
#include "audio/SndFile.h"

#include <cstdint>

// Little-endian fields of the XM and S3M layouts.
inline unsigned le16(const unsigned char* p) {
	return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

inline uint32_t le32(const unsigned char* p) {
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads the song from the file at path, or from size bytes at data when path is null, with
// read(stream, song); on any failure the song is left empty with nothing allocated.
template <class Read> bool ReadSongTwin(char* path, char* data, int size, Mod* song, Read read) {
	if (!song) return false;
	SNDMyFILE* in = path ? SNDMyfopen(path, (char*)"rb") : SNDMyfopenMem(data, size, (char*)"rb");
	const bool ok = (path ? in->file != nullptr : data != nullptr) && read(in, song);
	SNDMyfclose(in);
	if (!ok) ClearSong(song);
	return ok;
}
