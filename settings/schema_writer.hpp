#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kalvo::conf {

struct ESProblem;
class SchemaWriter;

// The values an integer or real setting may take, checked after decoding (the
// schema states no limits). An infinite bound is no limit; the note says what
// the values of special meaning inside the range do ("0: one per core").
// largestExcluded makes the range open at its upper end (a tolerance below 1);
// a non-zero value must be at least smallestSize in size (0: any size).
struct ValueRange {
    double smallest = -std::numeric_limits<double>::infinity();
    double largest = std::numeric_limits<double>::infinity();
    std::string note = {};
    bool largestExcluded = false;
    double smallestSize = 0.0;
};

// One declared field of a settings record: its key, the member it describes,
// its title, whether it is required, an optional description (empty: none),
// an optional default, the range its decoded value must lie in (integers and
// reals only; every real must also be finite), the key the settings file
// gives it when the schema names it otherwise (empty: the same), the section
// whose decoder refuses a value below the range itself (empty: none), and the
// truth value that decides whether it is read at all (null: always read).
template <class T>
struct FieldDecl {
    std::string name;
    T* value = nullptr; // followed for nested records and by the value checks
    std::string title;
    bool required = false;
    std::string description = {};
    std::optional<T> defaultValue = std::nullopt;
    std::optional<ValueRange> range = std::nullopt;
    std::string fileKey = {};
    std::string decoderSection = {};
    const bool* readIf = nullptr;
    bool readIfValue = true;
};

// What a declared key holds, as the settings file gives it.
enum class KeyKind {
    Integer,
    Real,
    Boolean,
    Text,
    Choice, // a text out of a fixed list
    Record,
    RecordList,
    IntegerList,
    SignedIntegerList,
    RealList, // a fixed number of reals
    PlacementList,
};

