// The part of the projected lights and shadows that cuts with the solid BSP: the per-call work arrays and the
// classification of a unit's sub-triangles against its light cone. The renderer's folder declares them
// (render/RenderLocal.h); they are defined here because they need the volume's records.
// Writes only the work arrays and the volume handed over. Main thread only, as the projections are.
#include <new>

#include "render/RenderLocal.h"
#include "spatial/BSPVolumic.h"

CProjectionWork::CProjectionWork() {
	vertices = new (std::nothrow) CCutVertex[PROJECTION_WORK];
	faces = new (std::nothrow) CShortFaceMap[PROJECTION_WORK];
	remap = new (std::nothrow) int[PROJECTION_WORK];
	ok = vertices && faces && remap;
}

CProjectionWork::~CProjectionWork() {
	delete[] vertices;
	delete[] faces;
	delete[] remap;
}

void CProjectionWork::Attach(CBSPVolumic* volume, int nVertices, int nFaces) const {
	volume->vertices = vertices;
	volume->vertexCapacity = PROJECTION_WORK;
	volume->vertexCount = nVertices;
	volume->faces = faces;
	volume->faceCapacity = PROJECTION_WORK;
	volume->faceCount = nFaces;
}

void CProjectionWork::SetFace(int i, int a, int b, int c, int face) const {
	CShortFaceMap& s = faces[i];
	s = CShortFaceMap{};
	s.indices[0] = a;
	s.indices[1] = b;
	s.indices[2] = c;
	s.vertices[0] = vertices + a;
	s.vertices[1] = vertices + b;
	s.vertices[2] = vertices + c;
	s.nT = int16_t(face);
}

int ProjectionCone(CBSPVolumic* v, ProjectionCut how, float tolerance, int* count) {
	switch (how) {
		case CONE_TREE:
			v->InOut(0, 0, v->root, tolerance);
			break;
		case CONE_TREE_NOMAP:
			v->InOutNoMap(0, 0, v->root, tolerance);
			break;
		case CONE_PLANES_MAP:
		case CONE_PLANES: {
			v->ListePlans(v->root);
			const int n = how == CONE_PLANES_MAP ? v->CutFacesMap(0, v->faces, v->faceCount, tolerance)
			                                     : v->CutFaces(0, v->faces, v->faceCount, tolerance);
			v->faceCount = n;
			for (int i = 0; i < n; i++) v->faces[i].tag = v->ShortFaceInside(v->root, &v->faces[i]) ? -1 : 0;
			break;
		}
	}
	// The tree cutters use `used` as their distance cache; from here on it marks the vertices kept.
	for (int k = 0; k < v->vertexCount; k++) v->vertices[k].used = 0;
	int kept = 0;
	for (int i = 0; i < v->faceCount; i++) {
		CShortFaceMap& s = v->faces[i];
		if (s.tag != -1) {
			s.tag = 0;
			continue;
		}
		kept++;
		for (int k = 0; k < 3; k++) v->vertices[s.indices[k]].used = 1;
	}
	*count = v->faceCount;
	return kept;
}
