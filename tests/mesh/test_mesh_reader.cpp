/*
 * Feeds small meshes, mostly held in strings, to a text mesh reader and compares the arrays it
 * fills, the text and type of each refusal, and what it prints to stderr. Most cases pass through
 * one helper that wraps a string in a stream and returns the filled record; tests that need a file
 * name or a prepared stream call the reader directly. Warnings and "(EE)" explanations are checked
 * by capturing stderr around the call. A few tests hand the resulting arrays, or arrays built by
 * hand, on to the node store and the element type summary. The tests share constants but no
 * changing state, so they can run in any order.
 */
#include "tests/support/exception_message.hpp"
#include "mesh/coordinates.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"

#include "foundation/exception.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::grid;
using U = std::vector<std::uint64_t>;

namespace {

using RuntimeException = kalvo::utility::Exception<std::runtime_error>;

// Passes no file name, so explanations speak of "the mesh file" without naming it. A refusal
// leaves as an exception and the partly filled record is lost with it; a returned record therefore
// means the whole text was accepted.
GridData readText(const std::string& text) {
    GridData data;
    std::istringstream in(text);
    readMesh(data, in);
    return data;
}

// The header announces dimension 3, 4 nodes, 2 elements and 3 + 3 = 6 element node IDs. An element
// line holds type, region tag and node IDs. The second triangle gives its type as the code 203
// instead of the name, so both spellings are exercised.
const std::string twoTriangles = "3 4 2 6\n"
                                 "1 0 0 0\n"
                                 "2 1 0 0\n"
                                 "3 1 1 0\n"
                                 "4 2 1 0.5\n"
                                 "Tria3 7 1 2 3\n"
                                 "203 9 3 2 4\n";

} // namespace

TEST(MeshReader, ReadsNodesAndElementsInFileOrder) {
    const GridData d = readText(twoTriangles);
    EXPECT_EQ(d.dim, 3u);
    EXPECT_EQ(d.numNodes, 4u);
    EXPECT_EQ(d.numElements, 2u);
    EXPECT_EQ(d.nodeIds, (U{1, 2, 3, 4}));
    EXPECT_EQ(d.coordinates, (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0.5}));
    // The name Tria3 and the code 203 end up as the same stored value.
    EXPECT_EQ(d.elementTypes, (U{203, 203}));
    EXPECT_EQ(d.elementTags, (U{7, 9}));
    // There is one offset more than there are elements. Element i owns the incidence entries from
    // offset i up to, but not including, offset i + 1: the second triangle has entries 3 to 5,
    // which are the IDs 3, 2, 4.
    EXPECT_EQ(d.elementOffsets, (U{0, 3, 6}));
    EXPECT_EQ(d.incidence, (U{1, 2, 3, 3, 2, 4}));
}

TEST(MeshReader, DefaultRecord) {
    const GridData d;
    EXPECT_EQ(d.dim, 3u);
    EXPECT_EQ(d.numElements, 0u);
    EXPECT_EQ(d.numNodes, 0u);
    // Even a record without elements holds the leading 0, so the rule of one offset more than
    // elements holds from the start.
    EXPECT_EQ(d.elementOffsets, U{0});
    EXPECT_TRUE(d.coordinates.empty() && d.nodeIds.empty() && d.elementTypes.empty() && d.incidence.empty() &&
                d.elementTags.empty());
}

TEST(MeshReader, CommentsBlankLinesTabsAndCarriageReturns) {
    // The byte-order mark is a string literal of its own because a hex escape takes in all hex
    // digits that follow it: written together, the header's 3 would become part of the last
    // escape.
    const std::vector<std::string> texts{
        "# made by hand\n\n#another\n" + twoTriangles,
        "# made by hand\r\n\r\n#\r\n3 4 2 6 \r\n1 0 0 0\r\n2 1 0 0\r\n# between nodes\r\n3 1 1 0\r\n4 2 1 0.5\r\n"
        "\r\nTria3 7 1 2 3\r\n#\r\n203\t9\t3\t2\t4\r\n",
        // a byte-order mark, tabs as blanks, lines of blanks anywhere, blanks at both ends of a line
        "\xEF\xBB\xBF" "3\t4 2 6\t\n \t\n1 0 0 0\n   \n\t2\t1\t0\t0 \n3 1 1 0\n4 2 1 0.5\n  Tria3 7 1 2 3\t\n"
        "203 9 3 2 4\n\n",
    };
    for (const auto& text : texts) {
        testing::internal::CaptureStderr();
        const GridData d = readText(text);
        // Empty stderr shows that none of these layouts draws a warning. Each text ends with a
        // line feed, since a missing one would be warned about.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(d.nodeIds, (U{1, 2, 3, 4}));
        EXPECT_EQ(d.coordinates, (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0.5}));
        EXPECT_EQ(d.incidence, (U{1, 2, 3, 3, 2, 4}));
        EXPECT_EQ(d.elementTags, (U{7, 9}));
    }
}

