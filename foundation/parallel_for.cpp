/*
 * Reports the TBB policy as unavailable by throwing a runtime error.
 */
#include "foundation/parallel_for.hpp"

namespace kalvo::thread {

void tbbNotAvailable() { throw utility::Exception<std::runtime_error>("TBB not available"); }

} // namespace kalvo::thread
