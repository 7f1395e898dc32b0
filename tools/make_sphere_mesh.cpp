// Writes a curved sphere mesh (optionally two spheres) as a `.mesh` file, so
// tests and benchmarks can make meshes of any size instead of keeping them in
// the repository.
//
//   make_sphere_mesh --elements 10000 --order 2 -o /tmp/s10k.mesh
//   make_sphere_mesh --k 20 --radius 0.5 --centre -1,0,0 --second-centre 1,0,0 -o /tmp/two.mesh
#include "mesh/element_types.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// run_ does not read this text, so an option or default changed there has to be changed here as
// well.
constexpr const char* usage_ = R"(Usage: make_sphere_mesh (--elements N | --k K) [options] -o PATH

Writes a sphere triangulated from an octahedron (8 k^2 curved triangles whose
nodes lie on the sphere, normals outward) as a .mesh file.

  --elements N         element count wanted per sphere; k is chosen so that 8 k^2 is nearest
  --k K                subdivision of each octahedron face (8 k^2 elements per sphere)
  --order P            geometric order 1 (Tria3), 2 (Tria6) or 3 (Tria10); default 2
  --radius R           default 1
  --centre X,Y,Z       default 0,0,0
  --tag T              region tag; default 1
  --reversed           normals point into the sphere
  --second-radius R    add a second sphere of the same k and order (default: the first radius)
  --second-centre X,Y,Z  centre of the second sphere (adds it; default 0,0,0)
  --second-tag T       region tag of the second sphere; default 2
  --second-reversed    normals of the second sphere point into it (adds it)
  -o, --output PATH    the file to write (written whole or not at all)
  -h, --help           this text
)";

// Being [[noreturn]], it can end a branch without a return after it. main turns the exception into
// an error line and exit code 1.
[[noreturn]] void fail_(const std::string& message) { throw std::runtime_error(message); }

// The whole text must be a number. std::stod stops at the first character it cannot use, so
// "1.5abc" gives used = 3 of 6 and is refused.
double toDouble_(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // Marks both unparsable and out-of-range text as failed. The test for 0 below is needed
        // for empty text, where used would otherwise equal the size.
        used = 0;
    }
    if (used == 0 || used != text.size()) fail_("Option " + option + " expects a number, got: " + text);
    return value;
}

std::uint64_t toUnsigned_(const std::string& option, const std::string& text) {
    // Checked first because std::strtoull also takes leading blanks and signs, and would turn "-1"
    // into a huge positive value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        fail_("Option " + option + " expects a non-negative integer, got: " + text);
    // std::strtoull does not clear errno, so an old ERANGE would look like an overflow. The return
    // value alone cannot tell, since the largest value is also a valid result.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) fail_("Option " + option + " is out of range: " + text);
    return value;
}

std::array<double, 3> toPoint_(const std::string& option, const std::string& text) {
    std::array<double, 3> point{};
    std::size_t start = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t end = c < 2 ? text.find(',', start) : text.size();
        if (end == std::string::npos) fail_("Option " + option + " expects X,Y,Z, got: " + text);
        point[c] = toDouble_(option, text.substr(start, end - start));
        start = end + 1;
    }
    return point;
}

