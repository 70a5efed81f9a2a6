#pragma once
// libpng as the tests' independent PNG encoder and decoder (never linked by the engine).
#include "PictureTestUtil.h"

#include <csetjmp>
#include <png.h>

namespace picture_test {

// [SECTION] libpng as encoder and decoder

struct MemWriter {
	Bytes out;
};

inline void writeToVector(png_structp png, png_bytep data, png_size_t length) {
	auto* w = static_cast<MemWriter*>(png_get_io_ptr(png));
	w->out.insert(w->out.end(), data, data + length);
}
inline void flushNothing(png_structp) {}

// Encodes with libpng, forcing one filter set (PNG_FILTER_NONE ... PNG_ALL_FILTERS).
inline Bytes libpngEncode(int w, int h, int colourType, const Bytes& samples, int filters, const Bytes& palette = {},
                          bool withTrns = false) {
	MemWriter writer;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return {};
	}
	png_set_write_fn(png, &writer, writeToVector, flushNothing);
	png_set_IHDR(png, info, w, h, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
	             PNG_FILTER_TYPE_DEFAULT);
	if (colourType == PNG_COLOR_TYPE_PALETTE) {
		png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(palette.data()), int(palette.size() / 3));
		if (withTrns) {
			png_byte alpha[4] = {0, 10, 20, 30};
			png_set_tRNS(png, info, alpha, 4, nullptr);
		}
	}
	png_set_filter(png, 0, filters);
	png_write_info(png, info);
	int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : 1;
	for (int y = 0; y < h; y++) png_write_row(png, samples.data() + size_t(y) * w * channels);
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return writer.out;
}

// Decodes with libpng's simplified interface into RGBA (or grey when asked).
inline bool libpngDecode(const Bytes& file, bool grey, Bytes* pixels, int* w, int* h, int* colourType = nullptr) {
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
	if (colourType) *colourType = file.size() > 25 ? file[25] : -1;
	image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
	pixels->assign(PNG_IMAGE_SIZE(image), 0);
	bool ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
	*w = int(image.width);
	*h = int(image.height);
	return ok;
}

// Expected RGBA of libpng-encoded samples, from the colour type's own rules.
} // namespace picture_test
