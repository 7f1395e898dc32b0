/*
 * Creates a result file under a temporary name with a fixed set of groups and attributes, then
 * lends it to writers as an HDF5 handle. The constructor writes the skeleton through a handle of
 * its own, so file_ stays -1 until openFile(). Opening and closing may be repeated, and both ask
 * HDF5 whether the stored handle is still valid. finish() ends the sequence: flush, checked close,
 * then the move to the target name.
 */
#include "output/vtkhdf_layout.hpp"

#include "foundation/exception.hpp"
#include "foundation/build_info.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace kalvo::io::vtkhdf::hdf5 {

namespace {

using Error = utility::Exception<std::runtime_error>;

// Cuts the year out of a full timestamp: "2031-05-04T10:00:00" gives "2031". localtime_r fills the
// caller's own struct, so no static buffer is shared.
std::string localYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text).substr(0, 4);
}

} // namespace

std::string rootComment(std::string_view year) {
    return "VTKHDF result file written by selvane (c) " + std::string(year) +
           " | https://selvane.example.org";
}

namespace {
constexpr std::string_view resultExtension = ".vtkhdf";
constexpr std::string_view temporaryFolderName = "__VTKHDF__";
} // namespace

// Static, so that a caller can ask before constructing a layout; it passes the same extension and
// folder name as the constructor and must keep doing so for the answer to fit.
std::filesystem::path BaseLayout::longestTemporaryPath(const std::filesystem::path& target) {
    return TmpFileManager::longestTemporaryPath(target, resultExtension, temporaryFolderName);
}

BaseLayout::BaseLayout(Communicator comm, const std::filesystem::path& target)
    : comm_(comm), paths_(comm, target, resultExtension, temporaryFolderName) {
    // H5F_ACC_TRUNC replaces whatever already lies at the temporary path.
    h5::File file(H5Fcreate(paths_.temporaryPath().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (file.get() < 0) h5::fail("h5::fcreate");
    // Serial HDF5 has no parallel file driver.
    properties_.emplace("HDF5_PARALLEL", "false");
    writeSkeleton_(file.get());
    file.close("Cannot close file '" + paths_.temporaryPath().string() + "'");
}

void BaseLayout::writeSkeleton_(hid_t file) {
    h5::check(H5Oset_comment(file, rootComment(localYear()).c_str()), "Cannot write comment");

    // Link creation order can only be chosen when a group is created, and HDF5 accepts the index
    // only together with tracking.
    h5::PropertyList ordered(h5::createPropertyList(H5P_GROUP_CREATE));
    h5::check(H5Pset_link_creation_order(ordered.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
              "Property creation failed!");
    h5::Group data(h5::gcreate2(file, std::string(dataGroupName).c_str(), ordered.get()));
    h5::writeIntPairAttribute(data.get(), names::version, 2, 4);
    h5::writeStringAttribute(data.get(), names::type, names::unstructuredGrid);
    data.close("Cannot close group");
    ordered.close("Cannot close property list");

    h5::Group maker(h5::gcreate2(file, std::string(makerGroupName).c_str(), H5P_DEFAULT));
    const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    h5::writeInt64Attribute(maker.get(), "unixEpoch", static_cast<std::int64_t>(epoch.count()));
    h5::writeStringAttribute(maker.get(), "gitBranch", build::gitBranch);
    h5::writeStringAttribute(maker.get(), "gitRevision", build::gitRevision);
    h5::writeStringAttribute(maker.get(), "kalvoVersion", build::kalvoVersion);
    maker.close("Cannot close group");

    h5::Group meta(h5::gcreate2(file, std::string(metaGroupName).c_str(), H5P_DEFAULT));
    meta.close("Cannot close group");
}

BaseLayout::~BaseLayout() {
    // Errors cannot be reported from here; an unfinished file is removed anyway.
    h5::closeFile(file_);
}

void BaseLayout::openFile() {
    if (file_ >= 0 && H5Iis_valid(file_) > 0) return;
    const hid_t file = H5Fopen(paths_.temporaryPath().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file < 0) throw Error("Cannot open file '" + paths_.temporaryPath().string() + "'");
    // Stored only after a successful open, so a throw above leaves file_ as it was.
    file_ = file;
}

void BaseLayout::closeFile() {
    if (file_ < 0) return;
    // HDF5 no longer knows this handle, so there is nothing to close; resetting it to -1 makes
    // later calls see a closed file.
    if (H5Iis_valid(file_) <= 0) {
        file_ = -1;
        return;
    }
    if (h5::closeFile(file_) < 0) throw Error("Cannot close file '" + paths_.temporaryPath().string() + "'");
}

void BaseLayout::finish() {
    // Everything must be on disk before the file takes its final name.
    if (file_ >= 0 && H5Iis_valid(file_) > 0)
        h5::check(H5Fflush(file_, H5F_SCOPE_GLOBAL), "Cannot flush file '" + paths_.temporaryPath().string() + "'");
    // If the flush or this close throws, the move below is not reached.
    closeFile();
    paths_.finish();
}

hid_t SimpleLayout::openGroup(std::string_view name) {
    if (name != dataGroupName) throw Error("Only '" + std::string(dataGroupName) + "' is allowed here");
    openFile();
    return h5::gopen2(file(), std::string(dataGroupName).c_str());
}

// "/ZQT" passes as the local name "ZQT", "/A/B" fails on its second slash, and "/META" fails as
// reserved. The layout's file must already be open, since nothing here opens it.
void CustomGroup::openOrCreate(std::string_view name) {
    if (name.empty() || name.front() != '/')
        throw Error("custom group name must be absolute, i.e., it must start with '/'");
    const std::string_view local = name.substr(1);
    if (local.find('/') != std::string_view::npos) throw Error("Nested groups are forbidden");
    for (const auto reserved :
         {BaseLayout::dataGroupName, BaseLayout::makerGroupName, BaseLayout::metaGroupName})
        if (local == reserved) throw Error("Group name '" + std::string(reserved) + "' cannot be used");
    const std::string path(name);
    const hid_t file = layout_->file();
    if (file > 0 && h5::linkExists(file, path.c_str())) group_.reset(h5::gopen2(file, path.c_str()));
    else group_.reset(h5::gcreate2(file, path.c_str(), H5P_DEFAULT));
}

} // namespace kalvo::io::vtkhdf::hdf5
