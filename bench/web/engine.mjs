// The browser build's engine in blocks of 128 frames (an AudioWorklet's
// quantum), in ns per frame: music-like input at two settings, and the tail
// of a note decaying into the range where the flush decides. Prints one line
// per case as JSON, for bench/web/run, which puts native's beside it.
//
//     node --no-experimental-fetch bench/web/engine.mjs ENGINE.wasm [SECONDS]

import fs from "node:fs";

import { EngineModule } from "../../web/site/engine.js";
import { parameters } from "../../web/site/parameters.js";

const [wasmPath, secondsText = "2"] = process.argv.slice(2);
const module = new EngineModule(fs.readFileSync(wasmPath));
const rate = 48000, block = 128, seconds = Number(secondsText);

const values = (byId) => parameters.map((p, i) => module.snap(i, byId[p.id] ?? p.default));
const cases = {
    defaults: { values: values({}), input: "music" },
    tuned: { values: values({ input: 6, low: 4.5, mid: -3, high: 2, drive: 40, width: 140, mix: 80, output: -2 }), input: "music" },
    decayingTail: { values: values({ low: 12, mid: -6, high: 9 }), input: "tail" },
};

function music(frames) {
    let s = 1;
    const next = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296 - 0.5);
    const left = new Float32Array(frames), right = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
        left[i] = 0.5 * Math.sin(2 * Math.PI * 220 * i / rate) + 0.2 * next();
        right[i] = 0.4 * Math.sin(2 * Math.PI * 3300 * i / rate) + 0.2 * next();
    }
    return { left, right };
}

for (const [name, c] of Object.entries(cases)) {
    const engine = module.create(rate, c.values, block);
    const source = music(rate);
    const silent = new Float32Array(block);
    let frames = 0, elapsed = 0n, position = 0;

    const run = (blocks) => {
        for (let b = 0; b < blocks; ++b) {
            if (c.input === "tail" && position >= rate / 10) {
                engine.left.set(silent);
                engine.right.set(silent);
            } else {
                engine.left.set(source.left.subarray(position % (rate - block), position % (rate - block) + block));
                engine.right.set(source.right.subarray(position % (rate - block), position % (rate - block) + block));
            }
            engine.process(block);
            position += block;
        }
    };

    run(2000); // warm the JIT up
    while (elapsed < BigInt(seconds * 1e9)) {
        const start = process.hrtime.bigint();
        run(1000);
        elapsed += process.hrtime.bigint() - start;
        frames += 1000 * block;
    }
    console.log(JSON.stringify({ case: name, block, nsPerFrame: Number(elapsed) / frames }));
    engine.destroy();
}
