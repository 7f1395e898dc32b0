#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kalvo::conf {

struct ESProblem;
class SchemaWriter;

// One declared field of a settings record: its key, the member it describes,
// its title, whether it is required, an optional description (empty: none)
// and an optional default.
template <class T>
struct FieldDecl {
    std::string name;
    T* value = nullptr; // followed only for nested records
    std::string title;
    bool required = false;
    std::string description = {};
    std::optional<T> defaultValue = std::nullopt;
};

// Anything that lists its fields to the writer: the settings records and the
// small settings structures of the numerics they hold.
template <class R>
concept DeclaresFields = requires(R& record, SchemaWriter& writer) { record.declare(writer); };

// Writes the field declarations of the settings records as JSON Schema text.
// The writer drives the recursion: for a nested record it opens an object and
// calls the record's declare, which calls back once per field.
//
// A writer stands for one document: the placement definitions are collected
// once per writer (and the private writers it makes for definitions), so
// every document that references them also carries them.
class SchemaWriter {
public:
    explicit SchemaWriter(std::ostream& out, std::uint64_t level = 0);
    SchemaWriter(const SchemaWriter&) = delete;
    SchemaWriter& operator=(const SchemaWriter&) = delete;

    template <class T>
    void addField(const FieldDecl<T>& decl) {
        if constexpr (std::is_same_v<T, std::uint64_t>)
            addInteger(decl.name, decl.title, decl.required, decl.description, decl.defaultValue);
        else if constexpr (std::is_same_v<T, double>)
            addNumber(decl.name, decl.title, decl.required, decl.description, decl.defaultValue);
        else if constexpr (std::is_same_v<T, bool>)
            addBoolean(decl);
        else if constexpr (std::is_same_v<T, std::string>)
            addString(decl.name, decl.title, decl.required, decl.description, decl.defaultValue, false);
        else {
            static_assert(DeclaresFields<T>, "addField: a field is a number, a truth value, a string or a record");
            addObject(decl.name, *decl.value, decl.title, decl.required, decl.description);
        }
    }

    void addInteger(const std::string& name, const std::string& title, bool required,
                    const std::string& description, std::optional<std::uint64_t> defaultValue);
    void addNumber(const std::string& name, const std::string& title, bool required,
                   const std::string& description, std::optional<double> defaultValue);
    void addBoolean(const FieldDecl<bool>& decl);
    // A constant string pins its value; it needs one.
    void addString(const std::string& name, const std::string& title, bool required,
                   const std::string& description, const std::optional<std::string>& value, bool isConstant);
    // An empty defaultValue means none; the declaration's own default is not used.
    void addEnum(const FieldDecl<std::string>& decl, const std::vector<std::string>& allowed,
                 const std::string& defaultValue);

    template <DeclaresFields R>
    void addObject(const std::string& name, R& record, const std::string& title, bool required,
                   const std::string& description) {
        beginProperty_();
        out_ << indent_(level_) << quote(name) << ": {\n";
        writeObject(record, title, description);
        out_ << indent_(level_) << "}";
        endProperty_(name, required);
    }

    // A list of records of type Element; the item schema is that of a
    // default-constructed element.
    template <DeclaresFields Element>
    void addObjectList(const std::string& name, const std::string& title, bool required,
                       const std::string& description) {
        beginProperty_();
        writeListHeader_(name, title, description);
        ++level_;
        Element element;
        writeObject(element, "", "");
        --level_;
        out_ << indent_(level_ + 1) << "},\n";
        writeListFooter_(0, true);
        endProperty_(name, required);
    }

    // Items are unique; the declaration's default is not written.
    void addIntegerList(const FieldDecl<std::vector<std::uint64_t>>& decl, std::uint64_t minItems);
    // At least 0 items, not necessarily unique; defaults are written only when given.
    void addSignedIntegerList(const std::string& name, const std::string& title, bool required,
                              const std::string& description, const std::vector<std::int64_t>& defaults);
    void addNumberArray(const FieldDecl<std::array<double, 3>>& decl, const std::array<double, 3>& defaults);
    void addNumberArray(const std::string& name, const std::string& title, bool required,
                        const std::string& description, const std::array<double, 9>& defaults);
    // The list of placement records: a one-of of references to the four
    // placement definitions. Always required.
    void addPlacementList(const std::string& name, const std::string& title, const std::string& description);

    template <DeclaresFields R>
    void writeObject(R& record, const std::string& title, const std::string& description) {
        const bool savedFirst = first_;
        std::vector<std::string> savedRequired = std::move(required_);
        required_.clear();
        ++level_;
        beginObject(title, description);
        record.declare(*this);
        endObject();
        --level_;
        first_ = savedFirst;
        required_ = std::move(savedRequired);
    }
    void beginObject(const std::string& title, const std::string& description);
    void endObject();

    void addOneOf(const std::vector<std::string>& names);

    template <DeclaresFields R>
    void addDefinition(const FieldDecl<R>& decl) {
        std::ostringstream text;
        SchemaWriter writer(text, 2, placementDefinitionsWritten_);
        if (!noDefinitionsYet_) text << ",\n";
        writer.addObject(decl.name, *decl.value, decl.title, decl.required, decl.description);
        definitions_ += text.str();
        noDefinitionsYet_ = false;
        if (!writer.definitions_.empty()) definitions_ += ",\n" + writer.definitions_;
    }

    std::uint64_t level() const { return level_; }
    bool first() const { return first_; }
    const std::vector<std::string>& required() const { return required_; }
    // The definition entries collected so far, indented for level 2; the
    // writer never writes them to its stream.
    const std::string& definitions() const { return definitions_; }
    bool noDefinitionsYet() const { return noDefinitionsYet_; }

    // s between double quotes, with a backslash before every double quote and
    // every backslash in it.
    static std::string quote(const std::string& s);

private:
    SchemaWriter(std::ostream& out, std::uint64_t level, bool* placementDefinitionsWritten);

    static std::string indent_(std::uint64_t level) { return std::string(2 * level, ' '); }
    void beginProperty_();
    void endProperty_(const std::string& name, bool required);
    void writeListHeader_(const std::string& name, const std::string& title, const std::string& description);
    void writeListFooter_(std::uint64_t minItems, bool unique);

    std::ostream& out_;
    std::uint64_t level_;
    bool first_ = true;
    std::vector<std::string> required_;
    std::string definitions_;
    bool noDefinitionsYet_ = true;
    // Whether this document's placement definitions have been collected; the
    // private writers of addDefinition share the flag of the writer that made them.
    bool ownPlacementDefinitionsWritten_ = false;
    bool* placementDefinitionsWritten_;
};

// The complete schema of a settings tree rooted in problem: an object with the
// edition keyword, the root record's members (problem's values are stated as
// the defaults that follow the record) and the collected definitions.
void writeSchema(std::ostream& out, ESProblem& problem);

} // namespace kalvo::conf
