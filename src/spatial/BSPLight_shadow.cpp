// Shadow tests of one light tree against a segment, a point with the occluder planes left out, and a quad.
// Reads the global SMALLF at each call; writes no global. Any thread: the tree is only read.
#include <cmath>
#include <vector>

#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

bool __RootShadow(const CBSPLightNode* root, const CVector& p, const CVector& q) {
	const float lim = -SMALLF;
	// A crossing segment is tried whole in front, then whole behind; the stack keeps the pending sides so
	// that deep trees read from a chunk cannot exhaust the call stack.
	std::vector<const CBSPLightNode*> pending;
	const CBSPLightNode* n = root;
	for (;;) {
		while (n->front && n->back) {
			const CPlane& pl = n->plane;
			const float dp = pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d;
			const float dq = pl.a * q.x + pl.b * q.y + pl.c * q.z + pl.d;
			if (dp * dq >= 0.0f) {
				n = dp > lim && dq > lim ? n->front : n->back;
			} else {
				pending.push_back(n->back);
				n = n->front;
			}
		}
		if (n->kind == BSPLIGHT_SHADOW) return true;
		if (pending.empty()) return false;
		n = pending.back();
		pending.pop_back();
	}
}

bool CBSPLight::RootExtShadowVolume(const CBSPLightNode* root, const CVector& p) {
	const float lim = -SMALLF;
	std::vector<const CBSPLightNode*> pending;
	if (root) pending.push_back(root);
	while (!pending.empty()) {
		const CBSPLightNode* n = pending.back();
		pending.pop_back();
		while (n) {
			if (!(n->front && n->back)) {
				if (n->kind == BSPLIGHT_LIT) return true;
				break;
			}
			if (n->tag == 0) {
				// the occluder plane is left out: both of its sides are tried, front first
				pending.push_back(n->back);
				n = n->front;
			} else if (n->tag == 1) {
				const CPlane& pl = n->plane;
				n = pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d >= lim ? n->front : n->back;
			} else {
				break;
			}
		}
	}
	return false;
}

bool CBSPLight::RootShadowedQuad(const CBSPLightNode* root, const CVector& A, const CVector& B, const CVector& C,
								 const CVector& D) {
	if (!root) return true;
	const CVector ab = B - A, ad = D - A;
	const float prod = ab.Norme2() * ad.Norme2();
	// clamped before the conversion: a huge or NaN product would not fit an int
	float side = prod > 0.0f ? 3.0f * std::sqrt(prod) : 0.0f;
	if (!(side <= 300.0f)) side = 300.0f;
	const int n = static_cast<int>(side);
	int k = static_cast<int>(static_cast<float>(n * n) * 0.013333334f);
	if (k < 16) k = 16;
	const float step = 1.0f / static_cast<float>(k);
	for (int i = 0; i < k; i++) {
		const float u = static_cast<float>(i) * step;
		const CVector P = A + (D - A) * u;
		const CVector Q = B + (C - B) * u;
		for (int j = 0; j < k; j++) {
			const float v = static_cast<float>(j) * step;
			const CVector s = P + (Q - P) * v;
			if (BSPLightDescend(root, s)->kind != BSPLIGHT_LIT) return true;
		}
	}
	return false;
}
