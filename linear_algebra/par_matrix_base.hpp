#pragma once
#include "foundation/communicator.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/partition.hpp"
#include "linear_algebra/scatter_plan.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace kalvo::sparse {

// Abstract distributed matrix: row and column partitions over one communicator,
// the non-local rows and columns this member holds entries for (ascending), and a
// scatter plan for each list.
template <class T = double>
class ParMatrixBase {
public:
    Partition rowPartition;
    Partition colPartition;
    std::vector<std::size_t> nonLocalRows;
    std::vector<std::size_t> nonLocalCols;
    ScatterPlan rowPlan;
    ScatterPlan colPlan;

    ParMatrixBase(Communicator comm, std::size_t localRows, std::size_t localCols)
        : ParMatrixBase(Partition(comm, localRows), Partition(comm, localCols)) {}
    ParMatrixBase(const Partition& rows, const Partition& cols)
        : rowPartition(rows), colPartition(cols), rowPlan(std::span<const std::size_t>{}, rowPartition),
          colPlan(std::span<const std::size_t>{}, colPartition) {}

    virtual ~ParMatrixBase() = default;
    // y += alpha * A * x
    virtual void multAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const = 0;
    // y += alpha * A^T * x
    virtual void multTransAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const = 0;
    // y += alpha * A^H * x
    virtual void multHermAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const = 0;
    // Diagonal of the owned rows. The products change the vectors (flags, ghost
    // values), never the matrix.
    virtual void getDiagonal(linalg::MatrixView<T, -1, 1, 1> out) const = 0;

    // Both lists must be ascending; the plans refuse IDs this member owns.
    void setNonLocal_(std::span<const std::size_t> rows, std::span<const std::size_t> cols) {
        nonLocalRows.assign(rows.begin(), rows.end());
        nonLocalCols.assign(cols.begin(), cols.end());
        rowPlan = ScatterPlan(nonLocalRows, rowPartition);
        colPlan = ScatterPlan(nonLocalCols, colPartition);
    }

    std::size_t firstOwnedRow() const { return rowPartition.localBegin(); }
    std::size_t ownedRowCount() const { return rowPartition.localSize(); }
    std::size_t firstOwnedCol() const { return colPartition.localBegin(); }
    std::size_t ownedColCount() const { return colPartition.localSize(); }

protected:
    ParMatrixBase(const ParMatrixBase&) = default;
    ParMatrixBase(ParMatrixBase&&) = default;
    ParMatrixBase& operator=(const ParMatrixBase&) = default;
    ParMatrixBase& operator=(ParMatrixBase&&) = default;
};

} // namespace kalvo::sparse
