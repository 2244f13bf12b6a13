// Seeded test signals, the same every run, in Node and on the test pages alike.

/** A small seeded generator (mulberry32). */
export function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (s + 0x6d2b79f5) >>> 0;
        let t = s;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

/** Two sines and noise near full scale, as float32 channels. */
export function testSignal(frames, rate, seed = 1) {
    const next = random(seed);
    const left = new Float32Array(frames), right = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
        const t = i / rate;
        left[i] = 0.6 * Math.sin(2 * Math.PI * 110 * t) + 0.35 * (next() - 0.5);
        right[i] = 0.5 * Math.sin(2 * Math.PI * 3000 * t + 1) + 0.35 * (next() - 0.5);
    }
    return { left, right };
}
