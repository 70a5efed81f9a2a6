// The polar-mapping tetrahedron: four flat meshes whose positions are the polar coordinates
// (longitude, latitude) of a tessellated tetrahedron made round, and whose texture coordinates address
// each face's triangle of a texture laid out as the tetrahedron's four faces; one effect redraws them.
// Globals: none. Main thread only (it creates buffers and an effect of the render interface).
#include <cmath>

#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

namespace {

// Vertices are scaled by SCALE and moved by DECAL before projection, so one set of flat meshes can
// be placed anywhere. The frac in the shader wraps texture coordinates that MAPBASE and MAP push
// outside 0..1.
const char* const TETRA_EFFECT =
    "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Tex;\nMATRIX PROJ;\n"
    "VECTOR SCALE;\nVECTOR MAP;\nVECTOR MAPBASE;\nVECTOR DECAL;\n"
    "[TECHNIQUE]\nModel3\n[PASS0]\n[POSITION]\n"
    "\tp = iPos * SCALE;\n"
    "\tp = p + DECAL;\n"
    "\tp.w = 1.0;\n"
    "\toPos = p *4 PROJ;\n"
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n"
    "[MAPPING0]\n\toTexture0.xy = MAPBASE.xy + iTexture0.xy * MAP.xy;\n"
    "[SHADER]\n"
    "\tuv = coord(Tex0);\n"
    "\tuv.xy = frac(uv.xy);\n"
    "\tOut = sample(0,uv.xy);\n"
    "[RENDER_STATE]\n\tTexture[0] Tex\n\tTextureCoordinate[0] TexCoo0\n\tBlend False\n[END]\n";

constexpr double PI = 3.14159265358979323846;

// Polar coordinates of a unit direction, the azimuth turned by offset.
CVector2 Polar(const CVector& d, double offset) {
	// Near the poles the latitude is set directly, since rounding may leave d.y just beyond 1,
	// where asin has no value.
	double latitude = d.y > 0.999999 ? PI / 2 : d.y < -0.999999 ? -PI / 2 : std::asin(d.y);
	double azimuth;
	// A pole has both x and z near zero and lands here, taking azimuth PI, which is 0.5 across the
	// map when offset is 0.
	if (std::fabs(d.z) < 1e-6) {
		azimuth = d.x > 0 ? 0.0 : PI;
	} else if (std::fabs(d.x) < 1e-6) {
		azimuth = d.z > 0 ? PI / 2 : 3 * PI / 2;
	} else {
		double c = d.x / std::cos(latitude);
		c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
		const double a = std::acos(c);
		// acos covers only half a turn, so the sign of z picks the half: direction (0.5, 0,
		// -0.866) gives 60 degrees, turned into 300, and the result (0.833, 0.5).
		azimuth = d.z >= 0 ? a : 2 * PI - a;
	}
	double phi = azimuth + offset;
	if (phi > 2 * PI) phi -= 2 * PI;
	if (phi < 0) phi += 2 * PI;
	CVector2 out;
	out.Init(float(phi / (2 * PI)), float(latitude / PI + 0.5));
	return out;
}

} // namespace

// Consumes its argument: the mesh passed in is deleted, so the caller must go on with the returned
// one.
CObject3D* Tess(CObject3D* mesh) {
	CObject3D* out = mesh->Tesselate2();
	DeleteMesh(mesh);
	return out;
}

