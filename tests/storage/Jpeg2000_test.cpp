// JPEG 2000: files made by opj_compress decode to what opj_decompress gives; our
// writer's streams as opj_dump and the codestream see them; alpha modes, framing
// and the refusals. OpenJPEG's tools and library are the oracles.
#include "storage/Jpeg2000.h"
#include "LibpngOracle.h"

#include <cmath>
#include <gtest/gtest.h>
#include <openjpeg.h>

using namespace picture_test;

namespace {

// Builds a binary PGM or PPM: a text header such as "P6\n67 45\n255\n", then the samples as they
// are. They must already be w * h * channels bytes, since nothing here checks it.
Bytes ppm(int w, int h, const Bytes& samples, int channels) {
	std::string head =
	    std::string(channels == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
	Bytes b(head.begin(), head.end());
	b.insert(b.end(), samples.begin(), samples.end());
	return b;
}

// Drops every fourth byte; the size must be a multiple of 4, or the last step would read past the
// end.
Bytes rgbOf(const Bytes& rgba) {
	Bytes out;
	for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
	return out;
}

// opj_compress (lossless by default) of samples with 1, 3 or 4 channels into path.
bool opjCompress(int w, int h, const Bytes& samples, int channels, const std::string& path,
                 const std::string& extra = "") {
	// The input format follows the channel count, because P5 and P6 have no room for alpha. Four
	// channels therefore go in as a PNG of colour type 6, which is RGBA.
	TempFile input(channels == 4 ? "in.png" : channels == 3 ? "in.ppm" : "in.pgm");
	if (channels == 4)
		writeFile(input.path, libpngEncode(w, h, 6, samples, PNG_FILTER_NONE));
	else
		writeFile(input.path, ppm(w, h, samples, channels));
	return runOk("opj_compress -i " + input.path + " -o " + path + " " + extra + " >/dev/null 2>&1");
}

// opj_decompress into a PNG, read back with libpng (grey or RGBA).
bool opjDecompress(const std::string& path, bool grey, Bytes* pixels) {
	TempFile output("ref.png");
	if (!runOk("opj_decompress -i " + path + " -o " + output.path + " >/dev/null 2>&1")) return false;
	int w = 0, h = 0;
	return libpngDecode(readFile(output.path), grey, pixels, &w, &h);
}

// Writes an image of any component layout through the library itself, for the refusals.
Bytes libraryEncode(int numcomps, int prec, bool sgnd, int dx, int w, int h) {
	// Room for five components, the largest count the refusal cases ask for.
	opj_image_cmptparm_t parms[5];
	memset(parms, 0, sizeof parms);
	for (int c = 0; c < numcomps; c++) {
		// Only component 1 takes the sub-sampling step dx; the others stay at full size. Its sides
		// round up, so 9 samples at a step of 2 become 5.
		parms[c].dx = parms[c].dy = OPJ_UINT32(c == 1 ? dx : 1);
		parms[c].w = OPJ_UINT32((w + (c == 1 ? dx : 1) - 1) / (c == 1 ? dx : 1));
		parms[c].h = OPJ_UINT32((h + (c == 1 ? dx : 1) - 1) / (c == 1 ? dx : 1));
		parms[c].prec = OPJ_UINT32(prec);
		parms[c].sgnd = sgnd ? 1 : 0;
	}
	opj_image_t* image = opj_image_create(OPJ_UINT32(numcomps), parms, OPJ_CLRSPC_UNSPECIFIED);
	// The image area on the reference grid is set apart from the component sizes, and the encoder
	// works from it.
	image->x1 = OPJ_UINT32(w);
	image->y1 = OPJ_UINT32(h);
	for (int c = 0; c < numcomps; c++)
		for (OPJ_UINT32 i = 0; i < image->comps[c].w * image->comps[c].h; i++)
			image->comps[c].data[i] = OPJ_INT32(i % 7);
	opj_cparameters_t p;
	opj_set_default_encoder_parameters(&p);
	// Two resolutions halve the picture once, which 9 by 9 samples allow; the library's default of
	// six needs at least 32 a side.
	p.numresolution = 2;
	opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
	TempFile out("lib.j2k");
	opj_setup_encoder(codec, &p, image);
	opj_stream_t* stream = opj_stream_create_default_file_stream(out.c_str(), OPJ_FALSE);
	// The steps stop at the first failure, which then comes back as an empty stream, so a caller
	// can tell it from a stream the decoder refused.
	bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
	// Destroying the stream closes the file, so this must come before the file is read back below.
	opj_stream_destroy(stream);
	opj_destroy_codec(codec);
	opj_image_destroy(image);
	return ok ? readFile(out.path) : Bytes{};
}

bool decodeMem(const Bytes& file, IMAGE_DATAS* out, int mode) {
	return READ_JPEG2000(file.data(), unsigned(file.size()), out, mode);
}

// A natural-looking picture: smooth shading, edges and a little grain.
Bytes naturalPicture(int w, int h) {
	Bytes px(size_t(w) * h * 4);
	uint32_t s = 7;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			// A generator with a fixed seed, wrapping at 32 bits, so each run gets the same
			// picture and the size and PSNR limits stay repeatable.
			s = s * 1664525u + 1013904223u;
			// The top four bits give 0 to 15, so the grain runs from -8 to 7.
			double grain = double(s >> 28) - 8;
			// The shading spans 60 to 180, and the added 50 draws a hard edge around the upper
			// right part.
			double base = 120 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07) + (x > w / 2 && y < h / 3 ? 50 : 0);
			unsigned char* p = &px[(size_t(y) * w + x) * 4];
			p[0] = (unsigned char)std::clamp(base + grain, 0.0, 255.0);
			p[1] = (unsigned char)std::clamp(base * 0.8 + 30 * std::sin(y * 0.11) + grain, 0.0, 255.0);
			p[2] = (unsigned char)std::clamp(255 - base + grain, 0.0, 255.0);
			p[3] = 255;
		}
	return px;
}

