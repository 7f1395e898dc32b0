/*
 * Reads thousands of randomly damaged copies of one small valid mesh text and checks that the
 * reader either returns a consistent record or throws a refusal that can be traced to the text.
 * mutate does the damage, one to three edits per round. A refusal goes through hasFixedText and
 * lineNamed, and the stream must come back with its settings intact. A record that was read passes
 * size checks and then goes to useRecord, which feeds it to coordinates, topology, filtering and
 * merging. The size checks must come first, since useRecord indexes the lists without looking at
 * their lengths.
 */
#include "mesh/coordinates.hpp"
#include "mesh/element_types.hpp"
#include "mesh/grid_filters.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kalvo::grid;

namespace {

// The header has to match the body: 3 coordinates per node, 6 nodes, 3 elements and 3 + 4 + 2 = 9
// incidence entries. Comments, an empty line, one CRLF ending and a type given as a number bring
// those reader paths within reach of the edits.
const std::string seedMesh = "# fuzz seed\n"
                             "\n"
                             "3 6 3 9\n"
                             "1 0 0 0\n"
                             "2 1 0 0\n"
                             "3 1 1 0\n"
                             "# a comment between nodes\n"
                             "4 0 1 0\n"
                             "5 2 0 0\r\n"
                             "6 2 1 0\n"
                             "Tria3 1 1 2 3\n"
                             "304 2 2 5 6 3\n"
                             "Segment2 3 4 1\n";

// One random edit of the text: bytes changed, inserted, removed, lines repeated
// or dropped, numbers replaced by extreme ones, the end cut off.
std::string mutate(std::string text, std::mt19937_64& rng) {
    static const std::string alphabet = "0123456789 -+.#\n\r\teExTriaQud";
    static const std::vector<std::string> extremes{"0", "-1", "4294967296", "18446744073709551616", "2147483647",
                                                   "2147483648", "1e308", "nan", "inf", "312", "Quad12", "999"};
    // An n of 0 yields 0 instead of a division by zero. Otherwise the result lies in 0 to n - 1,
    // so callers pass size + 1 where the end is a valid position too.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    auto randomChar = [&]() -> char {
        return rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[pick(alphabet.size())];
    };
    switch (rng() % 7) {
    case 0:
        if (!text.empty()) text[pick(text.size())] = randomChar();
        break;
    case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(pick(text.size() + 1)), randomChar()); break;
    case 2:
        if (!text.empty()) {
            const std::size_t at = pick(text.size());
            text.erase(at, 1 + pick(5));
        }
        break;
    case 3:
    case 4: {
        // Lines are split at '\n' alone, so a carriage return stays with its line. Joining puts a
        // newline after each line, even if the last one had none before.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.empty()) break;
        const std::size_t i = pick(lines.size());
        if (rng() % 2) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
        else lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        text.clear();
        for (const auto& line : lines) text += line + "\n";
        break;
    }
    case 5: {
        // replace the number that starts at or after a random position
        const std::size_t from = text.find_first_of("0123456789", pick(text.size() + 1));
        if (from == std::string::npos) break;
        const std::size_t to = text.find_first_not_of("0123456789", from);
        // Just the digit run goes, so signs, points and letters around it stay: 312 put over the 3
        // of Tria3 gives Tria312, and 999 put in from the 0 of 304 gives 3999.
        text.replace(from, to == std::string::npos ? std::string::npos : to - from, extremes[pick(extremes.size())]);
        break;
    }
    default: text.resize(pick(text.size() + 1)); break;
    }
    return text;
}

// Runs one later stage on a record; a stage may refuse it, but only by throwing.
template <class F>
void stage(F&& f) {
    // Failed EXPECTs are recorded, not thrown, by default, so they still count if the stage is
    // refused afterwards. Something thrown that is not a std::exception escapes and fails the
    // test.
    try {
        f();
    } catch (const std::exception&) {
    }
}

// What later stages do with a record read from a file.
void useRecord(const GridData& d) {
    stage([&] { Coordinates(d.numNodes, d.nodeIds, d.coordinates, static_cast<std::int32_t>(d.dim)); });
    stage([&] { ElementInfo(d.elementTypes); });
    stage([&] {
        // offsets starts with 0 so that element j owns the corners from offsets[j] up to offsets[j
        // + 1]; a three-corner element followed by a four-corner one gives 0, 3, 7.
        std::vector<std::size_t> corners, offsets{0}, tags;
        for (std::size_t e = 0; e < d.numElements; ++e) {
            if (elementDimension(d.elementTypes[e]) != 2) continue;
            // The grid takes corners only. They are the first k nodes of an element, so a Tria6
            // hands over 3 of its 6 nodes.
            const std::size_t k = numElementNodes(linearElementType(d.elementTypes[e]));
            corners.insert(corners.end(), d.incidence.begin() + static_cast<std::ptrdiff_t>(d.elementOffsets[e]),
                           d.incidence.begin() + static_cast<std::ptrdiff_t>(d.elementOffsets[e] + k));
            offsets.push_back(corners.size());
            tags.push_back(d.elementTags[e]);
        }
        kalvo::topo::Grid<2> grid(tags.size(), corners, offsets, tags);
        grid.createOwnerships(kalvo::worldCommunicator);
        grid.synchronizeEdgeOrientation();
        grid.gatherTags();
        const kalvo::topo::detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(grid);
        const kalvo::topo::detail_::EntityToSubEntity elementToEdges(grid);
        // These lookups run only if nothing above threw; a record that the grid refuses ends the
        // stage before them.
        for (const auto& element : grid.elements()) EXPECT_LE(grid.index(element), element.index());
        for (const auto& edge : grid.edges()) EXPECT_EQ(grid.findSubEntity(edge, true), edge.index());
        for (const auto& vertex : grid.vertices()) EXPECT_EQ(grid.vertexIndex(vertex), vertex.index());
    });
    stage([&] {
        std::vector<std::uint64_t> all(d.numElements);
        for (std::size_t e = 0; e < all.size(); ++e) all[e] = e;
        // The filter keeps all elements and the reordering turns them round, 2, 1, 0 for three.
        // Merging with d then joins two records that share their node IDs.
        GridData kept = FilterElements(d, all);
        reorderElements(kept, std::vector<std::uint64_t>(all.rbegin(), all.rend()));
        MergeGridData(std::vector<GridData>{kept, d});
    });
}

