// Files kept inside a scene: the list operations by base name, the collection of the files a text names in
// quotes, the small file helpers, and the inside-file list of the scene file (forms 1 and 2 read, form 2
// written). Globals: directory_getall, the base-name scratch text; MyFILEBuffer (read by fgetstrz). Main
// thread only: the lookups share one scratch text.
#include <sys/stat.h> // fstat: loadfromdisk reads regular files of a known size

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/EngineLog.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "storage/Inflate.h"
#include "storage/MyFile.h"

char directory_getall[1024] = {};

namespace {

constexpr size_t NAME_MAX_BYTES = 1024; // a name field, its NUL included
constexpr int TEXT_BLOCK = 4096;
constexpr int INSIDE_TAG = 666;

char temp_trunc_str[NAME_MAX_BYTES];

} // namespace

char* ZEBBaseName(const char* name) {
	const char* start = name ? name : "";
	if (start[0])
		for (const char* p = start + 1; *p; p++)
			if (*p == '/' || *p == '\\') start = p + 1;
	std::snprintf(temp_trunc_str, sizeof(temp_trunc_str), "%s", start);
	return temp_trunc_str;
}

int ZEBfexist(const char* path) {
	FILE* f = path ? std::fopen(path, "rb") : nullptr;
	if (!f) return 0;
	std::fclose(f);
	return 1;
}

char* fgetstrz(FILE* file) {
	char* text = new char[TEXT_BLOCK]();
	int n = 0;
	while (n < TEXT_BLOCK - 2) {
		char c = 0;
		if (Myfread(&c, 1, 1, file) != 1 || c == 0) break;
		text[n++] = c;
	}
	text[n] = 0;
	return text;
}

int ZEBFile::loadfromdisk(const char* path) {
	FILE* f = path ? std::fopen(path, "rb") : nullptr;
	if (!f) return 0;
	struct stat st;
	if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFF) {
		std::fclose(f);
		return 0;
	}
	const size_t n = static_cast<size_t>(st.st_size);
	unsigned char* block = new (std::nothrow) unsigned char[n > 0 ? n : 1];
	const bool ok = block && std::fread(block, 1, n, f) == n;
	std::fclose(f);
	if (!ok) {
		delete[] block;
		return 0;
	}
	delete[] data;
	data = block;
	size = static_cast<int>(n);
	return 1;
}

// [SECTION] The list

ZEBFile* ZEB::LoadingInsideFile(const char* name) {
	if (!name) return nullptr;
	for (ZEBFile* f = InsideFiles.GetFirst(); f; f = InsideFiles.GetNext())
		if (std::strcmp(ZEBBaseName(f->name), name) == 0) return f;
	return nullptr;
}

int ZEB::IsInsideFile(const char* name) {
	return LoadingInsideFile(name) ? 1 : 0;
}

int ZEB::DeleteInsideFile(const char* name) {
	if (!LoadingInsideFile(name)) return 0; // the cursor is on the match
	InsideFiles.DeleteAndGetNext();
	return 1;
}

void ZEB::DeleteAllInsideFiles() {
	InsideFiles.Free();
}

