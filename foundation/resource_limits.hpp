#pragma once
// What the drivers say when the system refuses them memory, address space or
// threads: how much was wanted, where known, and what to change.
#include <cstddef>
#include <string>

namespace kalvo::platform {

// The line for an allocation that failed (std::bad_alloc), naming the address
// space in use and its limit: "Out of memory: ...".
std::string outOfMemoryAdvice();

// Sets the worker count n (0: one per core) and starts the process pool's
// workers now, rather than at their first task. A worker that the system
// refuses ends in kalvo::utility::Exception<std::runtime_error> naming the
// count, the system's reason, the stack each worker takes and what to change.
void startWorkers(std::size_t n);

} // namespace kalvo::platform
