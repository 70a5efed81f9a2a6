// VirtualTextFile: loading plain and packed script texts, lines, words and replacement.
//
// Globals: the storage coder TheClassForCompatibility (decoding "zzz" texts). Thread that reads the
// program only.
#include "script/TextFile.h"
#include "storage/Inflate.h"
#include "storage/LZCompress.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Loads a script text from a file, a memory image or a caller's stream and hands it out by lines
// or words. Open gathers the bytes for OpenMemory, which tells the packed forms by their first
// four bytes and decodes them; plain bytes go through SetText, and both ways end in Adopt. GetS,
// Scan and Replace then share text, length and position, so a loader has to run before them. The
// loaders go through Close, so a failed load leaves an empty text in mode 2.
uint32_t U32(const unsigned char* p) {
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// deflate never expands beyond 1032 to 1; a larger claim is a corrupt or hostile header
bool PackedLengthsHold(size_t fileSize, uint32_t textLength, uint32_t packedLength) {
	// The size test has to come first: fileSize - 12 is unsigned and would wrap for a shorter
	// file. The last product is taken in 64 bits so that it cannot wrap either; 10 packed bytes
	// allow at most 10 * 1032 + 64 = 10384 text bytes.
	if (fileSize < 12 || packedLength > fileSize - 12) return false;
	if (textLength > VirtualTextFile::MAX_TEXT) return false;
	return (uint64_t)textLength <= (uint64_t)packedLength * 1032u + 64u;
}

} // namespace

void VirtualTextFile::Close() {
	std::free(text);
	text = nullptr;
	length = position = lineStart = declarationEnd = 0;
	lineCounter = savedLineCounter = declarationEndLine = 0;
	stream = nullptr;
	mode = 2;
}

// Takes ownership of t, which must come from malloc and must not be the present text, since Close
// frees that first.
void VirtualTextFile::Adopt(char* t, int n) {
	Close();
	text = t;
	length = n;
}

void VirtualTextFile::SetText(const char* t, size_t n) {
	// The copy is finished before Adopt frees the old text, so t may point into it. The two extra
	// bytes hold a line feed and an end mark that length leaves out.
	char* b = static_cast<char*>(std::malloc(n + 2));
	if (n) std::memcpy(b, t, n);
	b[n] = '\n';
	b[n + 1] = 0;
	Adopt(b, (int)n);
}

void VirtualTextFile::OpenStream(FILE* f) {
	Close();
	mode = 1;
	stream = f;
}

bool VirtualTextFile::Open(const char* path, const char*) {
	Close();
	FILE* f = std::fopen(path, "rb");
	if (!f) return false;
	std::vector<unsigned char> bytes;
	unsigned char chunk[65536];
	for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
		if (bytes.size() + n > MAX_TEXT) {
			std::fclose(f);
			return false;
		}
		bytes.insert(bytes.end(), chunk, chunk + n);
	}
	const bool failed = std::ferror(f) != 0;
	std::fclose(f);
	if (failed) return false;
	return OpenMemory(bytes.data(), bytes.size());
}

bool VirtualTextFile::OpenMemory(const unsigned char* data, size_t size) {
	Close();
	if (size > MAX_TEXT) return false;
	const bool packed =
	    size >= 4 && data[0] == 'z' && data[1] == 'z' && (data[2] == 'z' || data[2] == 'w') && data[3] == 0;
	if (!packed) {
		SetText(reinterpret_cast<const char*>(data), size);
		return true;
	}
	if (size < 12) return false;
	const uint32_t textLength = U32(data + 4), packedLength = U32(data + 8);
	if (!PackedLengthsHold(size, textLength, packedLength)) return false;
	const char* src = reinterpret_cast<const char*>(data + 12);
	if (data[2] == 'z') {
		// twice the text length, as the format's writer expects, and room for the line feed
		const size_t cap = (size_t)textLength * 2 + 2;
		char* out = static_cast<char*>(std::malloc(cap));
		if (!out) return false;
		LZCOMPRESS& coder = TheClassForCompatibility;
		coder.outputLimit = textLength;
		const unsigned int got = textLength ? coder.DEFLATE_block(src, packedLength, out, 0) : 0;
		if (got != textLength) {
			std::free(out);
			return false;
		}
		out[textLength] = '\n';
		out[textLength + 1] = 0;
		Adopt(out, (int)textLength);
		return true;
	}
	Inflate record;
	record.type = 1;
	record.packedLength = packedLength;
	record.rawSize = textLength;
	record.data = const_cast<char*>(src);
	// The one-byte calloc serves an empty text, so that null still means failure. Nothing is
	// appended to the text in this branch, so readers have to stop at length.
	unsigned char* out = textLength ? DeflateDatas(&record) : static_cast<unsigned char*>(std::calloc(1, 1));
	if (!out) return false;
	Adopt(reinterpret_cast<char*>(out), (int)textLength);
	return true;
}

