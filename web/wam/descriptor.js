// What a host lists before it makes an instance; the identifier also names the
// processor in the AudioWorklet, which is why the processor imports it too.
// It is the plug-ins' own (the CLAP id), so a host can tell them apart.

export const identifier = "com.tesselstudios.corvantis";

export const descriptor = {
    identifier,
    name: "Corvantis",
    vendor: "Tessel Studios",
    description: "A stereo effect: input gain, three-band EQ, tanh saturation, mid/side width, output gain, mix and clip.",
    website: "https://tesselstudios.com",
    thumbnail: "",
    keywords: ["equalizer", "distortion", "stereo", "effect"],
    isInstrument: false,
    hasAudioInput: true,
    hasAudioOutput: true,
    hasAutomationInput: true,
    hasAutomationOutput: false,
    hasMidiInput: false,
    hasMidiOutput: false,
    hasMpeInput: false,
    hasMpeOutput: false,
    hasOscInput: false,
    hasOscOutput: false,
    hasSysexInput: false,
    hasSysexOutput: false,
};
