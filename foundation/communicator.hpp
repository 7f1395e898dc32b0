#pragma once

namespace kalvo {

// Handle of a process group. Runs are single-process: the world group is 0,
// has one member, and that member has rank 0.
using Communicator = int;
inline constexpr Communicator worldCommunicator = 0;

inline int rank(Communicator) { return 0; }
inline int size(Communicator) { return 1; }

} // namespace kalvo
