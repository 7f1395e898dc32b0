#include "settings/settings_checks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.hpp"
#include "foundation/finite_values.hpp"
#include "foundation/text_scanner.hpp"
#include "settings/decoders.hpp"
#include "settings/loader.hpp"
#include "settings/schema_writer.hpp"

namespace kalvo::conf {

namespace {

using Error = utility::Exception<std::runtime_error>;

// A bound as messages show it: "1e100", not "1e+100".
std::string boundText(double bound) {
    std::string text = fmt::format("{}", bound);
    if (const std::size_t e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
    return text;
}

} // namespace

std::string allowedText(const ValueRange& range) {
    std::string text = range.largestExcluded && std::isinf(range.smallest)
                           ? fmt::format("below {}", boundText(range.largest))
                       : range.largestExcluded ? fmt::format("at least {} and below {}", boundText(range.smallest),
                                                             boundText(range.largest))
                       : std::isinf(range.largest)  ? fmt::format("{} or more", boundText(range.smallest))
                       : std::isinf(range.smallest) ? fmt::format("at most {}", boundText(range.largest))
                                                    : fmt::format("{} to {}", boundText(range.smallest),
                                                                  boundText(range.largest));
    if (!range.note.empty()) text += " (" + range.note + ")";
    return text;
}

namespace {

// The keys that a walk of record's declarations meets, below `prefix`, with
// the members of record. The declarations only take the members' addresses
// and read the defaults that follow the record; they change nothing.
template <class R>
std::vector<DeclaredKey> keysOf(const std::string& prefix, const R& record) {
    std::ostream discard(nullptr);
    SchemaWriter writer(discard);
    writer.addObject(prefix, const_cast<R&>(record), "", false, "");
    return writer.declaredKeys();
}

void checkFinite(const std::string& path, double value) {
    utility::requireFinite({&value, 1}, [&](double v, std::size_t) {
        return fmt::format("Setting esProblem.{} = {} is not a finite number", path, v);
    });
}

// The values of a range with a smallest size: "0, or from 1e-100 to 1e100 in
// size" for one symmetric about 0.
std::string sizeText(const ValueRange& range) {
    if (range.smallest == -range.largest && !std::isinf(range.largest))
        return fmt::format("0, or from {} to {} in size", boundText(range.smallestSize), boundText(range.largest));
    return fmt::format("{}, and 0 or at least {} in size", allowedText(range), boundText(range.smallestSize));
}

void checkKey(const DeclaredKey& key) {
    if (key.readIf && *key.readIf != key.readIfValue) return; // not read, so not checked
    if (key.kind == KeyKind::RealList && key.real) {
        for (std::size_t k = 0; k < key.length; ++k) checkFinite(fmt::format("{}[{}]", key.path, k), key.real[k]);
    } else if (key.integer && key.range) {
        const std::uint64_t value = *key.integer;
        if (static_cast<double>(value) < key.range->smallest || static_cast<double>(value) > key.range->largest)
            throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", key.path, value,
                                    allowedText(*key.range)));
    } else if (key.real) {
        const double value = *key.real;
        checkFinite(key.path, value);
        if (!key.range) return;
        const ValueRange& range = *key.range;
        if (value < range.smallest || value > range.largest || (range.largestExcluded && value == range.largest))
            throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", key.path, value,
                                    allowedText(range)));
        if (value != 0.0 && std::fabs(value) < range.smallestSize)
            throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", key.path, value,
                                    sizeText(range)));
    }
}

// Checks every integer and real that record declares and reads against its
// range (reals: also that they are finite), naming them below `prefix`.
template <class R>
void checkDeclaredValues(const std::string& prefix, const R& record) {
    for (const DeclaredKey& key : keysOf(prefix, record)) checkKey(key);
}

