#include "FilterSpec.h"

#include "CfcFilter.h"

#include <cstdio>

namespace analysis {

namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

FilterBand BandOf(FilterSpec::Kind kind) {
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

void FilterSpec::ApplyInPlace(double rate, std::vector<double>& values) const {
    if (Type == Kind::Cfc) {
        const Biquad s = CfcSection(CfcClass, rate);
        FiltFiltInPlace(std::span<const Biquad>(&s, 1), 0, values);
        return;
    }
    const FilterBand band = BandOf(Type);
    const std::vector<Biquad> sections = DesignButterworth(Order, band, LowHz, HighHz, rate);
    FiltFiltInPlace(sections, ButterworthPadding(Order, band), values);
}

} // namespace analysis
