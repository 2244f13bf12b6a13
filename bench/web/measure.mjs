// The browser build's engine in blocks of 128 frames (an AudioWorklet's
// quantum), in ns per frame: music-like input at two settings, and the tail
// of a note decaying into the range where the flush decides. For Node
// (engine.mjs) and a page in Chromium (page.html) alike.

const rate = 48000, block = 128;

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

/** [{ case, block, nsPerFrame }] for each case, each measured for about seconds. */
export function measure(module, parameters, seconds) {
    const values = (byId) => parameters.map((p, i) => module.snap(i, byId[p.id] ?? p.default));
    const cases = {
        defaults: { values: values({}), tail: false },
        tuned: { values: values({ input: 6, low: 4.5, mid: -3, high: 2, drive: 40, width: 140, mix: 80, output: -2 }), tail: false },
        decayingTail: { values: values({ low: 12, mid: -6, high: 9 }), tail: true },
    };
    const source = music(rate);
    const silent = new Float32Array(block);
    const results = [];

    for (const [name, c] of Object.entries(cases)) {
        const engine = module.create(rate, c.values, block);
        let position = 0;
        const run = (blocks) => {
            for (let b = 0; b < blocks; ++b) {
                const at = position % (rate - block);
                const quiet = c.tail && position >= rate / 10;
                engine.left.set(quiet ? silent : source.left.subarray(at, at + block));
                engine.right.set(quiet ? silent : source.right.subarray(at, at + block));
                engine.process(block);
                position += block;
            }
        };

        run(2000); // the JIT's warm-up
        let frames = 0, elapsed = 0;
        while (elapsed < seconds * 1000) {
            const start = performance.now();
            run(1000);
            elapsed += performance.now() - start;
            frames += 1000 * block;
        }
        results.push({ case: name, block, nsPerFrame: (elapsed * 1e6) / frames });
        engine.destroy();
    }
    return results;
}