// The declared key `name` below the declared path `parent`, under either of
// its names; with a placement kind's word, only that kind's keys.
const DeclaredKey* findKey(const std::string& parent, const std::string& name, const std::string* placement) {
    const std::string path = parent.empty() ? name : parent + "." + name;
    for (const DeclaredKey& key : declaredKeys()) {
        if (placement && key.placement != *placement) continue;
        if (key.path == path) return &key;
        if (!key.schemaName.empty() && key.path.substr(0, key.path.rfind('.') + 1) + key.schemaName == path)
            return &key;
    }
    return nullptr;
}

// Collects the keys of value that its declared key does not have; shape is
// the declared key's kind (for list items: Record for the items of a list of
// records, Integer for the single values of the other lists).
void collectUnknown(const YAML::Node& value, KeyKind shape, const std::string& declared, const std::string& path,
                    std::vector<std::string>& unknown) {
    if (value.IsMap()) {
        for (const auto& entry : value) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
            if (key == "comment") continue;
            const DeclaredKey* child = shape == KeyKind::Record ? findKey(declared, key, nullptr) : nullptr;
            if (!child) {
                unknown.push_back(path + "." + key);
                continue;
            }
            collectUnknown(entry.second, child->kind, child->path, path + "." + key, unknown);
        }
    } else if (value.IsSequence()) {
        KeyKind item = KeyKind::Record;
        if (shape == KeyKind::IntegerList || shape == KeyKind::SignedIntegerList || shape == KeyKind::RealList)
            item = KeyKind::Integer;
        else if (shape != KeyKind::RecordList && shape != KeyKind::PlacementList)
            return;
        for (std::size_t k = 0; k < value.size(); ++k)
            collectUnknown(value[k], item, declared + "[]", fmt::format("{}[{}]", path, k), unknown);
    }
}

// Where a node stands in the settings files: " ('x.yaml', line 3)", or the
// line alone when the files are not known.
std::string located(const SettingsDocument* document, const YAML::Mark& mark) {
    if (document) {
        const std::string where = document->where(mark);
        return where.empty() ? "" : " " + where;
    }
    return mark.is_null() || mark.line < 0 ? "" : fmt::format(" (line {})", mark.line + 1);
}

// "'x.yaml', line 3" for the repeated-key message.
std::string placeText(const SettingsDocument* document, const YAML::Mark& mark) {
    const std::string where = located(document, mark);
    return where.size() > 3 ? where.substr(2, where.size() - 3) : std::string("an unknown line");
}

void refuseRepeatedKeys(const YAML::Node& node, const std::string& path, const SettingsDocument* document) {
    if (node.IsMap()) {
        std::map<std::string, YAML::Mark> seen;
        for (const auto& entry : node) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
            if (entry.first.IsScalar()) {
                const auto [first, fresh] = seen.emplace(key, entry.first.Mark());
                if (!fresh)
                    throw Error(fmt::format("The key '{}' is given twice in {}: {} and {}; remove one of them",
                                            io::shownText(key), path.empty() ? "the top-level map" : "the map " + path,
                                            placeText(document, first->second),
                                            placeText(document, entry.first.Mark())));
            }
            refuseRepeatedKeys(entry.second, path.empty() ? key : path + "." + key, document);
        }
    } else if (node.IsSequence()) {
        std::size_t k = 0;
        for (const YAML::Node& item : node) refuseRepeatedKeys(item, fmt::format("{}[{}]", path, k++), document);
    }
}

// `at` stands for an empty value, whose own mark lies past it: the mark of
// its key, or of the list item.
[[noreturn]] void refuseKind(const std::string& path, const YAML::Node& value, const std::string& wanted,
                             const std::string& allowed, const SettingsDocument* document, const YAML::Mark& at) {
    std::string text = "Setting esProblem." + path;
    if (value.IsScalar()) text += " = " + io::shownText(value.Scalar()) + " is not " + wanted;
    else text += std::string(value.IsNull() ? " is empty" : value.IsSequence() ? " is a list" : " is a map") +
                 ", not " + wanted;
    if (!allowed.empty()) text += "; allowed values: " + allowed;
    throw Error(text + located(document, value.IsNull() ? at : value.Mark()));
}

