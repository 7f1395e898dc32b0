#pragma once
#include <cctype>
#include <concepts>
#include <deque>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Command-line parser of the drivers. Long options are "--name=value", short
// options "-x value"; a single argument "@file" reads the options from a
// response file with one "key value" pair per line. The driver asks for each
// parameter with get (which registers it for the usage text), then calls
// finish, which answers help and version and reports what nobody took.
// Messages go straight to the standard streams, prefixed "[CLI] ".
class CommandlineInput {
public:
    struct Argument {
        std::string longName; // empty when given by its letter
        char shortName = 0;   // 0 when given by its long name
        std::string value;
        bool used = false;
    };

    struct Parameter {
        std::string longName;
        char shortName = 0;
        bool required = false;
        std::string typeName;
        std::string defaultText;
        std::string description;
        std::vector<std::string> choices;
    };

    // writeTemplate asks finish to write an input template instead of going on.
    CommandlineInput(int argc, const char* const* argv, std::string description, bool writeTemplate = false);
    ~CommandlineInput();
    CommandlineInput(const CommandlineInput&) = delete;
    CommandlineInput& operator=(const CommandlineInput&) = delete;

    // Required parameter: a default-constructed T when it is missing.
    template <class T>
    T get(const std::string& longName, char shortName, const std::string& description,
          const std::vector<std::string>& choices = {}) {
        addParameter(longName, shortName, true, typeName_<T>(), "", description, choices);
        auto [argument, found] = findArgument(longName, shortName, true);
        if (!found) return T{};
        takeValue(*argument);
        return valueOf_<T>(*argument);
    }

    // Optional parameter: the default when it is missing. A text parameter with
    // choices passes them as a std::vector<std::string>.
    template <class T, class D>
        requires std::convertible_to<const D&, std::string>
    T get(const std::string& longName, char shortName, const T& defaultValue, const D& description,
          const std::vector<std::string>& choices = {}) {
        addParameter(longName, shortName, false, typeName_<T>(), toText_(defaultValue), description, choices);
        auto [argument, found] = findArgument(longName, shortName, false);
        if (!found) return defaultValue;
        takeValue(*argument);
        return valueOf_<T>(*argument);
    }

    void addParameter(const std::string& longName, char shortName, bool required, const std::string& typeName,
                      const std::string& defaultText, const std::string& description,
                      const std::vector<std::string>& choices);
    bool checkNames(const std::string& longName, char shortName) const;
    std::pair<Argument*, bool> findArgument(const std::string& longName, char shortName, bool required);
    bool takeValue(Argument& argument);

    // Whether the driver may go on.
    bool finish(bool quiet);

    void printUsage(std::ostream& os) const;
    void printVersion(std::ostream& os) const;
    void writeInputTemplate(std::ostream& os) const;

    // The option's text as given, when the value read from it was cut at its
    // first blank or line break ("a b.mesh" read as "a"); empty otherwise.
    std::string cutText(const std::string& longName) const;

    const std::vector<Argument>& arguments() const { return arguments_; }
    const std::deque<std::string>& unparsed() const { return unparsed_; }
    const std::vector<Parameter>& parameters() const { return parameters_; }
    const std::string& programPath() const { return programPath_; }
    const std::string& programName() const { return programName_; }

private:
    void parse_(const std::vector<std::string>& words);

    template <class T>
    static std::string typeName_() {
        return std::is_same_v<T, std::string> ? "String" : "unknown";
    }

    template <class T>
    static std::string toText_(const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            return value;
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            return value.string();
        } else {
            std::ostringstream os;
            os << value;
            return os.str();
        }
    }

    // The value of argument as T, by one formatted extraction: a text ends at
    // its first blank, a path may be quoted. Warns when a word follows the
    // value after a blank or a line break.
    template <class T>
    T valueOf_(const Argument& argument) {
        std::istringstream is(argument.value);
        T value{};
        is >> value;
        const auto next = is.fail() ? std::char_traits<char>::eof() : is.peek();
        if (next != std::char_traits<char>::eof() && std::isspace(next) != 0 && !(is >> std::ws).eof())
            warnCut_(argument, toText_(value));
        return value;
    }
    void warnCut_(const Argument& argument, const std::string& valueText);

    std::vector<Argument> arguments_;
    std::vector<std::pair<std::string, std::string>> cut_; // long name, text as given
    std::deque<std::string> unparsed_;
    std::vector<Parameter> parameters_;
    std::string description_;
    std::string programPath_;
    std::string programName_;
    bool helpRequested_ = false;
    bool versionRequested_ = false;
    bool templateRequested_ = false;
    bool ok_ = true;
    bool valueMissing_ = false;
    bool finished_ = false;
};
