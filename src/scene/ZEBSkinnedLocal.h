// What the draws of a skinned world object share: its bone count and the matrix its palette is placed by. Main
// thread only, inside the drawing of a frame.
#pragma once

#include "render/3DAPIBase.h"
#include "scene/Skeleton.h"

namespace skinned {

// The tree's bone count into *bones, and the matrix "PALETTE" is placed by: the loaded world matrix in palette
// mode 2, or in mode 0 when the palette is built here (it has not been yet), else the identity.
inline CMatrix PaletteBase(C3DAPIBASE* r, CTree* tree, int paletteMode, int* bones) {
	*bones = 0;
	if (tree->root) tree->GetNbEntries(tree->root, bones);
	CMatrix base;
	if (paletteMode == 2) base = r->WorldMatrix;
	if (paletteMode == 0 && tree->paletteStamp < 0) {
		tree->MatrixPalette();
		base = r->WorldMatrix;
	}
	return base;
}

} // namespace skinned
