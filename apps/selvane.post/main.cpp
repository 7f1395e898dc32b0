#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include <hdf5.h>

#include "apps/selvane.post/post_solver.hpp"
#include "foundation/communicator.hpp"
#include "foundation/resource_limits.hpp"
#include "output/interrupt_cleanup.hpp"

int main(int argc, char** argv) {
    // Beyond a file-size limit a write is to fail with EFBIG, so that the run
    // reports it and removes its temporary file, instead of being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupt while a result is written removes its temporary file; the
    // earlier result stays as it was.
    kalvo::io::removeTemporaryFilesOnInterrupt();
    // HDF5 is not shut down at exit: a damaged result file can leave it
    // holding the file open, and its shutdown then loops and prints its
    // internal state after the program's own report. The program writes no
    // HDF5 file, so there is nothing to flush.
    H5dont_atexit();
    const kalvo::Communicator world = kalvo::worldCommunicator;
    try {
        return selvane::runPostSolver(world, argc, argv);
    } catch (const std::bad_alloc& e) {
        // The failed allocation's size is not known here; the space in use
        // and its limit say what to change.
        try {
            std::cerr << "(EE) " << kalvo::platform::outOfMemoryAdvice() << std::endl;
        } catch (...) {
        }
        std::cerr << "(EE) [RANK " << kalvo::rank(world) << "]: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "(EE) [RANK " << kalvo::rank(world) << "]: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "(EE) [RANK " << kalvo::rank(world) << "]: Unknown error" << std::endl;
    }
    return 1;
}
