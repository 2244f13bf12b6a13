// The eight parameters as the app shows them, in its order, which is the
// engine's. tests/web checks this table against the app's own.
export const parameters = [
    { id: "input",  name: "Input",         minimum: -24, maximum: 24,  interval: 0.1, default: 0,   label: " dB" },
    { id: "low",    name: "Low EQ",        minimum: -18, maximum: 18,  interval: 0.1, default: 0,   label: " dB" },
    { id: "mid",    name: "Mid EQ",        minimum: -18, maximum: 18,  interval: 0.1, default: 0,   label: " dB" },
    { id: "high",   name: "High EQ",       minimum: -18, maximum: 18,  interval: 0.1, default: 0,   label: " dB" },
    { id: "drive",  name: "Field Drive",   minimum: 0,   maximum: 100, interval: 0.1, default: 6,   label: " %" },
    { id: "width",  name: "Spatial Width", minimum: 0,   maximum: 200, interval: 0.1, default: 100, label: " %" },
    { id: "mix",    name: "Wet Mix",       minimum: 0,   maximum: 100, interval: 0.1, default: 100, label: " %" },
    { id: "output", name: "Output",        minimum: -24, maximum: 12,  interval: 0.1, default: 0,   label: " dB" },
];

export const defaultValues = () => parameters.map((p) => Math.fround(p.default));
