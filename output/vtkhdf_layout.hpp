#pragma once
#include "foundation/communicator.hpp"
#include "output/h5.hpp"
#include "output/tmp_file_manager.hpp"
#include "output/vtkhdf_names.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kalvo::io::vtkhdf::hdf5 {

// Owner of one result file as a file: creates it under its temporary name with
// the fixed skeleton (groups "VTKHDF", "VORLANE", "META", their attributes and
// the root comment), opens and closes it for the writer, creates the custom
// top-level groups, and moves it to its final name on finish().
class BaseLayout {
public:
    // Creates the file with its skeleton and leaves it closed.
    BaseLayout(Communicator comm, const std::filesystem::path& target);
    BaseLayout(const BaseLayout&) = delete;
    BaseLayout& operator=(const BaseLayout&) = delete;
    // Closes the file; without a finish the temporary file is removed.
    virtual ~BaseLayout();

    // The data group; the caller closes the handle.
    virtual hid_t openGroup(std::string_view name) = 0;

    // Opens the temporary file for reading and writing unless it is open.
    void openFile();
    // Closes the file if it is open; a failing close throws, since a full disk
    // may show only there.
    void closeFile();
    // Closes the file (checked) and moves it to its final path. Only a run
    // that completed calls this.
    void finish();

    hid_t file() const { return file_; }
    Communicator communicator() const { return comm_; }
    const TmpFileManager& paths() const { return paths_; }
    const std::map<std::string, std::string>& properties() const { return properties_; }

    // The longest temporary path of the result file for a target, for
    // checking before any work that the system takes a name that long.
    static std::filesystem::path longestTemporaryPath(const std::filesystem::path& target);

    // Reserved top-level names.
    static constexpr std::string_view dataGroupName = names::vtkhdf;
    static constexpr std::string_view makerGroupName = "VORLANE";
    static constexpr std::string_view metaGroupName = "META";

private:
    void writeSkeleton_(hid_t file);

    Communicator comm_;
    TmpFileManager paths_;
    int kind_ = 1; // "UnstructuredGrid"
    std::map<std::string, std::string> properties_;
    hid_t file_ = -1;
};

// The layout with its one data group "VTKHDF".
class SimpleLayout : public BaseLayout {
public:
    using BaseLayout::BaseLayout;
    ~SimpleLayout() override = default;

    // Only "VTKHDF" is known; opens the file if needed.
    hid_t openGroup(std::string_view name) override;
};

// One custom top-level group of an open file, such as "/ZQT".
class CustomGroup {
public:
    explicit CustomGroup(BaseLayout& layout) : layout_(&layout) {}

    // Opens the group, or creates it with default properties. The name must be
    // absolute ("/ZQT"), not nested and not a reserved name.
    void openOrCreate(std::string_view name);
    hid_t get() const { return group_.get(); }
    void close() { group_.close("Cannot close group"); }

private:
    BaseLayout* layout_;
    h5::Group group_;
};

// The root comment's lead-in and web address, and its text for a year.
std::string rootComment(std::string_view year);

} // namespace kalvo::io::vtkhdf::hdf5
