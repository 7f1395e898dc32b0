#!/usr/bin/python3
"""Checks the VTKHDF result files of the output tests with a real viewer library.

The output test `VtkhdfWriter.SampleFilesForTheViewerCheck` writes two small
result files (two triangles, one quadrilateral) with analytic fields:
pot = x + 2y on the points, sol = 1, Eout = (1, 2, 3), Ein = (-1, -2, -3),
force = (0.5, 0, -0.5) and region = the element's tag on the cells. This
script runs that test into a temporary folder, opens each file with VTK's
vtkHDFReader and checks the point and cell counts, the cell types and the
array ranges, and lists each file with h5dump, which must succeed.

Needs Debian's python3-vtk9 and hdf5-tools (not needed by the unit tests):

    apt-get install python3-vtk9 hdf5-tools
    /usr/bin/python3 tools/check_vtkhdf.py [--test-binary build/tests/output/test_output] [--keep DIR]

With --show FILE it instead opens one result file of selvane (for example the
one of `make run`) with vtkHDFReader and lists its points, cells and the range
of every array:

    /usr/bin/python3 tools/check_vtkhdf.py --show build/run/sphere.vtkhdf

Debian's VTK 9.1 warns "File version: 2.4 is higher than this reader supports
1.0" and reads on; that warning is accepted, any other warning or error fails.
"""

import argparse
import os
import subprocess
import sys
import tempfile

ACCEPTED_WARNING = "File version: 2.4 is higher than this reader supports 1.0"

# name: (points, cells, cell type, pot range, region range)
EXPECTED = {
    "two_triangles": (9, 2, 69, (0.0, 3.0), (7.0, 9.0)),
    "one_quadrilateral": (9, 1, 70, (0.0, 4.0), (5.0, 5.0)),
}
CONSTANT_CELL_ARRAYS = {
    "sol": (1.0,),
    "Eout": (1.0, 2.0, 3.0),
    "Ein": (-1.0, -2.0, -3.0),
    "force": (0.5, 0.0, -0.5),
}
TOLERANCE = 1e-6  # the points are stored as 32-bit floats


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def close(a, b):
    return abs(a - b) <= TOLERANCE * max(1.0, abs(a), abs(b))


def check_with_vtk(path, expected):
    import vtk

    vtk.vtkLogger.SetStderrVerbosity(vtk.vtkLogger.VERBOSITY_OFF)
    messages = vtk.vtkStringOutputWindow()
    vtk.vtkOutputWindow.SetInstance(messages)
    reader = vtk.vtkHDFReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()

    # One message is a few lines ("Warning: In <file>, line <n>", then the
    # text), messages are separated by blank lines.
    for block in messages.GetOutput().split("\n\n"):
        text = " ".join(line.strip() for line in block.splitlines() if line.strip())
        if text and ACCEPTED_WARNING not in text:
            fail("%s: VTK reports: %s" % (path, text))

    points, cells, cell_type, pot_range, region_range = expected
    if grid is None or grid.GetNumberOfPoints() != points:
        fail("%s: %s points, expected %d" % (path, grid and grid.GetNumberOfPoints(), points))
    if grid.GetNumberOfCells() != cells:
        fail("%s: %d cells, expected %d" % (path, grid.GetNumberOfCells(), cells))
    types = {grid.GetCellType(i) for i in range(cells)}
    if types != {cell_type}:
        fail("%s: cell types %s, expected {%d}" % (path, sorted(types), cell_type))
    for i in range(cells):
        if grid.GetCell(i).GetNumberOfPoints() != (6 if cell_type == 69 else 9):
            fail("%s: cell %d has %d points" % (path, i, grid.GetCell(i).GetNumberOfPoints()))

    pot = grid.GetPointData().GetArray("pot")
    if pot is None:
        fail("%s: no point array 'pot'" % path)
    low, high = pot.GetRange()
    if not (close(low, pot_range[0]) and close(high, pot_range[1])):
        fail("%s: pot range (%g, %g), expected %s" % (path, low, high, pot_range))
    for i in range(points):
        x, y, _ = grid.GetPoint(i)
        if not close(pot.GetValue(i), x + 2 * y):
            fail("%s: pot at point %d is %g, x + 2y is %g" % (path, i, pot.GetValue(i), x + 2 * y))

    cell_data = grid.GetCellData()
    for name, values in CONSTANT_CELL_ARRAYS.items():
        array = cell_data.GetArray(name)
        if array is None:
            fail("%s: no cell array '%s'" % (path, name))
        if array.GetNumberOfComponents() != len(values) or array.GetNumberOfTuples() != cells:
            fail("%s: cell array '%s' has the wrong shape" % (path, name))
        for c, value in enumerate(values):
            low, high = array.GetRange(c)
            if not (close(low, value) and close(high, value)):
                fail("%s: %s component %d range (%g, %g), expected %g" % (path, name, c, low, high, value))
    region = cell_data.GetArray("region")
    if region is None:
        fail("%s: no cell array 'region'" % path)
    low, high = region.GetRange()
    if (low, high) != region_range:
        fail("%s: region range (%g, %g), expected %s" % (path, low, high, region_range))
    print("vtkHDFReader: %s: %d points, %d cells of type %d, arrays as expected" % (path, points, cells, cell_type))


