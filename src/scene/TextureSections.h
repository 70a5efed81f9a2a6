// The texture and bump-map sections of the scene file, as the load and save drivers call them. Main thread only.
#pragma once

#include "scene/ZEBFileLocal.h"

class ZEB;

// Both sections (each when the header announces it), decoded on the pool and uploaded; load flag 0x10000 only
// consumes them. False, with the reason in *why, when a record is out of range or runs past the input.
bool ReadTextureSections(ZEB& z, ZEBIn& in, unsigned flags, const char** why);
// Both sections as the header filled for the save announces them; textureMode non-zero codes JPEG 2000.
void WriteTextureSections(ZEB& z, ZEBOut& out, int textureMode, int flags);
// The header's section version for a save: 2 when a slot of the table is in use, 0 with save flag 0x2.
int TexturesVersionForSave(const ZEB& z, int flags, bool bumps);
// False when a texture slot in use has nothing the save's form can store (the raw form, forced by save flag
// 0x800 or by one slot without a stored picture, needs the texels of every slot).
bool TextureSlotsWritable(const ZEB& z, int flags);