// The comment segment of a codestream (marker FF 64, length, registration, text).
std::string commentOf(const Bytes& stream) {
	// The first FF 64 in the bytes is taken. The bound keeps the marker, length and registration
	// fields inside the stream.
	for (size_t i = 0; i + 6 < stream.size(); i++)
		if (stream[i] == 0xFF && stream[i + 1] == 0x64) {
			// The big-endian length counts itself and the registration, two bytes each, but not
			// the marker. A length of 10 leaves 6 characters of text, from i + 6 up to i + 12.
			size_t length = size_t(stream[i + 2]) << 8 | stream[i + 3];
			if (i + 2 + length > stream.size() || length < 4) return {};
			return std::string(stream.begin() + long(i) + 6, stream.begin() + long(i + 2 + length));
		}
	return {};
}

} // namespace

TEST(Jpeg2000Read, FilesOfOpjCompressDecodeAsOpjDecompressDoes) {
	const int w = 67, h = 45;
	struct Case {
		int channels;
		const char* extension;
	} cases[] = {{1, ".jp2"}, {3, ".jp2"}, {4, ".jp2"}, {1, ".j2k"}, {3, ".j2k"}, {4, ".j2k"}};
	for (auto& c : cases) {
		SCOPED_TRACE(std::to_string(c.channels) + c.extension);
		Bytes rgba = makePixels(w, h, 4, unsigned(c.channels));
		// The three-channel samples are cut from rgba, so the opaque picture expected below can be
		// rebuilt from the same pixels.
		Bytes samples = c.channels == 4 ? rgba : c.channels == 3 ? rgbOf(rgba) : makePixels(w, h, 1, 5);
		TempFile file(std::string("opj") + c.extension);
		ASSERT_TRUE(opjCompress(w, h, samples, c.channels, file.path));
		Bytes reference;
		ASSERT_TRUE(opjDecompress(file.path, c.channels == 1, &reference));
		ASSERT_EQ(reference.size(), size_t(w) * h * (c.channels == 1 ? 1 : 4));

		Owned fromPath{};
		ASSERT_TRUE(READ_JPEG2000(file.c_str(), &fromPath, 0));
		EXPECT_EQ(fromPath->width, w);
		EXPECT_EQ(fromPath->height, h);
		EXPECT_EQ(fromPath->isGray, c.channels == 1 ? 1 : 0);
		EXPECT_EQ(fromPath->hasAlpha, c.channels == 4 ? 1 : 0);
		EXPECT_EQ(pixelsOf(fromPath.pic), reference);
		// Without alpha the tool's own output is also held against the source samples, so the
		// reference is shown to be right and not merely equal to ours. Three channels come back as
		// RGBA with alpha 255.
		if (c.channels != 4) {
			Bytes opaque = rgba;
			for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
			EXPECT_EQ(reference, c.channels == 1 ? samples : opaque) << "lossless";
		}

		// In memory, after junk bytes that hold no marker.
		Bytes bytes = readFile(file.path);
		// Near misses: a codestream starts FF 4F FF 51, and this has FF 50 in the last place; the
		// JP2 signature has two spaces after "jP", and this has one. A search that matched only a
		// part would start too early.
		Bytes junk = {0, 1, 2, 0xFF, 0x4F, 0xFF, 0x50, 'j', 'P', ' ', 9};
		if (std::string(c.extension) == ".j2k") bytes.insert(bytes.begin(), junk.begin(), junk.end());
		Owned fromMem{};
		ASSERT_TRUE(decodeMem(bytes, &fromMem, 0));
		EXPECT_EQ(pixelsOf(fromMem.pic), reference);
	}
}

