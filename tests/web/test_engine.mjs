// The processor built for the browser against the native one, bit for bit:
// the parameters' grid, the filter design at every value and rate, and the
// output over block sizes, rates, value changes, NaN and infinite samples
// and a tail that decays into the subnormal range.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
    Writer, bitsOf, blocksOf, defaultValues, engineModule, firstDifference, native, nativeLayout,
    parameters, random, runNative, runWasm, testSignal, valuesOf,
} from "./reference.mjs";

const exactSets = {
    defaults: {},
    hot: { input: 9, low: 12, mid: -6.5, high: 18, drive: 73.4, width: 180, mix: 62.5, output: 4.2 },
    gentle: { input: -12.3, low: -18, mid: 3.3, high: -0.1, drive: 0, width: 35.7, mix: 100, output: -24 },
    extreme: { input: 24, low: 18, mid: 18, high: -18, drive: 100, width: 0, mix: 0.1, output: 12 },
    wide: { width: 200, mix: 50, drive: 6.1, high: 7.7 },
};

/** Every value on a parameter's grid, as its parameter holds it. */
function grid(index) {
    const p = parameters[index];
    const steps = Math.round((p.maximum - p.minimum) / p.interval);
    return Array.from({ length: steps + 1 }, (_, k) => engineModule.snap(index, Math.fround(p.minimum + k * p.interval)));
}

function assertSame(actual, expected, what) {
    const difference = firstDifference(actual, expected);
    assert.equal(difference, null, `${what}: ${difference}`);
}

function assertSameOutput(rate, blocks, signal, what) {
    const expected = runNative(rate, blocks, signal);
    const actual = runWasm(rate, blocks, signal);
    assertSame(actual.left, expected.left, `${what}, left`);
    assertSame(actual.right, expected.right, `${what}, right`);
    return expected;
}

describe("parameters", () => {
    it("are the app's, in its order", () => {
        const app = nativeLayout();
        assert.deepEqual(app.map((p) => [p.id, p.name, p.label]), parameters.map((p) => [p.id, p.name, p.label]));
        for (const [i, p] of app.entries())
            for (const key of ["minimum", "maximum", "interval", "default"])
                assert.equal(Math.fround(parameters[i][key]), Math.fround(p[key]), `${p.id}'s ${key}`);
    });

    it("hold the values the app's hold, on the grid and off it", () => {
        const next = random(7);
        const pairs = [];
        parameters.forEach((p, index) => {
            const steps = Math.round((p.maximum - p.minimum) / p.interval);
            for (let k = 0; k <= steps; ++k)
                pairs.push([index, Math.fround(p.minimum + k * p.interval)]);
            for (let k = 0; k < 2000; ++k)
                pairs.push([index, Math.fround(p.minimum - 10 + next() * (p.maximum - p.minimum + 20))]);
            for (const v of [Infinity, -Infinity, 1e30, -1e30, p.minimum, p.maximum, p.default, -0])
                pairs.push([index, Math.fround(v)]);
        });
        const w = new Writer();
        for (const [index, v] of pairs) w.u32(index).f32(v);
        const held = new Float32Array(native("snap", w.bytes()).slice().buffer);
        const ours = Float32Array.from(pairs, ([index, v]) => engineModule.snap(index, v));
        assertSame(ours, held, "held values");
    });
});

describe("the filter design and the block values", () => {
    const designs = (entries) => {
        const w = new Writer();
        for (const [rate, values] of entries) {
            w.f64(rate);
            for (const v of values) w.f32(v);
        }
        const expected = new Float32Array(native("design", w.bytes()).slice().buffer);
        const actual = new Float32Array(expected.length);
        entries.forEach(([rate, values], i) => {
            const engine = engineModule.create(rate, values, 1);
            actual.set(engine.design(), 21 * i);
            engine.destroy();
        });
        return { actual, expected };
    };

    it("are native's for every value of every parameter at 44.1, 48 and 96 kHz", () => {
        const entries = [];
        for (const rate of [44100, 48000, 96000])
            parameters.forEach((_, index) => {
                for (const v of grid(index)) {
                    const values = defaultValues();
                    values[index] = v;
                    entries.push([rate, values]);
                }
            });
        const { actual, expected } = designs(entries);
        assertSame(actual, expected, "designs");
    });

    it("are native's at every whole rate from 22.05 to 192 kHz", () => {
        const entries = [];
        const hot = valuesOf(exactSets.hot);
        for (let rate = 22050; rate <= 192000; ++rate)
            entries.push([rate, (rate & 1) ? hot : defaultValues()]);
        for (const rate of [22050.5, 44100.25, 191999.75])
            entries.push([rate, hot]);
        const { actual, expected } = designs(entries);
        assertSame(actual, expected, "designs");
    });
});

