// The shared tolerances SMALLF, SMALLF2, SMALLF3 and the two setters of their precision sets.
// Globals written: SMALLF, SMALLF2, SMALLF3. Main thread only, never while workers read them.
#include "base/Tolerances.h"

float SMALLF = SMALLF_NORMAL;
float SMALLF2 = SMALLF2_NORMAL;
float SMALLF3 = SMALLF3_NORMAL;

void SetNormalTolerances() {
	SMALLF = SMALLF_NORMAL;
	SMALLF2 = SMALLF2_NORMAL;
	SMALLF3 = SMALLF3_NORMAL;
}

void SetHighTolerances() {
	SMALLF = SMALLF_HIGH;
	SMALLF2 = SMALLF2_HIGH;
	SMALLF3 = SMALLF3_HIGH;
}

float SC_VR_SCALINGFACTOR = 1.0f;
