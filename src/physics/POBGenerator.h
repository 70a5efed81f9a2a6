// Fitting oriented boxes to the faces of a mesh. Only the single-box fit exists so far: the mapping tools of the
// modeller take its axes as a projection frame.
#pragma once

class CObject3D;
class CPOB;

class CPOBGenerator {
public:
	int stopLevels = 0; // split levels still allowed when the last leaf was made
	int leafTotal = 0;  // leaves made so far

	// One box over the faces whose tag equals tag: every vertex tag is cleared, then set to 1 on the corners of
	// those faces. Axes are the eigenvectors of the corners' covariance (world axes without such a face), half
	// extents are measured over the marked vertices. Returns a new node owned by the caller (delete); levels
	// above 0 are not split further yet.
	CPOB* POBFrom2(CObject3D* mesh, int tag, int levels);
};
