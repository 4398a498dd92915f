// Counts calls to operator new while asked, to show a path allocates nothing. alloc_counter.cpp replaces
// the global allocation functions, so it belongs only in a program of its own.
#pragma once

// Sets the count to zero and starts counting.
void StartCountingAllocations();
// Stops counting and returns how many allocations there were since the start.
long StopCountingAllocations();