TEST(Jpeg2000Read, AlphaModesOfThreeComponentPictures) {
	// Pixels: black, near black, 3 3 3, 3 3 4, 200 0 0, the key 10 20 30, grey.
	Bytes samples = {0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 4, 200, 0, 0, 10, 20, 30, 128, 128, 128, 0, 0, 1};
	// Eight pixels in one row; the last one, 0 0 1, is near black too.
	const int w = 8, h = 1;
	TempFile file("modes.jp2");
	// One resolution means no halving, which a picture one pixel high could not take.
	ASSERT_TRUE(opjCompress(w, h, samples, 3, file.path, "-n 1"));
	Bytes bytes = readFile(file.path);
	// Mode 1 clears alpha where no channel is above 3: pixels 0, 1, 2 and 7, while 3 3 4 stays
	// opaque. Modes 3, 4 and 5 give the constants 128, 70 and 150. Mode 7 clears only the exact
	// key colour, black at this point, so just pixel 0.
	struct Case {
		int mode;
		Bytes alpha;
	} cases[] = {
	    {0, {255, 255, 255, 255, 255, 255, 255, 255}}, {1, {0, 0, 0, 255, 255, 255, 255, 0}},
	    {3, {128, 128, 128, 128, 128, 128, 128, 128}}, {4, {70, 70, 70, 70, 70, 70, 70, 70}},
	    {5, {150, 150, 150, 150, 150, 150, 150, 150}}, {6, {255, 255, 255, 255, 255, 255, 255, 255}},
	    {7, {0, 255, 255, 255, 255, 255, 255, 255}},   {9, {255, 255, 255, 255, 255, 255, 255, 255}},
	};
	for (auto& c : cases) {
		Owned pic{};
		ASSERT_TRUE(decodeMem(bytes, &pic, c.mode));
		Bytes alpha;
		for (int i = 0; i < w; i++) alpha.push_back(pic->data[4 * i + 3]);
		EXPECT_EQ(alpha, c.alpha) << "mode " << c.mode;
		EXPECT_EQ(rgbOf(pixelsOf(pic.pic)), samples);
		// The flag tells whether the file had an alpha component, not whether the mode filled
		// alpha in.
		EXPECT_EQ(pic->hasAlpha, 0);
	}
	// Mode 6 takes its alpha from this global and mode 7 its key from the next three. They are put
	// back to 255 and black after the reads, the values the table above counts on.
	JPEG2000_Opacity = 90;
	JPEG2000_r = 10, JPEG2000_g = 20, JPEG2000_b = 30;
	Owned six{}, seven{}, constant{};
	ASSERT_TRUE(decodeMem(bytes, &six, 6));
	ASSERT_TRUE(decodeMem(bytes, &seven, 7));
	// The last argument overrides the mode: only its low byte is used, so 0x100 + 33 gives 33,
	// even for the dark pixels that mode 1 would clear.
	ASSERT_TRUE(READ_JPEG2000(bytes.data(), unsigned(bytes.size()), &constant, 1, 0x100 + 33));
	JPEG2000_Opacity = 255;
	JPEG2000_r = JPEG2000_g = JPEG2000_b = 0;
	for (int i = 0; i < w; i++) {
		EXPECT_EQ(six->data[4 * i + 3], 90);
		// Pixel 5 is 10 20 30, the new key; black is opaque again.
		EXPECT_EQ(seven->data[4 * i + 3], i == 5 ? 0 : 255);
		EXPECT_EQ(constant->data[4 * i + 3], 33);
	}
	// Four components keep their own alpha whatever the mode or constant.
	Bytes rgba = makePixels(w, h, 4, 3);
	TempFile four("four.jp2");
	ASSERT_TRUE(opjCompress(w, h, rgba, 4, four.path, "-n 1"));
	Bytes fourBytes = readFile(four.path);
	for (int mode : {0, 1, 6, 7}) {
		Owned pic{};
		ASSERT_TRUE(decodeMem(fourBytes, &pic, mode));
		EXPECT_EQ(pixelsOf(pic.pic), rgba);
		EXPECT_EQ(pic->hasAlpha, 1);
	}
	Owned fourConstant{};
	ASSERT_TRUE(READ_JPEG2000(fourBytes.data(), unsigned(fourBytes.size()), &fourConstant, 0, 7));
	EXPECT_EQ(pixelsOf(fourConstant.pic), rgba);
}

