/*
 * Turns a FilterSpec into a name, a validity check and zero-phase filtering. Every path selects
 * between CfcSection and DesignButterworth by Type, so a spec's errors come from the same calls
 * whether it is checked or applied. Apply copies the samples and ApplyInPlace reuses the vector;
 * both hand the sections and padding to FiltFiltInPlace, while ApplyToAxes hands them to
 * FiltFiltAxesInPlace.
 */
#include "FilterSpec.h"

#include "AxesFilter.h"
#include "CfcFilter.h"

#include <cstdio>

namespace analysis {

namespace {

std::string Number(double v) {
    char text[32];
    // %g drops trailing zeros, so 50.0 prints as 50 and 2.5 as 2.5.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

FilterBand BandOf(FilterSpec::Kind kind) {
    // Cfc falls through to LowPass here; every caller in this file handles Cfc before reaching
    // this.
    return kind == FilterSpec::Kind::HighPass   ? FilterBand::HighPass
           : kind == FilterSpec::Kind::BandPass ? FilterBand::BandPass
                                                : FilterBand::LowPass;
}

} // namespace

std::string FilterSpec::Name() const {
    const std::string order = ", order " + std::to_string(Order);
    switch (Type) {
    case Kind::LowPass:
        return "low-pass " + Number(LowHz) + " Hz" + order;
    case Kind::HighPass:
        return "high-pass " + Number(LowHz) + " Hz" + order;
    case Kind::BandPass:
        return "band-pass " + Number(LowHz) + "-" + Number(HighHz) + " Hz" + order;
    case Kind::Cfc:
        // Cfc leaves the switch so that every path ends in a return; a Type outside the
        // enumerators also ends there.
        break;
    }
    return "CFC " + std::to_string(CfcClass);
}

void FilterSpec::Check(double rate) const {
    if (Type == Kind::Cfc)
        CfcSection(CfcClass, rate);
    else
        DesignButterworth(Order, BandOf(Type), LowHz, HighHz, rate);
}

std::vector<double> FilterSpec::Apply(double rate, std::span<const double> samples) const {
    std::vector<double> values(samples.begin(), samples.end());
    ApplyInPlace(rate, values);
    return values;
}

std::vector<Biquad> FilterSpec::Sections(double rate) const {
    if (Type == Kind::Cfc)
        return {CfcSection(CfcClass, rate)};
    return DesignButterworth(Order, BandOf(Type), LowHz, HighHz, rate);
}

std::size_t FilterSpec::Padding() const {
    return Type == Kind::Cfc ? 0 : ButterworthPadding(Order, BandOf(Type));
}

void FilterSpec::ApplyInPlace(double rate, std::vector<double>& values) const {
    FiltFiltInPlace(Sections(rate), Padding(), values);
}

void FilterSpec::ApplyToAxes(double rate, std::array<std::vector<double>, 3>& axes) const {
    FiltFiltAxesInPlace(Sections(rate), Padding(), axes);
}

} // namespace analysis
