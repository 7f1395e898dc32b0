/*
 * Turns a mesh record into text in two layers. The stream overload runs its checks first, then
 * formats the header, nodes and elements in that order into one memory buffer that it passes on in
 * pieces. The path overload opens a temporary file, lets the stream overload fill it and moves it
 * into place, so errors from either layer arrive as exceptions at a single clean-up point.
 */
#include "mesh/mesh_writer.hpp"

#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <system_error>

namespace kalvo::grid {

namespace {

using Error = utility::Exception<std::runtime_error>;

// The reader converts the header words as 32-bit signed integers.
void checkHeaderCount_(const char* what, std::uint64_t value) {
    // The comparison is made in 64 bits, so a huge count is refused here instead of wrapping to a
    // small or negative header word.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error(std::string("Cannot write a mesh file with ") + std::to_string(value) + " " + what +
                    ": the header holds at most 2147483647");
}

} // namespace

void writeMesh(std::ostream& out, const GridData& data) {
    checkConsistent(data);
    checkHeaderCount_("coordinates per node", data.dim);
    checkHeaderCount_("nodes", data.numNodes);
    checkHeaderCount_("elements", data.numElements);
    // The incidence total needs its own check because it can pass the limit while the element
    // count fits: 600 million elements of 8 nodes give 4.8 billion entries.
    checkHeaderCount_("element node IDs", data.incidence.size());
    // Coordinates lie node after node, so entry i belongs to node i / dim: with dim 3, entry 7 is
    // reported under the ID of node 2.
    for (std::size_t i = 0; i < data.coordinates.size(); ++i)
        if (!std::isfinite(data.coordinates[i]))
            throw Error("Cannot write a mesh file: node " + std::to_string(data.nodeIds[i / data.dim]) +
                        " has a coordinate that is not finite");

    // Lines are collected in a buffer and handed to the stream in large pieces.
    fmt::memory_buffer buffer;
    // Unless forced, nothing is written below 1048576 buffered bytes. Testing the stream after
    // each piece stops a long export at the first failed write.
    const auto flush = [&](bool always) {
        if (always || buffer.size() >= (std::size_t{1} << 20)) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
            if (!out) throw Error("Failed to write the mesh file");
        }
    };
    fmt::format_to(std::back_inserter(buffer), "{} {} {} {}\n", data.dim, data.numNodes, data.numElements,
                   data.incidence.size());
    for (std::size_t i = 0; i < data.numNodes; ++i) {
        fmt::format_to(std::back_inserter(buffer), "{}", data.nodeIds[i]);
        for (std::size_t d = 0; d < data.dim; ++d)
            fmt::format_to(std::back_inserter(buffer), " {}", data.coordinates[i * data.dim + d]);
        buffer.push_back('\n');
        flush(false);
    }
    for (std::size_t e = 0; e < data.numElements; ++e) {
        fmt::format_to(std::back_inserter(buffer), "{} {}", elementTypeName(data.elementTypes[e]),
                       data.elementTags[e]);
        // Element e owns the incidence entries from its offset up to, but not including, the next
        // one, so the offsets need one entry more than there are elements. Offsets 0, 3, 7 give
        // element 1 the entries 3 to 6.
        for (std::uint64_t j = data.elementOffsets[e]; j < data.elementOffsets[e + 1]; ++j)
            fmt::format_to(std::back_inserter(buffer), " {}", data.incidence[j]);
        buffer.push_back('\n');
        flush(false);
    }
    flush(true);
    // The stream may still hold bytes of its own; flushing before the last test brings out a late
    // write failure.
    out.flush();
    if (!out) throw Error("Failed to write the mesh file");
}

void writeMesh(const std::filesystem::path& path, const GridData& data) {
    // A random suffix keeps two writers of the same file from sharing a temporary.
    std::random_device device;
    // The suffix is appended to the full path, which keeps the temporary in the target's folder
    // and lets the rename work without copying between file systems.
    const std::filesystem::path temporary =
        path.string() + fmt::format(".tmp{:08x}{:08x}", device(), device());
    try {
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            if (!file) throw Error("Cannot open the mesh file for writing: " + temporary.string());
            writeMesh(file, data);
            // Closed by hand because the destructor would drop an error from the final write. The
            // rename must come after this test, or an incomplete file could replace a good one.
            file.close();
            if (!file) throw Error("Failed to write the mesh file: " + temporary.string());
        }
        std::filesystem::rename(temporary, path);
    } catch (...) {
        // The overload with an error code does not throw, so a failed removal, for instance when
        // the file was never created, cannot hide the exception being rethrown.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace kalvo::grid
