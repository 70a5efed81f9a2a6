#pragma once
// The processors this process may run on: what every pool that sizes itself by the machine reads. Any thread.

// The number of processors the calling thread may run on (its affinity set, as taskset or a container's CPU set
// leaves it; a thread started later inherits it), at least 1. Where the set cannot be read, the processors online.
int AllowedProcessorCount();
