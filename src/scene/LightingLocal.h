// Shared by the scene's lighting files: box tests, the near test of a light, the scene's light count and the
// edge index the shadow-tree builders look neighbours up in. Main thread only, like the builders.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/Vector.h"
#include "generators/Generator.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

constexpr int SUN_SLOT = -666; // a light slot that names the sun
constexpr float LIGHTING_EMPTY_BOX = 10000000.0f;
constexpr int LIGHT_GENERATOR_VERTICES = 150000, LIGHT_GENERATOR_FACES = 50000;

// Strictly inside a box of six floats (minimum x, maximum x, minimum y, ...) grown by g on every side.
inline bool InsideBox(const float* b, const CVector& p, float g = 0.0f) {
	return b[0] - g < p.x && p.x < b[1] + g && b[2] - g < p.y && p.y < b[3] + g && b[4] - g < p.z && p.z < b[5] + g;
}

// Some edge of the box comes within R of L while staying below `vertical` from L's height.
bool LightNearBox(const float* box, const CVector& L, float R, float vertical);

// The number of lights of the scene's renderer, within the renderer's table; 0 without a renderer.
inline int SceneLightCount(const ZEB* z) {
	if (!z->Renderer) return 0;
	const int n = z->Renderer->NbLights;
	return n < 0 ? 0 : (n > MAX_LIGHTS ? MAX_LIGHTS : n);
}

// The scene's builder accumulator, made when missing, emptied.
CGenerator* EmptyLightGenerator(ZEB* z);

// Who holds each directed edge of an accumulator's faces, so that "the first other face in face order holding
// the edge reversed" costs a look-up instead of a scan. Answers what CGenerator::Face_01 and its twins answer.
class CEdgeIndex {
public:
	explicit CEdgeIndex(const CGenerator* g);
	// e: 0 for V0->V1, 1 for V1->V2, 2 for V2->V0
	int Across(int f, int e) const;
	// The neighbour entries CGenerator::SetTopo writes, the same values, each found by a look-up.
	void SetTopo(CGenerator* g) const;

private:
	struct Holder {
		int face;
		int edge; // the last edge of the face that holds the directed edge
	};
	const CGenerator* gen;
	std::unordered_map<uint64_t, std::vector<Holder>> faces; // directed edge -> holders, in face order
	const Holder* Lowest(int f, int e) const;
	static uint64_t Key(int a, int b) { return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b); }
};
