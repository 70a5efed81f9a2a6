// CRandomManager: repeatable pseudo-random integers handed out from a fixed table of 1,000 values, from a cursor set
// by a seed. The global hazard (filled before main, in the plant generator's source) serves the plant generator.
#pragma once

#include <cstdint>

class CRandomManager {
public:
	uint32_t* values; // owned (new[])
	int nValues;      // every step of the cursor wraps modulo this
	int cursor;       // the next value handed out

	// Leaves the fields as they are (zero for a global).
	CRandomManager() {}
	// n values from the table, repeated from its start past 1,000; n below 1 is taken as 1.
	CRandomManager(int, int n);
	// Frees the values and sets nValues to 0.
	~CRandomManager();
	CRandomManager(const CRandomManager&) = delete;
	CRandomManager& operator=(const CRandomManager&) = delete;

	// cursor = seed mod nValues, kept within 0 .. nValues - 1 for a negative seed; returns 0.
	int init(int seed);
	// The value at the cursor; the cursor moves by 1.
	int getRand();
	// (value mod 2a) - a, in [-a, a - 1]; 0 for a of 0 or less. The cursor moves by 10.
	int getRand(int a);
	// Moves the cursor as `by` plain draws would, without drawing.
	void Step(int by);
};

// Size of the table in bytes (4,000); every use takes SIZE_random_values / 4 entries.
extern int SIZE_random_values;
// The plants' random source; main thread only, set by CRandomManager::init at the start of each generation.
extern CRandomManager hazard;
