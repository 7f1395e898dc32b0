#pragma once
#include <cstddef>

namespace kalvo::conf {
class SchemaWriter;
}

namespace kalvo::tree {

// Octree build options.
struct Options {
    std::size_t leafSize = 100; // most elements in a leaf box of an adaptive tree
    std::size_t maxLevel = static_cast<std::size_t>(-1); // depth of a uniform tree; all bits set: no limit
    bool adaptive = true; // refine by leafSize (true) or uniformly to maxLevel (false)

    // Lists the fields for the settings schema.
    void declare(conf::SchemaWriter& writer);
};

} // namespace kalvo::tree
