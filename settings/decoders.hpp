#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "settings/records.hpp"

namespace kalvo::conf {

// The YAML key of a qualified key ("fem.order" with prefix "fem" gives "order"):
// every occurrence of the prefix followed by a dot is removed.
std::string stripPrefix(const char* prefix, const char* qualifiedKey);

// Reads a key that must be present in the map `node`. The unsigned, double,
// string and signed-list readers are guarded: any failure is reported under
// the stripped key and ends the process. The bool reader lets failures pass.
void readRequired(const YAML::Node& node, const char* prefix, const char* key, std::size_t& field);
void readRequired(const YAML::Node& node, const char* prefix, const char* key, double& field);
void readRequired(const YAML::Node& node, const char* prefix, const char* key, std::string& field);
void readRequired(const YAML::Node& node, const char* prefix, const char* key, bool& field);
void readRequired(const YAML::Node& node, const char* prefix, const char* key,
                  std::vector<std::int64_t>& field);

// Reads a key when it is present (a null value counts as present); otherwise
// the field keeps its value. The string and list readers guard the conversion
// (not the presence test); the bool and unsigned readers let failures pass.
void readOptional(const YAML::Node& node, const char* prefix, const char* key, std::string& field);
void readOptional(const YAML::Node& node, const char* prefix, const char* key,
                  std::vector<std::size_t>& field);
void readOptional(const YAML::Node& node, const char* prefix, const char* key, bool& field);
void readOptional(const YAML::Node& node, const char* prefix, const char* key, std::size_t& field);

// Prints the two-line report of a failed settings read on standard output,
// naming `key`, flushes every output stream and ends the process with exit
// status 1.
[[noreturn]] void reportYamlError(std::exception_ptr error, const std::string& key);

// For a value that a decoder's own check refuses (an orientation, an FMM
// degree, a placement type), found before decoding: prints "(EE) " and
// `detail` (which names the setting and its allowed values) on standard
// output, then the report that the decoder gives for it under `key`, and ends
// the process with exit status 1.
[[noreturn]] void reportSettingRefusal(const std::string& detail, const std::string& key);

// Decodes one placement map into a new record held by `target`.
bool decodeGridTransform(const YAML::Node& node, std::unique_ptr<GridTransformBase>& target);

// Decodes the `esProblem` map.
ESProblem readESProblem(const YAML::Node& node);

} // namespace kalvo::conf

namespace YAML {

template <>
struct convert<kalvo::conf::ESProblem> {
    static bool decode(const Node& node, kalvo::conf::ESProblem& rhs);
};
template <>
struct convert<kalvo::conf::Part> {
    static bool decode(const Node& node, kalvo::conf::Part& rhs);
};
template <>
struct convert<kalvo::conf::Dielectric> {
    static bool decode(const Node& node, kalvo::conf::Dielectric& rhs);
};
template <>
struct convert<kalvo::conf::Electrode> {
    static bool decode(const Node& node, kalvo::conf::Electrode& rhs);
};
template <>
struct convert<kalvo::conf::Floating> {
    static bool decode(const Node& node, kalvo::conf::Floating& rhs);
};
template <>
struct convert<kalvo::conf::InteriorSurface> {
    static bool decode(const Node& node, kalvo::conf::InteriorSurface& rhs);
};
template <>
struct convert<kalvo::conf::Solver> {
    static bool decode(const Node& node, kalvo::conf::Solver& rhs);
};
template <>
struct convert<kalvo::bem::QuadratureSettings> {
    static bool decode(const Node& node, kalvo::bem::QuadratureSettings& rhs);
};
template <>
struct convert<kalvo::bem::EvalQuadratureSettings> {
    static bool decode(const Node& node, kalvo::bem::EvalQuadratureSettings& rhs);
};
template <>
struct convert<kalvo::bem::fmm::Settings> {
    static bool decode(const Node& node, kalvo::bem::fmm::Settings& rhs);
};
template <>
struct convert<std::unique_ptr<kalvo::conf::GridTransformBase>> {
    static bool decode(const Node& node, std::unique_ptr<kalvo::conf::GridTransformBase>& rhs) {
        return kalvo::conf::decodeGridTransform(node, rhs);
    }
};

} // namespace YAML
