// The README's table of settings keys against the keys the records declare:
// every row names declared keys, with their kind, default and range, and
// every declared key has a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "settings/settings_checks.hpp"

namespace {

using namespace kalvo::conf;

// One table row with its cells trimmed. All keys of a row share the same type, default and allowed
// texts, so each of them is checked against the same three cells.
struct Row {
    std::vector<std::string> keys; // full paths; "x.*" stands for every key below x
    std::string type;
    std::string defaultText;
    std::string allowed;
};

// Splits a table line at its bars. The search starts at 1 to skip the leading bar, and text after
// the last bar is dropped, so "| `a.b` | real | 1 | any |" gives four cells. A bar inside a cell
// would split it too.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
        std::string cell = line.substr(start, bar - start);
        // A cell of blanks alone becomes empty: find_first_not_of returns npos, which erases
        // everything, and npos + 1 wraps to 0 in the line after.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        out.push_back(cell);
        start = bar + 1;
    }
    return out;
}

// The rows of the table headed "| path | type | default | allowed |"; a row's
// further keys ("`a.b`, `c`") are siblings of its first.
std::vector<Row> readmeRows() {
    // The path is a macro that must be defined from outside this source. If the file cannot be
    // opened, the loop does not run and the result is empty, which the first test reports.
    std::ifstream in(SELVANE_README);
    std::vector<Row> rows;
    bool inTable = false;
    static const std::regex quoted("`([^`]*)`");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| path | type | default | allowed |")) {
            inTable = true;
            continue;
        }
        // Lines before the heading are passed over, as is the rule below it. The first line after
        // that without a leading bar ends the reading, so later tables are not looked at.
        if (!inTable || line.starts_with("|---")) continue;
        if (!line.starts_with("|")) break;
        const std::vector<std::string> c = cells(line);
        // A row with fewer than four cells is dropped. Its keys then count as missing in the
        // second test, unless another row covers them.
        if (c.size() < 4) continue;
        Row row{{}, c[1], c[2], c[3]};
        std::string parent;
        for (auto m = std::sregex_iterator(c[0].begin(), c[0].end(), quoted); m != std::sregex_iterator(); ++m) {
            const std::string key = (*m)[1];
            if (row.keys.empty()) {
                row.keys.push_back(key);
                const std::size_t dot = key.rfind('.');
                // The parent keeps its dot: after `bem.quad.regular` it is "bem.quad.", so a
                // following `quasiOrder` becomes bem.quad.quasiOrder. A first key without a dot
                // leaves it empty.
                parent = dot == std::string::npos ? "" : key.substr(0, dot + 1);
            } else {
                row.keys.push_back(parent + key);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

bool below(const std::string& path, const std::string& key) {
    return path.starts_with(key + ".") || path.starts_with(key + "[].");
}

// The README's word for a kind.
bool typeFits(KeyKind kind, const std::string& type) {
    // There is no default branch, so compilers that warn about unhandled enumerators point here
    // when a kind is added. Until it has a case, such a kind fits no type. Lists of records and
    // maps are matched by their first word only, which leaves the README free to say more.
    switch (kind) {
    case KeyKind::Integer: return type == "integer";
    case KeyKind::Real: return type == "real";
    case KeyKind::Boolean: return type == "bool";
    case KeyKind::Text:
    case KeyKind::Choice: return type == "text";
    case KeyKind::IntegerList: return type == "list of integers";
    case KeyKind::SignedIntegerList: return type == "list of -1, 0, +1";
    case KeyKind::RecordList:
    case KeyKind::PlacementList: return type.starts_with("list");
    case KeyKind::Record: return type.starts_with("map");
    case KeyKind::RealList: return type.starts_with("list of") && type.find("numbers") != std::string::npos;
    }
    return false;
}

// Whether cell names text as a whole: "1 to 1000" is not in "1 to 10000".
bool names(const std::string& cell, const std::string& text) {
    // After a hit that runs on into a longer number the search goes on one character later,
    // because a whole match may still follow.
    for (std::size_t at = cell.find(text); at != std::string::npos; at = cell.find(text, at + 1)) {
        const std::size_t end = at + text.size();
        // The full stop is excluded as well as the digits, so "at most 5" is not found in "at most
        // 5.5". The cast is needed because isdigit is undefined for negative char values, which
        // bytes outside ASCII can have.
        if (end == cell.size() || !(std::isdigit(static_cast<unsigned char>(cell[end])) || cell[end] == '.'))
            return true;
    }
    return false;
}

// Returns null for a path that is not declared. The pointer refers into what declaredKeys()
// returns, so this relies on that being a lasting object and not a temporary.
const DeclaredKey* declared(const std::string& path) {
    for (const DeclaredKey& key : declaredKeys())
        if (key.path == path) return &key;
    return nullptr;
}

// Keys whose default, as the decoders apply it, differs from the declared one
// (the README documents the decoders).
const std::set<std::string> decoderDefaults{
    "domain.placements",     "domain.parts[].regionIds", "domain.parts[].name", "postProc.outBasename",
    "bem.updateInTime",      "postEval.updateInTime",    "bem.tree.leafSize",   "bem.tree.maxLevel",
    "postEval.tree.leafSize", "postEval.tree.maxLevel",
};

TEST(SettingsReadme, EveryRowNamesDeclaredKeysWithTheirKindDefaultAndRange) {
    const std::vector<Row> rows = readmeRows();
    // Without rows the loops below would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    for (const Row& row : rows) {
        for (const std::string& key : row.keys) {
            // The file's own keys, outside the records.
            if (key == "includes" || key == "comment") continue;
            if (key.ends_with(".*")) {
                // "as `x`": the same keys, kinds and ranges as below x.
                const std::string prefix = key.substr(0, key.size() - 2);
                // The lambda lets the match be const. The match refers to characters of row.type,
                // which lives as long as the loop's row does.
                const std::smatch m = [&] {
                    std::smatch found;
                    static const std::regex as("as `([^`]*)`");
                    std::regex_search(row.type, found, as);
                    return found;
                }();
                ASSERT_FALSE(m.empty()) << key;
                const std::string model = m[1];
                std::size_t mirrored = 0;
                for (const DeclaredKey& k : declaredKeys()) {
                    if (!below(k.path, model)) continue;
                    // The part after the model is moved under the prefix: with model bem.fmm and
                    // prefix postEval.fmm, bem.fmm.degree is looked up as postEval.fmm.degree.
                    const DeclaredKey* copy = declared(prefix + k.path.substr(model.size()));
                    ASSERT_NE(copy, nullptr) << k.path;
                    EXPECT_EQ(copy->kind, k.kind) << copy->path;
                    EXPECT_EQ(copy->range.has_value(), k.range.has_value()) << copy->path;
                    if (copy->range && k.range) {
                        EXPECT_EQ(allowedText(*copy->range), allowedText(*k.range));
                    }
                    ++mirrored;
                }
                // A model that is misspelt or has no keys below it would otherwise pass without a
                // single comparison.
                EXPECT_GT(mirrored, 0u) << key;
                continue;
            }
            const DeclaredKey* k = declared(key);
            if (!k) {
                ADD_FAILURE() << "README names an undeclared key: " << key;
                continue;
            }
            EXPECT_TRUE(typeFits(k->kind, row.type)) << key << ": " << row.type;
            if (k->range) {
                // Works on a copy so that the note can be cleared: the README must name the limits
                // themselves but need not repeat the wording of the note.
                ValueRange bare = *k->range;
                bare.note.clear();
                EXPECT_TRUE(names(row.allowed, allowedText(bare)))
                    << key << ": " << row.allowed << " lacks " << allowedText(bare);
            }
            // The kind and the range have been checked by now, so these keys are excused only from
            // the comparison of required and default.
            if (decoderDefaults.contains(key)) continue;
            const bool saysRequired = row.defaultText.find("req.") != std::string::npos;
            EXPECT_EQ(saysRequired, k->required) << key << ": " << row.defaultText;
            // The declared default only has to occur in the cell, which may say more. A key
            // without a declared default text is not compared.
            if (!k->required && !k->defaultText.empty()) {
                EXPECT_NE(row.defaultText.find(k->defaultText), std::string::npos)
                    << key << ": " << row.defaultText << " lacks " << k->defaultText;
            }
        }
    }
}

TEST(SettingsReadme, EveryDeclaredKeyHasARow) {
    const std::vector<Row> rows = readmeRows();
    for (const DeclaredKey& k : declaredKeys()) {
        if (k.kind == KeyKind::Record) continue; // its keys have the rows
        bool covered = false;
        for (const Row& row : rows)
            for (const std::string& key : row.keys) {
                // A row covers its own key and all keys below it, whether or not it ends in ".*".
                // A row for a list of records therefore also covers the fields of its entries.
                const std::string bare = key.ends_with(".*") ? key.substr(0, key.size() - 2) : key;
                covered = covered || k.path == bare || below(k.path, bare);
            }
        EXPECT_TRUE(covered) << "README has no row for " << k.path;
    }
}

} // namespace
