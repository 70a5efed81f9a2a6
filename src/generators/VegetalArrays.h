// The level arrays of plant generation, kept from one generation to the next on the thread that generates.
#pragma once

#include <cstddef>

struct CVertex;
struct CFace;
struct CGenerator;

// An array of size records, each as a fresh new[] makes it, from the kept ones when one of that size is there.
CVertex* TakeLevelVertices(int size);
CFace* TakeLevelFaces(int size);
// The array goes back to the kept ones (or is freed past their bound); size is what it holds.
void KeepLevelVertices(CVertex* array, int size);
void KeepLevelFaces(CFace* array, int size);
// Both arrays of a level accumulator kept, its pointers and capacities zero.
void KeepLevelArrays(CGenerator* g);
// The bytes held by this thread's kept arrays.
size_t KeptLevelBytes();
