// The section readers and writers of the scene file, called by the load and save drivers in file order.
// Readers return false when the input cannot be read on (the driver then refuses the file). Main thread only.
#pragma once

#include "scene/ZEBFileLocal.h"

class ZEB;

// Info text, thumbnail, custom-text block, object-flags block and links, as the header announces them.
bool ReadFirstBlocks(ZEB& z, ZEBIn& in);
void WriteFirstBlocks(ZEB& z, ZEBOut& out);
bool ReadSettings(ZEB& z, ZEBIn& in);
void WriteSettings(ZEB& z, ZEBOut& out);
// Also hands the ambient to the renderer when the section is absent (unless the colours are kept).
bool ReadVectors(ZEB& z, ZEBIn& in, unsigned flags);
void WriteVectors(ZEB& z, ZEBOut& out);
// The world-object or added-object list in its framing. This build reads and writes lists without records: a
// list that holds some is refused, with the reason in *why.
bool ReadObjectList(ZEB& z, ZEBIn& in, bool world, const char** why);
void WriteObjectList(ZEB& z, ZEBOut& out, bool world, int flags);
bool ReadModeTable(ZEB& z, ZEBIn& in);
void WriteModeTable(ZEB& z, ZEBOut& out);
// Bytes of one stored light record of a version.
int LightRecordSize(int version);
bool ReadLights(ZEB& z, ZEBIn& in, unsigned flags);
void WriteLights(ZEB& z, ZEBOut& out);