ZEBFile* ZEB::SavingInsideFile(const char* name, const char* data, int size) {
	if (!name || std::strlen(name) >= NAME_MAX_BYTES || size < 0 || (size > 0 && !data)) return nullptr;
	unsigned char* copy = new (std::nothrow) unsigned char[size > 0 ? size : 1];
	if (!copy) return nullptr;
	if (size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
	DeleteInsideFile(name);
	ZEBFile* f = InsideFiles.InsertLast();
	std::memcpy(f->name, name, std::strlen(name) + 1);
	f->data = copy;
	f->size = size;
	return f;
}

namespace {

// A quoted name that could reach outside directory_getall: absolute, or with a ".." component.
bool Escapes(const std::string& name) {
	if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
	size_t at = 0;
	while (at <= name.size()) {
		size_t end = name.find_first_of("/\\", at);
		if (end == std::string::npos) end = name.size();
		if (name.compare(at, end - at, "..") == 0) return true;
		at = end + 1;
	}
	return false;
}

} // namespace

void ZEB::GetAllScriptInsideFiles(const char* text) {
	if (!text) return;
	bool quoted = false;
	std::string name;
	for (const char* p = text; *p; p++) {
		if (*p != '"') {
			if (quoted) name.push_back(*p);
			continue;
		}
		if (!quoted) {
			quoted = true;
			name.clear();
			continue;
		}
		quoted = false;
		const std::string path = std::string(directory_getall) + name;
		if (name.size() >= NAME_MAX_BYTES || path.size() >= NAME_MAX_BYTES) continue;
		if (Escapes(name)) {
			if (LOGING) {
				char line[NAME_MAX_BYTES + 96];
				std::snprintf(line, sizeof(line), "SCENE: a text names \"%s\", outside its folder: not kept",
				              name.c_str());
				EngineLog(line);
			}
			continue;
		}
		if (IsInsideFile(name.c_str())) continue;
		ZEBFile loaded;
		if (!loaded.loadfromdisk(path.c_str())) continue;
		ZEBFile* f = InsideFiles.InsertLast();
		std::memcpy(f->name, name.c_str(), name.size() + 1);
		f->data = loaded.data;
		f->size = loaded.size;
		loaded.data = nullptr;
	}
}

// [SECTION] The extra-data block

bool ReadExtraBlock(ZEB& z, ZEBIn& in, const char** why) {
	if (!z.Header.extraBlockPresent) return true;
	const int32_t u = in.i32(), l = in.i32();
	// Deflate codes at most about 1,032 bytes from one, so a size beyond that is no stream of this length.
	if (in.failed || u < 0 || l < 0 || !in.fits(static_cast<uint64_t>(l)) ||
	    static_cast<uint64_t>(u) > static_cast<uint64_t>(l) * 1032 + 64) {
		*why = "extra-data block sizes do not fit";
		return in.fail();
	}
	std::vector<char> packed(static_cast<size_t>(l) + 1);
	if (!in.read(packed.data(), static_cast<uint64_t>(l))) return false;
	Inflate record;
	record.type = 2;
	record.packedLength = static_cast<unsigned>(l);
	record.rawSize = static_cast<unsigned>(u);
	record.data = packed.data();
	unsigned char* data = u > 0 ? DeflateDatas(&record) : static_cast<unsigned char*>(std::calloc(1, 1));
	if (!data) return in.fail();
	std::free(z.ExtraData);
	z.ExtraData = data;
	z.ExtraDataSize = static_cast<uint32_t>(u);
	return true;
}

// [SECTION] The inside-file list of the scene file

namespace {

// One file's content (name, size, data) from a block reader into a new record at the list's tail.
bool ReadContent(ZEB& z, CDataReader& r, const char** why) {
	std::string name;
	BlockSource s{r};
	if (!ReadText(s, name, NAME_MAX_BYTES)) {
		*why = "inside-file name without its end or of 1024 characters or more";
		return false;
	}
	const int32_t size = s.i32();
	if (s.failed() || size < 0 || static_cast<uint64_t>(size) > s.left()) {
		*why = "inside-file size beyond its record";
		return false;
	}
	unsigned char* data = new (std::nothrow) unsigned char[size > 0 ? size : 1];
	if (!data) return false;
	s.bytes(data, size);
	InsideFilesAppend(z, name.c_str(), data, size);
	return true;
}

} // namespace

void InsideFilesAppend(ZEB& z, const char* name, unsigned char* data, int size) {
	z.InsideFiles.CacheIndex = -1;
	ZEBFile* f = z.InsideFiles.InsertLast();
	std::snprintf(f->name, sizeof(f->name), "%s", name);
	f->data = data;
	f->size = size;
}

bool ReadInsideFiles(ZEB& z, ZEBIn& in, const char** why) {
	const int form = z.Header.insideFilesForm;
	if (form != 1 && form != 2) return true;
	for (;;) {
		const int32_t tag = in.i32();
		if (in.failed) return false;
		if (tag == -1) return true;
		CDataReader r;
		if (form == 1) {
			if (!in.block(r, z.Header.rawBlocks != 0)) return false;
		} else {
			const int32_t n = in.i32();
			if (in.failed || n < 0 || !in.fits(static_cast<uint64_t>(n))) {
				*why = "inside-file record length beyond the file";
				return in.fail();
			}
			std::vector<char> bytes(static_cast<size_t>(n));
			if (!in.read(bytes.data(), static_cast<uint64_t>(n))) return false;
			if (n > 0 && !r.get(bytes.data(), n)) return in.fail();
		}
		if (!ReadContent(z, r, why)) return in.fail();
	}
}

void WriteInsideFiles(ZEB& z, ZEBOut& out) {
	if (z.Header.insideFilesForm != 2) return;
	for (ZEBFile* f = z.InsideFiles.GetFirst(); f; f = z.InsideFiles.GetNext()) {
		const char* base = ZEBBaseName(f->name);
		const size_t len = std::strlen(base);
		const int size = f->size > 0 && f->data ? f->size : 0;
		out.i32(INSIDE_TAG);
		out.i32(static_cast<int32_t>(len + 1 + 4 + static_cast<size_t>(size)));
		out.write(base, len + 1);
		out.i32(size);
		out.write(f->data, static_cast<size_t>(size));
	}
	out.i32(-1);
}
