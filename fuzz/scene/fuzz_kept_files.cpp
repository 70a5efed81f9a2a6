// Arbitrary bytes as the in-memory file of fgetstrz and as the text of ZEB::GetAllScriptInsideFiles, in a scratch
// folder of two files, on a scene kept from one input to the next. Whatever the text names, only the two files
// under the folder are ever kept; they are let go after every input. Globals: MyFILEBuffer, directory_getall. Threads: the fuzzer's one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scene/ZEB.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	static ZEB* scene = [] {
		char folder[] = "/tmp/fuzz_kept_XXXXXX";
		if (!mkdtemp(folder)) std::abort();
		std::snprintf(directory_getall, sizeof(directory_getall), "%s/", folder);
		for (const char* name : {"a.txt", "b.txt"}) {
			FILE* f = std::fopen((std::string(directory_getall) + name).c_str(), "wb");
			if (!f) std::abort();
			std::fputs(name, f);
			std::fclose(f);
		}
		void* p = std::calloc(1, sizeof(ZEB));
		return new (p) ZEB;
	}();
	std::vector<char> image(data, data + size);
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	char* text = fgetstrz(nullptr);
	if (std::strlen(text) > 4094) std::abort();
	SetZEBTemporaryFile(nullptr, 0);
	delete[] text;
	image.push_back(0);
	scene->GetAllScriptInsideFiles(image.data());
	// "./a.txt" and "a.txt" are two names of one file: the count may grow, the content is always a.txt or b.txt
	for (ZEBFile* f = scene->InsideFiles.GetFirst(); f; f = scene->InsideFiles.GetNext())
		if (f->size != 5 || (std::memcmp(f->data, "a.txt", 5) != 0 && std::memcmp(f->data, "b.txt", 5) != 0))
			std::abort();
	// the next input starts from a scene that keeps no file, as the first did
	scene->DeleteAllInsideFiles();
	return 0;
}
