// What the tests in this folder share: the engine built for the browser, the
// native processor behind corvantis_web_reference, and seeded test signals.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { EngineModule } from "../../web/site/engine.js";
import { parameters, defaultValues } from "../../web/site/parameters.js";
import { random, testSignal } from "./signals.mjs";

export { parameters, defaultValues, random, testSignal };

const required = (name) => {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set`);
    return value;
};

export const engineModule = new EngineModule(fs.readFileSync(required("CORVANTIS_WEB_ENGINE")));
const referenceTool = required("CORVANTIS_WEB_REFERENCE");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "corvantis-web-"));
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));

/** Runs the native tool in a mode on the given input bytes, and gives its output's bytes. */
export function native(mode, input) {
    const inPath = path.join(work, `${mode}.in`);
    const outPath = path.join(work, `${mode}.out`);
    fs.writeFileSync(inPath, input);
    execFileSync(referenceTool, [mode, inPath, outPath], { stdio: ["ignore", "ignore", "inherit"] });
    const bytes = fs.readFileSync(outPath);
    return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

export function nativeLayout() {
    const outPath = path.join(work, "layout.json");
    execFileSync(referenceTool, ["layout", outPath], { stdio: ["ignore", "ignore", "inherit"] });
    return JSON.parse(fs.readFileSync(outPath, "utf8"));
}

/** Little-endian fields, appended. */
export class Writer {
    constructor() { this.parts = []; }
    u32(v) { const b = new DataView(new ArrayBuffer(4)); b.setUint32(0, v, true); this.parts.push(b); return this; }
    f32(v) { const b = new DataView(new ArrayBuffer(4)); b.setFloat32(0, v, true); this.parts.push(b); return this; }
    f64(v) { const b = new DataView(new ArrayBuffer(8)); b.setFloat64(0, v, true); this.parts.push(b); return this; }
    floats(array) { this.parts.push(new Uint8Array(array.buffer, array.byteOffset, array.byteLength).slice()); return this; }
    bytes() {
        const views = this.parts.map((p) => new Uint8Array(p.buffer, p.byteOffset, p.byteLength));
        const out = new Uint8Array(views.reduce((n, v) => n + v.length, 0));
        let at = 0;
        for (const v of views) { out.set(v, at); at += v.length; }
        return out;
    }
}

export const bitsOf = (floats) => new Uint32Array(floats.buffer, floats.byteOffset, floats.length);

/** Where two float arrays first differ in their bits, or null. */
export function firstDifference(a, b) {
    if (a.length !== b.length)
        return `lengths ${a.length} and ${b.length}`;
    const x = bitsOf(a), y = bitsOf(b);
    let count = 0, first = -1;
    for (let i = 0; i < x.length; ++i)
        if (x[i] !== y[i]) { ++count; if (first < 0) first = i; }
    if (count === 0)
        return null;
    const hex = (v) => v.toString(16).padStart(8, "0");
    return `${count} of ${x.length} differ, the first at ${first}: ${hex(x[first])} (${a[first]}) and ${hex(y[first])} (${b[first]})`;
}

/** Values by id over the defaults, each snapped as the app's parameters hold it. */
export function valuesOf(byId = {}) {
    return parameters.map((p, i) => engineModule.snap(i, byId[p.id] ?? p.default));
}

/** A job as both builds run it: blocks of [frames, values], over a signal. */
export function runNative(rate, blocks, signal) {
    const frames = signal.left.length;
    const w = new Writer().f64(rate).u32(frames).u32(blocks.length);
    for (const [n, values] of blocks) {
        w.u32(n);
        for (const v of values) w.f32(v);
    }
    const out = native("process", w.floats(signal.left).floats(signal.right).bytes());
    const all = new Float32Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength));
    return { left: all.subarray(0, frames), right: all.subarray(frames) };
}

export function runWasm(rate, blocks, signal) {
    const longest = Math.max(1, ...blocks.map(([n]) => n));
    const engine = engineModule.create(rate, blocks.length ? blocks[0][1] : defaultValues(), longest);
    const left = signal.left.slice(), right = signal.right.slice();
    let start = 0;
    for (const [n, values] of blocks) {
        values.forEach((v, i) => engine.setValue(i, v));
        engine.left.set(left.subarray(start, start + n));
        engine.right.set(right.subarray(start, start + n));
        engine.process(n);
        left.set(engine.left.subarray(0, n), start);
        right.set(engine.right.subarray(0, n), start);
        start += n;
    }
    engine.destroy();
    return { left, right };
}

/** Cuts frames into blocks of the given sizes, repeated, all with the same values. */
export function blocksOf(frames, sizes, values) {
    const blocks = [];
    for (let at = 0, i = 0; at < frames; ++i) {
        const n = Math.min(sizes[i % sizes.length], frames - at);
        blocks.push([n, values]);
        at += n;
    }
    return blocks;
}
