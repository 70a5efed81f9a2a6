// CPOBGenerator: fitting oriented boxes and trees of them to the faces of a mesh, and the symmetric 3 x 3
// eigen-solver they use. A fitted box's axes are the eigenvectors of the covariance of its faces' corners; the
// tree builders cut a set across its longest axis and fit the halves one level deeper.
//
// The builders borrow the face tags as set markers (a call with tag t hands its subsets down as t + 1 and gives
// them t back, so every face tag ends as it was) and overwrite the vertex tags (1 on the corners of the set last
// fitted). One mesh takes one build at a time. Every node comes from new; the caller owns the tree.
#pragma once

#include "base/Matrix.h"

class CObject3D;
class CPOB;

class CPOBGenerator {
public:
	int stopLevels = 0; // split levels still allowed when the last leaf was made
	int leafTotal = 0;  // leaves made so far; reset by the builds that start with tag 0

	// The tree over the faces tagged tag, split at most levels times, through the mean of each set; a face
	// crossing a cut lies in both halves; a set with 7 or fewer faces wholly on the positive side stays a leaf.
	CPOB* POBFrom2(CObject3D* mesh, int tag, int levels);
	// The tree over the whole mesh after five refinements that cut every edge longer than 1/20 of its radius;
	// the mesh is not changed (its face tags end as they were; its vertex tags are not touched).
	CPOB* POBFrom(CObject3D* mesh, int levels);
	// POBFrom2 cut through each box's centre; a face crossing the cut lies in neither half.
	CPOB* POBFrom2zero(CObject3D* mesh, int tag, int levels);
	// POBFrom2 about the centre of the set's bounds; complete to levels; leaves numbered in leafCount.
	CPOB* POBFrom2F(CObject3D* mesh, int tag, int levels);
	// A complete tree of world-axis boxes cut by face centroids; the counters and vertex tags are not touched.
	CPOB* POBFrom1(CObject3D* mesh, int tag, int levels);
	// One box, never split.
	CPOB* POBFrom2Topo(CObject3D* mesh, int tag);
	// One box whose covariance weighs each face by how much its normal faces +y.
	CPOB* POBFromPoints(CObject3D* mesh, int tag);
	// One box over the transformed positions of the faces of every texture index but nT, asymmetric about
	// the mean.
	CPOB* POBFromEvictNT(CObject3D* mesh, int nT);

	// Rows 0 to 2 of the result are the eigenvectors of the symmetric upper-left 3 x 3 of A: rotations on the
	// largest off-diagonal element, at most 500, until the off-diagonal sum of squares is below 1e-8.
	static CMatrix Jacobi(CMatrix A);
	// The same with the earliest largest element as pivot (lower triangle included) and an angle threshold of
	// 1e-8; a diagonal A gives the identity.
	static CMatrix JacobiNew(CMatrix A);
};
