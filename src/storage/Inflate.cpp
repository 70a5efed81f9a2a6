// Compressed block records: zlib records (type 0) and the own coder's records (types 1 to 4) with
// their pre-filters, and the two decompressors.
// Globals: the own types use and change TheClassForCompatibility. Threads: one own compression or
// decompression at a time (the coder is shared); the zlib paths keep no shared state.
#include "storage/Inflate.h"

#include "storage/LZCompress.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h> // compress, compressBound, uncompress: type 0 records

namespace {

unsigned int strideOf(unsigned int type) { return type == 2 ? 1 : type == 3 ? 4 : type == 4 ? 3 : 0; }

Inflate* newRecord(unsigned int type, unsigned int packed, unsigned int raw, char* data) {
	Inflate* r = static_cast<Inflate*>(std::malloc(sizeof(Inflate)));
	if (!r) return nullptr;
	r->type = type;
	r->packedLength = packed;
	r->rawSize = raw;
	r->data = data;
	return r;
}

Inflate* zlibRecord(char* data, unsigned int size) {
	uLongf outLen = compressBound(size);
	unsigned char* area = static_cast<unsigned char*>(std::malloc(outLen));
	if (!area) return nullptr;
	if (compress(area, &outLen, reinterpret_cast<const Bytef*>(data), size) != Z_OK || outLen < 2) {
		std::free(area);
		return nullptr;
	}
	char* packed = static_cast<char*>(std::malloc(outLen - 2 ? outLen - 2 : 1));
	if (!packed) {
		std::free(area);
		return nullptr;
	}
	std::memcpy(packed, area + 2, outLen - 2);
	std::free(area);
	Inflate* r = newRecord(0, static_cast<unsigned int>(outLen - 2), size, packed);
	if (!r) std::free(packed);
	return r;
}

Inflate* ownRecord(unsigned int type, char* data, unsigned int size) {
	unsigned char* work = static_cast<unsigned char*>(std::malloc(size ? size : 1));
	if (!work) return nullptr;
	InflateFilter(type, reinterpret_cast<const unsigned char*>(data), work, size);
	LZCOMPRESS& coder = TheClassForCompatibility;
	coder.quick = type == 2 ? 1 : 0;
	unsigned char* stream = type == 2 ? coder.LZ77_Huffman0(work, size, 2, 256) : coder.LZ77_Huffman0(work, size, 12, 8192);
	std::free(work);
	if (!stream) return nullptr;
	Inflate* r = newRecord(type, coder.outputLength, size, reinterpret_cast<char*>(stream));
	if (!r) std::free(stream);
	return r;
}

// The own decoder into a new buffer of rawSize bytes; null unless exactly rawSize bytes came out.
unsigned char* ownDecode(const char* src, unsigned int srcLength, unsigned int rawSize) {
	unsigned char* out = static_cast<unsigned char*>(std::malloc(rawSize ? rawSize : 1));
	if (!out) return nullptr;
	LZCOMPRESS& coder = TheClassForCompatibility;
	coder.outputLimit = rawSize;
	coder.nodeCount = 0;
	unsigned int got = coder.DEFLATE_block(src, srcLength, reinterpret_cast<char*>(out), 0);
	coder.nodeCount = 0;
	if (got != rawSize || coder.error != LZ_OK) {
		std::free(out);
		return nullptr;
	}
	return out;
}

// Undoes the record's pre-filter in a new buffer and releases the decoded one.
unsigned char* unfilter(unsigned int type, unsigned char* decoded, unsigned int size) {
	if (!decoded) return nullptr;
	if (type == 0) return decoded;
	unsigned char* r = static_cast<unsigned char*>(std::malloc(size ? size : 1));
	if (r) DeflateFilter(type, decoded, r, size);
	std::free(decoded);
	return r;
}

} // namespace

void InflateFilter(unsigned int type, const unsigned char* in, unsigned char* out, unsigned int size) {
	if (type == 1) {
		// each byte against the same byte of the previous sample, then the low bytes before the high ones;
		// the last byte of an odd size keeps its delta and stays last
		unsigned int h = size / 2;
		for (unsigned int k = 0; k < h; k++) {
			unsigned int i = 2 * k;
			out[k] = static_cast<unsigned char>(i >= 2 ? in[i] - in[i - 2] : in[i]);
			out[h + k] = static_cast<unsigned char>(i + 1 >= 2 ? in[i + 1] - in[i - 1] : in[i + 1]);
		}
		if (size & 1) out[size - 1] = static_cast<unsigned char>(size >= 3 ? in[size - 1] - in[size - 3] : in[size - 1]);
		return;
	}
	unsigned int s = strideOf(type);
	if (s == 0) {
		std::memcpy(out, in, size);
		return;
	}
	for (unsigned int i = 0; i < size; i++) out[i] = static_cast<unsigned char>(i >= s ? in[i] - in[i - s] : in[i]);
}

void DeflateFilter(unsigned int type, const unsigned char* in, unsigned char* out, unsigned int size) {
	if (type == 1) {
		unsigned int h = size / 2;
		for (unsigned int k = 0; k < h; k++) {
			out[2 * k] = in[k];
			out[2 * k + 1] = in[h + k];
		}
		if (size & 1) out[size - 1] = in[size - 1];
		for (unsigned int i = 2; i < size; i++) out[i] = static_cast<unsigned char>(out[i - 2] + out[i]);
		return;
	}
	unsigned int s = strideOf(type);
	if (s == 0) {
		std::memcpy(out, in, size);
		return;
	}
	std::memcpy(out, in, size < s ? size : s);
	for (unsigned int i = s; i < size; i++) out[i] = static_cast<unsigned char>(out[i - s] + in[i]);
}

Inflate* InflateNormal(char* data, unsigned int size) { return zlibRecord(data, size); }
Inflate* InflateQuick(char* data, unsigned int size) { return zlibRecord(data, size); }

Inflate* InflateDatas(char* data, unsigned int size, char mode) {
	if (mode == 1) return InflateWav(data, size);
	if (mode == 0) return InflateNormal(data, size);
	return nullptr;
}

Inflate* InflateWav(char* data, unsigned int size) { return ownRecord(1, data, size); }
Inflate* InflateSub(char* data, unsigned int size) { return ownRecord(2, data, size); }
Inflate* InflateSub4(char* data, unsigned int size) { return ownRecord(3, data, size); }
Inflate* InflateSub3(char* data, unsigned int size) { return ownRecord(4, data, size); }

unsigned char* DeflateDatas(Inflate* record) {
	if (!record || record->type > 4 || (!record->data && record->packedLength)) return nullptr;
	return unfilter(record->type, ownDecode(record->data, record->packedLength, record->rawSize), record->rawSize);
}

char* DeflateDatasZLIB(Inflate* record) {
	if (!record || record->type > 4 || !record->data) return nullptr;
	unsigned int raw = record->rawSize;
	unsigned char* decoded = static_cast<unsigned char*>(std::malloc(raw ? raw : 1));
	if (!decoded) return nullptr;
	uLongf got = raw;
	int z = uncompress(decoded, &got, reinterpret_cast<const Bytef*>(record->data), static_cast<uLong>(record->packedLength) + 2);
	if (z == Z_OK) {
		if (got != raw) {
			std::free(decoded);
			return nullptr;
		}
	} else {
		std::free(decoded);
		decoded = ownDecode(record->data + 2, record->packedLength, raw);
	}
	return reinterpret_cast<char*>(unfilter(record->type, decoded, raw));
}