char* VirtualTextFile::GetS(char* buffer, int size) {
	lineCounter++;
	if (size <= 0) return nullptr;
	if (mode == 1) {
		if (!stream || !std::fgets(buffer, size, stream)) return nullptr;
		size_t n = std::strlen(buffer);
		// the rest of a line longer than the buffer is skipped, as in mode 2
		if (n > 0 && buffer[n - 1] != '\n' && n == (size_t)size - 1)
			for (int c; (c = std::fgetc(stream)) != EOF && c != '\n';) {
			}
		while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
		return buffer;
	}
	if (position >= length) return nullptr;
	int end = position;
	while (end < length && text[end] != '\r') end++;
	int n = end - position;
	if (n > size - 1) n = size - 1;
	std::memcpy(buffer, text + position, (size_t)n);
	buffer[n] = 0;
	// The position goes to the end of the line, not of the copy, which drops the rest of a long
	// line. In "ab\r\ncd" it moves from 0 to 2, then past both line end characters to 4.
	position = end;
	if (position < length) position++; // the carriage return
	while (position < length && text[position] == '\n') position++;
	return buffer;
}

char* VirtualTextFile::Scan(const char*, char* buffer, int size) {
	if (size <= 0) return nullptr;
	auto blank = [](int c) { return c == '\t' || c == '\n' || c == ' ' || c == '\r'; };
	if (mode == 1) {
		if (!stream) return nullptr;
		int c;
		while ((c = std::fgetc(stream)) != EOF && blank(c))
			if (c == '\r' || c == '\n') lineCounter++;
		if (c == EOF) {
			buffer[0] = 0;
			return nullptr;
		}
		int n = 0;
		for (; c != EOF && !blank(c); c = std::fgetc(stream))
			if (n < size - 1) buffer[n++] = (char)c;
		// The blank that ended the word goes back, so that the next call still sees a line break
		// and counts it.
		if (c != EOF) std::ungetc(c, stream);
		buffer[n] = 0;
		return buffer;
	}
	if (position >= length) return nullptr;
	while (position < length && blank((unsigned char)text[position])) {
		if (text[position] == '\r') lineCounter++;
		position++;
	}
	if (position >= length) {
		buffer[0] = 0;
		return buffer;
	}
	int n = 0;
	while (position < length && !blank((unsigned char)text[position])) {
		if (n < size - 1) buffer[n++] = text[position];
		position++;
	}
	buffer[n] = 0;
	return buffer;
}

bool VirtualTextFile::Replace(const char* from, const char* to) {
	if (mode != 2 || position >= length || !from || !from[0]) return false;
	const size_t fl = std::strlen(from), tl = std::strlen(to);
	// one pass to measure, one to copy
	size_t total = (size_t)position;
	for (int pass = 0; pass < 2; pass++) {
		char* out = nullptr;
		if (pass == 1) {
			// The measured size is checked before anything is allocated, so a refusal leaves the
			// text as it was. With N replaced by 12, the 7 characters N+N"N"; measure 9.
			if (total > replaceLimit || total > MAX_TEXT) return false;
			out = static_cast<char*>(std::malloc(total + 1));
			if (!out) return false;
			std::memcpy(out, text, (size_t)position);
		}
		size_t j = (size_t)position;
		bool inQuotes = false;
		for (int i = position; i < length;) {
			const char c = text[i];
			if (c == '"') {
				inQuotes = !inQuotes;
				if (out) out[j] = c;
				j++;
				i++;
				continue;
			}
			if (!inQuotes && (size_t)i + fl < (size_t)length) {
				int run = 0;
				while (i + run < length && std::isalnum((unsigned char)text[i + run])) run++;
				// A run of letters and digits longer than from means the word goes on: "ab" is not
				// replaced in "abc;", where run is 3, but is in "ab;".
				if (i + run < length && (size_t)run <= fl && std::memcmp(text + i, from, fl) == 0) {
					if (out) std::memcpy(out + j, to, tl);
					j += tl;
					i += (int)fl;
					inQuotes = false;
					continue;
				}
			}
			if (out) out[j] = c;
			j++;
			i++;
		}
		if (pass == 0) {
			total = j;
			continue;
		}
		out[j] = 0;
		// The old text is the source of the copy, so it is freed only now; pointers into it end
		// here, even when nothing matched. The part before position is unchanged, so position
		// still holds.
		std::free(text);
		text = out;
		length = (int)j;
	}
	return true;
}
