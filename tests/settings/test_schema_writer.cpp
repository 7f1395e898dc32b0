/*
 * Tests the JSON Schema text that SchemaWriter and writeSchema emit for the settings records. A
 * record's declare() hands its fields to a writer, which streams the text at once while keeping
 * the nesting level, the required keys and the shared definitions as state between calls. Many
 * expectations therefore compare exact text, whitespace included, and then query that state. Two
 * tests pass whole documents to python3 for parsing and structural checks. The last test loads the
 * default document, flattens it into paths and compares these in both directions with the declared
 * key table.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "foundation/exception.hpp"
#include "settings/records.hpp"
#include "settings/schema_writer.hpp"
#include "settings/settings_checks.hpp"
#include "tests/support/exception_message.hpp"

namespace {

using namespace kalvo;
using conf::FieldDecl;
using conf::SchemaWriter;
namespace fs = std::filesystem;

// Renders the whole schema into memory. The record's current field values can show up as defaults
// in the text, so what the caller sets on the problem beforehand matters.
std::string documentOf(conf::ESProblem& problem) {
    std::ostringstream out;
    conf::writeSchema(out, problem);
    return out.str();
}

// Builds a fresh problem on each call, so the text depends on the records' initial values and on
// nothing an earlier test has set.
std::string defaultDocument() {
    conf::ESProblem problem;
    return documentOf(problem);
}

// The search resumes one character after the start of the last hit, not after its end, so
// overlapping hits count too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The text of the object declared under key in text: from its key line up to
// its closing brace, found by the brace at the key line's own indentation.
std::string block(const std::string& text, const std::string& keyLine) {
    // Takes the first hit only, so the key line has to be specific. Nested records are written as
    // "bem": { with no blank before the colon, while scalars and lists have one, which keeps the
    // two forms apart.
    const std::size_t start = text.find(keyLine);
    // A missing key yields a marker text instead of an exception, so the caller's find() on it
    // fails and the streamed message names the key that was not there.
    if (start == std::string::npos) return "<no " + keyLine + ">";
    // If the key is on the first line, rfind gives npos, and adding 1 wraps it to 0, which is the
    // start of the text.
    const std::size_t lineStart = text.rfind('\n', start) + 1;
    const std::string indent(start - lineStart, ' ');
    // For a key indented by four blanks this looks for a line of exactly four blanks and a brace.
    // Braces of inner objects sit deeper, so they have another blank where the brace is expected
    // and do not match.
    const std::size_t end = text.find("\n" + indent + "}", start);
    // The end index points at the newline, so the length adds the indentation plus 2, for the
    // newline and the brace. Without a closing brace the rest of the text is returned.
    return text.substr(start, end == std::string::npos ? std::string::npos : end + indent.size() + 2 - start);
}

// Records for the writer's own cases.
struct NoFields {
    // Adding no field leaves the properties and the required list empty, which exercises the forms
    // the writer uses for both.
    void declare(SchemaWriter&) {}
};

// One required and one optional field, neither with a default. The zero and false held in the
// members must not appear in the schema, since a default is written only when the declaration
// gives one.
struct OneRequired {
    void declare(SchemaWriter& writer) {
        writer.addField(FieldDecl<std::uint64_t>{.name = "k", .value = &k, .title = "K", .required = true});
        writer.addField(FieldDecl<bool>{.name = "flag", .value = &flag, .title = "Flag"});
    }
    std::uint64_t k = 0;
    bool flag = false;
};

// The required fields x and y stand on either side of a nested record that has its own required
// key. If writing the inner object replaced or extended the outer list, x would be lost or k would
// turn up beside y.
struct Outer {
    void declare(SchemaWriter& writer) {
        writer.addField(FieldDecl<double>{.name = "x", .value = &x, .title = "X", .required = true});
        writer.addField(FieldDecl<OneRequired>{.name = "inner", .value = &inner, .title = "Inner"});
        writer.addField(FieldDecl<double>{.name = "y", .value = &y, .title = "Y", .required = true});
    }
    double x = 0.0;
    OneRequired inner;
    double y = 0.0;
};

// ---------------------------------------------------------------------------
// The two reference listings.

const std::string kElectrodesListing = R"(    "electrodes" : {
      "type" : "array", 
      "title" : "Electrodes", 
      "description" : "List of electrodes", 
      "items" : {
        "type" : "object",
        "properties" : {
          "partId" : {
            "type" : "integer",
            "title" : "ID of part"
           },
          "voltage" : {
            "type" : "number",
            "title" : "Voltage"
           }
        },
        "required" : ["partId", "voltage" ],
        "unevaluatedProperties": false
      },
      "minItems" : 0,
      "uniqueItems" : true
    })";

// Compared character by character, so the comma on a line of its own, the double blank in the
// description and the five blanks before each closing brace all count. Reformatting this literal
// breaks the tests that use it.
const std::string kRestartVerboseListing = R"(    "restart" : {
      "type" : "integer",
      "default" : 100,
      "title" : "Iterations until restart"
,
      "description" : "Only  used for GMRES"
     },
    "verbose" : {
      "type" : "boolean",
      "default" : false,
      "format" : "checkbox",
      "title" : "Verbose"
     })";

TEST(SchemaWriterListings, ListOfRecordsAtLevelTwo) {
    std::ostringstream out;
    // Each level stands for two blanks, so level 2 places the key at column four, as in the
    // listing.
    SchemaWriter writer(out, 2);
    writer.addObjectList<conf::Electrode>("electrodes", "Electrodes", true, "List of electrodes");
    EXPECT_EQ(out.str(), kElectrodesListing);
    // Adding a list has to bring the level back to where it was, or the fields that follow would
    // be indented wrongly. The key's required flag leaves no trace in the list's own text; it is
    // collected in the writer for the enclosing object to print.
    EXPECT_EQ(writer.level(), 2u);
    EXPECT_EQ(writer.required(), std::vector<std::string>{"electrodes"});

    // The root record written from level 0 puts its keys at level 2.
    EXPECT_NE(defaultDocument().find(",\n" + kElectrodesListing + ",\n"), std::string::npos);
}

TEST(SchemaWriterListings, ScalarWithDefaultAndDescriptionThenBoolean) {
    std::ostringstream direct;
    SchemaWriter writer(direct, 2);
    writer.addInteger("restart", "Iterations until restart", false, "Only  used for GMRES", 100);
    bool verbose = false;
    // The positional values are key, member, title, required, description and default. The default
    // printed is the last false, not something read through the pointer.
    writer.addBoolean(FieldDecl<bool>{"verbose", &verbose, "Verbose", false, "", false});
    EXPECT_EQ(direct.str(), kRestartVerboseListing);
    EXPECT_TRUE(writer.required().empty());

    // The solver record declares the same two fields last.
    std::ostringstream declared;
    SchemaWriter solverWriter(declared, 2);
    conf::Solver solver;
    solver.declare(solverWriter);
    const std::string text = declared.str();
    // The sizes are unsigned, so the subtraction below would wrap for a text that is too short and
    // substr would throw. The assertion turns that into a plain failure.
    ASSERT_GE(text.size(), kRestartVerboseListing.size() + 2);
    // The extra two characters are the comma and newline that separate these fields from the one
    // before, which also shows that the solver declares something ahead of them.
    EXPECT_EQ(text.substr(text.size() - kRestartVerboseListing.size() - 2), ",\n" + kRestartVerboseListing);
}

// ---------------------------------------------------------------------------
// Whole documents.

const std::string kRootRequired = "  \"required\" : [\"domain\", \"dielectrics\", \"electrodes\", \"floatings\", "
                                  "\"fem\", \"bem\", \"postEval\", \"postProc\", \"systemSolver\", \"numThreads\" ],\n"
                                  "  \"unevaluatedProperties\": false\n";

// Pins the three places where the parts of the document meet: the opening up to the first
// property, the step from the root's required list to the definitions, and the closing braces.
TEST(SchemaDocument, DefaultProblemLayout) {
    const std::string doc = defaultDocument();
    const std::string head = "{\n"
                             "  \"$schema\" : \"https://json-schema.org/draft/2020-12/schema\",\n"
                             "  \"type\" : \"object\",\n"
                             "  \"properties\" : {\n"
                             "    \"domain\": {\n";
    EXPECT_EQ(doc.substr(0, head.size()), head);
    // The comma before the definitions stands on its own line, because the root object's text
    // already ends with a newline after its last entry.
    EXPECT_NE(doc.find(kRootRequired + "  ,\n  \"$defs\" : {\n    \"gridScaling\": {\n"), std::string::npos);
    // The three braces close, from the inside out, the last definition at four blanks, the
    // definitions map at two and the document at none.
    const std::string tail = "\n      \"unevaluatedProperties\": false\n    }\n  }\n}\n";
    ASSERT_GE(doc.size(), tail.size());
    EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
}

// Every later document of the process carries the placement definitions that
// it references, and equals the first.
TEST(SchemaDocument, EveryDocumentCarriesItsDefinitions) {
    // Two documents are made in one process so that state surviving from the first would show. If
    // definitions were remembered beyond one writer, the second document would hold references
    // without their targets.
    const std::string first = defaultDocument();
    const std::string second = defaultDocument();
    EXPECT_EQ(first, second);
    for (const std::string* doc : {&first, &second}) {
        EXPECT_EQ(occurrences(*doc, "\"$defs\" : {"), 1u);
        for (const char* name : {"gridScaling", "gridTranslation", "gridRotation", "gridAffine"}) {
            // The leading newline, four blanks and trailing brace match only the place where the
            // name is defined. The next count looks for the quoted reference path, so the two
            // cannot be mixed up.
            EXPECT_EQ(occurrences(*doc, std::string("\n    \"") + name + "\": {\n"), 1u) << name;
            EXPECT_EQ(occurrences(*doc, std::string("\"#/$defs/") + name + "\""), 1u) << name;
        }
    }
}

// Within one document the definitions are collected once, however many
// placement lists reference them.
TEST(SchemaDocument, SecondPlacementListOfOneWriterOnlyReferences) {
    std::ostringstream out;
    SchemaWriter writer(out, 2);
    writer.addPlacementList("placements", "Placements", "");
    // The definitions are gathered in the writer and not sent to the stream, since they belong
    // after the root object. This copy is compared again after the second list.
    const std::string definitions = writer.definitions();
    EXPECT_FALSE(writer.noDefinitionsYet());
    writer.addPlacementList("more", "", "");
    EXPECT_EQ(writer.definitions(), definitions);
    EXPECT_EQ(occurrences(definitions, "    \"gridScaling\": {\n"), 1u);
    EXPECT_EQ(occurrences(definitions, "    \"gridAffine\": {\n"), 1u);
    // Entries are joined by a comma line, with no separator before the first.
    EXPECT_EQ(definitions.substr(0, 20), "    \"gridScaling\": {");
    // Four definitions have three joins between them, so a count of 3 rules out both a missing and
    // a trailing separator.
    EXPECT_EQ(occurrences(definitions, "    },\n    \"grid"), 3u);
    EXPECT_EQ(writer.required(), (std::vector<std::string>{"placements", "more"}));

    // Both lists must print this same block, although only the first one added definitions. The
    // references thus do not depend on whether the definitions were new.
    const std::string items = "      \"items\" : {\n"
                              "        \"oneOf\"  : [\n"
                              "          { \"$ref\" : \"#/$defs/gridScaling\"  },\n"
                              "          { \"$ref\" : \"#/$defs/gridTranslation\"  },\n"
                              "          { \"$ref\" : \"#/$defs/gridRotation\"  },\n"
                              "          { \"$ref\" : \"#/$defs/gridAffine\"  }\n"
                              "        ]\n"
                              "      },\n"
                              "      \"minItems\" : 0,\n"
                              "      \"uniqueItems\" : true\n"
                              "    }";
    EXPECT_EQ(out.str(), "    \"placements\" : {\n"
                         "      \"type\" : \"array\", \n"
                         "      \"title\" : \"Placements\", \n" +
                             items +
                             ",\n"
                             "    \"more\" : {\n"
                             "      \"type\" : \"array\", \n"
                             "      \"title\" : \"\", \n" +
                             items);
}

// A JSON reader is the judge of the document: python3's json module, with
// duplicate keys refused, checks the parts a text search cannot.
const char* const kStructureCheck = R"(import json, sys

def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in " + repr(keys))
    return dict(pairs)

with open(sys.argv[1]) as f:
    doc = json.load(f, object_pairs_hook=no_duplicates)
errors = []
root_keys = ["domain", "dielectrics", "electrodes", "floatings", "fem", "bem", "postEval",
             "postProc", "systemSolver", "numThreads"]
if list(doc["properties"]) != root_keys: errors.append("root properties " + repr(list(doc["properties"])))
if doc["required"] != root_keys: errors.append("root required " + repr(doc["required"]))
defs = doc.get("$defs", {})
if list(defs) != ["gridScaling", "gridTranslation", "gridRotation", "gridAffine"]:
    errors.append("definitions " + repr(list(defs)))
for name, word in zip(["gridScaling", "gridTranslation", "gridRotation", "gridAffine"],
                      ["scaling", "translation", "rotation", "affine"]):
    props = defs.get(name, {}).get("properties", {})
    if props.get("type", {}).get("const") != word: errors.append(name + " const")
    if props.get("position", {}).get("default") != 0: errors.append(name + " position default")
    if "default" in props.get("timeId", {"default": 0}): errors.append(name + " timeId default")

objects = 0
def walk(node, path):
    global objects
    if isinstance(node, dict):
        if node.get("type") == "object":
            objects += 1
            if node.get("unevaluatedProperties") is not False: errors.append(path + ": open object")
            if not set(node.get("required", [])) <= set(node.get("properties", {})):
                errors.append(path + ": required key without property")
        ref = node.get("$ref")
        if ref is not None and not (ref.startswith("#/$defs/") and ref[len("#/$defs/"):] in defs):
            errors.append(path + ": unresolved " + ref)
        for k, v in node.items(): walk(v, path + "/" + k)
    elif isinstance(node, list):
        for i, v in enumerate(node): walk(v, path + "/" + str(i))
walk(doc, "#")
if objects != 24: errors.append("object schemas: " + str(objects))
print("\n".join(errors))
sys.exit(1 if errors else 0)
)";

// Gives each test a private directory for the files that python3 reads and a way to run a command
// and capture its output. Everything in it is removed again in TearDown.
class SchemaDocumentJson : public testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the directory is chosen, so dir_ stays empty and the
        // test body does not run.
        if (std::system("command -v python3 > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 is not installed; the JSON reading check needs it";
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test runs going on at the same time apart, and the test name
        // separates the tests within one process.
        dir_ = fs::temp_directory_path() / ("kalvo_schema_" + std::to_string(::getpid()) + "_" + info->name());
        // A process id can come round again, so a directory left by an earlier run that did not
        // finish is cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code argument remove_all reports a failure there instead of throwing, so a
        // leftover file does not fail a test that has passed.
        std::error_code ignored;
        // GoogleTest calls TearDown even after a skip in SetUp. The empty path then means that
        // there is nothing to delete.
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a command opens it. Binary mode keeps the newlines as
        // generated.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Runs the command with its output going to a file; returns exit status and output.
    std::pair<int, std::string> run(const std::string& command) {
        const fs::path log = dir_ / "log.txt";
        // The shell truncates the log on each call, so the text returned belongs to this command
        // alone. Standard error goes there as well, which puts Python tracebacks into the failure
        // messages.
        const int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        // std::system returns a wait status, not an exit code. A script ending with sys.exit(1)
        // comes back as 1, and a command that did not exit normally as -1, which no caller can
        // take for success.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }
    // Empty until SetUp has found python3; TearDown relies on that.
    fs::path dir_;
};

TEST_F(SchemaDocumentJson, DefaultProblemParsesWithEveryObjectClosed) {
    const fs::path doc = write("schema.json", defaultDocument());
    // The json.tool run checks only that the text parses. The script after it checks what parsing
    // alone does not show, such as duplicate keys, unresolved references and objects left open to
    // further properties.
    const auto [toolStatus, toolOutput] = run("python3 -m json.tool '" + doc.string() + "'");
    EXPECT_EQ(toolStatus, 0) << toolOutput;
    const fs::path script = write("check.py", kStructureCheck);
    const auto [status, output] = run("python3 '" + script.string() + "' '" + doc.string() + "'");
    EXPECT_EQ(status, 0) << output;
}

// The check itself refuses a broken document, so a pass above means something.
TEST_F(SchemaDocumentJson, CheckRefusesDocumentWithoutDefinitions) {
    std::string text = defaultDocument();
    // The cut falls just before the comma that leads to the definitions, so adding one brace
    // closes the root object again.
    const std::size_t defs = text.find("  ,\n  \"$defs\"");
    ASSERT_NE(defs, std::string::npos);
    text = text.substr(0, defs) + "}\n";
    const fs::path doc = write("schema.json", text);
    // The shortened text is still well-formed JSON. The refusal that follows must therefore come
    // from the structure check and not from a syntax error.
    EXPECT_EQ(run("python3 -m json.tool '" + doc.string() + "'").first, 0);
    const fs::path script = write("check.py", kStructureCheck);
    const auto [status, output] = run("python3 '" + script.string() + "' '" + doc.string() + "'");
    EXPECT_NE(status, 0);
    // A nonzero status could also mean that the script itself broke. The script collects its
    // errors and prints them all at the end, so this message proves that the reference check ran
    // and found the gap.
    EXPECT_NE(output.find("unresolved #/$defs/gridScaling"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------
// Declarations: which defaults follow the record and which are fixed.

TEST(SchemaDeclarations, CurrentDefaultsFollowTheRecordFixedOnesDoNot) {
    conf::ESProblem problem;
    // The values set here differ from the fixed defaults expected below, so each expectation shows
    // which source the writer used. The thread count, for example, is set to 16 but must read 1.
    problem.systemSolver.type = "CG";
    problem.systemSolver.rtol = 0.001;
    problem.systemSolver.maxIter = 7;
    problem.systemSolver.verbose = true;
    problem.postSolver.type = "UMFPACK"; // not declared
    problem.bem.quad.regular = 9;
    problem.bem.quad.quasiAdm = 2.5;
    problem.postEval.quad.minRelDist = 0.25;
    problem.fem.order = 4;
    problem.fem.quadOrder = 9;
    problem.bem.fmm.degree = 12;
    problem.bem.tree.leafSize = 50;
    problem.bem.updateInTime = true;
    problem.numThreads = 16;
    const std::string doc = documentOf(problem);

    const std::string solver = block(doc, "\"systemSolver\": {");
    // For a choice the default is the last entry of the property, so a newline follows it. The
    // scalar defaults below are followed by a comma because their title comes after them.
    EXPECT_NE(solver.find("\"default\" : \"CG\"\n"), std::string::npos) << solver;
    EXPECT_NE(solver.find("\"default\" : 0.001,"), std::string::npos);
    EXPECT_NE(solver.find("\"default\" : 7,"), std::string::npos);
    EXPECT_NE(solver.find("\"default\" : true,"), std::string::npos);
    EXPECT_EQ(occurrences(doc, "UMFPACK"), 1u); // only among the allowed values

    const std::string bem = block(doc, "\"bem\": {");
    // Including the start of the title ties the number to one property; the default alone could
    // match any other in the block.
    EXPECT_NE(bem.find("\"default\" : 9,\n              \"title\" : \"Regular"), std::string::npos);
    EXPECT_NE(bem.find("\"default\" : 2.5,"), std::string::npos);
    // The record now holds degree 12 and leaf size 50, yet the schema keeps 8 and 100, because
    // these declarations give constants.
    EXPECT_NE(bem.find("\"default\" : 8,\n              \"title\" : \"Expansion degree\""), std::string::npos);
    EXPECT_NE(bem.find("\"default\" : 100,\n              \"title\" : \"Leaf size\""), std::string::npos);
    EXPECT_NE(bem.find("\"default\" : false,"), std::string::npos); // updateInTime

    const std::string eval = block(doc, "\"postEval\": {");
    // The member set above is minRelDist, but the schema lists it under the key minimalDist. The
    // type line is part of the search so that the default is tied to this key.
    EXPECT_NE(eval.find("\"minimalDist\" : {\n              \"type\" : \"number\",\n"
                        "              \"default\" : 0.25,"),
              std::string::npos)
        << eval;

    // Order 4 and quadrature order 9 were set on the record, and the schema still states 1 and 3.
    const std::string fem = block(doc, "\"fem\": {");
    EXPECT_NE(fem.find("\"default\" : 1,\n          \"title\" : \"Approx. order\""), std::string::npos) << fem;
    EXPECT_NE(fem.find("\"default\" : 3,\n          \"title\" : \"Quadrature order\""), std::string::npos);
    // The thread count is a scalar directly below the root, so there is no object block to cut
    // out. Its title makes the search in the whole document specific enough.
    EXPECT_NE(doc.find("\"default\" : 1,\n      \"title\" : \"Number of threads\""), std::string::npos);
}

TEST(SchemaDeclarations, ListFieldsNeverCarryTheRecordsValues) {
    conf::Part part;
    // The first elements are picked so that a leaked list would start with a recognisable bracket
    // and number, such as [4 or [-1.
    part.regionIds = {4, 5};
    conf::Dielectric dielectric;
    dielectric.orientations = {-1, 1};
    conf::MatOut matOut;
    matOut.timeSteps = {2, 3};
    conf::GridScaling scaling;
    scaling.partIDs = {7};
    scaling.factors = {2.0, 2.0, 2.0};
    scaling.position = 3;
    std::ostringstream out;
    // The four records are written one after another to the same stream. The result is a row of
    // object bodies and not one JSON document, which is enough for a text search.
    SchemaWriter writer(out, 0);
    writer.writeObject(part, "", "");
    writer.writeObject(dielectric, "", "");
    writer.writeObject(matOut, "", "");
    writer.writeObject(scaling, "", "");
    const std::string text = out.str();
    EXPECT_EQ(text.find("[4"), std::string::npos);
    EXPECT_EQ(text.find("[-1"), std::string::npos);
    // Covers two leaks at once, the time steps 2, 3 and the scaling factors of 2.
    EXPECT_EQ(text.find("[2"), std::string::npos);
    EXPECT_EQ(text.find("[7"), std::string::npos);
    // The factors do have a default, but it is the declared 1, 1, 1 and not the 2.0 values stored
    // in the record.
    EXPECT_NE(text.find("\"default\" : [1, 1, 1],"), std::string::npos);
    EXPECT_NE(text.find("\"default\" : 3,"), std::string::npos); // position follows the record
}

// ---------------------------------------------------------------------------
// The writer's own rules.

TEST(SchemaWriterObjects, EmptyRecordAndRequiredListForms) {
    std::ostringstream out;
    SchemaWriter writer(out, 0);
    NoFields none;
    // An empty title and description leave out their lines altogether. With no fields the required
    // list closes directly as [], while a filled one has a blank before the bracket, as in the
    // next case.
    writer.writeObject(none, "", "");
    EXPECT_EQ(out.str(), "  \"type\" : \"object\",\n"
                         "  \"properties\" : {\n"
                         "\n"
                         "  },\n"
                         "  \"required\" : [],\n"
                         "  \"unevaluatedProperties\": false\n");

    std::ostringstream one;
    SchemaWriter oneWriter(one, 0);
    OneRequired record;
    // The title and description hold a quote and a backslash, each of which must come out with a
    // backslash in front for the JSON to stay valid.
    oneWriter.writeObject(record, "T \"q\"", "D \\ d");
    EXPECT_EQ(one.str(), "  \"type\" : \"object\",\n"
                         "  \"title\" : \"T \\\"q\\\"\",\n"
                         "  \"description\" : \"D \\\\ d\",\n"
                         "  \"properties\" : {\n"
                         "    \"k\" : {\n"
                         "      \"type\" : \"integer\",\n"
                         "      \"title\" : \"K\"\n"
                         "     },\n"
                         "    \"flag\" : {\n"
                         "      \"type\" : \"boolean\",\n"
                         "      \"format\" : \"checkbox\",\n"
                         "      \"title\" : \"Flag\"\n"
                         "     }\n"
                         "  },\n"
                         "  \"required\" : [\"k\" ],\n"
                         "  \"unevaluatedProperties\": false\n");
    // Once the object is written the writer is back in its starting state. The key k has been
    // printed in the object's own list and must not stay behind for an enclosing one.
    EXPECT_EQ(oneWriter.level(), 0u);
    EXPECT_TRUE(oneWriter.first());
    EXPECT_TRUE(oneWriter.required().empty());
}

// A nested object neither loses nor leaks required keys of the object around it.
TEST(SchemaWriterObjects, NestedObjectKeepsTheOuterRequiredList) {
    std::ostringstream out;
    SchemaWriter writer(out, 0);
    Outer outer;
    writer.writeObject(outer, "", "");
    const std::string text = out.str();
    // Six blanks belong to the inner object, whose key sits at four; the outer list in the next
    // check sits at two. The indentation tells which object each list closes.
    EXPECT_NE(text.find("      \"required\" : [\"k\" ],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"required\" : [\"x\", \"y\" ],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    },\n    \"y\" : {\n"), std::string::npos) << text; // separator after the object
}

TEST(SchemaWriterObjects, TruthValuesAreWordsOnceAnObjectIsClosed) {
    std::ostringstream out;
    SchemaWriter writer(out, 0);
    NoFields none;
    writer.writeObject(none, "", "");
    // Replacing the buffer's text leaves the stream's format flags alone. The next insertion
    // therefore shows whether closing the object left boolalpha set; without it, true would print
    // as 1.
    out.str("");
    out << true;
    EXPECT_EQ(out.str(), "true");
}

TEST(SchemaWriterScalars, StringEscapingAndConstants) {
    std::ostringstream out;
    SchemaWriter writer(out, 1);
    writer.addString("s", "a \"b\" \\c", false, "", std::string("x\"y"), false);
    // With the last argument true the value is written under "const" instead of "default". The key
    // is also marked required, which is why it alone appears in the list checked at the end.
    writer.addString("c", "C", true, "", std::string("fixed"), true);
    EXPECT_EQ(out.str(), "  \"s\" : {\n"
                         "    \"type\" : \"string\",\n"
                         "    \"default\" : \"x\"y\",\n"
                         "    \"title\" : \"a \\\"b\\\" \\\\c\"\n"
                         "   },\n"
                         "  \"c\" : {\n"
                         "    \"type\" : \"string\",\n"
                         "    \"const\" : \"fixed\",\n"
                         "    \"title\" : \"C\"\n"
                         "   }");
    EXPECT_EQ(writer.required(), std::vector<std::string>{"c"});
}

TEST(SchemaWriterScalars, ConstantWithoutValueFails) {
    std::ostringstream out;
    SchemaWriter writer(out, 1);
    // A missing default is fine for an ordinary field. This first field also makes the failing
    // call below the second one, so that a separator is due.
    writer.addInteger("n", "N", true, "", std::nullopt);
    const std::string before = out.str();
    test::expectThrowWith<utility::Exception<std::runtime_error>>(
        [&] { writer.addString("type", "Type", true, "", std::nullopt, true); },
        "Cannot set const value without default");
    EXPECT_EQ(out.str(), before + ",\n"); // only the separator went out
    // The failed call must not leave its key in the required list, so "type" is absent here
    // although it was passed as required.
    EXPECT_EQ(writer.required(), std::vector<std::string>{"n"});
}

TEST(SchemaWriterScalars, EnumerationWithAndWithoutDefault) {
    std::string kind;
    // The declaration's own default is "ignored", and it appears in none of the expected texts:
    // for an enumeration the default comes from the separate argument of addEnum.
    const FieldDecl<std::string> decl{"type", &kind, "Kind", true, "", std::string("ignored")};
    const std::vector<std::string> allowed{"A", "B"};
    struct Case {
        std::string description, defaultValue, expectedTail;
    };
    // An empty default argument means that no default line is written. The closing brace then
    // follows the last text on the same line, whereas after a default it stands on a line of its
    // own.
    const std::vector<Case> cases{
        {"", "B", "  \"title\" : \"Kind\",\n  \"default\" : \"B\"\n}"},
        {"", "", "  \"title\" : \"Kind\"}"},
        {"Text", "", "  \"title\" : \"Kind\",\n  \"description\" : \"Text\"}"},
        {"Text", "A", "  \"title\" : \"Kind\",\n  \"description\" : \"Text\",\n  \"default\" : \"A\"\n}"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        SchemaWriter writer(out, 0);
        // A copy is taken because the shared declaration is const and each case sets its own
        // description.
        FieldDecl<std::string> d = decl;
        d.description = c.description;
        writer.addEnum(d, allowed, c.defaultValue);
        EXPECT_EQ(out.str(), "\"type\" : { \n"
                             "  \"type\" : \"string\",\n"
                             "  \"enum\" : [\n"
                             "    \"A\",\n"
                             "    \"B\"\n"
                             "  ],\n" +
                                 c.expectedTail);
    }
}

// Scalar number defaults read the same whatever the target stream is set to;
// number-array defaults are written by the target stream itself.
TEST(SchemaWriterScalars, NumberDefaults) {
    // The texts follow the standard stream format with six significant digits. An exponent below
    // -4 or from 6 upwards switches to scientific form: 0.0001 stays as it is, 0.00001 becomes
    // 1e-05, 1000000 becomes 1e+06, and 123456789 is rounded to 1.23457e+08.
    const std::vector<std::pair<double, std::string>> cases{
        {1.0, "1"},          {0.00001, "1e-05"},  {1e-20, "1e-20"},   {1000000.0, "1e+06"},
        {0.25, "0.25"},      {-2.5, "-2.5"},      {123456789.0, "1.23457e+08"}, {0.0001, "0.0001"},
    };
    for (const auto& [value, text] : cases) {
        std::ostringstream out;
        // Under these settings the stream itself would print 1.0 as 1.00, so the expected "1"
        // shows that the scalar is formatted apart from it.
        out << std::fixed << std::setprecision(2);
        SchemaWriter writer(out, 0);
        writer.addNumber("x", "X", false, "", value);
        EXPECT_NE(out.str().find("\"default\" : " + text + ",\n"), std::string::npos) << out.str();
    }

    std::ostringstream out;
    out << std::fixed << std::setprecision(2);
    SchemaWriter writer(out, 0);
    std::array<double, 3> v{};
    // The array v holds only zeros, so the expected 1.00, 0.50, 0.00 can come only from the second
    // argument.
    writer.addNumberArray(FieldDecl<std::array<double, 3>>{"v", &v, "V", true}, {1.0, 0.5, 0.0});
    EXPECT_NE(out.str().find("  \"default\" : [1.00, 0.50, 0.00],\n"), std::string::npos) << out.str();
}

TEST(SchemaWriterLists, SignedIntegerListAndArrayFooters) {
    std::ostringstream out;
    SchemaWriter writer(out, 0);
    writer.addSignedIntegerList("o", "O", false, "", {-1, 0, 1});
    // An empty default list drops the default line. An empty title is still printed for a list,
    // unlike for an object, where writeObject leaves it out.
    writer.addSignedIntegerList("p", "", true, "", {});
    // The number of defaults also sets the minimum length: nine values give a minItems of 9, while
    // the integer lists keep 0.
    writer.addNumberArray("A", "M", true, "", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(out.str(), "\"o\" : {\n"
                         "  \"type\" : \"array\", \n"
                         "  \"title\" : \"O\", \n"
                         "  \"items\" : {\n"
                         "    \"type\" : \"integer\"\n"
                         "  },\n"
                         "  \"default\" : [-1, 0, 1],\n"
                         "  \"minItems\" : 0,\n"
                         "  \"uniqueItems\" : false\n"
                         "},\n"
                         "\"p\" : {\n"
                         "  \"type\" : \"array\", \n"
                         "  \"title\" : \"\", \n"
                         "  \"items\" : {\n"
                         "    \"type\" : \"integer\"\n"
                         "  },\n"
                         "  \"minItems\" : 0,\n"
                         "  \"uniqueItems\" : false\n"
                         "},\n"
                         "\"A\" : {\n"
                         "  \"type\" : \"array\", \n"
                         "  \"title\" : \"M\", \n"
                         "  \"items\" : {\n"
                         "    \"type\" : \"number\"\n"
                         "  },\n"
                         "  \"default\" : [1, 2, 3, 4, 5, 6, 7, 8, 9],\n"
                         "  \"minItems\" : 9,\n"
                         "  \"uniqueItems\" : false\n"
                         "}");
    EXPECT_EQ(writer.required(), (std::vector<std::string>{"p", "A"}));
}


// The schema against the declared key table: the two come from the same
// declarations, and the checks and messages read only the table.

struct SchemaProperty {
    // A yaml-cpp node is a handle into the loaded document, so storing it here copies no subtree.
    YAML::Node node;
    // Taken from the required list of the enclosing object, since a property's own node does not
    // say whether it is required.
    bool required = false;
};

// Every property of the schema node, by its declared path and placement kind.
void collectProperties(const YAML::Node& root, const YAML::Node& node, const std::string& path,
                       const std::string& placement, std::map<std::pair<std::string, std::string>, SchemaProperty>& out) {
    std::set<std::string> required;
    for (const YAML::Node& name : node["required"]) required.insert(name.Scalar());
    for (const auto& entry : node["properties"]) {
        const std::string name = entry.first.Scalar();
        // Joins path parts with dots. Below the root, where the path is empty, the name stands
        // alone; "quad" under "postEval" gives "postEval.quad".
        const std::string at = path.empty() ? name : path + "." + name;
        const YAML::Node& property = entry.second;
        // The placement word is part of the map key because the placement kinds share paths such
        // as domain.placements[].position. With the path alone, one kind would overwrite another.
        out[{at, placement}] = {property, required.contains(name)};
        const std::string type = property["type"].Scalar();
        if (type == "object") collectProperties(root, property, at, placement, out);
        // Scalars end here, and so do objects, whose properties were collected just above. Only
        // arrays have items to look into.
        if (type != "array") continue;
        const YAML::Node items = property["items"];
        if (items["oneOf"]) {
            for (const YAML::Node& ref : items["oneOf"]) {
                const std::string target = ref["$ref"].Scalar();
                // Cuts the reference after its last slash, so "#/$defs/gridScaling" looks up
                // gridScaling among the root's definitions. This is why the root is passed down
                // through the recursion.
                const YAML::Node kind = root["$defs"][target.substr(target.rfind('/') + 1)];
                // The kind's word is read from the constant of its "type" property, "affine" for
                // gridAffine, and replaces the placement for everything below it. The brackets in
                // the path mark an element of the list.
                collectProperties(root, kind, at + "[]", kind["properties"]["type"]["const"].Scalar(), out);
            }
        } else if (items["type"].Scalar() == "object") {
            // A list of records adds its element's properties, as in electrodes[].partId. A list
            // of plain numbers has none, so only the array itself is recorded.
            collectProperties(root, items, at + "[]", placement, out);
        }
    }
}

// Any kind without a case of its own counts as a list. A new kind that is not a list needs its own
// case here, or the test would expect an array for it.
std::string schemaType(conf::KeyKind kind) {
    switch (kind) {
    case conf::KeyKind::Integer: return "integer";
    case conf::KeyKind::Real: return "number";
    case conf::KeyKind::Boolean: return "boolean";
    case conf::KeyKind::Text:
    case conf::KeyKind::Choice: return "string";
    case conf::KeyKind::Record: return "object";
    default: return "array";
    }
}

// An empty result tells the caller to skip the item check, as for scalar kinds, which have no
// items.
std::string itemType(conf::KeyKind kind) {
    switch (kind) {
    case conf::KeyKind::IntegerList:
    case conf::KeyKind::SignedIntegerList: return "integer";
    case conf::KeyKind::RealList: return "number";
    case conf::KeyKind::RecordList: return "object";
    default: return "";
    }
}

TEST(SchemaDeclarations, TheSchemaStatesEveryDeclaredKeyAsTheTableDoes) {
    // The YAML reader can load the document because its JSON is also valid YAML.
    const YAML::Node root = YAML::Load(defaultDocument());
    std::map<std::pair<std::string, std::string>, SchemaProperty> properties;
    collectProperties(root, root, "", "", properties);
    // These two assertions guard the collector itself: the first path is reached only through a
    // reference into the definitions, the second only through nested objects.
    ASSERT_TRUE(properties.contains({"domain.placements[].A", "affine"}));
    ASSERT_TRUE(properties.contains({"postEval.quad.minimalDist", ""}));

    std::set<std::pair<std::string, std::string>> declared;
    for (const conf::DeclaredKey& key : conf::declaredKeys()) {
        // Read like the system solver, which alone the schema lists.
        if (key.path == "postSolver" || key.path.starts_with("postSolver.")) continue;
        // A schema name replaces just the last part of the path, so "a.b" with the schema name "c"
        // becomes "a.c". For a path without a dot, rfind's npos plus 1 wraps to 0 and the whole
        // path is replaced.
        const std::string path = key.schemaName.empty()
                                     ? key.path
                                     : key.path.substr(0, key.path.rfind('.') + 1) + key.schemaName;
        // Recorded before the lookup, so a key that the schema lacks still counts as declared in
        // the comparison at the end.
        declared.insert({path, key.placement});
        const auto found = properties.find({path, key.placement});
        if (found == properties.end()) {
            // The failure is not fatal and the loop goes on, so one run lists all missing keys.
            // The checks below need a found entry and are skipped for this one.
            ADD_FAILURE() << "the schema lacks " << path << " " << key.placement;
            continue;
        }
        const YAML::Node& node = found->second.node;
        const std::string where = path + (key.placement.empty() ? "" : " of " + key.placement);
        EXPECT_EQ(node["type"].Scalar(), schemaType(key.kind)) << where;
        EXPECT_EQ(found->second.required, key.required) << where;
        if (const std::string items = itemType(key.kind); !items.empty()) {
            EXPECT_EQ(node["items"]["type"].Scalar(), items) << where;
        }
        if (key.kind == conf::KeyKind::RealList) {
            EXPECT_EQ(node["minItems"].as<std::size_t>(), key.length) << where;
        }
        if (key.kind == conf::KeyKind::Choice) {
            EXPECT_EQ(node["enum"].as<std::vector<std::string>>(), key.words) << where;
        }
        if (key.kind == conf::KeyKind::Text && !key.words.empty()) {
            // A text key with words stands for a constant. Wrapping the schema's single value in a
            // list makes the comparison fail as well if the table holds more than one word.
            EXPECT_EQ(std::vector<std::string>{node["const"].Scalar()}, key.words) << where;
        }
        // Defaults are compared only for these kinds. Constant texts are left out because they
        // carry "const" instead, and lists and records because the table comparison here covers
        // single values.
        const bool scalar = key.kind == conf::KeyKind::Integer || key.kind == conf::KeyKind::Real ||
                            key.kind == conf::KeyKind::Boolean || key.kind == conf::KeyKind::Choice ||
                            (key.kind == conf::KeyKind::Text && key.words.empty());
        if (scalar) {
            // An absent default is read as empty text and must match an empty defaultText. The
            // comparison is textual, so the table has to spell numbers just as the schema does,
            // for example 1e-05.
            EXPECT_EQ(node["default"] ? node["default"].Scalar() : std::string(), key.defaultText) << where;
        }
    }
    // The opposite direction: a property that is in the schema but not in the table would go
    // unnoticed in the loop above, which visits only declared keys.
    for (const auto& [at, property] : properties)
        EXPECT_TRUE(declared.contains(at)) << "the table lacks " << at.first << " " << at.second;
    EXPECT_EQ(declared.size(), properties.size());
}

} // namespace
