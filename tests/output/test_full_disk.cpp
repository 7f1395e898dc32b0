// A disk that fills up while a result file is written, simulated with a file
// size limit: the write fails with EFBIG instead of a signal. Nothing may then
// appear at the final path, and no temporary file may stay behind.
#include "foundation/parallel_for.hpp"
#include "output/phase_timer.hpp"
#include "output/vtk_writer.hpp"
#include "output/vtkhdf_writer.hpp"

#include "tests/output/hdf5_inspect.hpp"
#include "tests/output/output_grids.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <sys/resource.h>

namespace kalvo::io {
namespace {

namespace fs = std::filesystem;

// Limits the size of files this process writes while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FullDisk, LegacyWriterReportsItAtClose) {
    test::ScratchDir dir;
    const auto grid = test::surfaceGrid(test::twoTriangles());
    bool failed = false;
    {
        FileSizeLimit limit(600); // the header and the grid take more
        ASSERT_TRUE(limit.ok());
        try {
            vtk::Writer<grid::GridTraits<2, 3>> writer((dir / "run").string(), grid, 0);
            const test::ResultFields fields(grid);
            writer.writePointData(fields.pot, "pot");
            writer.close();
        } catch (const std::runtime_error& e) {
            failed = true;
            EXPECT_EQ(std::string(e.what()).rfind("Cannot write file '", 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(entries(dir.path()), 0u);
}

// Writes the result file as the driver does; true when it completed.
bool writeResult(const fs::path& base, const grid::SurfaceGrid& grid) {
    try {
        vtkhdf::SurfaceWriter writer(base.string(), grid, 0);
        test::writeFields(writer);
        writer.finish();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// HDF5 1.10 crashes in its clean-up at process exit once a file close has
// failed, so each attempt runs in a child process that ends without that
// clean-up; the parent then looks at what the child left on disk.
TEST(FullDisk, ResultFileNeverArrivesIncomplete) {
    const auto grid = test::surfaceGrid(test::twoTriangles());
    int failures = 0;
    // From a limit below the skeleton to one just below the complete file.
    for (const rlim_t bytes : {1000, 4000, 20000, 60000, 80000}) {
        SCOPED_TRACE(bytes);
        test::ScratchDir dir;
        test::writeFileBytes(dir / "run.vtkhdf", "earlier result");
        EXPECT_EXIT(
            {
                // The child has none of the parent's pool workers: serial.
                thread::executionPolicy = 0;
                H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
                FileSizeLimit limit(bytes);
                const bool completed = limit.ok() && writeResult(dir / "run", grid);
                std::_Exit(completed ? 0 : 3);
            },
            [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3); },
            "");
        if (test::readFileBytes(dir / "run.vtkhdf") == "earlier result") ++failures;
        else EXPECT_GT(H5Fis_hdf5((dir / "run.vtkhdf").c_str()), 0);
        EXPECT_EQ(entries(dir.path()), 1u);
    }
    EXPECT_GT(failures, 0);
    // Without a limit the same run completes.
    test::ScratchDir dir;
    EXPECT_TRUE(writeResult(dir / "run", grid));
    EXPECT_GT(H5Fis_hdf5((dir / "run.vtkhdf").c_str()), 0);
}

} // namespace
} // namespace kalvo::io
