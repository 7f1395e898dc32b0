#pragma once
#include <fstream>
#include <stdexcept>
#include <string>

#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"

namespace kalvo::test {

// A mesh of the shared cases folder.
inline grid::GridData readCase(const std::string& name) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    if (!in) throw std::runtime_error("cannot open " + name);
    grid::GridData data;
    grid::readMesh(data, in);
    return data;
}

} // namespace kalvo::test
