// The effect on the audio thread: one engine at the context's rate (the
// file's), fed 128-frame quanta. Values come as messages and apply from the
// next quantum, as a host's parameter changes apply from the next block.
// Bypass passes the input through untouched, to hear the dry sound.

import { EngineModule } from "./engine.js";

class CorvantisPlayer extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { engineBytes, values } = options.processorOptions;
        // Blocks of up to 1024 frames: a browser may give the worklet more than 128.
        this.engine = new EngineModule(engineBytes).create(sampleRate, values, 1024);
        this.bypassed = false;
        this.port.onmessage = ({ data }) => {
            if (data.values)
                data.values.forEach((v, i) => this.engine.setValue(i, v));
            if (data.bypassed !== undefined)
                this.bypassed = data.bypassed;
            if (data.reset)
                this.engine.reset();
        };
    }

    // Copies sample by sample rather than through subarray views, which would
    // make garbage on the audio thread every quantum.
    process(inputs, outputs) {
        const input = inputs[0], output = outputs[0];
        const frames = Math.min(output[0].length, this.engine.maxFrames);
        const { left, right } = this.engine;
        const inLeft = input[0], inRight = input[input.length > 1 ? 1 : 0];

        for (let i = 0; i < frames; ++i) {
            // With nothing playing, silence: the filters ring down on it as they would.
            left[i] = input.length === 0 ? 0 : inLeft[i];
            right[i] = input.length === 0 ? 0 : inRight[i];
        }

        if (!this.bypassed)
            this.engine.process(frames);

        for (let i = 0; i < frames; ++i) {
            output[0][i] = left[i];
            output[1][i] = right[i];
        }
        return true;
    }
}

registerProcessor("corvantis-player", CorvantisPlayer);