// The refusals whose text is fixed by the file format's own messages; every
// other refusal starts with "Line N: " for a line N of the text.
bool hasFixedText(const std::string& message) {
    // rfind with position 0 can match only at the start, so a prefix that turns up later in a
    // message does not count.
    for (const char* prefix : {"Expected four words here -> ", "Expected a number, got: ", "Failed to identify the ET: ",
                               "kalvo::grid::detail_::applyToEets: must not reach this point (",
                               "The nodes of the mesh's triangles and quadrilaterals "})
        if (message.rfind(prefix, 0) == 0) return true;
    return false;
}

// The line a refusal names, or 0 when it names none.
std::size_t lineNamed(const std::string& message) {
    if (message.rfind("Line ", 0) != 0) return 0;
    std::size_t end = 5;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    if (end == 5 || message.compare(end, 2, ": ") != 0) return 0;
    return std::stoul(message.substr(5, end - 5));
}

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

} // namespace

TEST(MeshReaderFuzz, MutatedFilesReadOrThrow) {
    {
        // The unchanged seed has to read, otherwise the rounds below would start from a text that
        // is already broken.
        GridData d;
        std::istringstream in(seedMesh);
        readMesh(d, in);
        ASSERT_EQ(d.numElements, 3u);
    }
    std::mt19937_64 rng(20261217);
    // Without these flags the test would also pass if every round were refused, or if none were.
    bool someRead = false, someRefused = false, someNamedLine = false;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seedMesh;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits; ++k) text = mutate(std::move(text), rng);
        SCOPED_TRACE(text);

        GridData d;
        std::istringstream in(text);
        // whatever the caller's stream would throw on, the reader's own refusal comes out
        const auto mask = std::array{std::ios_base::goodbit, std::ios_base::failbit | std::ios_base::badbit,
                                     std::ios_base::failbit | std::ios_base::badbit | std::ios_base::eofbit}[round % 3];
        // The mask cycles with the round through no exceptions, fail and bad, and those two plus
        // end of file. It is set while the stream is still good, so this call itself does not
        // throw.
        in.exceptions(mask);
        // The capture must be ended on both the refusal path and the success path, because gtest
        // allows only one stderr capture at a time.
        testing::internal::CaptureStderr(); // the short-incidence warning
        try {
            readMesh(d, in);
            someRead = true;
        } catch (const std::exception& e) {
            someRefused = true;
            testing::internal::GetCapturedStderr();
            const std::string message = e.what();
            if (!hasFixedText(message)) {
                const std::size_t line = lineNamed(message);
                EXPECT_GE(line, 1u) << message;
                EXPECT_LE(line, countLines(text)) << message;
                someNamedLine = true;
            }
            // A refusal must hand the stream back with the caller's mask and a clear state, even
            // where the reader ran into the end of the text.
            EXPECT_EQ(in.exceptions(), mask);
            EXPECT_EQ(in.rdstate(), std::ios_base::goodbit);
            continue;
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(in.exceptions(), mask);

        // a record that was read is consistent in itself
        ASSERT_EQ(d.nodeIds.size(), d.numNodes);
        ASSERT_EQ(d.coordinates.size(), d.numNodes * d.dim);
        // ASSERT leaves the test at once, so no later index can run past a list that is too short.
        ASSERT_EQ(d.elementTypes.size(), d.numElements);
        ASSERT_EQ(d.elementTags.size(), d.numElements);
        ASSERT_EQ(d.elementOffsets.size(), d.numElements + 1);
        ASSERT_EQ(d.elementOffsets.back(), d.incidence.size());
        for (std::size_t e = 0; e < d.numElements; ++e)
            ASSERT_EQ(d.elementOffsets[e + 1] - d.elementOffsets[e], numElementNodes(d.elementTypes[e]));

        useRecord(d);
    }
    EXPECT_TRUE(someRead);
    EXPECT_TRUE(someRefused);
    EXPECT_TRUE(someNamedLine);
}
