#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace kalvo::fe {

// Addressing of per-entity DOF runs stored back to back: either every entity
// carries the same count (compressed: the start is a product, no per-entity
// storage) or each has its own count (offsets: prefix sums). The mode is fixed
// at construction by choosing the four operations, so lookups never test it.
//
// Offsets addressing goes through counting (setCount per entity), finalize
// (once; later calls change nothing) and then lookups. Compressed addressing is
// ready from the start.
class DofDataLayout {
public:
    // Compressed: numTotalDofs must be a multiple of numEntities (and not 0 when
    // there are entities). Offsets: numTotalDofs is not used.
    DofDataLayout(std::uint64_t numEntities, std::uint64_t numTotalDofs, bool compressed);
    DofDataLayout(DofDataLayout&& other) noexcept;
    DofDataLayout& operator=(DofDataLayout&& other) noexcept;
    DofDataLayout(const DofDataLayout&) = delete;
    DofDataLayout& operator=(const DofDataLayout&) = delete;
    virtual ~DofDataLayout();

    // Index of the first DOF of local entity i (offsets: unchecked).
    std::uint64_t offsetOf(std::uint64_t i) const { return offsetOf_(*this, i); }
    // Records that local entity i carries n DOFs (compressed: nothing).
    void setCount(std::uint64_t i, std::uint64_t n) { setCount_(*this, i, n); }
    // Closes the registration of counts.
    void finalize() { finalize_(*this); }
    // Number of DOFs of local entity i (offsets: std::out_of_range past the end).
    std::uint64_t countOf(std::uint64_t i) const { return countOf_(*this, i); }

    std::unique_ptr<std::uint64_t> dofsPerEntity;           // compressed only
    std::unique_ptr<std::vector<std::uint64_t>> offsets;    // offsets only, one entry per entity plus one
    bool ready = false;

private:
    using OffsetOf_ = std::uint64_t (*)(const DofDataLayout&, std::uint64_t);
    using SetCount_ = void (*)(DofDataLayout&, std::uint64_t, std::uint64_t);
    using Finalize_ = void (*)(DofDataLayout&);
    using CountOf_ = std::uint64_t (*)(const DofDataLayout&, std::uint64_t);

    void cInitialize_(std::uint64_t numEntities, std::uint64_t numTotalDofs);
    void oInitialize_(std::uint64_t numEntities);

    OffsetOf_ offsetOf_ = nullptr;
    SetCount_ setCount_ = nullptr;
    Finalize_ finalize_ = nullptr;
    CountOf_ countOf_ = nullptr;
};

} // namespace kalvo::fe