TEST(Jpeg2000Write, StreamAsOpjDumpAndTheCodestreamShowIt) {
	Bytes px = naturalPicture(96, 80);
	IMAGE_DATAS pic{px.data(), 96, 80, 0, 0};
	TempFile file("ours.jp2");
	ASSERT_EQ(SAVE_JPEG2000(file.c_str(), &pic, 10), 0);
	TempFile dump("dump.txt");
	ASSERT_TRUE(runOk("opj_dump -i " + file.path + " -o " + dump.path + " >/dev/null 2>&1"));
	Bytes text = readFile(dump.path);
	std::string info(text.begin(), text.end());
	EXPECT_NE(info.find("numcomps=3"), std::string::npos);
	EXPECT_NE(info.find("numlayers=1"), std::string::npos);
	EXPECT_NE(info.find("mct=1"), std::string::npos);
	size_t count = 0;
	// The dump names the resolution count once for each component, so three hits mean that all
	// three colour components have six.
	for (size_t at = info.find("numresolutions=6"); at != std::string::npos; at = info.find("numresolutions=6", at + 1))
		count++;
	EXPECT_EQ(count, 3u) << info;
	Bytes stream = readFile(file.path);
	// The version is asked of the linked library, so the check holds when the library changes.
	EXPECT_EQ(commentOf(stream), std::string("OpenJPEG version ") + opj_version());
	// A JP2 file opens with a box: four bytes of length, then its type at bytes 4 to 7.
	EXPECT_EQ(std::string(stream.begin() + 4, stream.begin() + 8), "jP  ");
	// Quality 10 asks for a tenth of the raw size.
	EXPECT_LE(stream.size(), 96u * 80 * 3 / 10 + 400);
	// The raw size is 23040 bytes, so the stream must lie between 1152 and 2704. The lower bound
	// catches a writer that compresses far harder than asked.
	EXPECT_GE(stream.size(), 96u * 80 * 3 / 20);
}

