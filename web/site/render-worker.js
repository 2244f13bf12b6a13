// The whole file through the effect, off the page's thread, as the renderer
// processes it: one engine at the file's rate from the first frame, then the
// WAV the renderer would write (what: "32f" or 24), or the output's waveform
// (what: "peaks"). Posts its progress as it goes.

import { EngineModule } from "./engine.js";
import { FilesModule } from "./files.js";
import { peaksOf } from "./waveform.js";

const block = 4096;

onmessage = ({ data }) => {
    try {
        const { engineBytes, filesBytes, sampleRate, channels, values, what, columns } = data;
        const engine = new EngineModule(engineBytes).create(sampleRate, values, block);
        const frames = channels[0].length;
        const left = new Float32Array(frames), right = new Float32Array(frames);
        let reported = 0;

        for (let start = 0; start < frames; start += block) {
            const n = Math.min(block, frames - start);
            engine.left.set(channels[0].subarray(start, start + n));
            engine.right.set(channels[1].subarray(start, start + n));
            engine.process(n);
            left.set(engine.left.subarray(0, n), start);
            right.set(engine.right.subarray(0, n), start);

            if (start - reported >= sampleRate) {
                postMessage({ progress: start / frames });
                reported = start;
            }
        }

        engine.destroy();

        if (what === "peaks") {
            const peaks = peaksOf([left, right], columns);
            postMessage({ progress: 1, peaks }, [peaks.buffer]);
        } else {
            const wav = new FilesModule(filesBytes).encodeWav([left, right], sampleRate, what);
            postMessage({ progress: 1, wav }, [wav.buffer]);
        }
    } catch (error) {
        postMessage({ error: error.message });
    }
};
