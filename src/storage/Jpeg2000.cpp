// JPEG 2000 readers and writers over OpenJPEG 2, with memory streams through the
// library's read, skip, seek and write callbacks, container detection and the
// length framing.
// Globals: reads JPEG2000_Opacity and JPEG2000_r/g/b (defined here).
// Threads: every call makes and destroys its own codec and stream, so the readers
// run on the scene loader's decoding threads at once; the writers are main-thread
// callers' but share nothing either.
#include "storage/Jpeg2000.h"
#include "storage/MyFile.h"

#include <cstdlib>
#include <cstring>
#include <openjpeg.h>
#include <string>

// Alpha given by ALPHA_OPACITY to pictures without an alpha channel. It is read again for each
// pixel, so changing it while such a decode runs would mix two opacities in one picture.
unsigned char JPEG2000_Opacity = 255;
// The key colour of ALPHA_COLOUR_KEY, matched exactly on all three channels. With the defaults
// pure black turns transparent, and a value outside 0 to 255 matches no pixel.
int JPEG2000_r = 0, JPEG2000_g = 0, JPEG2000_b = 0;

// The callbacks drop every message, so a caller learns of a failure from the return value alone.
void error_callback(const char*, void*) {}
void warning_callback(const char*, void*) {}
void info_callback(const char*, void*) {}