TEST(Jpeg2000Write, QualityFiftyOfANaturalPictureKeepsAbove30dB) {
	const int w = 256, h = 192;
	Bytes px = naturalPicture(w, h);
	IMAGE_DATAS pic{px.data(), w, h, 0, 0};
	TempFile file("q50.jp2");
	ASSERT_EQ(SAVE_JPEG2000(file.c_str(), &pic, 50), 0);
	Bytes reference;
	ASSERT_TRUE(opjDecompress(file.path, false, &reference));
	Owned ours{};
	ASSERT_TRUE(READ_JPEG2000(file.c_str(), &ours, 0));
	EXPECT_EQ(pixelsOf(ours.pic), reference);
	double squared = 0;
	for (size_t i = 0; i < px.size(); i++) {
		// Alpha is not stored for this picture, so it stays out of the error and the mean below
		// divides by three samples a pixel.
		if (i % 4 == 3) continue;
		double d = double(px[i]) - reference[i];
		squared += d * d;
	}
	double mse = squared / (double(w) * h * 3);
	double psnr = 10 * std::log10(255.0 * 255.0 / (mse > 0 ? mse : 1e-9));
	EXPECT_GT(psnr, 30.0);
}

TEST(Jpeg2000Write, ComponentsFollowTheFlagsAndStreamsAgree) {
	Bytes px = makePixels(40, 36, 4, 8);
	Bytes grey = makePixels(40, 36, 1, 9);
	// The same RGBA pixels are written with and without the alpha flag, so only the flag can
	// account for the fourth component.
	struct Case {
		const char* what;
		Bytes* data;
		int hasAlpha, isGray, comps;
	} cases[] = {{"rgba", &px, 1, 0, 4}, {"rgb, alpha dropped", &px, 0, 0, 3}, {"grey", &grey, 0, 1, 1}};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		IMAGE_DATAS pic{c.data->data(), 40, 36, c.hasAlpha, c.isGray};
		TempFile file("flags.jp2");
		ASSERT_EQ(SAVE_JPEG2000(file.c_str(), &pic, 100), 0);
		unsigned char* mem = nullptr;
		int length = SAVETOMEM_JPEG2000(&pic, 100, &mem);
		ASSERT_GT(length, 0);
		Bytes fromFile = readFile(file.path);
		EXPECT_EQ(Bytes(mem, mem + length), fromFile) << "the same bytes in memory and in the file";
		// The memory writer hands over a buffer that the caller must release with free.
		free(mem);
		Bytes reference;
		ASSERT_TRUE(opjDecompress(file.path, c.isGray, &reference));
		Owned back{};
		ASSERT_TRUE(READ_JPEG2000(file.c_str(), &back, 0));
		// Held against what opj_decompress gives, not against the source, so the test does not
		// claim that quality 100 is lossless.
		EXPECT_EQ(pixelsOf(back.pic), reference);
		EXPECT_EQ(back->hasAlpha, c.comps == 4 ? 1 : 0);
		EXPECT_EQ(back->isGray, c.comps == 1 ? 1 : 0);
		// The source alpha was dropped on writing, so the reader has to fill in 255.
		if (c.comps == 3) {
			for (int i = 0; i < 40 * 36; i++) EXPECT_EQ(back->data[4 * i + 3], 255);
		}
	}
	// A picture under 32 pixels a side still encodes, with fewer resolutions.
	Bytes tiny = makePixels(5, 3, 4, 1);
	IMAGE_DATAS small{tiny.data(), 5, 3, 1, 0};
	unsigned char* mem = nullptr;
	int length = SAVETOMEM_JPEG2000(&small, 100, &mem);
	ASSERT_GT(length, 0);
	Owned back{};
	ASSERT_TRUE(READ_JPEG2000(mem, unsigned(length), &back, 0));
	EXPECT_EQ(back->width, 5);
	EXPECT_EQ(back->height, 3);
	free(mem);
}

