#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "settings/record_base.hpp"

namespace kalvo::conf {

// A geometric transformation attached to parts of the domain; the derived
// record says which one through its type word.
struct GridTransformBase : Base {
    explicit GridTransformBase(std::string typeWord) : type(std::move(typeWord)) {}

    void declare(SchemaWriter& writer) override;

    std::vector<std::size_t> partIDs;
    std::size_t position = 0;
    std::size_t timeId = static_cast<std::size_t>(-1); // all bits set: no time function
    std::string type;
};

struct GridScaling : GridTransformBase {
    GridScaling() : GridTransformBase("scaling") {}
    void declare(SchemaWriter& writer) override;

    std::array<double, 3> factors{0.0, 0.0, 0.0};
    std::array<double, 3> center{0.0, 0.0, 0.0};
};

struct GridTranslation : GridTransformBase {
    GridTranslation() : GridTransformBase("translation") {}
    void declare(SchemaWriter& writer) override;

    std::array<double, 3> shifts{0.0, 0.0, 0.0};
};

struct GridRotation : GridTransformBase {
    GridRotation() : GridTransformBase("rotation") {}
    void declare(SchemaWriter& writer) override;

    std::array<double, 3> axis{0.0, 0.0, 1.0};
    std::array<double, 3> center{0.0, 0.0, 0.0};
    double angle = 0.0; // degrees
};

struct GridAffine : GridTransformBase {
    GridAffine() : GridTransformBase("affine") {}
    void declare(SchemaWriter& writer) override;

    std::array<double, 9> A{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}; // 3x3, column-major
    std::array<double, 3> b{0.0, 0.0, 0.0};
};

} // namespace kalvo::conf
