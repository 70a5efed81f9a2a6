// CFont3DManager drawing: glyph buffers made on first draw, characters and strings drawn with a world matrix
// (points times matrices, the left factor acting first), and the merged string mesh with its buffers and edge
// buffer. Draws through the manager's renderer; rendering thread only.

#include <memory>
#include <string>

#include "base/EngineLog.h"
#include "fonts/Font3DManager.h"
#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"

namespace {

CMatrix Shift(float x) {
	CMatrix t;
	t.Id();
	t.Translation(x, 0.0f, 0.0f);
	return t;
}

bool HasTagged(const CObject3D* mesh) {
	for (int i = 0; i < mesh->nFaces; i++)
		if (mesh->Faces[i].tag) return true;
	return false;
}

} // namespace

CVertexBuffer* CFont3DManager::NewEffect(const char* text) {
	CVertexBuffer* vb = new CVertexBuffer;
	vb->SetAPI(api);
	vb->BasicEffect();
	if (const char* error = vb->SetVertexProgram(text)) {
		if (LOGING) EngineLog((std::string("FONTS: [3D text] effect not compiled: ") + error).c_str());
	}
	return vb;
}

CObject3D* CFont3DManager::getChar(char ch) {
	const unsigned char c = (unsigned char)ch;
	if (!glyphs[c]) genChar(ch, curveSteps, bevelled * 2);
	return glyphs[c];
}

// The plain buffer of the faces without an environment texture, and the textured buffer of the others, which
// shares the one compiled environment effect.
void CFont3DManager::genVBChar(char ch) {
	const unsigned char c = (unsigned char)ch;
	if (!glyphEffect) glyphEffect = NewEffect(ENVIRONMENT_EFFECT);
	if (glyphBuffers[c].plain) return;
	CObject3D* mesh = getChar(ch);
	if (!mesh) return;
	const unsigned plainFormat = useNormals == 1 ? 0x8D : 0x87;
	if (HasTagged(mesh)) {
		CObject3D* plain = mesh->DuplicateSelected2(0);
		glyphBuffers[c].plain = api->CreateMultiGroupFrom(plain, plainFormat);
		DeleteMesh(plain);
		CObject3D* textured = mesh->DuplicateSelected2(1);
		glyphBuffers[c].textured = api->CreateMultiGroupFrom(textured, 0x8D);
		DeleteMesh(textured);
		if (glyphBuffers[c].textured) glyphBuffers[c].textured->CloneVertexProgram(glyphEffect);
	} else {
		glyphBuffers[c].plain = api->CreateMultiGroupFrom(mesh, plainFormat);
	}
}

void CFont3DManager::DrawTextured(CVertexBuffer* vb) {
	vb->setFloat("alpha", 1.0f);
	vb->setFloat("color", 1.0f);
	vb->resetAssignation();
	vb->setTextureAssociation("tex", 1);
	vb->setMatrixWorld("WORLD");
	vb->setMatrixViewProj("VIEWPROJ");
	api->SetVertexBuffer(vb);
	api->DrawVertexBuffer();
}

// With the world matrix loaded: nothing for the space or a character without a mesh or without faces.
void CFont3DManager::DrawLoaded(unsigned char ch) {
	// getChar measures the space again on every use, as it does any character without a mesh
	if (!getChar((char)ch) || ch == ' ') return;
	genVBChar((char)ch);
	if (!glyphBuffers[ch].plain) return;
	api->SetVertexBuffer(glyphBuffers[ch].plain);
	api->DrawVertexBuffer();
	if (glyphBuffers[ch].textured) DrawTextured(glyphBuffers[ch].textured);
}

void CFont3DManager::drawChar(char ch, CMatrix world) {
	api->LoadWorldMatrix(world);
	DrawLoaded((unsigned char)ch);
}

void CFont3DManager::drawString(const char* text, CMatrix world) {
	float x = 0.0f;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
		api->LoadWorldMatrix(Shift(x) * world);
		DrawLoaded(*p);
		x += advance[*p];
	}
}

// The width of the text, building the meshes it lacks (and measuring the space on every use).
float CFont3DManager::Measure(const unsigned char* text) {
	float w = 0.0f;
	for (const unsigned char* p = text; *p; p++) {
		getChar((char)*p);
		w += advance[*p];
	}
	return w;
}

