// Silhouette meshes: three flat vertical cards through an object's y axis (0, 120 and 240 degrees about it), each
// cut to the object's outline across it in eight horizontal bands: a cheap stand-in for the object.
// Writes the source object's calculated positions (the turned, then banded, positions stay there) and the
// scene's accumulator Generator; the result belongs to the caller. Main thread only: Generator is scene scratch.
//
// Every whole part is taken in float and tested before it becomes an int: a band or x that is not a number, or
// lies past an int's range, is never recorded, so odd input gives an odd card but no undefined conversion.
#include <cmath>

#include "base/Matrix.h"
#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "scene/LightingLocal.h"

namespace {

constexpr int BANDS = 8;
constexpr int NO_MIN = 10000, NO_MAX = -10000;
constexpr float NO_EXTENT = 10000.0f;
// Band coordinates span at most 8 bands; an edge longer than this is made of other values and records nothing,
// rather than walking for ever.
constexpr float LONGEST_EDGE = 65536.0f;
// The floats that convert to an int exactly: [-2^31, 2^31).
constexpr float INT_LOW = -2147483648.0f, INT_HIGH = 2147483648.0f;

bool FitsInt(float v) {
	return v >= INT_LOW && v < INT_HIGH;
}

// The card's vertex k: (x, y, 0) taken back by the inverse of the card's rotation, texture coordinates (0, 0).
void CardVertex(CObject3D* card, int k, float x, float y, const CMatrix& inverse) {
	CVertex& v = card->Vertices[k];
	v.Stok = TransformPoint(CVector{x, y, 0.0f}, inverse);
	v.Map.x = v.Map.y = 0.0f;
}

} // namespace

void ZEB::SilhouetteLine(CObject3D* object, int from, int to, int* bandMin, int* bandMax) {
	if (!object || !bandMin || !bandMax || from < 0 || to < 0 || from >= object->nVertices || to >= object->nVertices)
		return;
	const CVector& A = object->Vertices[from].Calc;
	const CVector& B = object->Vertices[to].Calc;
	const float dy = B.y - A.y, dx = B.x - A.x;
	const float n = std::fabs(std::trunc(dy));
	// within one band (or no number): nothing, and 1 / n is never taken
	if (!(n > 0.0f) || !(n <= LONGEST_EDGE)) return;
	const float step = 1.0f / n;
	const int steps = static_cast<int>(n);
	for (int i = 0; i <= steps; i++) {
		const float t = static_cast<float>(i);
		const float row = std::trunc(dy * t * step + A.y);
		if (!(row >= 0.0f && row <= static_cast<float>(BANDS - 1))) continue;
		const float x = std::trunc(dx * t * step + A.x);
		if (!FitsInt(x)) continue;
		const int r = static_cast<int>(row), xi = static_cast<int>(x);
		if (xi < bandMin[r]) bandMin[r] = xi;
		if (xi > bandMax[r]) bandMax[r] = xi;
	}
}

CObject3D* ZEB::Create3DSilhouettePartial(CObject3D* object, CMatrix rotation) {
	if (!object) return nullptr;
	const CMatrix inverse = rotation.Inverse4x4();
	int bandMin[BANDS], bandMax[BANDS];
	for (int j = 0; j < BANDS; j++) {
		bandMin[j] = NO_MIN;
		bandMax[j] = NO_MAX;
	}
	// [SECTION] Turned positions, extents and band coordinates
	float minX = NO_EXTENT, maxX = -NO_EXTENT, minY = NO_EXTENT, maxY = -NO_EXTENT;
	const int nv = object->Vertices ? object->nVertices : 0;
	for (int i = 0; i < nv; i++) {
		CVertex& v = object->Vertices[i];
		v.Calc = TransformPoint(v.Stok, rotation);
		if (v.Calc.x < minX) minX = v.Calc.x;
		if (v.Calc.x > maxX) maxX = v.Calc.x;
		if (v.Calc.y < minY) minY = v.Calc.y;
		if (v.Calc.y > maxY) maxY = v.Calc.y;
	}
	const float height = maxY - minY;
	const float step = 0.125f * height;
	// A flat object (or one whose extents are no numbers) has no band height: no band pass, no edge walk, and
	// the card is the quad of its extents.
	if (nv > 0 && height > 0.0f) {
		const float scale = static_cast<float>(BANDS) * (1.0f / height);
		for (int i = 0; i < nv; i++) {
			CVector& c = object->Vertices[i].Calc;
			c.x = std::trunc(c.x);
			c.y = std::trunc((c.y - minY) * scale);
		}
		// [SECTION] Edge walk
		const int nf = object->Faces ? object->nFaces : 0;
		for (int f = 0; f < nf; f++) {
			const CFace& F = object->Faces[f];
			SilhouetteLine(object, F.i0, F.i1, bandMin, bandMax);
			SilhouetteLine(object, F.i1, F.i2, bandMin, bandMax);
			SilhouetteLine(object, F.i2, F.i0, bandMin, bandMax);
		}
	}
	// [SECTION] Spans and the card
	float spans[BANDS][3];
	int b = 0;
	for (int j = 0; j < BANDS; j++) {
		if (bandMin[j] >= bandMax[j]) continue;
		spans[b][0] = static_cast<float>(bandMin[j]);
		spans[b][1] = static_cast<float>(j);
		spans[b][2] = static_cast<float>(bandMax[j]);
		b++;
	}
	CObject3D* card = new CObject3D();
	if (b >= 2) {
		card->Init(2 * b, 2 * b - 2);
		for (int k = 0; k < b; k++) {
			// the row's height follows the span's place in the list, not its band number
			const float y = minY + static_cast<float>(k) * step;
			CardVertex(card, 2 * k, spans[k][0], y, inverse);
			CardVertex(card, 2 * k + 1, spans[k][2], y, inverse);
		}
		for (int k = 0; k + 1 < b; k++) {
			card->Faces[2 * k].Init(2 * k, 2 * k + 1, 2 * k + 2);
			card->Faces[2 * k + 1].Init(2 * k + 2, 2 * k + 1, 2 * k + 3);
		}
	} else if (nv > 0) {
		card->Init(4, 2);
		CardVertex(card, 0, minX, minY, inverse);
		CardVertex(card, 1, maxX, minY, inverse);
		CardVertex(card, 2, minX, maxY, inverse);
		CardVertex(card, 3, maxX, maxY, inverse);
		card->Faces[0].Init(0, 1, 2);
		card->Faces[1].Init(2, 1, 3);
	}
	// An object without vertices has no extents: its card stays empty instead of spanning the initial
	// 20,000-unit extents.
	card->SetFaces();
	card->SetRefTexture();
	card->CalculateNormals(-1);
	card->Status = 2;
	card->Coo = object->Coo;
	card->Rot = object->Rot;
	card->nPlanes = 0;
	return card;
}

CObject3D* ZEB::Create3DSilhouette(CObject3D* object) {
	if (!object) return nullptr;
	CGenerator* g = EmptyLightGenerator(this);
	for (const float angle : {0.0f, 120.0f, 240.0f}) {
		CMatrix R;
		R.Id();
		R.RotationDegre(0.0f, angle, 0.0f);
		CObject3D* card = Create3DSilhouettePartial(object, R);
		g->Add(card);
		DeleteMesh(card);
	}
	CObject3D* result = g->pResObjet();
	result->Coo = object->Coo;
	result->Rot = object->Rot;
	result->Status = object->Status;
	result->nPlanes = 0;
	return result;
}
