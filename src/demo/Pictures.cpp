// Picture loading by name for the cards and the picture presenter.
#include "demo/Pictures.h"

#include "storage/ImageDatas.h"
#include "storage/Jpeg2000.h"
#include "storage/Png.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char temp_str[DEMO_MAX_NAME + 1];
void (*PictureLoadObserver)() = nullptr;

namespace {

// Index of the last "." of the name, or -1: a "." in the first position is a hidden name, not an extension.
int LastDot(const char* name, size_t length) {
	for (size_t i = length; i-- > 1;)
		if (name[i] == '.') return (int)i;
	return -1;
}

bool Exists(const char* path) {
	FILE* f = fopen(path, "rb");
	if (!f) return false;
	fclose(f);
	return true;
}

// A decoder that fails may leave a failure picture of its own in the record; the sequence would upload it as if it
// were the picture, so a failure always leaves nothing.
void Decode(bool png, const char* path, IMAGE_DATAS* picture, int alpha) {
	unsigned char* held = picture->data;
	bool ok = png ? READ_PNG(path, picture, (char)alpha) : READ_JPEG2000(path, picture, alpha);
	if (!ok) {
		if (picture->data != held) free(picture->data); // what the caller held stays the caller's
		picture->data = nullptr;
		picture->width = picture->height = 0;
	}
}

} // namespace

char* getExt(char* name) {
	temp_str[0] = 0;
	if (!name) return temp_str;
	size_t length = strlen(name);
	int dot = LastDot(name, length);
	const char* ext = dot < 0 ? name : name + dot + 1;
	size_t n = strlen(ext);
	if (n > (size_t)DEMO_MAX_NAME) return temp_str;
	for (size_t i = 0; i < n; i++) {
		char c = ext[i];
		temp_str[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
	}
	temp_str[n] = 0;
	return temp_str;
}

void setExt(char* name, char* extension) {
	if (!name || !extension) return;
	size_t length = strlen(name);
	int dot = LastDot(name, length);
	size_t at = dot < 0 ? 0 : (size_t)dot + 1;
	for (int i = 0; i < 3 && extension[i] && at + i < length; i++) name[at + i] = extension[i];
}

bool READ_IMAGE(char* name, IMAGE_DATAS* picture, int alpha) {
	if (!name || !picture) return false;
	size_t length = strnlen(name, DEMO_MAX_NAME + 1);
	if (length > (size_t)DEMO_MAX_NAME) return false;
	char base[DEMO_MAX_NAME + 1];
	memcpy(base, name, length + 1);
	int dot = LastDot(base, length);
	if (dot >= 0) base[dot] = 0;
	static const char* const kFormats[3] = {"%s.png", "%s.jp2", "%s.j2k"};
	char candidate[520];
	for (int i = 0; i < 3; i++) {
		snprintf(candidate, sizeof candidate, kFormats[i], base);
		if (!Exists(candidate)) continue;
		Decode(i == 0, candidate, picture, alpha);
		if (PictureLoadObserver) PictureLoadObserver();
		return true;
	}
	return false;
}

bool READ_IMG(char* name, IMAGE_DATAS* picture, int alpha) {
	return READ_IMAGE(name, picture, alpha);
}

void READ_IMAGESTRICT(char* name, IMAGE_DATAS* picture, int alpha) {
	if (!name || !picture) return;
	if (strnlen(name, DEMO_MAX_NAME + 1) > (size_t)DEMO_MAX_NAME) return;
	const char* ext = getExt(name);
	if (strcmp(ext, "PNG") == 0)
		Decode(true, name, picture, alpha);
	else if (strcmp(ext, "JP2") == 0)
		Decode(false, name, picture, alpha);
}
