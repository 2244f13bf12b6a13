#pragma once

#include <cstddef>

namespace corvantis::clap
{

/** A factory preset, compiled in from presets/factory-presets.tsv: plain data,
    which any thread may read with no framework running. */
struct FactoryPreset
{
    struct Value
    {
        const char* parameterId;
        double value; // in the parameter's units
    };

    const char* name; // also its load key
    const char* description;
    Value values[8];
};

extern const FactoryPreset factoryPresets[];
extern const size_t numFactoryPresets;

/** The preset of that name, or null. [thread-safe] */
const FactoryPreset* findFactoryPreset (const char* name) noexcept;

} // namespace corvantis::clap