// A bad header is reported twice over: a short exception text that quotes the words, and a longer
// line on stderr. Both are compared in full, so a change of wording in the reader has to be made
// here too.
TEST(MeshReader, HeaderFailures) {
    // The refusal's text, and the "(EE)" line before it that says where the
    // header stands and what to write there.
    struct Case {
        std::string text;
        std::string message;
        std::string explanation;
    };
    // Ends with a line feed because the captured stderr is compared whole, including the end of
    // the printed line.
    const std::string fields = "coordinate dimension (3), number of nodes, number of elements, number of element "
                               "nodes\n";
    const std::string digitsOnly = "; write the four header numbers in decimal digits only, without sign, decimal "
                                   "point, exponent or 0x: " + fields;
    // The first word that is not plain digits is the one named, with its place in the header. In
    // "3 4 x6 6 7" that is the third, although the line also holds a fifth word.
    const std::vector<Case> cases{
        {"3 4 2\n", "Expected four words here -> 3 4 2",
         "(EE) Line 1 of the mesh file \"m.mesh\": the header holds 3 words; it needs four numbers: " + fields},
        // lines of blanks before the header are passed over
        {" \n\t\n3\t4 2\n", "Expected four words here -> 3\t4 2",
         "(EE) Line 3 of the mesh file \"m.mesh\": the header holds 3 words; it needs four numbers: " + fields},
        {"3 4 -2 6\n", "Expected a number, got: -2",
         "(EE) Line 1 of the mesh file \"m.mesh\": the header's third number (number of elements) is '-2'" +
             digitsOnly},
        {"3 4 2.0 6\n", "Expected a number, got: 2.0",
         "(EE) Line 1 of the mesh file \"m.mesh\": the header's third number (number of elements) is '2.0'" +
             digitsOnly},
        {"3 4 x6 6 7\n", "Expected a number, got: x6",
         "(EE) Line 1 of the mesh file \"m.mesh\": the header's third number (number of elements) is 'x6'" +
             digitsOnly},
        {"# c\n3 +4 2 6\n", "Expected a number, got: +4",
         "(EE) Line 2 of the mesh file \"m.mesh\": the header's second number (number of nodes) is '+4'" +
             digitsOnly},
        {"3 4 2 0x6\n", "Expected a number, got: 0x6",
         "(EE) Line 1 of the mesh file \"m.mesh\": the header's fourth number (number of element nodes) is '0x6'" +
             digitsOnly},
    };
    // Each text is read twice, because the first pass compares only the texts: once with a file
    // name for the exact wording, then without one for the exception type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GridData data;
        std::istringstream in(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(messageOf([&] { readMesh(data, in, "m.mesh"); }), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.explanation);
        // GoogleTest allows one stderr capture at a time, so each must be fetched before the next
        // begins. This one keeps the second explanation out of the test log.
        testing::internal::CaptureStderr();
        EXPECT_THROW(readText(c.text), RuntimeException);
        (void)testing::internal::GetCapturedStderr();
    }
    // A stream without a file name says only the line.
    testing::internal::CaptureStderr();
    EXPECT_THROW(readText("3 4 2\n"), RuntimeException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(EE) Line 1 of the mesh file: the header holds 3 words; it needs four numbers: " + fields);
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds. The word is a proper
    // number, so this is a range error of another type than the refusals above.
    EXPECT_THROW(readText("3 2147483648 1 1\n"), std::out_of_range);
}

TEST(MeshReader, HeaderWithCrLfLineEnd) {
    // The carriage return must not stick to the last word of a line: the header's "3\r" would
    // otherwise fail the digits-only rule.
    const auto d = readText("3 3 1 3\r\n1 0 0 0\r\n2 1 0 0\r\n3 1 1 0\r\nTria3 5 1 2 3\r\n");
    EXPECT_EQ(d.dim, 3u);
    EXPECT_EQ(d.numNodes, 3u);
    EXPECT_EQ(d.numElements, 1u);
    EXPECT_EQ(d.elementTags, std::vector<std::uint64_t>{5});
}

// Missing records, words that are not numbers and misplaced comments all raise the stream
// library's failure type, unlike malformed headers. Only the type is checked here; the wording has
// a test of its own.
TEST(MeshReader, StreamFailures) {
    const std::vector<std::string> texts{
        "",
        "# only comments\n\n",
        "3 4 2 6\n1 0 0 0\n 2 1 0 0\n #3 1 1 0\n",   // '#' after a blank is no comment
        "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n",       // a node missing
        "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 x 0\n4 0 0 0\nTria3 1 1 2 3\nTria3 1 1 2 3\n",
        "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 2 1 0.5\nTria3 7 1 2 3\n",  // an element missing
        "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 2 1 0.5\nTria3 7 1 2 3\nTria3 9 3 2\n",
        // ten bytes that announce two billion nodes: fails at the end, allocates nothing big
        "3 2000000000 1 1\n1 0",
        "3 1 2000000000 2000000000\n1 0 0 0\nPoint 1 1\n",
    };
    // The text is streamed into the assertion so that a failing case can be told from the others.
    for (const auto& text : texts) EXPECT_THROW(readText(text), std::ios_base::failure) << text;
}

TEST(MeshReader, RefusalsNameTheLineAndWhatWasExpected) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string nodes = "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 2 1 0.5\n";
    // The number of words is checked before their values. "3 1 1,5 0" has the four words a node
    // needs, so the word '1,5' is refused; "3 1 1,5" has three, so the count is. For elements the
    // type comes first, as it decides how many words are due. 18446744073709551616 is 2^64, one
    // beyond the largest 64-bit ID, and a quoted word is cut after 40 characters.
    const std::vector<Case> cases{
        {"", "Line 1: expected the header line, got the end of the file"},
        {"# only comments\n\n", "Line 2: expected the header line, got the end of the file"},
        {"3 4 2 6\n1 0 0 0\n 2 1 0 0\n #3 1 1 0\n",
         "Line 4: expected a comment line to have '#' in its first column, got ' #3 1 1 0'"},
        {"3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n", "Line 4: expected a node ID, got the end of the file"},
        {"3 4 2 6\n1 0 0 0\n\n2 1 0 0\n3 1 x 0\n", "Line 5: expected coordinate 2 of 3, got 'x'"},
        // a word is one number or refused
        {"3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1,5 0\n", "Line 4: expected coordinate 2 of 3, got '1,5'"},
        {"3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1,5\n",
         "Line 4: expected 4 words (a node ID and 3 coordinates), got 3: '3 1 1,5'"},
        {"3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 1e999\n",
         "Line 4: expected coordinate 3 of 3, got '1e999', which is out of the range of a double (magnitude at most "
         "1.8e308)"},
        {"3 4 2 6\n1 0 0 0\n2 -1e400 0 0\n",
         "Line 3: expected coordinate 1 of 3, got '-1e400', which is out of the range of a double (magnitude at most "
         "1.8e308)"},
        {"3 1 0 0\n18446744073709551616 0 0 0\n",
         "Line 2: expected a node ID, got '18446744073709551616', which does not fit in 64 bits"},
        {"3 1 0 0\n" + std::string(50, '7') + "x 0 0 0\n",
         "Line 2: expected a node ID, got '" + std::string(40, '7') + "...'"},
        {nodes + "Tria3 7 1 2 3\n", "Line 6: expected an element type, got the end of the file"},
        {nodes + "Tria3 7 1 2 3\nTria3 9 3 2\n",
         "Line 7: expected 5 words (type, region tag and 3 node IDs of a Tria3), got 4: 'Tria3 9 3 2'"},
        {nodes + "Tria3 7 1 2 3\nTria3 9 3 2 4x\n", "Line 7: expected node ID 3 of 3 of the Tria3, got '4x'"},
        {nodes + "Tria3 x 1 2 3\n", "Line 6: expected a region tag, got 'x'"},
        {nodes + "# elements\n203 7 1 -x 3\n", "Line 7: expected node ID 2 of 3 of the 203, got '-x'"},
    };
    for (const auto& c : cases)
        kalvo::test::expectThrowWith<std::ios_base::failure>([&] { readText(c.text); }, c.message);

    kalvo::test::expectThrowWith<std::out_of_range>(
        [] { readText("# big\n3 99999999999 1 1\n"); },
        "Line 2: header count '99999999999' does not fit (number of nodes, at most 2147483647)");
    // The surplus word x after the fourth number does not hide the refusal of the count itself.
    kalvo::test::expectThrowWith<std::out_of_range>(
        [] { readText("3 1 1 2147483648 x\n"); },
        "Line 1: header count '2147483648' does not fit (number of element nodes, at most 2147483647)");
}

