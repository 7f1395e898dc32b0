// OpenBLAS maps one work buffer at the first factorisation and retries a
// failed mapping without end; reserveLapackWorkspace checks first, and every
// factorisation after it maps nothing more.
#include "foundation/platform.hpp"
#include "linear_algebra/dense.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace la = kalvo::linalg;
namespace platform = kalvo::platform;

namespace {

// The sanitizers reserve their shadow memory and cannot run under a limit
// on the address space.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

la::Matrix wellConditioned(std::size_t rows, std::size_t cols) {
    la::Matrix m(rows, cols);
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) m(i, j) = (i == j ? 4.0 : 0.0) + 1.0 / double(1 + i + 2 * j);
    return m;
}

} // namespace

TEST(LapackWorkspace, FactorisationsAfterTheReservationMapNoFurtherBuffer) {
    la::reserveLapackWorkspace();
    la::reserveLapackWorkspace(); // a second call returns at once
    const std::uint64_t before = platform::addressSpaceInUse();
    ASSERT_GT(before, 0u);
    for (const std::size_t n : {1u, 3u, 40u, 120u}) {
        la::Matrix square = wellConditioned(n, n);
        la::invert(square.view());
        const la::Matrix tall = wellConditioned(n + 5, n);
        const la::QRPseudoInverse inverse(tall.view());
        EXPECT_EQ(inverse.matrix().rows, n);
    }
    // The matrices themselves take well under a MiB; a second work buffer
    // would add 128 MiB.
    EXPECT_LT(platform::addressSpaceInUse(), before + la::lapackWorkBufferBytes / 4);
}

TEST(LapackWorkspace, ShortAddressSpaceIsRefusedWithWhatIsWanted) {
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers cannot run under a limit on the address space";
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whose OpenBLAS has no buffer yet
    const auto reserveUnderLimit = [] {
        // Half the buffer beyond what is in use: the buffer cannot be had.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = platform::addressSpaceInUse() + la::lapackWorkBufferBytes / 2;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
        try {
            la::reserveLapackWorkspace();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(1);
        }
        std::exit(0);
    };
    EXPECT_EXIT(reserveUnderLimit(), testing::ExitedWithCode(1),
                "^Not enough address space for the work buffer of the BLAS library: OpenBLAS maps 128 MiB at the "
                "first factorisation, with [0-9]+ MiB of address space in use \\(limit [0-9]+ MiB, ulimit -v "
                "[0-9]+\\); raise the limit to at least [0-9]+ MiB \\(ulimit -v [0-9]+\\) or remove it \\(ulimit -v "
                "unlimited\\)\n$");
}