void ZEB::CreatePolarMappingTetra() {
	// TetraEffect doubles as the mark that the work is done, so later calls return at once.
	if (TetraEffect) return;
	const float S = 0.8660254f;
	// Corners are repeated for each face because the same corner needs different texture
	// coordinates in different faces.
	const CVector corners[12] = {{0, -1, 0},      {-1, 0.5f, 0},    {0.5f, 0.5f, S},  {0, -1, 0},
	                             {0.5f, 0.5f, S}, {0.5f, 0.5f, -S}, {0, -1, 0},       {0.5f, 0.5f, -S},
	                             {-1, 0.5f, 0},   {-1, 0.5f, 0},    {0.5f, 0.5f, -S}, {0.5f, 0.5f, S}};
	const float uvs[12][2] = {{0.5f, 1}, {1, 0}, {0, 0}, {0.5f, 1}, {1, 0}, {0, 0},
	                          {0.5f, 1}, {1, 0}, {0, 0}, {0, 0.5f}, {1, 1}, {1, 0}};
	CObject3D* sphere = new CObject3D;
	sphere->Init(12, 4);
	for (int i = 0; i < 12; i++) {
		sphere->Vertices[i].Stok = corners[i];
		sphere->Vertices[i].Map.Init(uvs[i][0], uvs[i][1]);
	}
	for (int f = 0; f < 4; f++) {
		sphere->Faces[f].Init(3 * f, 3 * f + 1, 3 * f + 2);
		// nT carries the face number through the tessellation; it later selects the azimuth offset
		// and the mesh a triangle goes to.
		sphere->Faces[f].nT = short(f);
	}
	sphere->SetFaces();
	sphere->CalculateNormals(-1);
	sphere->Centered();
	for (int k = 0; k < 4; k++) sphere = Tess(sphere);
	// Subdivided points still lie on the flat faces; pushing them to unit length makes the solid
	// round and gives Polar the unit directions it needs.
	for (int i = 0; i < sphere->nVertices; i++) sphere->Vertices[i].Stok.Normalise();

	CObject3D* flat = new CObject3D;
	// Room for the worst case, where each face is emitted twice with three vertices of its own;
	// the real counts are set after the loop.
	flat->Init(6 * sphere->nFaces, 2 * sphere->nFaces);
	int nv = 0, nf = 0;
	auto emit = [&](const CVector2(&uv)[3], const CVector2(&t)[3], int order, short face) {
		for (int c = 0; c < 3; c++) {
			// A cyclic shift keeps the winding: order 2 emits corners 2, 0, 1.
			const int k = (c + order) % 3;
			CVertex& v = flat->Vertices[nv + c];
			v.Stok.Init(uv[k].x, uv[k].y, 0.5f);
			v.Map = t[k];
		}
		flat->Faces[nf].Init(nv, nv + 1, nv + 2);
		flat->Faces[nf].nT = face;
		nv += 3;
		nf++;
	};
	for (int f = 0; f < sphere->nFaces; f++) {
		const CFace& face = sphere->Faces[f];
		const int index[3] = {face.i0, face.i1, face.i2};
		// The fourth face is turned by -120 degrees, a third of the map's width.
		const double offset = face.nT == 3 ? -2.0943952 : 0.0;
		CVector2 uv[3], t[3];
		for (int c = 0; c < 3; c++) {
			uv[c] = Polar(sphere->Vertices[index[c]].Stok, offset);
			t[c] = sphere->Vertices[index[c]].Map;
		}
		bool seam = false;
		// Corners almost half a map apart, such as 0.98 and 0.02, mean that the triangle crosses
		// the edge where longitude wraps.
		for (int a = 0; a < 3; a++)
			for (int b = 0; b < 3; b++) seam |= std::fabs(uv[a].x - uv[b].x) > 0.49f;
		bool middle = false;
		for (const CVector2& c : uv) middle |= c.x == 0.5f;
		if (!seam || middle) {
			emit(uv, t, 0, face.nT);
			continue;
		}
		int high = 0;
		for (const CVector2& c : uv) high += c.x > 0.5f;
		// the lone corner leads, which keeps the winding
		int lone = 0;
		// With one high corner that one is lone, otherwise the low one: for 0.98, 0.02, 0.03 it is
		// corner 0.
		for (int c = 0; c < 3; c++)
			if ((uv[c].x > 0.5f) == (high == 1)) lone = c;
		// A crossing triangle is drawn at both edges: 0.98, 0.02, 0.03 becomes 0.98, 1.02, 1.03
		// and -0.02, 0.02, 0.03. Corners at exactly 0.5 would move in neither copy, but such
		// triangles were emitted whole above.
		CVector2 first[3] = {uv[0], uv[1], uv[2]}, second[3] = {uv[0], uv[1], uv[2]};
		for (int c = 0; c < 3; c++) {
			if (uv[c].x < 0.5f) first[c].x += 1.0f;  // the low corners up
			if (uv[c].x > 0.5f) second[c].x -= 1.0f; // the high corners down
		}
		emit(first, t, lone, face.nT);
		emit(second, t, lone, face.nT);
	}
	flat->nVertices = nv;
	flat->nFaces = nf;
	flat->SetFaces();
	flat->CalculateNormals(-1);

	for (int l = 0; l < 4; l++) {
		// The tag is rewritten on each pass so that DuplicateSelected2 picks out just the
		// triangles of face l.
		for (int f = 0; f < flat->nFaces; f++) flat->Faces[f].tag = flat->Faces[f].nT == l ? 1 : 0;
		CObject3D* copy = flat->DuplicateSelected2(1);
		if (!copy) continue;
		for (int i = 0; i < copy->nVertices; i++) copy->Vertices[i].Diffuse.Init(1, 1, 1, 1);
		// Done before CreateFrom2 so that the buffer is built from the turned faces.
		copy->InverseOrientation();
		CVertexBuffer* vb = new CVertexBuffer;
		vb->API = Renderer;
		vb->CreateFrom2(copy, 135);
		TetraBuffers[l] = vb;
		Tetra[l] = copy;
	}
	TetraEffect = new CVertexBuffer;
	TetraEffect->API = Renderer;
	TetraEffect->BasicEffect();
	// A returned error text is freed here. The failure is only counted and the effect object
	// stays, so the program is not tried again on the next call.
	char* error = TetraEffect->SetVertexProgram(TETRA_EFFECT);
	if (error) {
		EffectCompileFailures++;
		free(error);
	}
	// Only the two working meshes go; the four copies live on in Tetra.
	DeleteMesh(sphere);
	DeleteMesh(flat);
}