namespace {

// Upper bound only: encode lowers it for pictures with a short side.
constexpr int kResolutions = 6;
// Serves both as the buffer size asked of the library's streams and as the first allocation of an
// OutputBuffer.
constexpr OPJ_SIZE_T kStreamChunk = 1 << 16;
// Fills the library's file name fields when there is no path. The bytes still travel through the
// memory streams.
const char kStreamName[] = "JPEG2014";

// [SECTION] Memory streams

struct InputBuffer {
	// Borrowed from decode's caller, and must stay valid until decode returns.
	const unsigned char* data;
	OPJ_SIZE_T length;
	OPJ_SIZE_T position;
};

// Hands out what is left, up to the amount asked for. The end is reported as (OPJ_SIZE_T)-1, the
// value OpenJPEG takes as end of stream, rather than as a count of 0.
OPJ_SIZE_T readInput(void* buffer, OPJ_SIZE_T bytes, void* user) {
	auto* in = static_cast<InputBuffer*>(user);
	if (in->position >= in->length) return (OPJ_SIZE_T)-1;
	OPJ_SIZE_T n = in->length - in->position < bytes ? in->length - in->position : bytes;
	memcpy(buffer, in->data + in->position, n);
	in->position += n;
	return n;
}

// A backward skip past the start is refused and moves nothing. A forward skip stops at the end and
// returns the distance really moved: at position 90 of 100, a skip of 30 returns 10.
OPJ_OFF_T skipInput(OPJ_OFF_T bytes, void* user) {
	auto* in = static_cast<InputBuffer*>(user);
	if (bytes < 0) {
		if (OPJ_SIZE_T(-bytes) > in->position) return -1;
		in->position -= OPJ_SIZE_T(-bytes);
		return bytes;
	}
	OPJ_SIZE_T left = in->length - in->position;
	OPJ_SIZE_T n = OPJ_SIZE_T(bytes) < left ? OPJ_SIZE_T(bytes) : left;
	in->position += n;
	return OPJ_OFF_T(n);
}

// An offset equal to the length is accepted: the position then stands at the end and the next read
// reports the end of the stream.
OPJ_BOOL seekInput(OPJ_OFF_T offset, void* user) {
	auto* in = static_cast<InputBuffer*>(user);
	if (offset < 0 || OPJ_SIZE_T(offset) > in->length) return OPJ_FALSE;
	in->position = OPJ_SIZE_T(offset);
	return OPJ_TRUE;
}

// Growing target of the encoder. Position moves freely with skips and seeks, while length only
// ever rises, so going back to patch an earlier field does not cut the stream short.
struct OutputBuffer {
	unsigned char* data = nullptr;
	OPJ_SIZE_T capacity = 0;
	OPJ_SIZE_T length = 0; // the furthest byte written
	OPJ_SIZE_T position = 0;
	bool failed = false;
};

// Doubles the capacity until size fits: 200,000 bytes from empty goes 65,536, 131,072, 262,144.
// When realloc fails the old buffer stays owned by out, and failed stays set so that encode
// rejects the result.
bool reserve(OutputBuffer* out, OPJ_SIZE_T size) {
	if (size <= out->capacity) return true;
	OPJ_SIZE_T capacity = out->capacity ? out->capacity : kStreamChunk;
	while (capacity < size) capacity *= 2;
	auto* grown = static_cast<unsigned char*>(realloc(out->data, capacity));
	if (grown == nullptr) {
		out->failed = true;
		return false;
	}
	// Zeroes the new tail, so that a gap left by a skip or seek holds zeros instead of stray heap
	// bytes.
	memset(grown + out->capacity, 0, capacity - out->capacity);
	out->data = grown;
	out->capacity = capacity;
	return true;
}

OPJ_SIZE_T writeOutput(void* buffer, OPJ_SIZE_T bytes, void* user) {
	auto* out = static_cast<OutputBuffer*>(user);
	if (!reserve(out, out->position + bytes)) return (OPJ_SIZE_T)-1;
	memcpy(out->data + out->position, buffer, bytes);
	out->position += bytes;
	if (out->position > out->length) out->length = out->position;
	return bytes;
}

// Makes room up to the target but leaves length alone: skipped bytes count as part of the stream
// once something is written behind them.
OPJ_OFF_T skipOutput(OPJ_OFF_T bytes, void* user) {
	auto* out = static_cast<OutputBuffer*>(user);
	if (bytes < 0 && OPJ_SIZE_T(-bytes) > out->position) return -1;
	OPJ_SIZE_T target = OPJ_SIZE_T(OPJ_OFF_T(out->position) + bytes);
	if (!reserve(out, target)) return -1;
	out->position = target;
	return bytes;
}

OPJ_BOOL seekOutput(OPJ_OFF_T offset, void* user) {
	auto* out = static_cast<OutputBuffer*>(user);
	if (offset < 0 || !reserve(out, OPJ_SIZE_T(offset))) return OPJ_FALSE;
	out->position = OPJ_SIZE_T(offset);
	return OPJ_TRUE;
}

void silence(opj_codec_t* codec) {
	opj_set_error_handler(codec, error_callback, nullptr);
	opj_set_warning_handler(codec, warning_callback, nullptr);
	opj_set_info_handler(codec, info_callback, nullptr);
}

// [SECTION] Decoding

enum AlphaSource { ALPHA_BY_MODE, ALPHA_CONSTANT };

// Run twice by decode. After the header it checks only the layout, since the sample arrays need
// not exist yet; after decoding it also demands full-size sample arrays at full resolution (factor
// 0), which toPicture indexes without further checks.
bool componentsFit(const opj_image_t* image, bool afterDecode) {
	if (image == nullptr || image->comps == nullptr) return false;
	if (image->numcomps != 1 && image->numcomps != 3 && image->numcomps != 4) return false;
	if (image->x1 <= image->x0 || image->y1 <= image->y0) return false;
	// The test above rules out wrap-around in the subtractions, and the 64-bit type keeps the
	// product of two 32-bit sides from overflowing before it is compared with the limit.
	const unsigned long long w = image->x1 - image->x0, h = image->y1 - image->y0;
	if (w * h > JPEG2000_MAX_PIXELS) return false;
	for (OPJ_UINT32 c = 0; c < image->numcomps; c++) {
		const opj_image_comp_t& comp = image->comps[c];
		if (comp.dx != 1 || comp.dy != 1 || comp.prec != 8 || comp.sgnd != 0) return false;
		if (afterDecode && (comp.data == nullptr || comp.w != w || comp.h != h || comp.factor != 0)) return false;
	}
	return true;
}

// Near-black works on the channel sum: (3,3,3) gives 9 and alpha 0, (4,3,3) gives 10 and alpha
// 255. Modes without a case here, ALPHA_BRIGHTNESS among them, give 255.
unsigned char alphaOf(unsigned r, unsigned g, unsigned b, int mode) {
	switch (mode) {
		case ALPHA_NEAR_BLACK:
			return r + g + b > 9 ? 255 : 0;
		case ALPHA_128:
			return 128;
		case ALPHA_70:
			return 70;
		case ALPHA_150:
			return 150;
		case ALPHA_OPACITY:
			return JPEG2000_Opacity;
		case ALPHA_COLOUR_KEY:
			return (int(r) == JPEG2000_r && int(g) == JPEG2000_g && int(b) == JPEG2000_b) ? 0 : 255;
		default:
			return 255;
	}
}

// Interleaves the component planes into a new malloc buffer that out then owns. A fourth component
// always wins over mode and alpha; hasAlpha stays 0 when the alpha was made up here. One-component
// pictures become grey bytes and ignore both alpha settings.
bool toPicture(const opj_image_t* image, IMAGE_DATAS* out, AlphaSource source, int mode, int alpha) {
	const size_t w = image->x1 - image->x0, h = image->y1 - image->y0, n = w * h;
	const OPJ_INT32* c0 = image->comps[0].data;
	if (image->numcomps == 1) {
		auto* data = static_cast<unsigned char*>(malloc(n));
		if (data == nullptr) return false;
		for (size_t i = 0; i < n; i++) data[i] = (unsigned char)c0[i];
		out->data = data;
		out->hasAlpha = 0;
		out->isGray = 1;
	} else {
		auto* data = static_cast<unsigned char*>(malloc(4 * n));
		if (data == nullptr) return false;
		const OPJ_INT32 *c1 = image->comps[1].data, *c2 = image->comps[2].data;
		const OPJ_INT32* c3 = image->numcomps == 4 ? image->comps[3].data : nullptr;
		for (size_t i = 0; i < n; i++) {
			unsigned char r = (unsigned char)c0[i], g = (unsigned char)c1[i], b = (unsigned char)c2[i];
			data[4 * i] = r;
			data[4 * i + 1] = g;
			data[4 * i + 2] = b;
			if (c3)
				data[4 * i + 3] = (unsigned char)c3[i];
			else if (source == ALPHA_CONSTANT)
				data[4 * i + 3] = (unsigned char)alpha;
			else
				data[4 * i + 3] = mode == ALPHA_OPAQUE ? 255 : alphaOf(r, g, b, mode);
		}
		out->data = data;
		out->hasAlpha = c3 ? 1 : 0;
		out->isGray = 0;
	}
	out->width = int(w);
	out->height = int(h);
	return true;
}

bool decode(const unsigned char* bytes, size_t length, const char* name, IMAGE_DATAS* out, AlphaSource source, int mode,
            int alpha) {
	// Cleared before anything can fail, so a failed decode leaves an empty record. A buffer
	// already held by out is not released.
	out->width = out->height = 0;
	out->data = nullptr;
	if (bytes == nullptr) return false;
	OPJ_CODEC_FORMAT format = OPJ_CODEC_JP2;
	// A JP2 file carries its signature box type at bytes 4 to 7. Anything else is searched for the
	// start of a raw codestream (SOC marker followed by SIZ), and whatever precedes it is dropped:
	// a marker at offset 12 of 100 bytes leaves 88 to decode.
	if (!(length >= 8 && memcmp(bytes + 4, "jP  ", 4) == 0)) {
		static const unsigned char marker[4] = {0xFF, 0x4F, 0xFF, 0x51};
		size_t start = 0;
		while (start + 4 <= length && memcmp(bytes + start, marker, 4) != 0) start++;
		if (start + 4 > length) return false;
		bytes += start;
		length -= start;
		format = OPJ_CODEC_J2K;
	}
	opj_dparameters_t parameters;
	opj_set_default_decoder_parameters(&parameters);
	if (name) {
		strncpy(parameters.infile, name, sizeof parameters.infile - 1);
		// strncpy writes no terminator when the name fills the field.
		parameters.infile[sizeof parameters.infile - 1] = 0;
	}
	opj_codec_t* codec = opj_create_decompress(format);
	if (codec == nullptr) return false;
	silence(codec);
	InputBuffer input{bytes, length, 0};
	opj_stream_t* stream = nullptr;
	opj_image_t* image = nullptr;
	bool done = false;
	if (opj_setup_decoder(codec, &parameters)) stream = opj_stream_create(kStreamChunk, OPJ_TRUE);
	if (stream) {
		// No release function is passed, because input lives on this stack frame; the stream must
		// therefore be destroyed before returning.
		opj_stream_set_user_data(stream, &input, nullptr);
		// The library works out from this how many bytes remain in the stream.
		opj_stream_set_user_data_length(stream, length);
		opj_stream_set_read_function(stream, readInput);
		opj_stream_set_skip_function(stream, skipInput);
		opj_stream_set_seek_function(stream, seekInput);
		// The header tells the components: nothing is decoded for a picture we could not convert.
		if (opj_read_header(stream, codec, &image) && componentsFit(image, false) && opj_decode(codec, stream, image) &&
		    opj_end_decompress(codec, stream) && componentsFit(image, true))
			done = toPicture(image, out, source, mode, alpha);
		opj_stream_destroy(stream);
	}
	opj_destroy_codec(codec);
	// Released outside the chain above, because the header read may have made an image even when a
	// later step failed.
	if (image) opj_image_destroy(image);
	return done;
}

// [SECTION] Encoding

// Encodes into a new buffer; 0 with the stream, 1 when no stream was made, JPEG2000_NO_STREAM.
int encode(IMAGE_DATAS* in, int quality, const char* name, OutputBuffer* result) {
	if (in == nullptr || in->data == nullptr || in->width <= 0 || in->height <= 0 || quality < 1) return 1;
	opj_cparameters_t parameters;
	opj_set_default_encoder_parameters(&parameters);
	// Must outlive opj_setup_encoder, since the parameters hold only a pointer to its text.
	std::string comment = std::string("OpenJPEG version ") + opj_version();
	parameters.cp_comment = comment.data();
	strncpy(parameters.outfile, name, sizeof parameters.outfile - 1);
	opj_image_t* image = convert(in, &parameters);
	if (image == nullptr) return 1;
	// The colour transform works on the first three components, so grey pictures go without it.
	parameters.tcp_mct = image->numcomps >= 3 ? 1 : 0;
	parameters.cod_format = 1;
	parameters.cp_disto_alloc = 1;
	parameters.tcp_numlayers = 1;
	// The rate is a compression ratio: quality 25 asks for 4:1, and 100 gives 1, which OpenJPEG
	// treats as lossless.
	parameters.tcp_rates[0] = 100.0f / float(quality);
	// Each resolution halves the picture: a side under 2^(n-1) pixels cannot hold n of them.
	int resolutions = kResolutions;
	// The shorter side decides. For 20 pixels, 6 resolutions would need 32, so the loop settles on
	// 5, which need 16.
	const int side = in->width < in->height ? in->width : in->height;
	while (resolutions > 1 && (1 << (resolutions - 1)) > side) resolutions--;
	parameters.numresolution = resolutions;

	int status = 1;
	opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
	if (codec) {
		silence(codec);
		if (opj_setup_encoder(codec, &parameters, image)) {
			opj_stream_t* stream = opj_stream_create(kStreamChunk, OPJ_FALSE);
			if (stream == nullptr) {
				status = JPEG2000_NO_STREAM;
			} else {
				opj_stream_set_user_data(stream, result, nullptr);
				opj_stream_set_write_function(stream, writeOutput);
				opj_stream_set_skip_function(stream, skipOutput);
				opj_stream_set_seek_function(stream, seekOutput);
				bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
				          opj_end_compress(codec, stream);
				opj_stream_destroy(stream); // flushes what the library still holds
				if (ok && !result->failed && result->length > 0) status = 0;
			}
		}
		opj_destroy_codec(codec);
	}
	opj_image_destroy(image);
	// A partial stream is dropped here and the buffer reset, so callers own memory only when the
	// status is 0.
	if (status != 0) {
		free(result->data);
		*result = OutputBuffer{};
	}
	return status;
}

} // namespace

