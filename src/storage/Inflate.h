// Compressed block records: the compressors (named Inflate...) and decompressors (named Deflate...).
// Type 0 records are zlib streams less their two-byte header; types 1 to 4 are the engine's own deflate
// streams after a byte-wise delta pre-filter (16-bit samples, bytes, four-byte and three-byte pixels).
#pragma once

// A compressed block record. The compressors allocate the record and its data with malloc: the caller
// releases the data, then the record, with free.
struct Inflate {
	unsigned int type = 0;		   // 0 to 4
	unsigned int packedLength = 0; // bytes at data
	unsigned int rawSize = 0;	   // bytes before compression
	char* data = nullptr;
};
static_assert(sizeof(unsigned int) == 4, "record fields are 32-bit");

// Type 0: zlib at its default level. Null when zlib fails or memory runs out.
Inflate* InflateNormal(char* data, unsigned int size);
Inflate* InflateQuick(char* data, unsigned int size);
// Mode 1: InflateWav; mode 0: as InflateNormal; any other mode: null.
Inflate* InflateDatas(char* data, unsigned int size, char mode);
// Own coder, 16-bit sample delta in two byte planes (type 1). Null when memory runs out.
Inflate* InflateWav(char* data, unsigned int size);
// Own coder with the fixed codes only, byte delta (type 2).
Inflate* InflateSub(char* data, unsigned int size);
// Own coder, delta against the byte four back (type 3).
Inflate* InflateSub4(char* data, unsigned int size);
// Own coder, delta against the byte three back (type 4).
Inflate* InflateSub3(char* data, unsigned int size);

// Decodes with the own decoder from the first byte of the data and undoes the pre-filter. Returns a new
// buffer of rawSize bytes (release with free), or null unless exactly rawSize bytes came out or when
// the type is above 4.
unsigned char* DeflateDatas(Inflate* record);
// For data that starts with a two-byte zlib header (packedLength bytes follow it): zlib first; only
// when zlib rejects the stream, the own decoder from the third byte. Null as for DeflateDatas.
char* DeflateDatasZLIB(Inflate* record);

// The pre-filters and their inverses, one pass over size bytes each (kept apart for the tests).
void InflateFilter(unsigned int type, const unsigned char* in, unsigned char* out, unsigned int size);
void DeflateFilter(unsigned int type, const unsigned char* in, unsigned char* out, unsigned int size);