// Records beyond the header's counts, elements naming absent nodes and a
// surface element listed twice are refused, naming the lines involved.
TEST(MeshReader, FileThatDisagreesWithItselfIsRefused) {
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    };
    const std::string square = "1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    const std::string extra = "Line 8: content after the 4 nodes and 2 elements that the header announces; make the "
                              "header's counts (second and third number) match the file, or remove the extra lines";
    // Two surface elements count as the same when they name the same nodes, whatever the order or
    // the tag: 3 4 1 is a rotation of 1 3 4, and 3 2 1 is 1 2 3 reversed. The binary header is
    // built with an explicit length of 12, as a string made from the literal alone would end at
    // its first zero byte.
    const std::vector<Case> cases{
        {"one element more than announced", "3 4 2 9\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\nTria3 1 2 3 4\n",
         extra},
        {"after comments and blank lines", "3 4 2 6\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\n# end\n\n  \nx\n",
         "Line 11: content after the 4 nodes and 2 elements that the header announces; make the header's counts "
         "(second and third number) match the file, or remove the extra lines"},
        {"one node more than announced", "3 3 2 6\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\n",
         "Line 5: expected element 1, got a node line; the file holds more nodes than the 3 that the header "
         "announces (second number)"},
        // The node ID 203 reads as a type code; the coordinates show what the line is.
        {"extra node whose ID is a type code", "3 3 1 3\n1 0 0 0\n2 1 0 0\n3 1 1 0\n203 0.5 1 0\nTria3 1 1 2 3\n",
         "Line 5: expected element 1, got a node line; the file holds more nodes than the 3 that the header "
         "announces (second number)"},
        {"absent node", "3 4 2 6\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 9999\n",
         "Line 7: element 2 (Tria3) refers to node 9999, which is not among the 4 nodes of the file"},
        {"same node list", "3 4 3 9\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\nTria3 1 1 3 4\n",
         "Line 8: element 3 (Tria3) has the same nodes as element 2 (Tria3) on line 7; the mesh lists that element "
         "twice: remove one of them"},
        {"rotated, other tag", "3 4 3 9\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\nTria3 5 3 4 1\n",
         "Line 8: element 3 (Tria3) has the same nodes as element 2 (Tria3) on line 7; the mesh lists that element "
         "twice: remove one of them"},
        {"reversed", "3 4 3 9\n" + square + "Tria3 1 1 2 3\n# c\nTria3 1 3 2 1\nTria3 1 1 3 4\n",
         "Line 8: element 2 (Tria3) has the same nodes as element 1 (Tria3) on line 6; the mesh lists that element "
         "twice: remove one of them"},
        {"binary header", std::string("\x89HDF\r\n\x1a\n\0\0\0\0", 12),
         "Line 1: the mesh file is not text (byte 0x89 in '\\x89HDF'); expected the header line of four numbers: "
         "coordinate dimension, number of nodes, number of elements, number of element nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole message is compared, which also fixes the order of the checks when a text
        // breaks more than one rule.
        EXPECT_EQ(messageOf([&] { readText(c.text); }), c.message);
    }
    // One comment rule before, among and after the records: '#' in the first column.
    EXPECT_EQ(messageOf([&] { readText("3 4 2 6\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\n# end\n\n   # note\n"); }),
              "Line 10: expected a comment line to have '#' in its first column, got '   # note'");
    // What stays accepted: a trailing comment and blank lines; a repeated line
    // element (never solved on); a Quad4 and a Tria3 on shared nodes.
    EXPECT_EQ(readText("3 4 2 6\n" + square + "Tria3 1 1 2 3\nTria3 1 1 3 4\n# end\n\n   \n").numElements, 2u);
    // 1 2 and 2 1 are the same nodes reversed, which would be refused for triangles.
    EXPECT_EQ(readText("3 4 2 4\n" + square + "Segment2 1 1 2\nSegment2 2 2 1\n").numElements, 2u);
    // The triangle's nodes are a subset of the quadrilateral's, not the same set, so this is no
    // repeated element. The header announces 4 + 3 = 7 node IDs.
    EXPECT_EQ(readText("3 4 2 7\n" + square + "Quad4 1 1 2 3 4\nTria3 1 1 2 3\n").numElements, 2u);
}