def check_with_h5dump(path):
    result = subprocess.run(["h5dump", path], capture_output=True, text=True)
    if result.returncode != 0 or "error" in result.stderr.lower():
        fail("h5dump %s: exit %d\n%s" % (path, result.returncode, result.stderr))
    for name in ("NumberOfPoints", "Points", "Connectivity", "PointData", "CellData", "FieldData", "ZQT", "charges"):
        if '"%s"' % name not in result.stdout:
            fail("h5dump %s does not list %s" % (path, name))
    print("h5dump: %s listed without error" % path)


def show(path):
    import vtk

    vtk.vtkLogger.SetStderrVerbosity(vtk.vtkLogger.VERBOSITY_OFF)
    messages = vtk.vtkStringOutputWindow()
    vtk.vtkOutputWindow.SetInstance(messages)
    reader = vtk.vtkHDFReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    for block in messages.GetOutput().split("\n\n"):
        text = " ".join(line.strip() for line in block.splitlines() if line.strip())
        if text and ACCEPTED_WARNING not in text:
            fail("%s: VTK reports: %s" % (path, text))
    if grid is None or grid.GetNumberOfCells() == 0:
        fail("%s: no cells read" % path)
    types = sorted({grid.GetCellType(i) for i in range(grid.GetNumberOfCells())})
    print("%s: %d points, %d cells, cell types %s" % (path, grid.GetNumberOfPoints(), grid.GetNumberOfCells(), types))
    for kind, data in (("point", grid.GetPointData()), ("cell", grid.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            array = data.GetArray(i)
            ranges = ", ".join("[%.6g, %.6g]" % array.GetRange(c) for c in range(array.GetNumberOfComponents()))
            line = "  %s data %-8s %d x %d  %s" % (kind, array.GetName(), array.GetNumberOfTuples(),
                                                  array.GetNumberOfComponents(), ranges)
            if array.GetNumberOfComponents() == 3:
                line += "  |v| in [%.6g, %.6g]" % array.GetRange(-1)
            print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test-binary", default="build/tests/output/test_output")
    parser.add_argument("--keep", help="write the sample files into this folder and keep them")
    parser.add_argument("--show", metavar="FILE", help="list the points, cells and array ranges of one result file")
    args = parser.parse_args()
    if args.show:
        show(args.show)
        return

    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        env = dict(os.environ, SELVANE_VTKHDF_SAMPLE_DIR=folder)
        run = subprocess.run([args.test_binary, "--gtest_filter=VtkhdfWriter.SampleFilesForTheViewerCheck"],
                             env=env, capture_output=True, text=True)
        if run.returncode != 0:
            fail("writing the sample files:\n" + run.stdout + run.stderr)
        for name, expected in EXPECTED.items():
            path = os.path.join(folder, name + ".vtkhdf")
            check_with_vtk(path, expected)
            check_with_h5dump(path)
    print("OK")


if __name__ == "__main__":
    main()