TEST(Jpeg2000Write, LengthFramingThroughFilesAndMemory) {
	Bytes a = makePixels(33, 40, 4, 1), b = makePixels(50, 32, 4, 2);
	IMAGE_DATAS pa{a.data(), 33, 40, 1, 0}, pb{b.data(), 50, 32, 0, 0};
	TempFile file("framed.bin");
	FILE* f = fopen(file.c_str(), "wb");
	// The layout becomes "head", then a 4-byte length and a stream for each picture, then "tail".
	// The text on both sides shows that the writer and the reader work from the current file
	// position.
	fputs("head", f);
	ASSERT_EQ(WRITE_JPEG2000(f, &pa, 100), 0);
	ASSERT_EQ(WRITE_JPEG2000(f, &pb, 35), 0);
	fputs("tail", f);
	fclose(f);
	Bytes bytes = readFile(file.path);
	int first = 0;
	memcpy(&first, bytes.data() + 4, 4);
	ASSERT_GT(first, 0);
	// Four bytes of "head", four of length and four of box length put the box type at 12.
	EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "jP  ");

	f = fopen(file.c_str(), "rb");
	fseek(f, 4, SEEK_SET);
	Owned ra{}, rb{};
	ASSERT_TRUE(READ_JPEG2000(f, &ra, 0));
	EXPECT_EQ(ftell(f), 8 + first) << "the position ends right after the stream";
	ASSERT_TRUE(READ_JPEG2000(f, &rb, 0));
	char tail[5] = {};
	// Reading "tail" next proves that the second read also stopped exactly at the end of its
	// stream.
	EXPECT_EQ(fread(tail, 1, 4, f), 4u);
	EXPECT_STREQ(tail, "tail");
	fclose(f);
	EXPECT_EQ(ra->width, 33);
	EXPECT_EQ(ra->hasAlpha, 1);
	EXPECT_EQ(rb->width, 50);
	EXPECT_EQ(rb->hasAlpha, 0);

	// The block reader: the framed stream of the first picture.
	Owned fromBlock{};
	// The block begins at the length field, so its size is the stream plus 4. This reader returns
	// 0 for success, unlike the others, which return true.
	EXPECT_EQ(
	    READ_JPEG2000_FROM_MEM(reinterpret_cast<const char*>(bytes.data() + 4), unsigned(first + 4), &fromBlock, 0), 0);
	EXPECT_EQ(pixelsOf(fromBlock.pic), pixelsOf(ra.pic));
	IMAGE_DATAS cut{};
	// One byte short of the framed length must be refused, leaving no pixels behind.
	EXPECT_EQ(READ_JPEG2000_FROM_MEM(reinterpret_cast<const char*>(bytes.data() + 4), unsigned(first + 3), &cut, 0),
	          -1);
	EXPECT_EQ(cut.data, nullptr);
	// Three bytes cannot even hold the length field.
	EXPECT_EQ(READ_JPEG2000_FROM_MEM(reinterpret_cast<const char*>(bytes.data() + 4), 3, &cut, 0), -1);
}

