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

} // namespace kalvo::platform
