#include "apps/selvane/main_solver.hpp"
#include "foundation/resource_limits.hpp"
#include "foundation/stream_bundle.hpp"
#include "output/interrupt_cleanup.hpp"

#include <cstdlib>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>

namespace {

// After a failed run the exit skips the library clean-up handlers: HDF5's
// clean-up at exit crashes once one of its file closes has failed (a full
// disk), which would turn the failure's exit status 1 into a signal. Every
// owner has been released while the exception unwound, so only the streams
// need flushing.
[[noreturn]] void failedRunExit() {
    kalvo::io::out.flush();
    kalvo::io::err.flush();
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Beyond a file-size limit a write is to fail with EFBIG, so that the run
    // reports it and removes its temporary file, instead of being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupt while a result is written removes its temporary file; the
    // earlier result stays as it was.
    kalvo::io::removeTemporaryFilesOnInterrupt();
    try {
        return selvane::runMainSolver(0, argc, argv);
    } catch (const std::bad_alloc& e) {
        // The failed allocation's size is not known here; the space in use
        // and its limit say what to change.
        try {
            std::cerr << "(EE) " << kalvo::platform::outOfMemoryAdvice() << std::endl;
        } catch (...) {
        }
        std::cerr << "(EE) [RANK " << 0 << "]: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "(EE) [RANK " << 0 << "]: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "(EE) [RANK " << 0 << "]: Unknown error" << std::endl;
    }
    failedRunExit();
}