// No raw byte of a binary file reaches a message: at most 40 characters, escaped.
TEST(MeshReader, MessagesEscapeBinaryBytes) {
    const std::string nodes = "3 4 1 3\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    // The limit of 40 applies to the characters of the file, before escaping: "Tr", two raw bytes
    // and 36 of the 60 letters make 40. The printed text is longer, since each raw byte becomes
    // four characters.
    EXPECT_EQ(messageOf([&] { readText(nodes + "Tr\x01\xff" + std::string(60, 'a') + " 1 1 2 3\n"); }),
              "Failed to identify the ET: Tr\\x01\\xFF" + std::string(36, 'a') + "...");
    EXPECT_EQ(messageOf([&] { readText("3 4 1 3\n1 0 \x7f 0\n"); }), "Line 2: expected coordinate 2 of 3, got '\\x7F'");
    // A control byte in the header line has the file refused as not text, even though the four
    // numbers before it are well formed. Ordinary surplus words there only draw a warning.
    EXPECT_EQ(messageOf([&] { readText("3 4 1 3 \x1b[2J\n"); }),
              "Line 1: the mesh file is not text (byte 0x1B in '3 4 1 3 \\x1B[2J'); expected the header line of four "
              "numbers: coordinate dimension, number of nodes, number of elements, number of element nodes");
    EXPECT_EQ(messageOf([&] { readText("3 4 1\n"); }), "Expected four words here -> 3 4 1");
    EXPECT_EQ(messageOf([&] { readText("3 4 1 3\n-1 0 0 0\n"); }), "Line 2: expected a node ID, got '-1', which is negative");
}

TEST(MeshReader, CallersStreamIsLeftAsItWas) {
    // A stream that throws on every state bit, reads hexadecimal and does not
    // skip white space: the reader neither trips nor inherits any of it.
    const auto prepare = [](std::istringstream& in) {
        // With this mask, any state bit set on the caller's stream would throw at once, the
        // end-of-file bit included. A reader that ran its own extractions on the stream with the
        // mask in place would fail at the end of each file.
        in.exceptions(std::ios_base::failbit | std::ios_base::badbit | std::ios_base::eofbit);
        in >> std::hex >> std::noskipws;
    };
    // The expected flags come from a second stream given the same manipulators, so no flag values
    // are written out here.
    const auto flags = [] {
        std::istringstream in;
        in >> std::hex >> std::noskipws;
        return in.flags();
    }();
    {
        // The IDs 10, 11 and 12 would read as 16, 17 and 18 in hexadecimal, so the checks below
        // show that the caller's base has no effect.
        std::istringstream in("3 2 1 2\n10 0 0 0\n11 1 0 0\nSegment2 12 10 11\n# the end\n\n");
        prepare(in);
        GridData d;
        readMesh(d, in);
        EXPECT_EQ(d.nodeIds, (U{10, 11}));
        EXPECT_EQ(d.elementTags, U{12});
        EXPECT_EQ(in.exceptions(), std::ios_base::failbit | std::ios_base::badbit | std::ios_base::eofbit);
        EXPECT_EQ(in.flags(), flags);
        // The input has been read to its end, yet neither the end-of-file bit nor the fail bit is
        // left behind.
        EXPECT_EQ(in.rdstate(), std::ios_base::goodbit);
    }
    // Four ways to fail at different stages: no header, a bad coordinate, an element that does not
    // fit the header and nodes, and content after the last record. The stream's settings have to
    // be restored on each of these paths too.
    for (const std::string text : {"", "3 2 1 2\n10 0 0 0\n11 1 x 0\n", "3 1 1 1\n1 0 0 0\nTria3 1 1 2 3\n",
                                   "3 2 1 2\n10 0 0 0\n11 1 0 0\nSegment2 12 10 11\nafter the mesh"}) {
        std::istringstream in(text);
        prepare(in);
        GridData d;
        const std::string message = messageOf([&] { readMesh(d, in); });
        // Searching backwards from position 0 tests for a prefix. A message that starts with "Line
        // " is the reader's own, not one thrown by the stream because of its exception mask.
        EXPECT_EQ(message.rfind("Line ", 0), 0u) << message;
        EXPECT_EQ(in.exceptions(), std::ios_base::failbit | std::ios_base::badbit | std::ios_base::eofbit);
        EXPECT_EQ(in.flags(), flags);
        EXPECT_EQ(in.rdstate(), std::ios_base::goodbit);
    }
}

