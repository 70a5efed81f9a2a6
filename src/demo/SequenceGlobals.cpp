// The two globals that the main program and the effects share: the view matrix of the surface passes and the
// preloaded copy of the stars mesh. Main thread only.
#include "demo/Demo.h"

CMatrix MView; // a new matrix is the identity
CObject3D* OBJECT_STARS = nullptr;
