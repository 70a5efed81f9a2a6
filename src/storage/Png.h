#pragma once
// PNG reading and writing of 8-bit, non-interlaced pictures (grey, RGB, palette,
// RGBA), the row filters and the chunk CRC. Only zlib touches the deflate stream.
#include "storage/ImageDatas.h"

#include <atomic>

// [SECTION] Alpha-mode settings
// Process-wide settings of the alpha modes. Written by the main thread only
// (the scene loader sets PNG_Opacity there); the readers read them per pixel.
extern int PNG_Opacity;             // low byte: the alpha of modes 1, 6 (file reader) and 7; initially 255
extern float PNG_valueofbeefsteack; // brightness threshold of mode 2 in the file reader; initially 0.2
extern int PNG_Color;               // 1: mode 2 of the file reader also replaces the colour; initially 0
extern int PNG_r, PNG_g, PNG_b;     // low bytes: that replacement colour; initially 0

// Alpha mode of the file reader that returns the palette indices themselves (the letter X).
constexpr unsigned char PNG_MODE_INDICES = 88;

// Largest side and pixel count the readers accept: past these a picture is refused.
constexpr unsigned int PNG_MAX_SIDE = 1048576;
constexpr unsigned long long PNG_MAX_PIXELS = 1ull << 28;

// The readers' header: the 13 IHDR bytes as stored, then width and height in native order.
struct HEADER {
	unsigned char ihdr[13];
	unsigned int width;
	unsigned int height;
};
static_assert(sizeof(HEADER) == 24);

// [SECTION] Readers
// Each returns true when the record holds the decoded picture. On false the record
// holds the reader's failure picture, except when a file cannot be opened: then it
// is left as it was. Refused: a bad signature or IHDR, a bit depth other than 8,
// interlacing, colour types other than 0, 2, 3 and 6, more than PNG_MAX_PIXELS, a
// deflate stream that zlib rejects or that does not give the exact size of the rows.
// Failure picture of the file reader: 16 x 16 transparent black, hasAlpha 0.
bool READ_PNG(const char* path, IMAGE_DATAS* out, char mode);
// Decodes the stream of length bytes at stream. Failure picture: 8 x 8 opaque white,
// hasAlpha 1. Safe on any thread: it reads PNG_Opacity (mode 1) and nothing else shared.
bool _READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS* out, char mode, int opacity);
// The memory reader with PNG_Opacity as the opacity of mode 6.
bool READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS* out, char mode);
// 1 when the stream's IHDR colour type is 6 (RGBA), else 0 (also for a stream too short to tell).
int ALPHA_READ_PNG_FROM_MEM(const char* stream, unsigned int length, IMAGE_DATAS* unused, int unused2);

// [SECTION] Row reconstruction
// Rebuild one row: filtered holds all rows without their filter bytes, reconstructed
// receives them, both with a stride of width x bytes per pixel; rows above must be done.
void FilterNONE(int row, char* filtered, char* reconstructed, HEADER* header);
void FilterSUB(int row, char* filtered, char* reconstructed, HEADER* header);
void FilterUP(int row, char* filtered, char* reconstructed, HEADER* header);
void FilterAVERAGE(int row, char* filtered, char* reconstructed, HEADER* header);
void FilterPAETH(int row, char* filtered, char* reconstructed, HEADER* header);
void AFilterNONE(int row, char* filtered, char* reconstructed, HEADER* header);
void AFilterSUB(int row, char* filtered, char* reconstructed, HEADER* header);
void AFilterUP(int row, char* filtered, char* reconstructed, HEADER* header);
void AFilterAVERAGE(int row, char* filtered, char* reconstructed, HEADER* header);
void AFilterPAETH(int row, char* filtered, char* reconstructed, HEADER* header);
void gFilterNONE(int row, char* filtered, char* reconstructed, HEADER* header);
void gFilterSUB(int row, char* filtered, char* reconstructed, HEADER* header);
void gFilterUP(int row, char* filtered, char* reconstructed, HEADER* header);
void gFilterAVERAGE(int row, char* filtered, char* reconstructed, HEADER* header);
void gFilterPAETH(int row, char* filtered, char* reconstructed, HEADER* header);

// [SECTION] Small helpers
unsigned PAETH(unsigned a, unsigned b, unsigned c); // the predictor for left a, up b, upper-left c
int pi_abs(int v);
int iabs(int v);
unsigned int B00(const char* bytes); // big-endian 32-bit value
unsigned int ib(unsigned int v);     // byte order swapped

// [SECTION] Chunk CRC (reflected polynomial 0xedb88320)
// Filled once at first use, from any thread; crc_table_computed turns 1 after.
extern unsigned int crc_table[256];
extern std::atomic<int> crc_table_computed;
void make_crc_table();
// crc continued over length bytes; a length of 0 or less returns crc unchanged.
unsigned long update_crc(unsigned long crc, const unsigned char* bytes, int length);
// CRC of a chunk: its four type bytes then its data, complemented.
unsigned long crc(const char* type, const unsigned char* bytes, int length);

// [SECTION] Writers
// One filter type for every row, zlib compress2 at level 2, exactly IHDR, one IDAT
// and IEND. Each returns false, and writes nothing, for a picture without pixels,
// a filter outside its range, a zlib failure or (memory writers) an output buffer
// of less than the file image's length; *length is then 0.
// Capacity that is always enough for a memory writer's file image.
long long PNG_CompressedBound(int width, int height, int bytesPerPixel);
// hasAlpha: RGBA with filter 0; else isGray: grey with filter 0; else RGB with filter 0 to 3.
bool SAVE_PNG(const char* path, IMAGE_DATAS* picture, int filter);
// RGB with filter 0 to 3, whatever the picture's flags.
bool QUICKSAVE_PNG(const char* path, IMAGE_DATAS* picture, int filter);
// RGBA, filter 0 to 2.
bool COMPRESS_PNG_ALPHA(IMAGE_DATAS* picture, int filter, char* out, int capacity, int* length);
// RGB (alpha dropped), filter 0 to 3.
bool COMPRESS_PNG(IMAGE_DATAS* picture, int filter, char* out, int capacity, int* length);
// Grey, filter 0 on every row whatever filter says.
bool COMPRESS_PNG_GRAYSCALE(IMAGE_DATAS* picture, int filter, char* out, int capacity, int* length);