TEST(MeshReader, ElementTokens) {
    const std::string nodes = "3 4 1 4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    EXPECT_EQ(readText(nodes + "Quad4 1 1 2 3 4\n").elementTypes, U{304});
    EXPECT_EQ(readText(nodes + "304 1 1 2 3 4\n").elementTypes, U{304});
    // The code of a Point is 0, so a zero in the type column is a valid type and not a missing
    // one.
    EXPECT_EQ(readText("3 1 1 1\n1 0 0 0\n0 5 1\n").elementTypes, U{0});
    EXPECT_EQ(readText("3 1 1 1\n1 0 0 0\nPoint 5 1\n").elementTags, U{5});
    EXPECT_EQ(messageOf([&] { readText(nodes + "quad4 1 1 2 3 4\n"); }), "Failed to identify the ET: quad4");
    // A code must be written exactly: 304 is accepted, but a leading zero makes it an unknown word
    // even though the number is the same.
    EXPECT_EQ(messageOf([&] { readText(nodes + "0304 1 1 2 3 4\n"); }), "Failed to identify the ET: 0304");
    // Quad12 is recognised but cannot be read. The name and the code 312 give the same message,
    // which names the type and not the word from the file.
    for (const std::string token : {"Quad12", "312"})
        EXPECT_EQ(messageOf([&] { readText(nodes + token + " 1 1 2 3 4\n"); }),
                  "kalvo::grid::detail_::applyToEets: must not reach this point (Quad12)");
}

