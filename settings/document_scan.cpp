/*
 * Checks settings text by listening to yaml-cpp's parse events, without building a node tree. Scan
 * follows the first document with a stack of open lists and maps and a running count of values,
 * and refuses merge keys, deep nesting, aliases inside their own anchor and too large an
 * expansion. NextDocument is then fed by the same parser and refuses a second document. A refusal
 * is a YAML::ParserException with the position, which leaves scanSettingsText for its caller.
 */
#include "settings/document_scan.hpp"

#include <sstream>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

namespace kalvo::conf {

namespace {

[[noreturn]] void refuse(const YAML::Mark& mark, const std::string& text) { throw YAML::ParserException(mark, text); }

// Follows the events of one document: the lists and maps open at each
// place, the size of every anchored value, and the number of values the
// document stands for with its aliases expanded.
class Scan : public YAML::EventHandler {
public:
    explicit Scan(const DocumentLimits& limits) : limits_(limits) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { single(anchor); }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        // Only a plain `<<` is a merge key; a quoted one is an ordinary key.
        if (value == "<<" && tag == "?" && atKey())
            refuse(mark, "the merge key '<<' is not supported: write the keys of the merged map out in this map (an "
                         "alias of a whole value, as in 'fmm: *shared', is read)");
        single(anchor);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const std::string name = nameOf(anchor);
        // A list or map gets its size only when it closes, so an alias to one that is still open
        // has to be caught here, before the lookup.
        for (const Open& open : open_)
            if (open.anchor == anchor)
                refuse(mark, "the alias '*" + name + "' stands inside the value of its own anchor '&" + name +
                                 "', so that value would never end; an alias can only repeat a value that is "
                                 "complete before it");
        const auto size = sizes_.find(anchor);
        // An alias counts as the whole value it repeats. In a map with a: &x [1, 2, 3] and b: *x,
        // the map, key a, the list with its items and key b make 1 + 1 + 4 + 1 = 7, and the alias
        // adds 4, giving 11. Stored sizes already include nested aliases, so growth over several
        // levels is caught without expanding anything.
        count_ += size == sizes_.end() ? 1 : size->second;
        if (count_ > limits_.maxExpandedValues)
            refuse(mark, "with its aliases expanded, the document holds more than " +
                             std::to_string(limits_.maxExpandedValues) + " values (at the alias '*" + name +
                             "'); settings need far fewer: write the values out, or alias smaller parts");
        done();
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        start(mark, anchor, false);
    }
    void OnSequenceEnd() override { end(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        start(mark, anchor, true);
    }
    void OnMapEnd() override { end(); }

    // Comes just before the event of the value that carries the anchor.
    void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingName_ = name; }

private:
    struct Open {
        YAML::anchor_t anchor;
        bool map;
        bool atKey;               // in a map: the next value is a key
        std::uint64_t countBefore; // values counted before this one
    };

    bool atKey() const { return !open_.empty() && open_.back().map && open_.back().atKey; }

    std::string nameOf(YAML::anchor_t anchor) const {
        const auto name = names_.find(anchor);
        return name == names_.end() ? std::string("?") : name->second;
    }

    void name(YAML::anchor_t anchor) {
        if (anchor == YAML::NullAnchor) return;
        names_[anchor] = pendingName_;
        pendingName_.clear();
    }

    // A value in the enclosing map alternates between key and value.
    void done() {
        // The top of the stack must be the enclosing map by now, which is why end() pops before it
        // calls this. In {a: 1} the flag goes from true to false after a and back to true after 1.
        if (!open_.empty() && open_.back().map) open_.back().atKey = !open_.back().atKey;
    }

    void single(YAML::anchor_t anchor) {
        name(anchor);
        ++count_;
        if (anchor != YAML::NullAnchor) sizes_[anchor] = 1;
        done();
    }

    void start(const YAML::Mark& mark, YAML::anchor_t anchor, bool map) {
        // Tested before the push, so with maxDepth 2 the text [[1]] passes and [[[1]]] is refused
        // at its third bracket.
        if (open_.size() >= limits_.maxDepth)
            refuse(mark, "lists and maps nest more than " + std::to_string(limits_.maxDepth) +
                             " levels deep here; settings nest a few levels: close the lists and maps that are open");
        name(anchor);
        // countBefore is taken before the increment, so the size computed in end() includes the
        // list or map itself.
        open_.push_back({anchor, map, true, count_});
        ++count_;
    }

    void end() {
        const Open closed = open_.back();
        open_.pop_back();
        if (closed.anchor != YAML::NullAnchor) sizes_[closed.anchor] = count_ - closed.countBefore;
        done();
    }

    DocumentLimits limits_;
    std::vector<Open> open_;
    std::unordered_map<YAML::anchor_t, std::uint64_t> sizes_;
    std::unordered_map<YAML::anchor_t, std::string> names_;
    std::string pendingName_;
    std::uint64_t count_ = 0;
};

// Stops at the start of a further document.
class NextDocument : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark& mark) override {
        refuse(mark, "a second YAML document starts here, which would be ignored; the settings (with their "
                     "includes) are one document: remove the '---' or '...' line and join or remove what follows");
    }
    // The start event comes before the others of a document and throws, so the remaining handlers
    // have nothing to do; they exist because the base class declares them pure virtual.
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

} // namespace

void scanSettingsText(const std::string& text, const DocumentLimits& limits) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    Scan scan(limits);
    // Text that holds no document, such as an empty string, is accepted.
    if (!parser.HandleNextDocument(scan)) return;
    NextDocument next;
    // The result is ignored, since finding no further document is the good case; the parser
    // continues where the first call stopped.
    parser.HandleNextDocument(next);
}

} // namespace kalvo::conf
