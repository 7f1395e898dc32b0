/*
 * Checks the scan that looks at settings text before it is used as nodes, and refuses it by
 * throwing YAML::ParserException. refusalOf turns such an exception into its message, so that the
 * tests can compare texts, with "" for a pass. nested and aliasTower build inputs of a chosen
 * depth or expanded size. The tests cover refused texts with their exact positions, accepted
 * texts, both limits at their edges, and plain syntax errors.
 */
#include <gtest/gtest.h>

#include <string>

#include <yaml-cpp/yaml.h>

#include "settings/document_scan.hpp"

namespace {

using kalvo::conf::DocumentLimits;
using kalvo::conf::scanSettingsText;

// The text of the refusal, "" when the text passes.
std::string refusalOf(const std::string& text, const DocumentLimits& limits = {}) {
    // Catches only the parser's exception; any other kind escapes and fails the test.
    try {
        scanSettingsText(text, limits);
    } catch (const YAML::ParserException& e) {
        return e.what();
    }
    return "";
}

// `levels` lists nested in one another.
std::string nested(int levels) { return "a: " + std::string(levels, '[') + std::string(levels, ']') + "\n"; }

// Anchors a0 .. a<levels>, each a list of ten aliases of the one before.
std::string aliasTower(int levels) {
    // Sizes grow about tenfold per level. a0 is a list and ten words, 11 values; a1 is 1 + 10*11 =
    // 111; a4 reaches 111,111.
    std::string text = "l0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int k = 1; k <= levels; ++k) {
        text += "l" + std::to_string(k) + ": &a" + std::to_string(k) + " [";
        for (int j = 0; j < 10; ++j) text += (j ? ", *a" : "*a") + std::to_string(k - 1);
        text += "]\n";
    }
    return text;
}

const std::string mergeText = "the merge key '<<' is not supported: write the keys of the merged map out in this "
                              "map (an alias of a whole value, as in 'fmm: *shared', is read)";
const std::string secondDocument =
    "a second YAML document starts here, which would be ignored; the settings (with their includes) are one "
    "document: remove the '---' or '...' line and join or remove what follows";

// Rebuilds the prefix that yaml-cpp puts before a parser message. Lines and columns count from 1.
std::string at(int line, int column, const std::string& text) {
    return "yaml-cpp: error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + text;
}

// Compares whole messages, so rewording one in the scanner means changing it here.
TEST(DocumentScan, RefusesWhatTheNodesWouldHideOrNeverFinish) {
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;
    };
    const Case cases[] = {
        {"alias inside its own anchor", "esProblem: &a\n  x: *a\n",
         at(2, 6, "the alias '*a' stands inside the value of its own anchor '&a', so that value would never end; an "
                  "alias can only repeat a value that is complete before it")},
        {"alias deep inside its own anchor", "a: &outer {b: [1, {c: *outer}]}\n",
         at(1, 23, "the alias '*outer' stands inside the value of its own anchor '&outer', so that value would never "
                   "end; an alias can only repeat a value that is complete before it")},
        {"anchor defined again around its alias", "a: &x [1]\nb: &x [*x]\n",
         at(2, 8, "the alias '*x' stands inside the value of its own anchor '&x', so that value would never end; an "
                  "alias can only repeat a value that is complete before it")},
        {"ten levels of ten-way aliases", aliasTower(10),
         at(6, 45, "with its aliases expanded, the document holds more than 1000000 values (at the alias '*a4'); "
                  "settings need far fewer: write the values out, or alias smaller parts")},
        {"a thousand levels", nested(1000),
         at(1, 103, "lists and maps nest more than 100 levels deep here; settings nest a few levels: close the "
                    "lists and maps that are open")},
        {"block maps nested too deep", [] {
             std::string text;
             for (int k = 0; k <= 100; ++k) text += std::string(static_cast<std::size_t>(k), ' ') + "k:\n";
             return text;
         }(),
         at(101, 101, "lists and maps nest more than 100 levels deep here; settings nest a few levels: close the "
                      "lists and maps that are open")},
        {"merge key", "s: &s {rtol: 1}\nt:\n  <<: *s\n", at(3, 3, mergeText)},
        {"merge key in a flow map", "s: &s {rtol: 1}\nt: {type: CG, <<: *s}\n", at(2, 15, mergeText)},
        {"second document", "a: 1\n---\nb: 2\n", at(2, 1, secondDocument)},
        {"empty second document", "a: 1\n---\n", at(2, 1, secondDocument)},
        {"text after the end marker", "a: 1\n...\nb: 2\n", at(3, 1, secondDocument)},
        {"text on the end marker's line", "a: 1\n... b\n", at(2, 5, secondDocument)},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.text), c.refusal) << c.name;
}

TEST(DocumentScan, PassesWhatSettingsFilesHold) {
    const char* const texts[] = {
        "",
        "# only a comment\n",
        "---\nesProblem: {numThreads: 2}\n...\n# a comment after the end\n",
        // Aliases of whole values, used many times.
        "shared: &fmm {degree: 8, leafQuadratureOrder: 8}\nbem: {fmm: *fmm}\npostEval: {fmm: *fmm}\n",
        "a: &v 1\nb: [*v, *v, *v]\n",
        // A quoted "<<" is an ordinary key, and "<<" as a value is a word.
        "\"<<\": 1\n'<<': 2\nc: <<\n",
        // An anchor defined again refers to its latest value.
        "a: &x [1]\nb: &x [2]\nc: *x\n",
    };
    for (const char* text : texts) EXPECT_EQ(refusalOf(text), "") << text;
    // The top map and 99 lists make exactly 100 levels, the deepest nesting allowed by default.
    EXPECT_EQ(refusalOf(nested(99)), "");
    EXPECT_EQ(refusalOf(aliasTower(4)), ""); // about 111,000 values
}

TEST(DocumentScan, BoundsCountValuesAsExpandedOnlyWhereAnAliasStands) {
    // The map, its two keys, the two lists and their four words are 9
    // values; each alias of [x, x] stands for 3 more.
    const std::string text = "a: &a [x, x]\nb: [*a, *a]\n";
    // With the aliases written out there are 1 map, 2 keys, 3 values for [x, x] and 1 + 2*3 for
    // the second list: 13, so a limit of 13 just passes and 12 does not.
    EXPECT_EQ(refusalOf(text, {100, 13}), "");
    EXPECT_NE(refusalOf(text, {100, 12}), "");
    // No alias: no bound on the plain values.
    EXPECT_EQ(refusalOf("a: [1, 2, 3, 4, 5, 6, 7, 8]\n", {100, 3}), "");
    // The top map counts as a level.
    EXPECT_EQ(refusalOf(nested(3), {4, 1000}), "");
    // Three lists within the top map are four levels, one more than this limit allows.
    EXPECT_NE(refusalOf(nested(3), {3, 1000}), "");
}

// Malformed text and an alias without an anchor give the same exception class as a refusal, so one
// handler serves a caller for both.
TEST(DocumentScan, SyntaxErrorsPassThrough) {
    EXPECT_THROW(scanSettingsText("a: [1, 2\nb: 3\n"), YAML::ParserException);
    EXPECT_THROW(scanSettingsText("a: *missing\n"), YAML::ParserException);
}

} // namespace