TEST(MeshReader, FewerIncidencesThanAnnouncedWarns) {
    // The elements hold 3 + 4 + 2 = 9 node IDs where the header announces 10. Too few is only a
    // warning and the mesh is still returned.
    const std::string text = "3 5 3 10\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 2 2 2\n"
                             "Tria3 1 1 2 3\nQuad4 1 1 2 3 4\nSegment2 2 4 5\n";
    testing::internal::CaptureStderr();
    const GridData d = readText(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(WW) Input file predicted larger size of incidence table\n");
    // The table has the size of what was read, not the announced size, so its length agrees with
    // the last offset.
    EXPECT_EQ(d.incidence.size(), 9u);
    EXPECT_EQ(d.elementOffsets, (U{0, 3, 7, 9}));

    // With exactly the announced 6 node IDs there is no warning.
    testing::internal::CaptureStderr();
    readText(twoTriangles);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MeshReader, MoreIncidencesThanAnnouncedAreRefused) {
    // The incidence table holds what the header announced and nothing beyond it.
    const std::string text = "3 4 2 5\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 2 1 0.5\nTria3 7 1 2 3\nTria3 9 3 2 4\n";
    EXPECT_EQ(messageOf([&] { readText(text); }),
              "Line 7: element 2 (Tria3) holds more node IDs than the 5 announced in the header");
    EXPECT_THROW(readText(text), RuntimeException);
    EXPECT_EQ(messageOf([] { readText("3 1 1 0\n1 0 0 0\nPoint 3 1\n"); }),
              "Line 3: element 1 (Point) holds more node IDs than the 0 announced in the header");
}

TEST(MeshReader, FourCoordinatesPerNode) {
    // A mesh file holds three coordinates per node; the node store keeps the
    // first three of a record with more.
    EXPECT_EQ(messageOf([] { readText("4 2 1 2\n10 1 2 3 4\n20 5 6 7 8\nSegment2 3 10 20\n"); }),
              "Line 1: the header gives the coordinate dimension 4 (first number); a mesh has three coordinates x y z "
              "per node: make it 3");
    EXPECT_EQ(messageOf([] { readText("# flat\n2 2 0 0\n1 0 0\n2 1 0\n"); }),
              "Line 2: the header gives the coordinate dimension 2 (first number); a mesh has three coordinates x y z "
              "per node: make it 3");
    // The reader refuses dimension 4, so the record is filled by hand to reach the node store
    // directly.
    GridData d;
    d.dim = 4;
    d.numNodes = 2;
    d.nodeIds = {10, 20};
    d.coordinates = {1, 2, 3, 4, 5, 6, 7, 8};
    // The dimension is the step from one node to the next in the flat list. With 4, the second
    // node starts at index 4 and takes 5, 6, 7; the values 4 and 8 are dropped. With a step of 3
    // it would wrongly begin at the 4.
    const Coordinates c(d.numNodes, d.nodeIds, d.coordinates, static_cast<std::int32_t>(d.dim));
    EXPECT_EQ(c.points, (std::vector<std::array<double, 3>>{{1, 2, 3}, {5, 6, 7}}));
    // The map leads from a node ID to its position in the list of points; ID 20 is the second
    // node, hence 1.
    EXPECT_EQ(c.indexOf.at(20), 1u);
    EXPECT_EQ(c.point(10), (std::array<double, 3>{1, 2, 3}));
    EXPECT_THROW(c.point(30), std::out_of_range);
}

TEST(MeshReader, CoordinatesRefuseDuplicatesAndFlatNodes) {
    // (the reader refuses both before a node store is built)
    const U repeated{5, 6, 5};
    const std::vector<double> points{0, 0, 0, 1, 0, 0, 2, 0, 0};
    EXPECT_EQ(messageOf([&] { Coordinates(3, repeated, points, 3); }),
              "kalvo::grid::Coordinates::Coordinates():Node '5' seems to be a duplicate!");
    const U flatIds{1, 2};
    const std::vector<double> flat{0, 0, 1, 0};
    EXPECT_EQ(messageOf([&] { Coordinates(2, flatIds, flat, 2); }), "Input coordinate dimension too small");
    // short input lists are refused rather than read past
    const std::vector<double> xyz{0, 0, 0};
    const U ids{1, 2};
    EXPECT_EQ(messageOf([&] { Coordinates(2, ids, xyz, 3); }),
              "kalvo::grid::Coordinates::Coordinates():Node lists are shorter than 2 nodes");
    // 2000000000 nodes with 3 coordinates each need 6000000000 values, more than 32 bits can
    // count. The exception must be a runtime_error, which std::bad_alloc is not, so a failed
    // allocation would not pass this check.
    EXPECT_THROW(Coordinates(2000000000, ids, xyz, 3), std::runtime_error);
}

TEST(MeshReader, PointAmongTrianglesHasMixedOrder) {
    // The reader itself accepts points beside triangles; it is the type summary built from the
    // record that refuses the mix of order 0 and order 1.
    const GridData d = readText("3 3 2 4\n1 0 0 0\n2 1 0 0\n3 1 1 0\nTria3 1 1 2 3\nPoint 2 1\n");
    EXPECT_EQ(messageOf([&] { ElementInfo(d.elementTypes); }),
              "ElementInfo: A list of mixed order elements has been provided (min=0, max=1)");
}

TEST(MeshReader, FixtureFile) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/mesh/two_patches.mesh");
    // Stops the test when the file cannot be opened, so that a wrong data directory does not show
    // up as a confusing reader error.
    ASSERT_TRUE(in);
    GridData d;
    readMesh(d, in);
    EXPECT_EQ(d.numNodes, 6u);
    EXPECT_EQ(d.numElements, 3u);
    EXPECT_EQ(d.elementTypes, (U{203, 304, 102}));
    EXPECT_EQ(d.elementTags, (U{1, 2, 3}));
    // The elements have 3, 4 and 2 nodes: a triangle, a quadrilateral and a segment, giving the
    // offsets 3, 7 and 9.
    EXPECT_EQ(d.elementOffsets, (U{0, 3, 7, 9}));
    EXPECT_EQ(d.incidence, (U{1, 2, 3, 2, 4, 5, 3, 5, 6}));
}

