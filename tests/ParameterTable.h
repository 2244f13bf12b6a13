#pragma once

/** The eight parameters as a user and a host see them, in creation order. */
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    /* Includes the leading space, because the label is compared exactly. */
    const char* label;
};

inline constexpr ParameterRow parameterTable[] = {
    { "input", "Input", -24.0f, 24.0f, 0.0f, " dB" },
    { "low", "Low EQ", -18.0f, 18.0f, 0.0f, " dB" },
    { "mid", "Mid EQ", -18.0f, 18.0f, 0.0f, " dB" },
    { "high", "High EQ", -18.0f, 18.0f, 0.0f, " dB" },
    { "drive", "Field Drive", 0.0f, 100.0f, 6.0f, " %" },
    { "width", "Spatial Width", 0.0f, 200.0f, 100.0f, " %" },
    { "mix", "Wet Mix", 0.0f, 100.0f, 100.0f, " %" },
    { "output", "Output", -24.0f, 12.0f, 0.0f, " dB" },
};
