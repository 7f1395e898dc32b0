/*
 * Writes the solved problem's tables as fixed-width text. The per-part numbers and the extrema
 * arrive already computed; only the force sum is formed here. Rows take their numbers by part ID
 * from the tables, except floating voltages, which are matched by position. Output goes straight
 * to the stream, so an exception midway leaves the earlier sections written.
 */
#include "electrostatics/result_report.hpp"

#include "foundation/report_text.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace selvane {

namespace {

using kalvo::io::singleRule;

void printHeader(std::ostream& out, const char* title, const char* a, const char* b, const char* c) {
    out << singleRule << "# " << title << "\n" << singleRule;
    out << fmt::format("# {:<15}   {:<15}   {:<15}\n", a, b, c);
}

// A value such as 1.5 becomes +1.50000000E+00, 15 characters, which overruns the minimum width of
// 14 and exactly fills the header's 15-character column.
void printRow(std::ostream& out, const std::string& name, double a, double b) {
    out << fmt::format("  {:<15}   {:<+14.8E}   {:<+14.8E}\n", kalvo::conf::shownName(name), a, b);
}

} // namespace

void printReport(std::ostream& out, const kalvo::conf::ESProblem& problem, const ProblemRegistry& registry,
                 const PartTables& tables, std::span<const double> floatingPotentials, const FieldExtrema& extrema) {
    const auto& parts = problem.domain;

    printHeader(out, "Electrodes", "Name", "Appl. voltage", "Total charge");
    // The checked lookup throws for an electrode whose part has no entry in the tables.
    for (const kalvo::conf::Electrode& e : problem.electrodes)
        printRow(out, parts.getPart(e.partId).name, e.voltage, tables.values.at(e.partId).totalCharge);

    if (registry.numFloatings() > 0) {
        printHeader(out, "Floating potentials", "Name", "Appl. charge", "Voltage");
        // Indexing a span is unchecked, so the length is tested before the loop; surplus
        // potentials are ignored.
        if (floatingPotentials.size() < problem.floatings.size())
            throw std::runtime_error("printReport: fewer floating potentials than floating conductors");
        for (std::size_t i = 0; i < problem.floatings.size(); ++i) {
            const kalvo::conf::Floating& f = problem.floatings[i];
            printRow(out, parts.getPart(f.partId).name, f.charge, floatingPotentials[i]);
        }
    }

    printHeader(out, "Dielectrics", "Name", "Avg. voltage", "Total charge");
    for (const kalvo::conf::Dielectric& d : problem.dielectrics) {
        const PartValues& v = tables.values.at(d.partId);
        printRow(out, parts.getPart(d.partId).name, v.averageVoltage, v.totalCharge);
    }

    out << singleRule << "# Integral forces\n" << singleRule;
    out << fmt::format("# {:<15}  {:<15}  {:<15}  {:<15}\n", "Name", "Fx", "Fy", "Fz");
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    const auto forceRow = [&](const std::string& name, const std::array<double, 3>& f) {
        out << fmt::format("  {:<15}  {:<+14.8E}  {:<+14.8E}  {:<+14.8E}\n", kalvo::conf::shownName(name), f[0], f[1], f[2]);
    };
    for (const kalvo::conf::Part& part : parts.parts) {
        const std::array<double, 3>& f = tables.forces.at(part.id);
        forceRow(parts.getPart(part.id).name, f);
        // Adds the unrounded values. A geom shared by a conductor and a dielectric counts +1 for
        // one and -1 for the other, so a force of 2 on it enters as 2 - 2 = 0.
        for (std::size_t j = 0; j < 3; ++j) sum[j] += f[j];
    }
    forceRow("SUM", sum);

    out << singleRule << "# Field extrema\n" << singleRule;
    // On a grid without elements the bounds print reversed, the largest double first and its
    // negative second.
    out << "  Range of potential: "
        << fmt::format("[ {:<+14.8E} : {:<+14.8E} ]\n", extrema.potential.first, extrema.potential.second);
    // The space flag leaves a blank where the other tables print a plus sign.
    out << "  Max of Eout field:    " << fmt::format("{:< 14.8E}\n", extrema.maxEout);
    out << "  Max of Ein  field:    " << fmt::format("{:< 14.8E}\n", extrema.maxEin);
    out << singleRule;
    out.flush();
}

} // namespace selvane
