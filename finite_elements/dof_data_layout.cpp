/*
 * Finds the start and length of each entity's DOF run in one of two ways, chosen by the
 * constructor, which installs four matching functions. Equal counts need just one stored number
 * and are ready at once. Individual counts go into the offsets table, which finalize turns into
 * running sums; starts and lengths read before that are meaningless.
 */
#include "finite_elements/dof_data_layout.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace kalvo::fe {

namespace {

// Compressed addressing.
std::uint64_t cOffsetOf_(const DofDataLayout& l, std::uint64_t i) { return i * *l.dofsPerEntity; }
void cSetCount_(DofDataLayout&, std::uint64_t, std::uint64_t) {}
void cFinalize_(DofDataLayout&) {}
std::uint64_t cCountOf_(const DofDataLayout& l, std::uint64_t) { return *l.dofsPerEntity; }

// Offsets addressing.
std::uint64_t oOffsetOf_(const DofDataLayout& l, std::uint64_t i) { return (*l.offsets)[i]; }
// The count of entity i goes one place further, so that summing leaves its start at i. Counts 2,
// 3, 1 are stored as 0, 2, 3, 1 and become 0, 2, 5, 6: entity 1 starts at 2. All counts must be in
// before finalize, as a later one would overwrite a sum.
void oSetCount_(DofDataLayout& l, std::uint64_t i, std::uint64_t n) { l.offsets->at(i + 1) = n; }
void oFinalize_(DofDataLayout& l) {
    // The sums are formed in place, so running them twice would corrupt every offset.
    if (l.ready) return;
    auto& o = *l.offsets;
    for (std::size_t k = 1; k < o.size(); ++k) o[k] += o[k - 1];
    l.ready = true;
}
std::uint64_t oCountOf_(const DofDataLayout& l, std::uint64_t i) {
    const auto& o = *l.offsets;
    return o.at(i + 1) - o.at(i);
}

} // namespace

DofDataLayout::DofDataLayout(std::uint64_t numEntities, std::uint64_t numTotalDofs, bool compressed) {
    if (compressed) cInitialize_(numEntities, numTotalDofs);
    else oInitialize_(numEntities);
}

void DofDataLayout::cInitialize_(std::uint64_t numEntities, std::uint64_t numTotalDofs) {
    if (numEntities != 0 && numTotalDofs == 0) throw std::runtime_error("For compressed addressing need numTotalDofs");
    // Zero entities skip the division, and the test below then accepts only a total of 0. For 10
    // DOFs on 4 entities the quotient is 2, and 4 * 2 = 8 differs from 10, so it throws.
    const std::uint64_t perEntity = numEntities == 0 ? 0 : numTotalDofs / numEntities;
    if (numEntities * perEntity != numTotalDofs)
        throw std::runtime_error("DofDataLayout::cInitialize_:" + std::to_string(numTotalDofs) +
                                 " is not a multiple of " + std::to_string(numEntities));
    dofsPerEntity = std::make_unique<std::uint64_t>(perEntity);
    ready = true;
    offsetOf_ = cOffsetOf_;
    setCount_ = cSetCount_;
    finalize_ = cFinalize_;
    countOf_ = cCountOf_;
}

void DofDataLayout::oInitialize_(std::uint64_t numEntities) {
    // The zeros give an entity whose count is never set an empty run.
    offsets = std::make_unique<std::vector<std::uint64_t>>(numEntities + 1, 0);
    ready = false;
    offsetOf_ = oOffsetOf_;
    setCount_ = oSetCount_;
    finalize_ = oFinalize_;
    countOf_ = oCountOf_;
}

// The source is left without its four operations, so it may only be destroyed or assigned to until
// it receives a layout again.
DofDataLayout::DofDataLayout(DofDataLayout&& other) noexcept
    : dofsPerEntity(std::move(other.dofsPerEntity)), offsets(std::move(other.offsets)),
      ready(std::exchange(other.ready, false)),
      offsetOf_(std::exchange(other.offsetOf_, nullptr)), setCount_(std::exchange(other.setCount_, nullptr)),
      finalize_(std::exchange(other.finalize_, nullptr)), countOf_(std::exchange(other.countOf_, nullptr)) {}

DofDataLayout& DofDataLayout::operator=(DofDataLayout&& other) noexcept {
    if (this != &other) {
        dofsPerEntity = std::move(other.dofsPerEntity);
        offsets = std::move(other.offsets);
        ready = std::exchange(other.ready, false);
        offsetOf_ = std::exchange(other.offsetOf_, nullptr);
        setCount_ = std::exchange(other.setCount_, nullptr);
        finalize_ = std::exchange(other.finalize_, nullptr);
        countOf_ = std::exchange(other.countOf_, nullptr);
    }
    return *this;
}

DofDataLayout::~DofDataLayout() = default;

} // namespace kalvo::fe