// Every word of a line is read or refused: a line with more or fewer words
// than its record needs names the line, what it holds and what it needs.
TEST(MeshReader, EveryWordIsReadOrRefused) {
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    };
    // This text includes its header, whose eight characters one case cuts off with substr(8) to
    // announce other counts.
    const std::string square = "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    // A record is exactly one line, so neither a line break within it nor a comment after it is
    // allowed: in "1 0 0 0 # origin" the '#' and the word after it count as words five and six.
    // The last case reports an element line found where a node was due, which is more telling than
    // a wrong word count.
    const std::vector<Case> cases{
        {"a word after the coordinates", "3 4 2 6\n1 0 0 0\n2 1 0 0 9\n",
         "Line 3: expected 4 words (a node ID and 3 coordinates), got 5: '2 1 0 0 9'"},
        {"a node over two lines", "3 4 2 6\n1 0 0 0\n2 1\n0 0\n",
         "Line 3: expected 4 words (a node ID and 3 coordinates), got 2: '2 1'"},
        {"a comment at the end of a node line", "3 4 2 6\n1 0 0 0 # origin\n",
         "Line 2: expected 4 words (a node ID and 3 coordinates), got 6: '1 0 0 0 # origin'"},
        {"node IDs of a Tria6 on a Tria3 line", "3 6 1 3\n" + square.substr(8) + "5 2 0 0\n6 2 1 0\nTria3 1 1 2 3 4 5 6\n",
         "Line 8: expected 5 words (type, region tag and 3 node IDs of a Tria3), got 8: 'Tria3 1 1 2 3 4 5 6'"},
        {"an element over two lines", square + "Tria3 1 1 2\n3\nTria3 1 1 3 4\n",
         "Line 6: expected 5 words (type, region tag and 3 node IDs of a Tria3), got 4: 'Tria3 1 1 2'"},
        {"fewer node lines than announced", "3 5 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nTria3 1 1 2 3\n",
         "Line 6: expected node 5, got an element line; the file holds fewer nodes than the 5 that the header "
         "announces (second number)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf([&] { readText(c.text); }), c.message);
    }
    // The header's words after its four numbers are not read, and a warning says so.
    testing::internal::CaptureStderr();
    // Surplus words are refused on node and element lines, but on the header line they only draw a
    // warning, and the mesh is read as usual.
    EXPECT_EQ(readText("3 4 2 6 x 7\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 2 1 0.5\nTria3 7 1 2 3\n203 9 3 2 4\n").numElements,
              2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(WW) Line 1: the words after the four numbers of the header are not read: 'x 7'\n");
}

TEST(MeshReader, NodeIdsAscendAndDiffer) {
    // IDs must rise strictly. In an ascending list a repeated ID can only stand next to its twin,
    // so comparing with the node before finds both faults. The earlier line is named as well, and
    // the comment in between counts towards the line numbers.
    EXPECT_EQ(messageOf([] { readText("3 3 1 3\n1 0 0 0\n5 1 0 0\n# c\n4 1 1 0\nTria3 1 1 5 4\n"); }),
              "Line 5: node ID 4 follows node ID 5 on line 3; node IDs must ascend: list the nodes sorted by ID");
    EXPECT_EQ(messageOf([] { readText("3 3 1 3\n1 0 0 0\n5 1 0 0\n5 1 1 0\nTria3 1 1 5 4\n"); }),
              "Line 4: node ID 5 is given twice, also on line 3; every node needs an ID of its own");
    // IDs need not be consecutive.
    EXPECT_EQ(readText("3 3 1 3\n2 0 0 0\n50 1 0 0\n51 1 1 0\nTria3 1 2 50 51\n").incidence, (U{2, 50, 51}));
}

// Surface elements without area are refused before any work, naming the
// element, its line and what is wrong; line elements are not solved on.
TEST(MeshReader, SurfaceElementsWithoutAreaAreRefused) {
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    };
    const std::string four = "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    // Nodes that coincide are reported as such before the corners are called collinear, although
    // such a triangle has no area either. The coordinate -0 equals 0 and is printed as 0. Where
    // two elements meet at a point without sharing a node, the message starts with the line of the
    // later node, not with that of an element.
    const std::vector<Case> cases{
        {"a node named twice", four + "Tria3 1 1 2 3\nTria3 1 1 3 1\n",
         "Line 7: element 2 (Tria3) names node 1 twice; the nodes of an element must all differ"},
        {"corners on one line", "3 4 1 3\n1 0 0 0\n2 1 1 1\n3 0.3 0.3 0.3\n4 0 1 0\nTria3 1 1 2 3\n",
         "Line 6: element 1 (Tria3) has no area: its corners (0, 0, 0), (1, 1, 1), (0.3, 0.3, 0.3) lie on one line"},
        {"a quadrilateral on one line", "3 4 1 4\n1 0 0 0\n2 1 0 0\n3 2 0 0\n4 3 0 0\nQuad4 1 1 2 3 4\n",
         "Line 6: element 1 (Quad4) has no area: its corners (0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0) lie on one "
         "line"},
        {"two of its nodes at one point", "3 4 1 3\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 1 0 0\nTria3 1 1 2 4\n",
         "Line 6: element 1 (Tria3) has no area: its node 4 (line 5) and node 2 (line 3) are both at (1, 0, 0); give "
         "each node its own point"},
        {"neighbours that do not share their node",
         "3 5 2 6\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 -0 0 0\nTria3 1 1 2 3\nTria3 1 5 3 4\n",
         "Line 6: node 5 (line 6) and node 1 (line 2) are both at (0, 0, 0), and element 2 (Tria3) on line 8 and "
         "element 1 (Tria3) on line 7 meet there without sharing a node: let them use one node for that point"},
        // Of the pairs at one point, the one whose later node comes first in the file.
        {"two points with nodes of their own",
         "3 7 3 9\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 1 1 0\n6 0 0 0\n7 1 1 0\n"
         "Tria3 1 1 2 3\nTria3 1 6 4 5\nTria3 1 7 2 4\n",
         "Line 6: node 5 (line 6) and node 3 (line 4) are both at (1, 1, 0), and element 2 (Tria3) on line 10 and "
         "element 1 (Tria3) on line 9 meet there without sharing a node: let them use one node for that point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf([&] { readText(c.text); }), c.message);
        // The second read checks the exception type, as the comparison above covers only the text.
        EXPECT_THROW(readText(c.text), RuntimeException);
    }
    // Nodes at one point that no surface element uses, and a line element
    // naming a node twice, are not solved on.
    EXPECT_EQ(readText("3 5 2 5\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 1 0 0\n5 1 0 0\nTria3 1 1 2 3\nSegment2 1 4 4\n")
                  .numElements,
              2u);
}

TEST(MeshReader, ElementTypeWordsThatCannotBeReadNameTheLine) {
    const std::string nodes = "3 4 1 4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n";
    // The full list is repeated here word for word, so a type added to or removed from the
    // reader's list must be changed here as well. Quad12 is not in it. The code rule gives 100 x 2
    // + 3 = 203 for Tria3.
    const std::string accepted =
        "Tria3, Tria6, Tria10, Quad4, Quad8, Quad9, Quad16 on the surface; Point, Segment2, Segment3, Segment4, "
        "Tet4, Tet10, Tet20, Hex8, Hex20, Hex27, Hex32, Hex64, Prism6, Prism15, Prism18, Prism26, Prism40, "
        "Pyramid5, Pyramid13, Pyramid14, Pyramid25, Pyramid30 beside it (skipped); or their codes, 100 x shape + "
        "nodes (Tria3 = 203, Quad9 = 309); names are case-sensitive";
    struct Case {
        std::string token, message;
    };
    for (const Case& c : {Case{"Tria7", "Failed to identify the ET: Tria7"}, Case{"tria6", "Failed to identify the ET: tria6"},
                          Case{"Quad12", "kalvo::grid::detail_::applyToEets: must not reach this point (Quad12)"}}) {
        SCOPED_TRACE(c.token);
        testing::internal::CaptureStderr();
        EXPECT_EQ(messageOf([&] { readText(nodes + "# one\n" + c.token + " 1 1 2 3 4\n"); }), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "(EE) Line 7: '" + c.token + "' is not an element type that can be read; the element types are " +
                      accepted + "\n");
    }
}

// One rule for the text files: a line feed ends a line, a carriage return
// only right before it; a file that does not end with a line feed warns.
TEST(MeshReader, LineEnds) {
    // Without any line feed the whole text is one line, and it begins with '#'. The carriage
    // returns must be noticed before comments are skipped, or the mesh would pass for a single
    // comment with no header after it.
    const std::string crOnly = "# by an old editor\r3 3 1 3\r1 0 0 0\r2 1 0 0\r3 1 1 0\rTria3 1 1 2 3\r";
    const std::string message = "Line 1: a carriage return (CR) inside the line; lines end with a line feed (LF) "
                                "or CR LF, not with CR alone: convert the file, for example with tr '\\r' '\\n'";
    kalvo::test::expectThrowWith<std::ios_base::failure>([&] { readText(crOnly); }, message);
    kalvo::test::expectThrowWith<std::ios_base::failure>(
        [&] { readText("3 3 1 3\r\n1 0 0 0\r\n2 1 0 0\r3 1 1 0\r\nTria3 1 1 2 3\r\n"); },
        "Line 3: a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, not with CR "
        "alone: convert the file, for example with tr '\\r' '\\n'");
    // Four ways to end without a line feed: after the last record, after a lone carriage return,
    // after a comment and after blanks. The element is complete in each, so the mesh is read and
    // only a warning is printed.
    for (const std::string end : {"Tria3 1 1 2 3", "Tria3 1 1 2 3\r", "Tria3 1 1 2 3\n# end", "Tria3 1 1 2 3\n  "}) {
        SCOPED_TRACE(end);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readText("3 3 1 3\n1 0 0 0\n2 1 0 0\n3 1 1 0\n" + end).incidence, (U{1, 2, 3}));
        // Header, three nodes and the element make five lines; an ending that contains a line feed
        // adds a sixth.
        const std::string line = end.find('\n') == std::string::npos ? "5" : "6";
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "(WW) The mesh file ends without a line break after line " + line +
                      ": it may have been cut short; check that this line is complete\n");
    }
}

