#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvo::conf {

// Limits on the shape of a settings document. A real settings file nests a
// few levels deep and holds a few hundred values; the limits lie far beyond
// that, and below what would exhaust the stack of a reader that walks the
// document or the time of one that walks every alias again.
struct DocumentLimits {
    // Lists and maps open at one place.
    std::size_t maxDepth = 100;
    // Values (maps, lists, keys and single values) with every alias counted
    // as the value it stands for; checked where an alias stands, so a file
    // without aliases is never refused by it.
    std::uint64_t maxExpandedValues = 1'000'000;
};

// Reads the YAML text event by event, before it is built into nodes, and
// refuses with a YAML::ParserException at the offending place:
// - an alias inside the value of its own anchor (the value would never end);
// - aliases that expand the document beyond `maxExpandedValues`;
// - lists and maps nested deeper than `maxDepth`;
// - a merge key `<<` (the YAML library takes it for a plain key, so the keys
//   it should bring in would be missing);
// - a second document (a `---` or `...` line followed by more), which the
//   parser would drop without a word.
// Syntax errors of the YAML library pass through.
void scanSettingsText(const std::string& text, const DocumentLimits& limits = {});

} // namespace kalvo::conf
