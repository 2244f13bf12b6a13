// The effect on the audio thread: one engine at the context's rate (the
// file's), fed 128-frame quanta. Values come as messages and apply from the
// next quantum, as a host's parameter changes apply from the next block.
// Bypass passes the input through untouched, to hear the dry sound.

import { EngineModule } from "./engine.js";

class CorvantisPlayer extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { engineBytes, values } = options.processorOptions;
        this.engine = new EngineModule(engineBytes).create(sampleRate, values, 128);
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

    process(inputs, outputs) {
        const input = inputs[0], output = outputs[0];
        const frames = output[0].length;

        if (input.length === 0) {
            // Nothing plays: silence out, and the filters ring down on it as they would.
            this.engine.left.fill(0, 0, frames);
            this.engine.right.fill(0, 0, frames);
        } else {
            this.engine.left.set(input[0]);
            this.engine.right.set(input[input.length > 1 ? 1 : 0]);
        }

        if (this.bypassed) {
            output[0].set(this.engine.left.subarray(0, frames));
            output[1].set(this.engine.right.subarray(0, frames));
            return true;
        }

        this.engine.process(frames);
        output[0].set(this.engine.left.subarray(0, frames));
        output[1].set(this.engine.right.subarray(0, frames));
        return true;
    }
}

registerProcessor("corvantis-player", CorvantisPlayer);