// Whether every character of a non-empty text is a digit of the base (10 or 16).
bool allDigits(std::string_view text, int base) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!(c >= '0' && c <= '9') && !(base == 16 && std::isxdigit(static_cast<unsigned char>(c)))) return false;
    return true;
}

// A whole number as the settings write one: a sign, then "0x" and hexadecimal
// digits, or decimal digits. Checked character by character, so a text of any
// length takes no more than its length in time and no stack.
bool isIntegerText(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return allDigits(text.substr(2), 16);
    return allDigits(text, 10);
}

// Decimal digits after a leading 0 with an 8 or a 9 among them: the leading 0
// makes the number octal, whose digits end at 7.
bool isBadOctal(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return text.size() > 1 && text[0] == '0' && allDigits(text, 10) && text.find_first_of("89") != std::string::npos;
}

// A decimal real: a sign, digits with a decimal point somewhere (or none),
// and an exponent; checked character by character like the integers.
bool isRealText(std::string_view text) {
    std::size_t k = 0;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    std::size_t digits = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k, ++digits;
    if (k < text.size() && text[k] == '.') ++k;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k, ++digits;
    if (digits == 0) return false;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k == text.size()) return false;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    }
    return k == text.size();
}

// Whether the digits before a real's exponent hold one other than 0.
bool hasNonZeroDigit(std::string_view text) {
    const std::size_t exponent = text.find_first_of("eE");
    return text.substr(0, exponent).find_first_of("123456789") != std::string_view::npos;
}

// An item of a signed list: -1, 0 or +1, refused by the decoder of `section`.
void checkSign(const YAML::Node& value, const std::string& section, const std::string& path,
               const SettingsDocument* document, const YAML::Mark& at) {
    long long sign = 0;
    if (!value.IsScalar() || !YAML::convert<long long>::decode(value, sign))
        refuseKind(path, value, "an integer", "-1, 0, 1", document, at);
    if (sign < -1 || sign > 1)
        reportSettingRefusal(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: -1, 0, 1", path,
                                         io::shownText(value.Scalar())),
                             section);
}

// An integer of key (null: an item of a list of integers, 0 or more).
void checkInteger(const YAML::Node& value, const DeclaredKey* key, const std::string& path,
                  const SettingsDocument* document, const YAML::Mark& at) {
    const std::string allowed = key && key->range ? allowedText(*key->range) : std::string("0 or more");
    if (!value.IsScalar()) refuseKind(path, value, "an integer", allowed, document, at);
    const std::string& raw = value.Scalar();
    const std::size_t first = raw.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? std::string() : raw.substr(first);
    unsigned long long number = 0;
    const bool converts = YAML::convert<unsigned long long>::decode(value, number);
    if (converts && !text.starts_with('-')) {
        // The decoder's own check; its report stays, with the range first.
        if (key && !key->decoderSection.empty() && key->range &&
            static_cast<double>(number) < key->range->smallest)
            reportSettingRefusal(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", path,
                                             io::shownText(text), allowed),
                                 key->decoderSection);
        return;
    }
    // A blank inside the quotes, or an 8 in an octal number, is no matter of range.
    if (first != 0 && first != std::string::npos && isIntegerText(text))
        throw Error(fmt::format("Setting esProblem.{} = \"{}\" is not an integer: a blank stands before the digits; "
                                "write the number without quotes; allowed values: {}{}",
                                path, io::shownText(raw), allowed, located(document, value.Mark())));
    if (isBadOctal(text))
        throw Error(fmt::format("Setting esProblem.{} = {} is not an integer: a leading 0 makes it octal, whose "
                                "digits are 0 to 7; write it without the leading 0; allowed values: {}{}",
                                path, io::shownText(text), allowed, located(document, value.Mark())));
    // A whole number that does not convert is negative or too large.
    if (converts || isIntegerText(text))
        throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", path,
                                io::shownText(text), allowed));
    refuseKind(path, value, "an integer", allowed, document, at);
}