void CFont3DManager::drawString_c(const char* text, CMatrix world) {
	const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
	const CMatrix S = Shift(-Measure(t) / 2);
	float x = 0.0f;
	for (const unsigned char* p = t; *p; p++) {
		api->LoadWorldMatrix(Shift(x) * S * world);
		DrawLoaded(*p);
		x += advance[*p];
	}
}

CObject3D* CFont3DManager::genStringMesh(const char* text, bool* whole) {
	const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
	CGenerator gen;
	std::unique_ptr<CVertex[]> vertices(new CVertex[FONT3D_STRING_VERTICES]);
	std::unique_ptr<CFace[]> faces(new CFace[FONT3D_STRING_FACES]);
	gen.vertices = vertices.get();
	gen.faces = faces.get();
	gen.maxVertices = FONT3D_STRING_VERTICES;
	gen.maxFaces = FONT3D_STRING_FACES;
	const CMatrix S = Shift(-Measure(t) / 2);
	float x = 0.0f;
	*whole = true;
	for (const unsigned char* p = t; *p; p++) {
		CObject3D* mesh = *p == ' ' ? nullptr : glyphs[*p];
		if (mesh) {
			// the accumulator would cut a glyph where it fills: only whole glyphs go in
			if (gen.nVertices + mesh->nVertices > gen.maxVertices || gen.nFaces + mesh->nFaces > gen.maxFaces) {
				if (LOGING) EngineLog("FONTS: [3D text] string cut at its capacity", (int)(p - t));
				*whole = false;
				break;
			}
			CMatrix M = Shift(x) * S, N = M;
			N.m[12] = N.m[13] = N.m[14] = 0.0f;
			mesh->Calculate(&M, &N);
			gen.AddCalc(mesh);
		}
		x += advance[*p];
	}
	CObject3D* merged = gen.pResObjet();
	merged->BoundingCentered();
	return merged;
}

bool CFont3DManager::genString(const char* text) {
	ReleaseString();
	bool whole = true;
	stringMesh = genStringMesh(text, &whole);
	if (!stringEffect) stringEffect = NewEffect(ENVIRONMENT_EFFECT);
	if (!edgeEffect) edgeEffect = NewEffect(EDGE_EFFECT);
	if (buildDrawBuffers) {
		const unsigned plainFormat = useNormals == 1 ? 0x8D : 0x87;
		if (HasTagged(stringMesh)) {
			CObject3D* plain = stringMesh->DuplicateSelected2(0);
			stringBuffer = api->CreateMultiGroupFrom(plain, plainFormat);
			DeleteMesh(plain);
			CObject3D* textured = stringMesh->DuplicateSelected2(1);
			stringTexturedBuffer = api->CreateMultiGroupFrom(textured, 0x8D);
			DeleteMesh(textured);
			if (stringTexturedBuffer) stringTexturedBuffer->CloneVertexProgram(stringEffect);
		} else {
			stringBuffer = api->CreateMultiGroupFrom(stringMesh, plainFormat);
		}
	}
	stringEdges = new CVertexBuffer;
	stringEdges->SetAPI(api);
	stringEdges->CreateDegeneratedEdgesDynamic(stringMesh);
	if (buildDrawBuffers) stringEdges->CloneVertexProgram(edgeEffect);
	return whole;
}

void CFont3DManager::drawPrecalc() {
	if (!stringBuffer) return;
	api->SetVertexBuffer(stringBuffer);
	api->DrawVertexBuffer();
	if (stringTexturedBuffer) DrawTextured(stringTexturedBuffer);
}

// Without a program (a string built without drawing buffers) the edge buffer has nothing to take the parameters.
CVertexBuffer* CFont3DManager::getEdgesPrecalc() {
	if (!stringEdges) return nullptr;
	if (stringEdges->Flags & VB_PROGRAM) {
		stringEdges->setMatrixWorld("WORLD");
		stringEdges->setMatrixViewProj("VIEWPROJ");
		stringEdges->setFloat("decal", 0.0f);
	}
	return stringEdges;
}
