#pragma once
// Picking a picture decoder by file name, and the two extension helpers of the demonstration.
// Globals: temp_str (the result of getExt, overwritten by each call). Main thread only.
struct IMAGE_DATAS;

// The longest name the routines take, terminator excluded; longer names are refused.
constexpr int DEMO_MAX_NAME = 511;

extern char temp_str[DEMO_MAX_NAME + 1];

// The text after the last "." of name (the whole name without one), letters a to z in upper case, in temp_str.
// A name too long for temp_str gives an empty text.
char* getExt(char* name);
// Writes up to three characters of extension over those that follow the last "." of name (the first ones when
// there is no "."), never past the name's terminator, which stays where it is.
void setExt(char* name, char* extension);

// Decodes the first of base.png, base.jp2, base.j2k that exists, base being name cut at its last "." (not one in the
// first position). True once a file was found, even when its decoder fails: the record then holds no pixels and a
// zero size. False, with the record untouched, when none exists or name is null or too long.
bool READ_IMAGE(char* name, IMAGE_DATAS* picture, int alpha);
// Test hook: called once READ_IMAGE has decoded a file, so that a stepped clock can stand for the time the load
// took. Null in the product.
extern void (*PictureLoadObserver)();
bool READ_IMG(char* name, IMAGE_DATAS* picture, int alpha);
// Decodes name itself when its extension is PNG or JP2 in any case; anything else decodes nothing.
void READ_IMAGESTRICT(char* name, IMAGE_DATAS* picture, int alpha);
