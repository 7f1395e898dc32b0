#pragma once
// Result files of a known surface charge density, written through the result
// writer, and runs of the `selvane.post` program on them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "finite_elements/fe_space.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "mesh/mesh_reader.hpp"
#include "output/vtkhdf_writer.hpp"
#include "tests/post/result_file_fixture.hpp"
#include "tests/support/case_files.hpp"

namespace selvane::test {

using kalvo::test::readCase;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream os(path, std::ios::binary);
    os << text;
}

// A result file "<base>.vtkhdf" whose charge density is `density` (1 unless
// given) on every element of the mesh: in the L2 space of the given order the
// first DOF of an element (its constant function) carries the element's area
// times the density, the others 0.
inline fs::path writeUniformDensityResult(const kalvo::grid::GridData& mesh, const fs::path& base,
                                          std::uint64_t order = 0, double density = 1.0) {
    namespace vtkhdf = kalvo::io::vtkhdf;
    const kalvo::grid::SurfaceGrid grid(mesh, 0);
    vtkhdf::SurfaceWriter writer(base.string(), grid, 0);
    const std::size_t cells = grid.topology->numElements();
    writer.writePointData(std::vector<double>(writer.mesh().numPoints(), 1.0), "pot");
    writer.writeCellData(std::vector<double>(cells, 1.0), "sol");
    const vtkhdf::ChargeSpace space(order, *grid.topology, 0);
    std::vector<double> values(space.numDofs, 0.0);
    for (std::size_t e = 0; e < cells; ++e) {
        const auto run = space.elementDofs.dofs(e);
        values[run[0]] =
            density * kalvo::grid::computeElementMeasure(grid.geometry->element(grid.topology->element(e)));
    }
    const kalvo::sparse::ParVec<double> charges(0, kalvo::linalg::vectorView(values));
    selvane::writeFEGroup(writer, space, charges);
    writer.finish();
    return writer.path();
}

// Overwrites the finite-element order stored with the charge density.
inline void setStoredOrder(const fs::path& file, std::int64_t order) {
    const hid_t f = H5Fopen(file.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t group = H5Gopen2(f, "/ZQT/L2", H5P_DEFAULT);
    const hid_t attribute = H5Aopen(group, "FEOrder", H5P_DEFAULT);
    EXPECT_GE(H5Awrite(attribute, H5T_NATIVE_INT64, &order), 0);
    H5Aclose(attribute);
    H5Gclose(group);
    H5Fclose(f);
}

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs selvane.post in `workDir` with the arguments (a shell word list);
// standard output and error are caught in files beside workDir.
inline ProgramRun runPostProgram(const fs::path& workDir, const std::string& arguments) {
    const fs::path outFile = workDir.parent_path() / "stdout.txt";
    const fs::path errFile = workDir.parent_path() / "stderr.txt";
    const std::string command = "cd '" + workDir.string() + "' && '" + std::string(SELVANE_POST_EXE) + "' " +
                                arguments + " > '" + outFile.string() + "' 2> '" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

// The CSV table: header and rows of numbers as text.
struct CsvTable {
    std::string header;
    std::vector<std::vector<std::string>> rows;

    double value(std::size_t row, std::size_t column) const { return std::stod(rows.at(row).at(column)); }
};

inline CsvTable readCsv(const fs::path& path) {
    std::istringstream in(readFile(path));
    CsvTable table;
    std::getline(in, table.header);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
        table.rows.push_back(cells);
    }
    return table;
}

inline std::vector<std::string> directoryEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace selvane::test
