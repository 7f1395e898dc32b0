#pragma once
#include <stdexcept>

namespace kalvo::fe::detail_ {

// Dispatch over element shapes ends here for a shape the finite-element code does not handle.
// The text is the one the shape dispatch of the reference elements uses, so callers see one message.
[[noreturn]] inline void mustNotReach_() {
    throw std::runtime_error("kalvo::topo::detail_::applyToRets: must not reach this point");
}

}  // namespace kalvo::fe::detail_
