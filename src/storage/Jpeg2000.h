#pragma once
// JPEG 2000 pictures over OpenJPEG 2: readers of JP2 files and raw codestreams from
// files, FILE streams and memory, and writers of JP2 streams, with the length
// framing used inside other files: a 4-byte native int L, then L bytes of JP2.
#include "base/Base.h"
#include "storage/ImageDatas.h"

#include <cstdio>

struct opj_cparameters;
struct opj_image;

// Alpha settings of 3-component pictures, read by the mode readers on any thread;
// written by nobody in the engine (a program may set them on the main thread
// before any decoding starts).
extern unsigned char JPEG2000_Opacity;         // mode 6; initially 255
extern int JPEG2000_r, JPEG2000_g, JPEG2000_b; // mode 7's colour key; initially 0

// Result of SAVETOMEM_JPEG2000 when the library cannot open its output stream.
constexpr int JPEG2000_NO_STREAM = NO_ENTRY;
// Largest picture the readers accept, in pixels.
constexpr unsigned long long JPEG2000_MAX_PIXELS = 1ull << 26;

// [SECTION] Readers
// Each returns true when *out holds the picture: 4 components give RGBA with
// hasAlpha, 3 give RGB with A by the mode, 1 gives grey. Refused before any sample
// is read: other component counts, components that are sub-sampled, not 8 bits,
// signed or not of the picture's size, and pictures above JPEG2000_MAX_PIXELS.
// On false, width = height = 0 and data = null (hasAlpha and isGray kept), except
// when a file cannot be opened: then *out is left as it was.
// Modes of 3-component pictures: 0 A = 255; 1 A = 0 where R + G + B <= 9, else 255;
// 3, 4, 5 A = 128, 70, 150; 6 A = JPEG2000_Opacity; 7 A = 0 on the colour key, else
// 255; any other mode A = 255. Safe on any thread.
bool READ_JPEG2000(const char* path, IMAGE_DATAS* out, int mode);
// One length-framed stream from the file's position; on success the position ends
// right after the stream. A length that is not positive or runs past the end of the
// file is refused.
bool READ_JPEG2000(FILE* file, IMAGE_DATAS* out, int mode);
// A JP2 file image, or a codestream found after any other bytes, in place.
bool READ_JPEG2000(const unsigned char* bytes, unsigned length, IMAGE_DATAS* out, int mode);
// The same, with the low byte of alpha as the A of every pixel of a 3-component picture.
bool READ_JPEG2000(const unsigned char* bytes, unsigned length, IMAGE_DATAS* out, int mode, int alpha);
// A length-framed stream in a block of blockLength bytes; 0 when the picture was read,
// -1 when not (a framed length beyond the block included).
int READ_JPEG2000_FROM_MEM(const char* block, unsigned blockLength, IMAGE_DATAS* out, int mode);

// [SECTION] Writers
// JP2 streams with one quality layer at the rate 100 / quality, six resolutions
// (fewer for pictures under 32 pixels a side, which cannot hold six), the colour
// transform on RGB and the comment "OpenJPEG version " and the library's version.
// Grey pictures give one component, RGBA with hasAlpha four, other RGBA three.
// Returns 0 when the file was written, 1 when no stream was made (nothing written:
// also for a quality below 1, a picture without pixels or a file that cannot be created).
int SAVE_JPEG2000(const char* path, IMAGE_DATAS* in, int quality);
// One length-framed stream at the file's position; 0 or 1 as SAVE_JPEG2000.
int WRITE_JPEG2000(FILE* file, IMAGE_DATAS* in, int quality);
// The stream's length, with *out a malloc block of the JP2 file image (the caller's);
// -1 with *out = null when no stream was made; JPEG2000_NO_STREAM, *out untouched,
// when the library's output stream cannot be opened.
int SAVETOMEM_JPEG2000(IMAGE_DATAS* in, int quality, unsigned char** out);
// The library's image of a picture (null for a picture without pixels); the caller
// destroys it with opj_image_destroy.
opj_image* convert(IMAGE_DATAS* in, opj_cparameters* parameters);

// Message callbacks: the library's messages are dropped.
void error_callback(const char* message, void* client);
void warning_callback(const char* message, void* client);
void info_callback(const char* message, void* client);
