#pragma once
// Helpers shared inside the fonts folder.
#include "storage/ImageDatas.h"

// A grey picture of the PNG reader (one byte per pixel) as RGBA (grey, grey, grey, 255), in place; the record
// then has no alpha channel of its own. False, with the record's pixels freed, when there is no memory.
bool FontsGreyToRGBA(IMAGE_DATAS* picture);
