#pragma once
#include <string>

namespace kalvo::conf {

class SchemaWriter;

// Common base of the settings records: the author's free-text comment and the
// hook through which a record lists its fields for the JSON schema.
struct Base {
    Base() = default;
    Base(const Base&) = default;
    Base(Base&&) = default;
    Base& operator=(const Base&) = default;
    Base& operator=(Base&&) = default;
    virtual ~Base() = default;

    virtual void declare(SchemaWriter& writer) = 0;

    std::string comment;
};

} // namespace kalvo::conf
