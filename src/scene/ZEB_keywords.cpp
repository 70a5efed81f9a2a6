// Tag words of an added object that flag the texture and bump-map slots of the object's faces during a load.
// Globals: none. Main thread only.
#include "base/Strings.h"
#include "mesh/Object3D.h"
#include "scene/ZEB.h"

void ZEB::StatusIT(CObject3D* object) {
	if (!object || !object->tagString || TagsDisabled) return;
	const char* name = object->tagString;
	int texture = 0, bump = 0;
	if (str_match(name, "TEXTURE AND BUMP COMPRESSED") || str_match(name, "TEXTURE BUMP COMPRESSED")) {
		texture = 1;
		bump = 1;
	} else if (str_match(name, "TEXTURE COMPRESSED")) {
		texture = 1;
	} else if (str_match(name, "BUMP COMPRESSED")) {
		bump = 1;
	}
	if (str_match(name, "NO PEEK") || str_match(name, "UNPEEKABLE")) {
		texture |= 2;
		bump |= 2;
	}
	// an addition, not a flag: with no peek the words reach 4 and 5, which no longer read as no peek
	if (str_match(name, "NO POKE") || str_match(name, "UNPOKABLE")) {
		texture += 2;
		bump += 2;
	}
	if (texture == 0 && bump == 0) return;
	for (int f = 0; f < object->nFaces; f++) {
		const int t = static_cast<uint16_t>(object->Faces[f].nT);
		if (t >= MAX_TEXTURES) continue;
		if (texture && TextureStatus[t] == 0) TextureStatus[t] = texture;
		if (bump && BumpStatus[t] == 0) BumpStatus[t] = bump;
	}
}
