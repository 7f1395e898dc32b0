#pragma once
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "settings/loader.hpp"
#include "settings/records.hpp"
#include "settings/schema_writer.hpp"

namespace kalvo::conf {

// The largest value an order, degree, level or count of the settings may take
// (all bits set: no limit), with the key it belongs to (the path below
// `esProblem`, lists without index).
struct SettingBound {
    const char* key;
    std::uint64_t largest;
};

// The bounds checked by checkSettingValues, in the order of the settings file.
const std::vector<SettingBound>& settingBounds();

// Every key the settings records declare, in the order of the settings file,
// with the post solver's keys (read like the system solver's) after the system
// solver's, and the keys of every placement kind below the placement list,
// each with its kind's word. The kind checks, the unknown-key warnings, the
// range checks and their messages all follow it. Its members stand for no
// record (null).
const std::vector<DeclaredKey>& declaredKeys();

// The text that names the values of range in a refusal: "1 to 19",
// "1 or more", "at most 5 (0 or less: no subdivision)".
std::string allowedText(const ValueRange& range);

// Fails unless the loaded document holds an `esProblem` map; an empty file or
// one with other records only would otherwise decode to the default record.
void requireProblemRecord(const YAML::Node& root, const std::filesystem::path& path);

// The paths of the keys below `esProblem` that no settings record declares or
// reads ("esProblem.fooBar", "esProblem.electrodes[0].colour"), in document order.
std::vector<std::string> unknownKeys(const YAML::Node& root);

// Before decoding, so that a refusal names the key's path rather than the
// plain key: refuses a key given twice in one map (naming both lines), and a
// value of another kind than its key's (a word for a number, a list or a map
// for a single value, a negative or fractional count), naming what was found,
// what is wanted and the values allowed; warns about every unknown key on
// `warnings`. An orientation, FMM degree or placement type that the decoders
// refuse ends the process with the decoder's report, after a line naming the
// setting and its allowed values. The document's files give each refusal its
// file and line; a bare node gives the line.
void checkSettingsDocument(const YAML::Node& root, std::ostream& warnings);
void checkSettingsDocument(const SettingsDocument& document, std::ostream& warnings);

// Fails naming the key's path ("esProblem.electrodes[0].voltage") when a real
// setting is not finite, or when an order, degree, level or count is beyond
// what the rule tables, the expansions and the machine allow. Runs before
// anything is sized by these values.
void checkSettingValues(const ESProblem& settings);

// The settings file and the files its top-level `includes` list names, as the
// loader reads them; a file that cannot be parsed gives the file alone.
std::vector<std::filesystem::path> settingsFiles(const std::filesystem::path& path);

// Loads and decodes a settings file like loadSettings, after refusing a file
// without `esProblem` and warning about every unknown key on `warnings`; then
// checks the decoded values.
void loadCheckedSettings(const std::filesystem::path& path, ESProblem& settings, std::ostream& warnings);

} // namespace kalvo::conf
