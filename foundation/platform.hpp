#pragma once
#include <cstdint>
#include <string>

// The process services that the drivers need from the operating system.
namespace kalvo::platform {

// The computer's name, or "UNKNOWN_HOST" when it cannot be had.
std::string computerName();

std::uint64_t processId();

// Peak resident memory of this process in bytes (0 when unknown).
std::uint64_t peakResidentMemory();

// Address space this process has mapped now, in bytes (0 when unknown): what
// a limit on the address space is measured against.
std::uint64_t addressSpaceInUse();

// The limit on this process's address space (ulimit -v) in bytes, 0 when
// there is none or it cannot be had.
std::uint64_t addressSpaceLimit();

// The stack size of a new thread in bytes: the stack limit (ulimit -s), 0
// when there is none or it cannot be had.
std::uint64_t threadStackSize();

// Whether a private anonymous mapping of the size can be made now; the
// mapping is released again at once.
bool canMapAddressSpace(std::uint64_t bytes);

} // namespace kalvo::platform
