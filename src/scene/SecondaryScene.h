// SecondaryScene: one placed instance of another scene object inside the main scene. The application that uses
// the engine makes the record, loads the scene object it points at, fills what it owns and registers it with
// the main scene (ZEB::registerSecondaryScene); the main scene's passes fill the per-frame tables and swap the
// instance's placement and clone table in and out of the shared scene object (pushDataClones, popDataClones).
// Several records may place the same scene object, each with its own placement and clone states.
// Main thread only, inside the drawing of a frame.
#pragma once

#include <cstdint>

#include "base/List.h"
#include "base/Matrix.h"
#include "base/Vector.h"
#include "render/Lightmap.h" // CLightmap: the instance's light-map list is embedded

class ZEB;
class CTextureAPIContainer;
struct ZEBClone;

constexpr int SECONDARY_OBJECTS = 8192; // per added object and per world object of the placed scene

struct SecondaryScene {
	// Set by the owner. The containers and the scene object are not owned.
	ZEB* scene = nullptr;
	CTextureAPIContainer* textures = nullptr;
	CTextureAPIContainer* lightmapTextures = nullptr;
	CList<CLightmap> lightmaps; // the renderer's light-map list points here while the instance is drawn
	// Per added object, written by the frame techniques each frame: the main scene's world object holding it
	// (-1 none), its view test, and whether it was drawn with its first, second and third light.
	int16_t addedWorldObject[SECONDARY_OBJECTS] = {};
	uint8_t addedVisible[SECONDARY_OBJECTS] = {};
	uint8_t addedLightDone[SECONDARY_OBJECTS][3] = {};
	// Per world object with a skeleton: the main scene's world object holding it.
	int16_t treeWorldObject[SECONDARY_OBJECTS] = {};
	uint8_t addedInLightRange[SECONDARY_OBJECTS] = {}; // within reach of the dynamic light being drawn
	uint8_t treeVisible[SECONDARY_OBJECTS] = {};
	// World matrices as this instance places them this frame, null an object the frame did not place. The
	// record owns the tables and the matrices, kept from frame to frame (MakeFrameMatrices) so that placing
	// an instance allocates nothing after its first frame and a frame that stops early leaks nothing.
	CMatrix** treeMatrices = nullptr;
	CMatrix** addedMatrices = nullptr;
	CMatrix* treeMatrixStore = nullptr;
	CMatrix* addedMatrixStore = nullptr;
	// The instance's own copy of the clone table (MAX_CLONES entries, null an empty slot); made by the first
	// popDataClones. The record owns the array and the copies in it.
	ZEBClone** savedClones = nullptr;
	CVector rotation; // degrees, applied as CMatrix::RotationDegre
	CVector position;
	CMatrix placement; // applied after rotation and position; the identity at first
	int32_t nbClones = 0;

	SecondaryScene() = default;
	~SecondaryScene() {
		FreeSavedClones();
		FreeFrameMatrices();
	}
	SecondaryScene(const SecondaryScene&) = delete;
	SecondaryScene& operator=(const SecondaryScene&) = delete;
	// The saved copies and their array; the next popDataClones starts again from the scene's own clones.
	void FreeSavedClones();
	// Both matrix tables made when missing, every entry null: the start of each frame's placement.
	void MakeFrameMatrices();
	void FreeFrameMatrices();
};