// The placement kind's word that a placement map names by its `type`; null
// when it names none (the decoder names the missing key).
const std::string* placementKind(const YAML::Node& value, const DeclaredKey& list, const std::string& path,
                                 const SettingsDocument* document, const YAML::Mark& at) {
    std::string names;
    const std::string typePath = list.path + "[].type";
    for (const DeclaredKey& key : declaredKeys())
        if (key.path == typePath && !key.placement.empty())
            names += (names.empty() ? "" : ", ") + key.placement;
    if (!value.IsMap()) refuseKind(path, value, "a map", "", document, at);
    const YAML::Node type = value["type"];
    if (!type.IsDefined()) return nullptr;
    if (!type.IsScalar()) refuseKind(path + ".type", type, "a text", names, document, at);
    for (const DeclaredKey& key : declaredKeys())
        if (key.path == typePath && !key.placement.empty() && key.placement == type.Scalar()) return &key.placement;
    reportSettingRefusal(fmt::format("Setting esProblem.{}.type = {} is not a placement type; allowed values: {}{}",
                                     path, io::shownText(type.Scalar()), names, located(document, type.Mark())),
                         list.decoderSection);
}

void checkValue(const YAML::Node& value, const DeclaredKey& key, const std::string& path,
                const SettingsDocument* document, const YAML::Mark& at);

// The keys of a record's map, below the declared path `declared`; placement:
// the placement kind's word, or null.
void checkRecord(const YAML::Node& value, const std::string& declared, const std::string* placement,
                 const std::string& path, const SettingsDocument* document, const YAML::Mark& at) {
    if (!value.IsMap()) refuseKind(path, value, "a map", "", document, at);
    static const std::string none;
    for (const auto& entry : value) {
        if (!entry.first.IsScalar()) continue;
        const std::string& name = entry.first.Scalar();
        const std::string child = path.empty() ? name : path + "." + name;
        if (name == "comment") {
            if (!entry.second.IsScalar() && !entry.second.IsNull())
                refuseKind(child, entry.second, "a text", "", document, entry.first.Mark());
            continue;
        }
        // An unknown key is left to the warnings.
        if (const DeclaredKey* key = findKey(declared, name, placement ? placement : &none))
            checkValue(entry.second, *key, child, document, entry.first.Mark());
    }
}

void checkReal(const YAML::Node& value, const std::string& path, const SettingsDocument* document,
               const YAML::Mark& at) {
    double number = 0.0;
    const bool converts = value.IsScalar() && YAML::convert<double>::decode(value, number);
    // A number too large for a double does not convert; one too small
    // converts to 0, which is not what was written.
    const bool lost = converts && number == 0.0 && hasNonZeroDigit(value.Scalar());
    if (value.IsScalar() && isRealText(value.Scalar()) && (!converts || lost))
        throw Error(fmt::format("Setting esProblem.{} = {} is out of the range of a double, whose magnitudes lie "
                                "between about 4.9e-324 and 1.8e308 (and 0){}",
                                path, io::shownText(value.Scalar()), located(document, value.Mark())));
    if (!converts) refuseKind(path, value, "a number", "", document, at);
}

