/*
 * Turns the field declarations of nested records into JSON Schema text and, in the same walk, into
 * a table of keys with their paths and kinds. A property method writes a separator, then the
 * property body, and finally records the name if it is required. Nested records work by saving the
 * separator flag, the required names and the path around the inner walk and restoring them
 * afterwards. Definitions of the placement kinds gather in a string meanwhile, so they can be
 * written only once the root record is finished.
 */
#include "settings/schema_writer.hpp"

#include <stdexcept>

#include "foundation/exception.hpp"
#include "settings/placements.hpp"
#include "settings/records.hpp"

namespace kalvo::conf {

namespace {

// General notation with six significant digits, made on a fresh stream so that
// nothing set on the target stream changes how a scalar default reads.
std::string numberText(double value) {
    // 1234567 becomes 1.23457e+06, and 0.1 stays 0.1. The value has to be finite: infinity or NaN
    // would print as a word, which is not a JSON number.
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

// Points at the writer's own flag, so a copied writer would still refer to its source's flag;
// hence copying is deleted. Writers that only collect keys on a discarded stream also start here,
// so a placement list they meet cannot mark the real document's definitions as written.
SchemaWriter::SchemaWriter(std::ostream& out, std::uint64_t level)
    : out_(out), level_(level), placementDefinitionsWritten_(&ownPlacementDefinitionsWritten_) {}

// Shares the flag of the writer running addDefinition, so placement definitions collected inside a
// definition are not collected again outside it. The flag has to outlive this writer.
SchemaWriter::SchemaWriter(std::ostream& out, std::uint64_t level, bool* placementDefinitionsWritten)
    : out_(out), level_(level), placementDefinitionsWritten_(placementDefinitionsWritten) {}

std::string SchemaWriter::quote(const std::string& s) {
    std::string result = "\"";
    for (const char c : s) {
        // The text a"b comes out as "a\"b", and an empty text as a bare pair of quotes.
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

// With path_ at "a", entering "b[]" makes it "a.b[]" and returns "a". Callers put the returned
// text back after the nested record, or later siblings would be noted below it.
std::string SchemaWriter::enterPath_(const std::string& name) {
    std::string saved = path_;
    path_ = path_.empty() ? name : path_ + "." + name;
    return saved;
}

// Leaves the range, decoder section and member pointers at their defaults. Callers add what they
// need through keys_.back() at once, since that means this key only until another is noted.
void SchemaWriter::noteKey_(const std::string& name, KeyKind kind, bool required, std::string defaultText) {
    DeclaredKey key;
    key.path = path_.empty() ? name : path_ + "." + name;
    key.kind = kind;
    key.required = required;
    key.defaultText = std::move(defaultText);
    keys_.push_back(std::move(key));
}

// A list's sample element is destroyed after its walk, so pointers into it would dangle; paths,
// kinds and ranges stay usable. The caller takes first after noting the list's own key, which is
// therefore left alone.
void SchemaWriter::forgetMembers_(std::size_t first) {
    for (std::size_t k = first; k < keys_.size(); ++k) {
        keys_[k].integer = nullptr;
        keys_[k].real = nullptr;
    }
}

void SchemaWriter::beginProperty_() {
    // Putting the comma before a property rather than after it avoids a trailing comma, which JSON
    // forbids.
    if (!first_) out_ << ",\n";
}

// Has to run after a nested record is written: writeObject moves required_ aside and restores it,
// so only then does name land in the enclosing object's list.
void SchemaWriter::endProperty_(const std::string& name, bool required) {
    first_ = false;
    if (required) required_.push_back(name);
}

// Writes text only. addField notes the key first, so a direct call leaves no entry in the key
// table; the same holds for addNumber and addBoolean.
void SchemaWriter::addInteger(const std::string& name, const std::string& title, bool required,
                              const std::string& description, std::optional<std::uint64_t> defaultValue) {
    beginProperty_();
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(name) << " : {\n" << in << quote("type") << " : " << quote("integer");
    // Tests for presence, not value, so a default of 0 is written. to_string ignores any base or
    // grouping set on the target stream.
    if (defaultValue) out_ << ",\n" << in << quote("default") << " : " << std::to_string(*defaultValue);
    out_ << ",\n" << in << quote("title") << " : " << quote(title) << "\n";
    if (!description.empty()) out_ << ",\n" << in << quote("description") << " : " << quote(description) << "\n";
    out_ << indent_(level_) << " }";
    endProperty_(name, required);
}

void SchemaWriter::addNumber(const std::string& name, const std::string& title, bool required,
                             const std::string& description, std::optional<double> defaultValue) {
    beginProperty_();
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(name) << " : {\n" << in << quote("type") << " : " << quote("number");
    // Formatted as noteKey_ formats it for the key table, so both show the same text.
    if (defaultValue) out_ << ",\n" << in << quote("default") << " : " << numberText(*defaultValue);
    out_ << ",\n" << in << quote("title") << " : " << quote(title) << "\n";
    if (!description.empty()) out_ << ",\n" << in << quote("description") << " : " << quote(description) << "\n";
    out_ << indent_(level_) << " }";
    endProperty_(name, required);
}

void SchemaWriter::addBoolean(const FieldDecl<bool>& decl) {
    beginProperty_();
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(decl.name) << " : {\n" << in << quote("type") << " : " << quote("boolean");
    // A default of false is still written. The words are spelled out because a stream prints truth
    // values as 0 or 1 unless boolalpha is set, which happens only in endObject.
    if (decl.defaultValue)
        out_ << ",\n" << in << quote("default") << " : " << (*decl.defaultValue ? "true" : "false");
    out_ << ",\n" << in << quote("format") << " : " << quote("checkbox");
    out_ << ",\n" << in << quote("title") << " : " << quote(decl.title) << "\n";
    if (!decl.description.empty())
        out_ << ",\n" << in << quote("description") << " : " << quote(decl.description) << "\n";
    out_ << indent_(level_) << " }";
    endProperty_(decl.name, decl.required);
}

void SchemaWriter::addString(const std::string& name, const std::string& title, bool required,
                             const std::string& description, const std::optional<std::string>& value,
                             bool isConstant) {
    beginProperty_();
    // Checked before the key is noted, because both the key's word and the const line dereference
    // value.
    if (isConstant && !value)
        throw utility::Exception<std::runtime_error>("Cannot set const value without default");
    // Other strings had their key noted by addField; noting them here too would list them twice.
    if (isConstant) {
        // A constant word is declared by the record itself (a placement's type).
        noteKey_(name, KeyKind::Text, required, *value);
        keys_.back().words = {*value};
    }
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(name) << " : {\n" << in << quote("type") << " : " << quote("string");
    // Constants and defaults are the records' own words and go out unescaped.
    if (isConstant)
        out_ << ",\n" << in << quote("const") << " : \"" << *value << "\"";
    else if (value)
        out_ << ",\n" << in << quote("default") << " : \"" << *value << "\"";
    out_ << ",\n" << in << quote("title") << " : " << quote(title) << "\n";
    if (!description.empty()) out_ << ",\n" << in << quote("description") << " : " << quote(description) << "\n";
    out_ << indent_(level_) << " }";
    endProperty_(name, required);
}

void SchemaWriter::addEnum(const FieldDecl<std::string>& decl, const std::vector<std::string>& allowed,
                           const std::string& defaultValue) {
    noteKey_(decl.name, KeyKind::Choice, decl.required, defaultValue);
    keys_.back().words = allowed;
    beginProperty_();
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(decl.name) << " : { \n";
    out_ << in << quote("type") << " : " << quote("string") << ",\n";
    out_ << in << quote("enum") << " : [\n";
    for (std::size_t i = 0; i < allowed.size(); ++i)
        out_ << indent_(level_ + 2) << quote(allowed[i]) << (i + 1 < allowed.size() ? "," : "") << "\n";
    out_ << in << "],\n";
    out_ << in << quote("title") << " : " << quote(decl.title);
    if (!decl.description.empty()) out_ << ",\n" << in << quote("description") << " : " << quote(decl.description);
    // Without a default no newline is written, and the closing brace follows on the line of the
    // title or description.
    if (!defaultValue.empty()) out_ << ",\n" << in << quote("default") << " : " << quote(defaultValue) << "\n";
    out_ << indent_(level_) << "}";
    endProperty_(decl.name, decl.required);
}

// Leaves the items object open. The caller writes the item schema and closes it with a brace and
// comma before writeListFooter_ closes the property.
void SchemaWriter::writeListHeader_(const std::string& name, const std::string& title,
                                    const std::string& description) {
    const std::string in = indent_(level_ + 1);
    out_ << indent_(level_) << quote(name) << " : {\n";
    out_ << in << quote("type") << " : " << quote("array") << ", \n";
    out_ << in << quote("title") << " : " << quote(title) << ", \n";
    if (!description.empty()) out_ << in << quote("description") << " : " << quote(description) << ", \n";
    out_ << in << quote("items") << " : {\n";
}

void SchemaWriter::writeListFooter_(std::uint64_t minItems, bool unique) {
    const std::string in = indent_(level_ + 1);
    out_ << in << quote("minItems") << " : " << std::to_string(minItems) << ",\n";
    out_ << in << quote("uniqueItems") << " : " << (unique ? "true" : "false") << "\n";
    out_ << indent_(level_) << "}";
}

void SchemaWriter::addIntegerList(const FieldDecl<std::vector<std::uint64_t>>& decl, std::uint64_t minItems) {
    noteKey_(decl.name, KeyKind::IntegerList, decl.required);
    beginProperty_();
    writeListHeader_(decl.name, decl.title, decl.description);
    out_ << indent_(level_ + 2) << quote("type") << " : " << quote("integer") << "\n";
    out_ << indent_(level_ + 1) << "},\n";
    writeListFooter_(minItems, true);
    endProperty_(decl.name, decl.required);
}

void SchemaWriter::addSignedIntegerList(const std::string& name, const std::string& title, bool required,
                                        const std::string& description, const std::vector<std::int64_t>& defaults,
                                        const std::string& decoderSection) {
    noteKey_(name, KeyKind::SignedIntegerList, required);
    keys_.back().decoderSection = decoderSection;
    beginProperty_();
    writeListHeader_(name, title, description);
    out_ << indent_(level_ + 2) << quote("type") << " : " << quote("integer") << "\n";
    out_ << indent_(level_ + 1) << "},\n";
    // An empty list means no default line at all, not an empty array. The values 1, 0, -1 give [1,
    // 0, -1] in the schema, while the key's defaultText stays empty.
    if (!defaults.empty()) {
        out_ << indent_(level_ + 1) << quote("default") << " : [";
        for (std::size_t i = 0; i < defaults.size(); ++i) out_ << (i > 0 ? ", " : "") << std::to_string(defaults[i]);
        out_ << "],\n";
    }
    // Signs must repeat in a list of more than three items, so uniqueness is not demanded.
    writeListFooter_(0, false);
    endProperty_(name, required);
}

namespace {

// The item schema and default line of a number array; the defaults are
// written by the target stream with its own number settings.
template <std::size_t N>
void writeNumberArrayBody(std::ostream& out, const std::string& itemIndent, const std::string& indent,
                          const std::array<double, N>& defaults) {
    // Completes and closes the items object opened by writeListHeader_, so callers go straight on
    // to the footer.
    out << itemIndent << SchemaWriter::quote("type") << " : " << SchemaWriter::quote("number") << "\n";
    out << indent << "},\n";
    out << indent << SchemaWriter::quote("default") << " : [";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out << ", ";
        out << defaults[i];
    }
    out << "],\n";
}

} // namespace

void SchemaWriter::addNumberArray(const FieldDecl<std::array<double, 3>>& decl,
                                  const std::array<double, 3>& defaults) {
    noteKey_(decl.name, KeyKind::RealList, decl.required);
    keys_.back().length = 3;
    // Points into the record itself, which has to outlive any use of this pointer. Without a
    // member it stays null.
    if (decl.value) keys_.back().real = decl.value->data();
    beginProperty_();
    writeListHeader_(decl.name, decl.title, decl.description);
    writeNumberArrayBody(out_, indent_(level_ + 2), indent_(level_ + 1), defaults);
    writeListFooter_(3, false);
    endProperty_(decl.name, decl.required);
}

void SchemaWriter::addNumberArray(const FieldDecl<std::array<double, 9>>& decl,
                                  const std::array<double, 9>& defaults) {
    addNumberArray(decl.name, decl.title, decl.required, decl.description, defaults);
    // The overload called above notes exactly one key, so back() is still this array's.
    if (decl.value) keys_.back().real = decl.value->data();
}

void SchemaWriter::addNumberArray(const std::string& name, const std::string& title, bool required,
                                  const std::string& description, const std::array<double, 9>& defaults) {
    noteKey_(name, KeyKind::RealList, required);
    keys_.back().length = 9;
    beginProperty_();
    writeListHeader_(name, title, description);
    writeNumberArrayBody(out_, indent_(level_ + 2), indent_(level_ + 1), defaults);
    writeListFooter_(9, false);
    endProperty_(name, required);
}

void SchemaWriter::addPlacementList(const std::string& name, const std::string& title,
                                    const std::string& description, const std::string& decoderSection) {
    noteKey_(name, KeyKind::PlacementList, true);
    keys_.back().decoderSection = decoderSection;
    // Built before the kinds are noted, because their keys are appended and back() then no longer
    // means the list. A list "moves" below "grid" gives "grid.moves[]".
    const std::string items = keys_.back().path + "[]";
    // Done for every placement list, even when the definitions are already collected, because the
    // keys carry the path of their own list.
    notePlacementKeys_<GridScaling>(items);
    notePlacementKeys_<GridTranslation>(items);
    notePlacementKeys_<GridRotation>(items);
    notePlacementKeys_<GridAffine>(items);
    beginProperty_();
    writeListHeader_(name, title, description);
    ++level_;

    const bool savedFirst = first_;
    std::vector<std::string> savedRequired = std::move(required_);
    required_.clear();
    first_ = false;
    level_ += 1; // two above the list's own level
    // These names become reference targets and have to match those passed to addDefinition below.
    addOneOf({"gridScaling", "gridTranslation", "gridRotation", "gridAffine"});
    if (!*placementDefinitionsWritten_) {
        // Samples needed only while addDefinition runs. Its private writer, with any key pointing
        // into them, is gone when each call returns.
        GridScaling scaling;
        GridTranslation translation;
        GridRotation rotation;
        GridAffine affine;
        addDefinition(FieldDecl<GridScaling>{.name = "gridScaling", .value = &scaling, .title = "Scaling"});
        addDefinition(
            FieldDecl<GridTranslation>{.name = "gridTranslation", .value = &translation, .title = "Translation"});
        addDefinition(FieldDecl<GridRotation>{.name = "gridRotation", .value = &rotation, .title = "Rotation"});
        addDefinition(FieldDecl<GridAffine>{.name = "gridAffine", .value = &affine, .title = "Affine"});
        *placementDefinitionsWritten_ = true;
    }
    level_ -= 1;
    first_ = savedFirst;
    required_ = std::move(savedRequired);

    out_ << indent_(level_) << "},\n";
    // For a list at level 2 the items brace above is written at level 3. The footer adds one level
    // itself, so level_ has to be back at 2 first.
    --level_;
    writeListFooter_(0, true);
    endProperty_(name, true);
}

// Writes at the current level, then raises it for the properties. For the root, writeObject goes
// from 0 to 1, so the type line is indented by two spaces and the properties by four. required_ is
// not reset here; writeObject clears it beforehand.
void SchemaWriter::beginObject(const std::string& title, const std::string& description) {
    const std::string in = indent_(level_);
    out_ << in << quote("type") << " : " << quote("object") << ",\n";
    if (!title.empty()) out_ << in << quote("title") << " : " << quote(title) << ",\n";
    if (!description.empty()) out_ << in << quote("description") << " : " << quote(description) << ",\n";
    out_ << in << quote("properties") << " : {\n";
    ++level_;
    first_ = true;
}

void SchemaWriter::endObject() {
    --level_;
    const std::string in = indent_(level_);
    // The last property leaves its line open, hence the leading newline.
    out_ << "\n" << in << "}" << ",\n";
    out_ << in << quote("required") << " : [";
    for (std::size_t i = 0; i < required_.size(); ++i)
        out_ << quote(required_[i]) << (i + 1 < required_.size() ? "," : "") << " ";
    out_ << "]";
    // Makes a validator reject keys that the schema does not list. boolalpha stays set on the
    // stream afterwards.
    out_ << ",\n" << in << quote("unevaluatedProperties") << ": " << std::boolalpha << false << "\n";
    required_.clear();
}

// No comma follows the closing bracket, so this has to be the last member of the object it is
// written into.
void SchemaWriter::addOneOf(const std::vector<std::string>& names) {
    out_ << indent_(level_) << quote("oneOf") << "  : [\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        out_ << indent_(level_ + 1) << "{ " << quote("$ref") << " : \"#/$defs/" << names[i] << "\"  }"
             << (i + 1 < names.size() ? "," : "") << "\n";
    out_ << indent_(level_) << "]\n";
}

void writeSchema(std::ostream& out, ESProblem& problem) {
    SchemaWriter writer(out, 0);
    out << "{\n";
    out << "  " << SchemaWriter::quote("$schema") << " : "
        << SchemaWriter::quote("https://json-schema.org/draft/2020-12/schema") << ",\n";
    // Has to run before definitions() is read, since the walk is what fills it. beginObject leaves
    // out the empty title and description.
    writer.writeObject(problem, "", "");
    // If the walk collected nothing, $defs is left out. Otherwise the block opens with a comma,
    // because endObject ends the root's members without one; the entries bring their own
    // indentation and separators.
    if (!writer.definitions().empty()) {
        out << "  ,\n";
        out << "  " << SchemaWriter::quote("$defs") << " : {\n";
        out << writer.definitions() << "\n";
        out << "  }\n";
    }
    out << "}\n";
}

} // namespace kalvo::conf