TEST(Jpeg2000Read, RefusalsLeaveAnEmptyRecord) {
	TempFile goodFile("good.j2k");
	ASSERT_TRUE(opjCompress(32, 32, makePixels(32, 32, 1, 1), 1, goodFile.path));
	Bytes good = readFile(goodFile.path);
	ASSERT_FALSE(good.empty());
	Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
	// The start marker takes 2 bytes and the size segment of a one-component picture 43, so 40
	// bytes end inside that segment.
	Bytes headerOnly(good.begin(), good.begin() + 40);
	Bytes junkJp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 1, 2, 3};
	struct Case {
		const char* what;
		Bytes stream;
	} cases[] = {
	    {"no signature, no marker", Bytes(100, 7)},
	    {"empty", {}},
	    {"half a codestream", truncated},
	    {"main header cut", headerOnly},
	    {"a JP2 signature and nothing else", junkJp2},
	    {"two components", libraryEncode(2, 8, false, 1, 9, 9)},
	    {"five components", libraryEncode(5, 8, false, 1, 9, 9)},
	    {"sub-sampled component", libraryEncode(3, 8, false, 2, 9, 9)},
	    {"12-bit precision", libraryEncode(1, 12, false, 1, 9, 9)},
	    {"signed samples", libraryEncode(1, 8, true, 1, 9, 9)},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		// An empty stream from libraryEncode would be refused as well and hide a failed set-up, so
		// only the case meant to be empty may be empty.
		if (std::string(c.what) != "empty") {
			ASSERT_FALSE(c.stream.empty()) << "the library made no stream";
		}
		// The record starts out filled, so the zeros below must come from the decoder. The old
		// pointer is to a local variable: the decoder may overwrite it but must not free it.
		unsigned char sentinel = 0;
		IMAGE_DATAS pic{&sentinel, 4, 4, 1, 1};
		EXPECT_FALSE(decodeMem(c.stream, &pic, 0));
		EXPECT_EQ(pic.data, nullptr);
		EXPECT_EQ(pic.width, 0);
		EXPECT_EQ(pic.height, 0);
		EXPECT_EQ(pic.hasAlpha, 1) << "kept";
		EXPECT_EQ(pic.isGray, 1) << "kept";
	}

	unsigned char sentinel = 0;
	IMAGE_DATAS untouched{&sentinel, 4, 4, 0, 0};
	// A file that cannot be opened leaves the record as it was, unlike a stream that is opened and
	// then refused.
	EXPECT_FALSE(READ_JPEG2000("/nonexistent/folder/x.jp2", &untouched, 0));
	EXPECT_EQ(untouched.data, &sentinel);
	// A folder opens for reading, and its end reads as the largest offset: it is refused as a file that holds
	// no picture, not sized by that offset.
	IMAGE_DATAS folder{&sentinel, 4, 4, 0, 0};
	EXPECT_FALSE(READ_JPEG2000(::testing::TempDir().c_str(), &folder, 0));
	EXPECT_EQ(folder.data, nullptr);

	// Framed lengths past the end of the file, zero and negative.
	for (int length : {int(good.size()) + 1, 0, -5}) {
		TempFile file("badframe.bin");
		// The stream behind the length is a good one, so the length alone causes the refusal. The
		// first case asks for just one byte more than the file holds.
		Bytes framed(4);
		memcpy(framed.data(), &length, 4);
		framed.insert(framed.end(), good.begin(), good.end());
		writeFile(file.path, framed);
		FILE* f = fopen(file.c_str(), "rb");
		IMAGE_DATAS pic{};
		EXPECT_FALSE(READ_JPEG2000(f, &pic, 0)) << length;
		EXPECT_EQ(pic.data, nullptr);
		fclose(f);
		EXPECT_EQ(
		    READ_JPEG2000_FROM_MEM(reinterpret_cast<const char*>(framed.data()), unsigned(framed.size()), &pic, 0), -1);
	}
}

TEST(Jpeg2000Write, RefusesWhatItCannotEncode) {
	Bytes px = makePixels(40, 40, 4, 1);
	IMAGE_DATAS pic{px.data(), 40, 40, 0, 0};
	IMAGE_DATAS empty{nullptr, 40, 40, 0, 0};
	TempFile file("refused.jp2");
	// Quality 0 is refused even with a valid picture. The file writers return 0 for success and 1
	// for failure.
	EXPECT_EQ(SAVE_JPEG2000(file.c_str(), &pic, 0), 1);
	EXPECT_EQ(SAVE_JPEG2000(file.c_str(), &empty, 50), 1);
	EXPECT_TRUE(readFile(file.path).empty()) << "no file is created";
	// Starts as a non-null pointer, so the null expected below shows that the call clears it on
	// failure.
	unsigned char* out = reinterpret_cast<unsigned char*>(&pic);
	EXPECT_EQ(SAVETOMEM_JPEG2000(&empty, 50, &out), -1);
	EXPECT_EQ(out, nullptr);
	EXPECT_EQ(SAVE_JPEG2000("/nonexistent/folder/x.jp2", &pic, 50), 1);
	FILE* f = fopen(file.c_str(), "wb");
	// The file is already open here, so the check after closing it shows that a refused picture
	// leaves no length field either.
	EXPECT_EQ(WRITE_JPEG2000(f, &empty, 50), 1);
	fclose(f);
	EXPECT_TRUE(readFile(file.path).empty()) << "nothing written on failure";
}
