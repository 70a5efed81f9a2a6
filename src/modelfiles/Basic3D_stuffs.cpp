// Mesh grouping: DoStuffs loads the model's pictures into the renderer as one named texture group, gives the
// renderer's materials the model's colours and ties each face to its texture through its material, applying the
// texture's matrix to the coordinates; UndoStuffs frees the group again.
//
// Materials and textures are addressed by position in their lists: past the last gives the last, a negative
// position the first.
// Globals: reads LOGING and writes the engine log. Threads: main thread only (it creates GL textures).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "render/3DAPIBase.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

namespace {

constexpr int PLACEHOLDER = 32; // side of the white and the empty pictures

// The file part of a name, after its last "/" or "\".
const char* FilePart(const char* name) {
	const char* at = name;
	for (const char* p = name; *p; p++)
		if (*p == '/' || *p == '\\') at = p + 1;
	return at;
}

void Log(const char* what, const std::string& path) {
	if (!LOGING) return;
	EngineLog((std::string("MODELFILES: ") + what + path).c_str());
}

// The picture at path as RGBA rows (grey expanded), or nothing when it cannot be read.
bool ReadPicture(const std::string& path, std::vector<char>& rgba, int& w, int& h, bool& alpha) {
	IMAGE_DATAS pic;
	READ_PNG(path.c_str(), &pic, 0);
	if (!pic.data || pic.width <= 0 || pic.height <= 0) {
		std::free(pic.data);
		return false;
	}
	w = pic.width;
	h = pic.height;
	alpha = pic.hasAlpha == 1;
	const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
	rgba.resize(4 * n);
	if (pic.isGray) {
		for (size_t i = 0; i < n; i++) {
			const char g = static_cast<char>(pic.data[i]);
			rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = g;
			rgba[4 * i + 3] = static_cast<char>(255);
		}
	} else {
		std::memcpy(rgba.data(), pic.data, 4 * n);
	}
	std::free(pic.data);
	return true;
}

void Colours(CMaterial* m, const BASIC3D_Material& s) {
	if (!m) return;
	m->setAmbient(s.ambient[0], s.ambient[1], s.ambient[2], 1.0f);
	m->setDiffuse(s.diffuse[0], s.diffuse[1], s.diffuse[2], 1.0f);
	m->setSpecular(s.specular[0], s.specular[1], s.specular[2], 1.0f);
}

} // namespace

void BASIC3D::SetFlag(int index, int value) {
	if (index < 0 || index > 2) return;
	stuffFlags[index] = static_cast<uint8_t>(value & 255);
}

bool BASIC3D::DoStuffs(int number, const char* folder) {
	char group[64];
	std::snprintf(group, sizeof group, "BASIC3D_GROUP_%d", number);
	return DoStuffs(group, folder);
}

bool BASIC3D::DoStuffs(const char* group, const char* folder) {
	if (!render || !group) return false;
	const std::string base = folder ? folder : "";
	std::free(groupName);
	groupName = strdup(group);
	render->SetTextureGroup(groupName);
	const std::vector<char> white(PLACEHOLDER * PLACEHOLDER * 4, static_cast<char>(0xFF));
	const std::vector<char> empty(PLACEHOLDER * PLACEHOLDER * 4, 0);

	const bool load = stuffFlags[0] != 0, assign = stuffFlags[1] != 0, colours = stuffFlags[2] != 0;
	whiteTexture = 0;
	if (load) {
		render->SetParams(7, 15);
		whiteTexture = render->AddTexture(PLACEHOLDER, white.data(), PLACEHOLDER, 0);
		for (BASIC3D_Texture* t = textures.GetFirst(); t; t = textures.GetNext()) {
			const std::string path = base + FilePart(t->name ? t->name : "");
			Log("texture ", path);
			std::vector<char> rgba;
			int w = 0, h = 0;
			bool alpha = false;
			if (C3DAPIBASE::FichierExistant(path.c_str()) && ReadPicture(path, rgba, w, h, alpha)) {
				render->SetParams(7, 9);
				t->slot = render->AddTexture(w, h, rgba.data(), w, h, alpha ? 1 : 0);
				t->alpha = alpha ? 1 : 0;
			} else {
				// a missing picture stands as an empty one
				Log("missing picture ", path);
				t->slot = render->AddTexture(PLACEHOLDER, empty.data(), PLACEHOLDER, 0);
			}
		}
	}

	whiteSlots.assign(static_cast<size_t>(materials.nb > 0 ? materials.nb : 0), -1);
	if (colours) {
		int p = 0;
		for (CElement<BASIC3D_Material>* e = materials.First; e; e = e->next, p++) {
			const BASIC3D_Material& m = e->value;
			if (m.texture == -1 && m.texture2 == -1) {
				// The white slot of a material without texture is kept apart: its texture stays "none".
				const int slot = render->AddTexture(PLACEHOLDER, white.data(), PLACEHOLDER, 0);
				Colours(render->Material(slot), m);
				whiteSlots[static_cast<size_t>(p)] = slot;
			} else if (m.texture >= 0 && textures.nb > 0) {
				Colours(render->Material(textures.GetElement(m.texture)->value.slot), m);
			}
		}
	}

	if (assign) {
		for (CMapElement<int, BASIC3D_Mesh>* e = meshes.First; e; e = e->next) {
			BASIC3D_Mesh& mesh = e->value;
			CObject3D* o = mesh.object;
			if (!o) continue;
			for (int v = 0; v < o->nVertices; v++) o->Vertices[v].tag = -1;
			for (int f = 0; f < o->nFaces && materials.nb > 0; f++) {
				CFace& face = o->Faces[f];
				const int position = face.nT < 0 ? 0 : face.nT;
				CElement<BASIC3D_Material>* me = materials.GetElement(position);
				const BASIC3D_Material& m = me->value;
				int* tags[3] = {&o->Vertices[face.i0].tag, &o->Vertices[face.i1].tag, &o->Vertices[face.i2].tag};
				if (m.texture < 0) {
					face.sel = 0;
					for (int* t : tags) *t = -1;
					// the position the list reached: past the end, the last
					const int reached = position < materials.nb ? position : materials.nb - 1;
					const int own = whiteSlots[static_cast<size_t>(reached)];
					if (own >= 0)
						face.nT = static_cast<short>(own);
					else if (load)
						face.nT = static_cast<short>(whiteTexture);
				} else if (textures.nb > 0) {
					const BASIC3D_Texture& t = textures.GetElement(m.texture)->value;
					face.sel = static_cast<unsigned char>(t.alpha);
					for (int* x : tags) *x = m.texture;
					if (load) face.nT = static_cast<short>(t.slot);
				}
				if (m.texture2 >= 0 && textures.nb > 0) {
					if (load) face.nT2 = static_cast<short>(textures.GetElement(m.texture2)->value.slot);
					mesh.secondTexture = 1;
				}
			}
			if (textures.nb <= 0) continue;
			for (int v = 0; v < o->nVertices; v++) {
				CVertex& x = o->Vertices[v];
				if (x.tag < 0) continue;
				const float* m = textures.GetElement(x.tag)->value.matrix.m;
				const float u = x.Map.x, w = x.Map.y;
				x.Map.Init(u * m[0] + w * m[4], 1.0f - (u * m[1] + w * m[5]));
			}
		}
	}
	render->SetTextureGroup(nullptr);
	return true;
}

void BASIC3D::UndoStuffs() {
	// without a group the free would take every texture of the container
	if (!render || !groupName) return;
	render->SetTextureGroup(groupName);
	render->FreeAllTextures();
	render->SetTextureGroup(nullptr);
}