// The surface must lie within the extents and distances from the origin that
// the tree and the expansions resolve.
TEST(MeshReader, SurfaceOutsideTheResolvableExtentIsRefused) {
    // A right triangle whose two short sides have the length scale, with its corner moved by shift
    // in x and y, so its bounding box has the side scale. Node 4 lies at 1e300 but belongs only to
    // the segment, which shows that line elements do not count towards the extent.
    const auto triangle = [](double scale, double shift) {
        return fmt::format("3 4 2 5\n1 {} {} 0\n2 {} {} 0\n3 {} {} 0\n4 1e300 0 0\nTria3 1 1 2 3\nSegment2 1 3 4\n",
                           shift, shift, scale + shift, shift, shift, scale + shift);
    };
    EXPECT_EQ(readText(triangle(1, 0)).numElements, 2u);
    // Both limits are part of the accepted range: 1e8 here and 1e-12 in the next check.
    EXPECT_EQ(readText(triangle(1e8, 0)).numElements, 2u);
    EXPECT_EQ(readText(triangle(1e-12, 0)).numElements, 2u);
    // 2^31 is about 2.147e9, so at extent 1 a distance of 2e9 is accepted and 3e9, further down,
    // is refused. The distance is the largest coordinate and not the straight line to the origin,
    // which would be about 2.8e9 here and too far.
    EXPECT_EQ(readText(triangle(1, 2e9)).numElements, 2u);
    const std::string outside = " (the largest side of their bounding box); results are computed for extents from "
                                "1e-12 to 1e+08: give the coordinates in other units";
    EXPECT_EQ(messageOf([&] { readText(triangle(1e150, 0)); }),
              "The nodes of the mesh's triangles and quadrilaterals span 1e+150" + outside);
    EXPECT_EQ(messageOf([&] { readText(triangle(1e-150, 0)); }),
              "The nodes of the mesh's triangles and quadrilaterals span 1e-150" + outside);
    // The extent of 1 is within its range; it is the ratio of distance to extent, 3e9, that
    // exceeds 2^31.
    EXPECT_EQ(messageOf([&] { readText(triangle(1, 3e9)); }),
              "The nodes of the mesh's triangles and quadrilaterals span 1 at 3e+09 from the origin, more than 2^31 "
              "times their extent: coordinates so far out cannot resolve their details; move them nearer to the "
              "origin");
}