// One key as a writer met it: the table of keys that the value checks, their
// messages and the settings documentation follow.
struct DeclaredKey {
    // Below `esProblem`, with the settings file's key names, list items as
    // "[]": "electrodes[].voltage".
    std::string path;
    KeyKind kind = KeyKind::Record;
    bool required = false;
    std::string defaultText; // empty: none declared
    std::optional<ValueRange> range;
    // The name the schema gives the key when the settings file names it
    // otherwise; both names are known keys (empty: the same).
    std::string schemaName;
    // The words a choice allows; the one word a placement kind's type holds.
    std::vector<std::string> words;
    // The number of reals of a fixed-length list.
    std::size_t length = 0;
    // The placement kind's word ("scaling") for the keys of a placement kind,
    // which share the path below the placement list; empty for every other key.
    std::string placement;
    // The section whose decoder refuses some values itself ("fmm": a degree
    // below the range; a sign other than -1, 0, 1; a placement type no kind
    // has); the kind check reports them its way. Empty: none.
    std::string decoderSection;
    // The key is read only when *readIf equals readIfValue (null: always).
    const bool* readIf = nullptr;
    bool readIfValue = true;
    // The member of the record walked, for integers and reals (for a list of
    // reals, its first).
    std::uint64_t* integer = nullptr;
    double* real = nullptr;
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
        noteKey_(decl);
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
        const std::string savedPath = enterPath_(name);
        writeObject(record, title, description);
        path_ = savedPath;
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
        noteKey_(name, KeyKind::RecordList, required);
        ++level_;
        Element element;
        const std::size_t firstItemKey = keys_.size();
        const std::string savedPath = enterPath_(name + "[]");
        writeObject(element, "", "");
        path_ = savedPath;
        forgetMembers_(firstItemKey); // they belong to the element made here
        --level_;
        out_ << indent_(level_ + 1) << "},\n";
        writeListFooter_(0, true);
        endProperty_(name, required);
    }

    // A record whose keys are declared like those of decl's record, although
    // the schema does not list it (it is read like another record that it
    // lists); writes nothing.
    template <DeclaresFields R>
    void addKeysOnly(const FieldDecl<R>& decl) {
        noteKey_(decl);
        std::ostream discard(nullptr);
        SchemaWriter writer(discard, level_);
        writer.path_ = keys_.back().path;
        writer.writeObject(*decl.value, "", "");
        keys_.insert(keys_.end(), writer.keys_.begin(), writer.keys_.end());
    }

    // Items are unique; the declaration's default is not written.
    void addIntegerList(const FieldDecl<std::vector<std::uint64_t>>& decl, std::uint64_t minItems);
    // At least 0 items, not necessarily unique; defaults are written only when given.
    // Items are -1, 0 or 1; decoderSection as in FieldDecl.
    void addSignedIntegerList(const std::string& name, const std::string& title, bool required,
                              const std::string& description, const std::vector<std::int64_t>& defaults,
                              const std::string& decoderSection = "");
    void addNumberArray(const FieldDecl<std::array<double, 3>>& decl, const std::array<double, 3>& defaults);
    void addNumberArray(const FieldDecl<std::array<double, 9>>& decl, const std::array<double, 9>& defaults);
    void addNumberArray(const std::string& name, const std::string& title, bool required,
                        const std::string& description, const std::array<double, 9>& defaults);
    // The list of placement records: a one-of of references to the four
    // placement definitions. Always required. Declares the keys of every
    // placement kind below the list, each with its kind's word; a type word
    // that no kind has is refused by the decoder of decoderSection.
    void addPlacementList(const std::string& name, const std::string& title, const std::string& description,
                          const std::string& decoderSection = "");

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
    // The keys declared through this writer so far, in declaration order; the
    // keys of the placement kinds follow their list's key.
    const std::vector<DeclaredKey>& declaredKeys() const { return keys_; }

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
    // Makes name a step of the path of the keys declared next; returns the
    // path to restore.
    std::string enterPath_(const std::string& name);
    void noteKey_(const std::string& name, KeyKind kind, bool required, std::string defaultText = {});
    // Clears the members of the keys noted from index first on.
    void forgetMembers_(std::size_t first);
    // Notes the keys of a placement kind below the list path, with its word.
    template <DeclaresFields R>
    void notePlacementKeys_(const std::string& path) {
        R kind;
        std::ostream discard(nullptr);
        SchemaWriter writer(discard, level_);
        writer.path_ = path;
        kind.declare(writer);
        for (DeclaredKey& key : writer.keys_) {
            key.placement = kind.type;
            key.integer = nullptr;
            key.real = nullptr;
            keys_.push_back(std::move(key));
        }
    }

    template <class T>
    void noteKey_(const FieldDecl<T>& decl) {
        DeclaredKey key;
        key.path = path_.empty() ? "" : path_ + ".";
        key.path += decl.fileKey.empty() ? decl.name : decl.fileKey;
        key.required = decl.required;
        key.range = decl.range;
        if (!decl.fileKey.empty()) key.schemaName = decl.name;
        key.decoderSection = decl.decoderSection;
        key.readIf = decl.readIf;
        key.readIfValue = decl.readIfValue;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            key.kind = KeyKind::Integer;
            key.integer = decl.value;
            if (decl.defaultValue) key.defaultText = std::to_string(*decl.defaultValue);
        } else if constexpr (std::is_same_v<T, double>) {
            key.kind = KeyKind::Real;
            key.real = decl.value;
            if (decl.defaultValue) {
                std::ostringstream text;
                text << *decl.defaultValue;
                key.defaultText = text.str();
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            key.kind = KeyKind::Boolean;
            if (decl.defaultValue) key.defaultText = *decl.defaultValue ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
            key.kind = KeyKind::Text;
            if (decl.defaultValue) key.defaultText = *decl.defaultValue;
        } else {
            key.kind = KeyKind::Record;
        }
        keys_.push_back(std::move(key));
    }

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
    std::string path_;
    std::vector<DeclaredKey> keys_;
};

// The complete schema of a settings tree rooted in problem: an object with the
// edition keyword, the root record's members (problem's values are stated as
// the defaults that follow the record) and the collected definitions.
void writeSchema(std::ostream& out, ESProblem& problem);

} // namespace kalvo::conf
