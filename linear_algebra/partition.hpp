#pragma once
#include "foundation/communicator.hpp"

#include <cstddef>
#include <vector>

namespace kalvo::sparse {

// Split of a global index range into one contiguous range per member of a
// communicator: member r owns [offsets[r], offsets[r + 1]); the last offset is the
// global size.
class Partition {
public:
    std::vector<std::size_t> offsets;
    Communicator comm = worldCommunicator;

    // An empty partition without ranges; readers of offsets[0] and offsets[1]
    // fail on it.
    Partition() = default;
    // The members' local sizes would be gathered here; with the one member the
    // offsets are {0, localSize}.
    Partition(Communicator communicator, std::size_t localSize);

    // The member that owns global index i; an index at or beyond the global size
    // throws kalvo::utility::Exception<std::logic_error>.
    int owner(std::size_t i) const;

    std::size_t globalSize() const { return offsets.empty() ? 0 : offsets.back(); }
    std::size_t localBegin() const { return offsets.at(static_cast<std::size_t>(rank(comm))); }
    std::size_t localEnd() const { return offsets.at(static_cast<std::size_t>(rank(comm)) + 1); }
    std::size_t localSize() const { return localEnd() - localBegin(); }
};

} // namespace kalvo::sparse