// Splits the interleaved pixels into one plane per component. The caller releases the image with
// opj_image_destroy.
opj_image* convert(IMAGE_DATAS* in, opj_cparameters* parameters) {
	if (in == nullptr || in->data == nullptr || in->width <= 0 || in->height <= 0 || parameters == nullptr)
		return nullptr;
	// Colour pixels take four bytes in either case; without hasAlpha the fourth byte is left out
	// of the stream.
	const int count = in->isGray ? 1 : in->hasAlpha ? 4 : 3;
	const int dx = parameters->subsampling_dx > 0 ? parameters->subsampling_dx : 1;
	const int dy = parameters->subsampling_dy > 0 ? parameters->subsampling_dy : 1;
	opj_image_cmptparm_t comps[4];
	memset(comps, 0, sizeof comps);
	for (int c = 0; c < count; c++) {
		comps[c].dx = OPJ_UINT32(dx);
		comps[c].dy = OPJ_UINT32(dy);
		comps[c].w = OPJ_UINT32(in->width);
		comps[c].h = OPJ_UINT32(in->height);
		comps[c].prec = 8;
		comps[c].sgnd = 0;
	}
	opj_image_t* image = opj_image_create(OPJ_UINT32(count), comps, count == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
	if (image == nullptr) return nullptr;
	image->x0 = OPJ_UINT32(parameters->image_offset_x0);
	image->y0 = OPJ_UINT32(parameters->image_offset_y0);
	// Position of the last sample plus one: width 100 gives 100 at dx 1 and 199 at dx 2, which
	// again holds 100 samples.
	image->x1 = image->x0 + OPJ_UINT32(in->width - 1) * OPJ_UINT32(dx) + 1;
	image->y1 = image->y0 + OPJ_UINT32(in->height - 1) * OPJ_UINT32(dy) + 1;
	if (count == 4) image->comps[3].alpha = 1; // labelled as alpha in the JP2 channel definition
	const size_t n = size_t(in->width) * size_t(in->height);
	if (count == 1) {
		for (size_t i = 0; i < n; i++) image->comps[0].data[i] = in->data[i];
	} else {
		for (size_t i = 0; i < n; i++)
			for (int c = 0; c < count; c++) image->comps[c].data[i] = in->data[4 * i + size_t(c)];
	}
	return image;
}

// [SECTION] Public readers

bool READ_JPEG2000(const char* path, IMAGE_DATAS* out, int mode) {
	FILE* f = fopen(path, "rb");
	if (f == nullptr) return false;
	const long size = RegularFileLength(f);
	unsigned char* bytes = nullptr;
	if (size > 0) {
		bytes = static_cast<unsigned char*>(malloc(size_t(size) + 1));
		if (bytes && fread(bytes, 1, size_t(size), f) != size_t(size)) {
			free(bytes);
			bytes = nullptr;
		}
	}
	fclose(f);
	// Called even when nothing was read: null bytes make decode clear the record and return false.
	bool done = decode(bytes, bytes ? size_t(size) : 0, path, out, ALPHA_BY_MODE, mode, 0);
	free(bytes);
	return done;
}

// Reads a native int length and then the stream. Once the stream is read in full the file stands
// right behind it, whether or not it decodes.
bool READ_JPEG2000(FILE* file, IMAGE_DATAS* out, int mode) {
	out->width = out->height = 0;
	out->data = nullptr;
	if (file == nullptr) return false;
	int length = 0;
	if (fread(&length, sizeof length, 1, file) != 1 || length <= 0) return false;
	// The framed length must fit in what the file still holds.
	long here = ftell(file);
	if (here < 0 || fseek(file, 0, SEEK_END) != 0) return false;
	long end = ftell(file);
	if (fseek(file, here, SEEK_SET) != 0 || end < here || (unsigned long)length > (unsigned long)(end - here))
		return false;
	auto* bytes = static_cast<unsigned char*>(malloc(size_t(length) + 1));
	if (bytes == nullptr) return false;
	bool done = false;
	if (fread(bytes, 1, size_t(length), file) == size_t(length))
		done = decode(bytes, size_t(length), kStreamName, out, ALPHA_BY_MODE, mode, 0);
	free(bytes);
	return done;
}

bool READ_JPEG2000(const unsigned char* bytes, unsigned length, IMAGE_DATAS* out, int mode) {
	return decode(bytes, length, kStreamName, out, ALPHA_BY_MODE, mode, 0);
}

// The mode argument is ignored. Only the low byte of alpha is kept, and a four-component stream
// keeps its own alpha.
bool READ_JPEG2000(const unsigned char* bytes, unsigned length, IMAGE_DATAS* out, int, int alpha) {
	return decode(bytes, length, nullptr, out, ALPHA_CONSTANT, 0, alpha);
}

int READ_JPEG2000_FROM_MEM(const char* block, unsigned blockLength, IMAGE_DATAS* out, int mode) {
	out->width = out->height = 0;
	out->data = nullptr;
	int length = 0;
	if (block == nullptr || blockLength < sizeof length) return -1;
	memcpy(&length, block, sizeof length);
	// The sign is tested before the cast, and the size test above keeps the subtraction from
	// wrapping: a 104-byte block admits a length of up to 100.
	if (length <= 0 || unsigned(length) > blockLength - sizeof length) return -1;
	// The stream is copied so that the library reads a buffer of its own, as the other framed reader does.
	auto* bytes = static_cast<unsigned char*>(malloc(size_t(length) + 1));
	if (bytes == nullptr) return -1;
	memcpy(bytes, block + sizeof length, size_t(length));
	bool done = decode(bytes, size_t(length), kStreamName, out, ALPHA_BY_MODE, mode, 0);
	free(bytes);
	return done ? 0 : -1;
}

// [SECTION] Public writers

int SAVE_JPEG2000(const char* path, IMAGE_DATAS* in, int quality) {
	OutputBuffer stream;
	// Encoding comes before fopen, so a picture that cannot be encoded leaves an existing file
	// untouched.
	if (encode(in, quality, path, &stream) != 0) return 1;
	FILE* f = fopen(path, "wb");
	bool done = false;
	if (f) {
		done = fwrite(stream.data, 1, stream.length, f) == stream.length;
		// fclose stands first so that it runs even after a short write; its result counts because
		// buffered data may fail only at closing.
		done = fclose(f) == 0 && done;
	}
	free(stream.data);
	return done ? 0 : 1;
}

int WRITE_JPEG2000(FILE* file, IMAGE_DATAS* in, int quality) {
	if (file == nullptr) return 1;
	OutputBuffer stream;
	if (encode(in, quality, kStreamName, &stream) != 0) return 1;
	int length = int(stream.length);
	// The size is tested first, so a stream too long for the int length writes nothing at all.
	bool done = stream.length <= 0x7fffffff && fwrite(&length, sizeof length, 1, file) == 1 &&
	            fwrite(stream.data, 1, stream.length, file) == stream.length;
	free(stream.data);
	return done ? 0 : 1;
}

// Returns the stream length, with *out owned by the caller, -1 on failure, or JPEG2000_NO_STREAM.
int SAVETOMEM_JPEG2000(IMAGE_DATAS* in, int quality, unsigned char** out) {
	OutputBuffer stream;
	int status = encode(in, quality, kStreamName, &stream);
	// Nothing to free here, as encode has already emptied the buffer.
	if (status == JPEG2000_NO_STREAM) return status;
	if (status != 0 || stream.length > 0x7fffffff) {
		free(stream.data);
		*out = nullptr;
		return -1;
	}
	*out = stream.data; // the buffer may be larger than the stream: the caller frees it all the same
	return int(stream.length);
}
