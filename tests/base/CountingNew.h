// Counts the program's heap allocations while armed, on every thread: the global operator new (and new[], and
// their nothrow forms) is replaced by one that counts and takes its memory from malloc. A test program links the
// counting_new object library to get it, and checks that a loop allocates nothing once it runs: armed before the
// loop's steps, disarmed after them.
#pragma once

namespace countingnew {

// Counts from zero from now on.
void Arm();
// Stops counting; the allocations since Arm.
long Disarm();

} // namespace countingnew