describe("the output", () => {
    it("is native's for each exact set at every block size", () => {
        const sizes = [1, 7, 8, 9, 127, 128, 129, 255, 256, 257, 4095, 4096];
        const signal = testSignal(9000, 48000);
        for (const [name, set] of Object.entries(exactSets))
            for (const size of sizes)
                assertSameOutput(48000, blocksOf(signal.left.length, [size], valuesOf(set)), signal, `${name} in blocks of ${size}`);
    });

    it("is native's over random block sizes with values changing between blocks, at rates from 22.05 to 192 kHz", () => {
        for (const [n, rate] of [22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000].entries()) {
            const next = random(100 + n);
            const signal = testSignal(Math.round(rate * 0.75), rate, n + 2);
            const blocks = [];
            for (let at = 0; at < signal.left.length;) {
                const size = Math.min(signal.left.length - at, next() < 0.2 ? 1 + Math.floor(next() * 16) : 1 + Math.floor(next() * 4096));
                const values = parameters.map((p, i) => engineModule.snap(i, p.minimum + next() * (p.maximum - p.minimum)));
                blocks.push([size, values]);
                at += size;
            }
            assertSameOutput(rate, blocks, signal, `at ${rate} Hz`);
        }
    });

    it("is native's with NaN and infinite samples, and NaN comes out as one NaN", () => {
        const signal = testSignal(6000, 44100, 9);
        const specials = [NaN, Infinity, -Infinity];
        for (let i = 0; i < 60; ++i) {
            const channel = i % 2 ? signal.left : signal.right;
            channel[97 * i + 13] = specials[i % 3];
        }
        for (const [name, set] of Object.entries(exactSets)) {
            const expected = assertSameOutput(44100, blocksOf(6000, [64, 1, 500], valuesOf(set)), signal, name);
            const nans = [...bitsOf(expected.left), ...bitsOf(expected.right)].filter((b) => (b & 0x7fffffff) > 0x7f800000);
            assert.ok(nans.length > 0, `${name}: no NaN came out`);
            assert.ok(nans.every((b) => b === 0x7fc00000), `${name}: a NaN other than 0x7fc00000`);
        }
    });

    it("is native's over a loud low note and 30 s of digital silence", () => {
        const rate = 48000, note = rate / 2;
        const signal = { left: new Float32Array(note + 30 * rate), right: new Float32Array(note + 30 * rate) };
        for (let i = 0; i < note; ++i) {
            signal.left[i] = 0.99 * Math.sin(2 * Math.PI * 41 * i / rate);
            signal.right[i] = -0.9 * Math.sin(2 * Math.PI * 55 * i / rate);
        }
        for (const set of [{ low: 18, mid: -18, high: -18, drive: 0 }, exactSets.gentle, exactSets.hot]) {
            const expected = assertSameOutput(rate, blocksOf(signal.left.length, [512, 511], valuesOf(set)), signal, JSON.stringify(set));
            // The tail came down to where flush-to-zero decides: samples within
            // a few times FLT_MIN, and zeros between them.
            const tail = expected.left.subarray(note);
            const smallest = tail.reduce((m, v) => (v !== 0 && Math.abs(v) < m ? Math.abs(v) : m), Infinity);
            assert.ok(smallest < 4 * 2 ** -126, `the tail's smallest sample is ${smallest}`);
            assert.ok(tail.some((v) => v === 0), "the tail has no zero");
        }
    });
});