// Reads all options first, then checks the rules that span several of them, and only then builds
// and writes the mesh. Errors leave as exceptions; the return value is 0.
int run_(int argc, char** argv) {
    std::optional<std::uint64_t> elements, k;
    int order = 2;
    std::string output;
    kalvo::grid::SphereMeshOptions first, second;
    // Set before parsing, so that --second-tag can still override it.
    second.tag = 2;
    std::optional<double> secondRadius;
    bool twoSpheres = false;

    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i], value;
        bool hasValue = false;
        // Splits "--name=value" at the first '=', so "--output=a=b" keeps "a=b" as its value.
        // Options with a single dash are not split: "-o=x" ends up as an unknown option.
        if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            hasValue = true;
        }
        // Gives the value after '=' or else takes the following argument, advancing i so that the
        // loop does not read it as an option. That argument may start with a dash, as in "--centre
        // -1,0,0".
        const auto next = [&]() -> const std::string& {
            if (!hasValue) {
                if (i + 1 >= args.size()) fail_("Option " + option + " needs a value");
                value = args[++i];
                hasValue = true;
            }
            return value;
        };
        // Refuses a value on a plain switch, so "--reversed=no" is an error instead of turning the
        // switch on.
        const auto flag = [&] {
            if (hasValue) fail_("Option " + option + " takes no value");
        };
        if (option == "-h" || option == "--help") {
            // Returns before the checks for required options, so --help works alone.
            std::cout << usage_;
            return 0;
        } else if (option == "--elements") {
            elements = toUnsigned_(option, next());
        } else if (option == "--k") {
            k = toUnsigned_(option, next());
        } else if (option == "--order") {
            const std::uint64_t p = toUnsigned_(option, next());
            // Checked before the cast, so that a huge number cannot be narrowed to an int that
            // looks valid. The call to next() has already filled value for the message.
            if (p < 1 || p > 3) fail_("Option --order must be 1, 2 or 3, got: " + value);
            order = static_cast<int>(p);
        } else if (option == "--radius") {
            first.radius = toDouble_(option, next());
        } else if (option == "--centre") {
            first.centre = toPoint_(option, next());
        } else if (option == "--tag") {
            first.tag = toUnsigned_(option, next());
        } else if (option == "--reversed") {
            flag();
            first.reversed = true;
        } else if (option == "--second-radius") {
            secondRadius = toDouble_(option, next());
            // Each --second-... option sets this, so giving any one of them adds the sphere and
            // leaves its other settings at their defaults.
            twoSpheres = true;
        } else if (option == "--second-centre") {
            second.centre = toPoint_(option, next());
            twoSpheres = true;
        } else if (option == "--second-tag") {
            second.tag = toUnsigned_(option, next());
            twoSpheres = true;
        } else if (option == "--second-reversed") {
            flag();
            second.reversed = true;
            twoSpheres = true;
        } else if (option == "-o" || option == "--output") {
            output = next();
        } else {
            fail_("Unknown option: " + args[i] + " (see --help)");
        }
    }
    // The two flags are equal when both options are given and when neither is, so one test covers
    // both mistakes.
    if (elements.has_value() == k.has_value()) fail_("Give exactly one of --elements and --k (see --help)");
    if (output.empty()) fail_("Give the output file with -o (see --help)");
    if (elements && *elements == 0) fail_("Option --elements must be positive");
    // The upper limit keeps the cast to int below from changing the value.
    if (k && (*k == 0 || *k > static_cast<std::uint64_t>(std::numeric_limits<int>::max())))
        fail_("Option --k must be a positive int, got: " + std::to_string(*k));
    // For --elements 10000, k = 35 gives 9800 elements and k = 36 gives 10368, so the nearest
    // choice is 35.
    const int subdivision = k ? static_cast<int>(*k) : kalvo::grid::sphereSubdivisionFor(*elements);

    // Resolved after the loop, so the fallback sees the final --radius wherever it stands on the
    // command line.
    second.radius = secondRadius.value_or(first.radius);

    kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(subdivision, order, first);
    if (twoSpheres) kalvo::grid::appendMesh(mesh, kalvo::grid::makeSphereMesh(subdivision, order, second));
    // Comes before the summary, so a write that throws prints no success line.
    kalvo::grid::writeMesh(output, mesh);
    std::cout << fmt::format("{}: {} elements ({}, k = {}{}), {} nodes\n", output, mesh.numElements,
                             kalvo::grid::elementTypeName(mesh.elementTypes.front()), subdivision,
                             twoSpheres ? ", two spheres" : "", mesh.numNodes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run_(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "(EE) [RANK 0]: " << e.what() << std::endl;
        return 1;
    }
}
