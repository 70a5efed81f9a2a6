// The light-map section of scene files (ZEB_lightmapsection.cpp). Main thread only: it patches atlas tiles.
#pragma once

#include <vector>

#include "scene/ZEBFile.h"
#include "scene/ZEBFileLocal.h"

class ZEB;

// S, n and the atlas's light maps as pages of form 3 (coded RGB) or 5 (plain RGB), or 2 (coded RGBA); coded
// pages take the record type that a reader derives from recordStorage. False when a write or a coding fails.
bool WriteLightmapSection(ZEB& z, ZEBOut& out, int form, int recordStorage);
// The section as the header announces it (nothing for other forms, or forms 3 and 5 without a precalc). n = 0
// clears precalcVersion and lightmapEncoding in h and *precalcRead. False, nothing more read, for a tile side
// outside 4..32, a negative count, a size class outside 1, 2, 4, or pages past the end of the input.
bool ReadLightmapSection(ZEB& z, ZEBIn& in, ZEBFileHeader& h, bool* precalcRead);
// The pages of a section as read: size class, and RGBA texels (forms 1 to 3, alpha 255 for RGB pages) or RGB
// (form 5).
struct ZEBLightmapPage {
	int m = 4;
	bool rgb = false;
	std::vector<unsigned char> texels;
};
struct ZEBLightmapPages {
	int S = 0, n = 0;
	std::vector<ZEBLightmapPage> pages;
};
// Reads and checks the whole section (touching no renderer); false as ReadLightmapSection.
bool ParseLightmapSection(ZEBIn& in, const ZEBFileHeader& h, ZEBLightmapPages* out);
// The marking table of form 5 for n light maps (1 = patched), from the precalc meshes' faces.
std::vector<unsigned char> LightmapPageMarks(ZEB& z, int n);
// The section of a save in the form the header announces (2, 3 or 5; nothing for other values).
void WriteLightmaps(ZEB& z, ZEBOut& out, const ZEBFileHeader& h);
// The rest of a load that read precalc meshes, before its final steps: the bake (none when the file brings its
// light maps), the flat bump maps, the automatic save, then the world and added objects' buffers from the
// precalc meshes (which the final steps release).
void RunLightingRoad(ZEB& z, unsigned loadFlags);
