#include "FactoryPresets.h"

#include <cstring>
#include <iterator>

namespace corvantis::clap
{

const FactoryPreset factoryPresets[] = {
#include "FactoryPresets.inc"
};

const size_t numFactoryPresets = std::size (factoryPresets);

const FactoryPreset* findFactoryPreset (const char* name) noexcept
{
    for (const auto& preset : factoryPresets)
        if (std::strcmp (preset.name, name) == 0)
            return &preset;

    return nullptr;
}

} // namespace corvantis::clap