// Refuses a value whose kind (map, list, integer, number, boolean, text) is
// not the one its key declares, before the decoders read it; `at` marks the key.
void checkValue(const YAML::Node& value, const DeclaredKey& key, const std::string& path,
                const SettingsDocument* document, const YAML::Mark& at) {
    const auto items = [&](const auto& checkItem) {
        if (!value.IsSequence()) refuseKind(path, value, "a list", "", document, at);
        std::size_t k = 0;
        for (const YAML::Node& item : value)
            checkItem(item, fmt::format("{}[{}]", path, k++), item.IsNull() ? at : item.Mark());
    };
    switch (key.kind) {
    case KeyKind::Record: checkRecord(value, key.path, nullptr, path, document, at); break;
    case KeyKind::RecordList:
        items([&](const YAML::Node& item, const std::string& itemPath, const YAML::Mark& itemAt) {
            checkRecord(item, key.path + "[]", nullptr, itemPath, document, itemAt);
        });
        break;
    case KeyKind::PlacementList:
        items([&](const YAML::Node& item, const std::string& itemPath, const YAML::Mark& itemAt) {
            if (const std::string* kind = placementKind(item, key, itemPath, document, itemAt))
                checkRecord(item, key.path + "[]", kind, itemPath, document, itemAt);
        });
        break;
    case KeyKind::IntegerList:
        items([&](const YAML::Node& item, const std::string& itemPath, const YAML::Mark& itemAt) {
            checkInteger(item, nullptr, itemPath, document, itemAt);
        });
        break;
    case KeyKind::SignedIntegerList:
        items([&](const YAML::Node& item, const std::string& itemPath, const YAML::Mark& itemAt) {
            checkSign(item, key.decoderSection, itemPath, document, itemAt);
        });
        break;
    case KeyKind::RealList:
        if (value.IsSequence() && value.size() != key.length)
            throw Error(fmt::format("Setting esProblem.{} is a list of {} numbers, not {}{}", path, value.size(),
                                    key.length, located(document, value.Mark())));
        items([&](const YAML::Node& item, const std::string& itemPath, const YAML::Mark& itemAt) {
            checkReal(item, itemPath, document, itemAt);
        });
        break;
    case KeyKind::Integer: checkInteger(value, &key, path, document, at); break;
    case KeyKind::Real: checkReal(value, path, document, at); break;
    case KeyKind::Boolean: {
        bool flag = false;
        if (!value.IsScalar() || !YAML::convert<bool>::decode(value, flag))
            refuseKind(path, value, "true or false", "", document, at);
        break;
    }
    case KeyKind::Text:
        if (!value.IsScalar() && !value.IsNull()) refuseKind(path, value, "a text", "", document, at);
        break;
    case KeyKind::Choice: {
        std::string names;
        bool found = false;
        for (const std::string& word : key.words) {
            names += (names.empty() ? "" : ", ") + word;
            found = found || (value.IsScalar() && word == value.Scalar());
        }
        if (!found) refuseKind(path, value, value.IsScalar() ? "allowed" : "a text", names, document, at);
        break;
    }
    }
}

void checkDocument(const YAML::Node& root, const SettingsDocument* document, std::ostream& warnings) {
    refuseRepeatedKeys(root, "", document);
    if (root.IsMap() && root["esProblem"].IsMap())
        checkRecord(root["esProblem"], "", nullptr, "", document, root["esProblem"].Mark());
    for (const std::string& key : unknownKeys(root)) {
        warnings << "(WW) unknown key '" << key << "' ignored";
        // A misspelt include list would otherwise show only as missing keys.
        std::string lower = key;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != "includes" && lower.starts_with("includ") && key.find('.') == std::string::npos)
            warnings << "; the files to join are listed under the top-level key 'includes'";
        warnings << std::endl;
    }
}

} // namespace

const std::vector<DeclaredKey>& declaredKeys() {
    static const std::vector<DeclaredKey> table = [] {
        ESProblem problem;
        std::vector<DeclaredKey> keys = keysOf("", problem);
        for (DeclaredKey& key : keys) {
            key.integer = nullptr;
            key.real = nullptr;
            key.readIf = nullptr;
        }
        return keys;
    }();
    return table;
}

const std::vector<SettingBound>& settingBounds() {
    static const std::vector<SettingBound> table = [] {
        std::vector<SettingBound> out;
        for (const DeclaredKey& key : declaredKeys())
            if (key.kind == KeyKind::Integer && key.range)
                out.push_back({key.path.c_str(), std::isinf(key.range->largest)
                                                     ? static_cast<std::uint64_t>(-1)
                                                     : static_cast<std::uint64_t>(key.range->largest)});
        return out;
    }();
    return table;
}

void requireProblemRecord(const YAML::Node& root, const std::filesystem::path& path) {
    if (root.IsMap() && root["esProblem"].IsDefined() && root["esProblem"].IsMap()) return;
    throw Error("Settings file '" + path.string() + "' holds no esProblem record (a map under the key 'esProblem')");
}

