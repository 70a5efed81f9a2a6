// The section readers and writers of the scene file, called by the load and save drivers in file order.
// Readers return false when the input cannot be read on (the driver then refuses the file). Main thread only.
#pragma once

#include "scene/ZEBFileLocal.h"

class ZEB;
struct ZEBFileHeader;

// Info text, thumbnail, custom-text block, object-flags block and links, as the header announces them.
bool ReadFirstBlocks(ZEB& z, ZEBIn& in);
void WriteFirstBlocks(ZEB& z, ZEBOut& out);
// The animation section into the scene's container (by the keep-animation switch); a refused one empties it.
bool ReadAnimation(ZEB& z, ZEBIn& in, const char** why);
void WriteAnimation(ZEB& z, ZEBOut& out, int flags);
// 8 when the scene's container is active and the flags let it be saved, else 0.
int AnimationFormForSave(const ZEB& z, int flags);
bool ReadSettings(ZEB& z, ZEBIn& in);
// The plant section: every plant rebuilt from its record (cloned or generated); none under load flag 0x2000.
// More plants than the tables hold, or fewer bytes than the count needs, refuse the file before any is built.
bool ReadPlants(ZEB& z, ZEBIn& in, unsigned flags, const char** why);
void WritePlants(ZEB& z, ZEBOut& out, int flags);
bool HasPlants(const ZEB& z);
void WriteSettings(ZEB& z, ZEBOut& out);
// Also hands the ambient to the renderer when the section is absent (unless the colours are kept).
bool ReadVectors(ZEB& z, ZEBIn& in, unsigned flags);
void WriteVectors(ZEB& z, ZEBOut& out);
// The count of an object list: the first value of its block (the block stays in r for the records), or an int32
// in the file. False when the input runs out or the block does not inflate.
bool ReadListCount(ZEBIn& in, const ZEBFileHeader& h, bool oneBlock, CDataReader& r, int64_t& count);
// The world objects in every storage form and framing; a refused record leaves the reason in *why.
bool ReadWorldObjects(ZEB& z, ZEBIn& in, const char** why);
void WriteWorldObjects(ZEB& z, ZEBOut& out, int flags);
// The added objects in every storage form and framing, their tag strings, anchors and morph keys; the tag words
// set the slot status unless load flag 0x8000 is given.
bool ReadAddedObjects(ZEB& z, ZEBIn& in, unsigned flags, const char** why);
void WriteAddedObjects(ZEB& z, ZEBOut& out, int flags);
// The added objects a save writes (the count kept within the table).
int AddedCountForSave(const ZEB& z);
// The second meshes of the added objects; an index outside the added objects refuses the file.
bool ReadAddedMeshes(ZEB& z, ZEBIn& in, const char** why);
void WriteAddedMeshes(ZEB& z, ZEBOut& out, int flags);
bool HasAddedMeshes(const ZEB& z);
// The lighting meshes of the world objects (WorldCompanion[0], the planar copies in WorldCompanion[1]); sets
// the world-object count and precalc when the section was there, even empty.
bool ReadPrecalc(ZEB& z, ZEBIn& in, bool& precalc, const char** why);
void WritePrecalc(ZEB& z, ZEBOut& out, int flags);
// The inside-file list (forms 1 and 2), appended to the scene's list; form 2 written when the scene keeps files.
bool ReadInsideFiles(ZEB& z, ZEBIn& in, const char** why);
void WriteInsideFiles(ZEB& z, ZEBOut& out);
void InsideFilesAppend(ZEB& z, const char* name, unsigned char* data, int size);
// Skeletons, node sets, morph keys and skinning of the world objects of the file's own list.
bool ReadSkeletons(ZEB& z, ZEBIn& in, const char** why);
void WriteSkeletons(ZEB& z, ZEBOut& out);
int SkeletonsVersionForSave(const ZEB& z, int flags);
bool ReadNodeSets(ZEB& z, ZEBIn& in, const char** why);
void WriteNodeSets(ZEB& z, ZEBOut& out);
bool HasNodeSets(const ZEB& z);
bool ReadMorphKeys(ZEB& z, ZEBIn& in, const char** why);
void WriteMorphKeys(ZEB& z, ZEBOut& out, int flags);
bool HasMorphKeys(const ZEB& z);
bool ReadSkinning(ZEB& z, ZEBIn& in, const char** why);
void WriteSkinning(ZEB& z, ZEBOut& out, int flags);
bool HasSkinning(const ZEB& z);
// The extra-data block into ExtraData (the previous one released).
bool ReadExtraBlock(ZEB& z, ZEBIn& in, const char** why);
bool ReadModeTable(ZEB& z, ZEBIn& in);
void WriteModeTable(ZEB& z, ZEBOut& out);
// Bytes of one stored light record of a version.
int LightRecordSize(int version);
bool ReadLights(ZEB& z, ZEBIn& in, unsigned flags);
void WriteLights(ZEB& z, ZEBOut& out);