std::vector<std::string> unknownKeys(const YAML::Node& root) {
    std::vector<std::string> unknown;
    if (!root.IsMap()) return unknown;
    // At the top only `includes` and `esProblem` are read.
    for (const auto& entry : root) {
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
        if (key == "esProblem") collectUnknown(entry.second, KeyKind::Record, "", "esProblem", unknown);
        else if (key != "includes") unknown.push_back(key);
    }
    return unknown;
}

void checkSettingValues(const ESProblem& settings) {
    for (std::size_t k = 0; k < settings.domain.placements.size(); ++k)
        if (settings.domain.placements[k])
            checkDeclaredValues(fmt::format("domain.placements[{}]", k), *settings.domain.placements[k]);
    for (std::size_t k = 0; k < settings.dielectrics.size(); ++k)
        checkDeclaredValues(fmt::format("dielectrics[{}]", k), settings.dielectrics[k]);
    for (std::size_t k = 0; k < settings.electrodes.size(); ++k)
        checkDeclaredValues(fmt::format("electrodes[{}]", k), settings.electrodes[k]);
    for (std::size_t k = 0; k < settings.floatings.size(); ++k)
        checkDeclaredValues(fmt::format("floatings[{}]", k), settings.floatings[k]);
    checkDeclaredValues("fem", settings.fem);
    checkDeclaredValues("bem.quad", settings.bem.quad);
    checkDeclaredValues("bem.fmm", settings.bem.fmm);
    checkDeclaredValues("bem.tree", settings.bem.tree);
    checkDeclaredValues("postEval.quad", settings.postEval.quad);
    checkDeclaredValues("postEval.fmm", settings.postEval.fmm);
    checkDeclaredValues("postEval.tree", settings.postEval.tree);
    checkDeclaredValues("systemSolver", settings.systemSolver);
    checkDeclaredValues("postSolver", settings.postSolver);
    // The root's own keys only: its records are checked above.
    for (const DeclaredKey& key : keysOf("", settings))
        if (key.path.find_first_of(".[") == std::string::npos) checkKey(key);
    // The system's file names end at a NUL: the result would be written
    // under the name before it, without its extension.
    if (settings.postProc.outBasename.find('\0') != std::string::npos)
        throw Error(fmt::format("Setting esProblem.postProc.outBasename = {} holds a NUL byte (\\x00), which no file "
                                "name can hold; remove it",
                                io::shownText(settings.postProc.outBasename)));
}

std::vector<std::filesystem::path> settingsFiles(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files{path};
    std::error_code ec;
    // Only a regular file is parsed: a device or a pipe might never end.
    if (!std::filesystem::is_regular_file(path, ec)) return files;
    try {
        const YAML::Node root = YAML::LoadFile(path.string());
        const YAML::Node includes = root.IsMap() ? root["includes"] : YAML::Node();
        if (includes.IsDefined() && includes.IsSequence())
            for (const YAML::Node& entry : includes)
                if (entry.IsScalar()) files.push_back(path.parent_path() / entry.Scalar());
    } catch (const std::exception&) {
        // The loader reports what is wrong with the file; here it only names
        // the files that must not be written over.
    }
    return files;
}

void checkSettingsDocument(const YAML::Node& root, std::ostream& warnings) { checkDocument(root, nullptr, warnings); }

void checkSettingsDocument(const SettingsDocument& document, std::ostream& warnings) {
    checkDocument(document.root, &document, warnings);
}

void loadCheckedSettings(const std::filesystem::path& path, ESProblem& settings, std::ostream& warnings) {
    const SettingsDocument document = loadSettingsDocument(path);
    const YAML::Node& root = document.root;
    requireProblemRecord(root, path);
    checkSettingsDocument(document, warnings);
    ESProblem decoded = decodeESProblem(root);
    checkSettingValues(decoded);
    settings = std::move(decoded);
}

} // namespace kalvo::conf
