// What a thread does with subnormal floats: JavaScript's arithmetic and a
// WebAssembly f32.mul, both on operands made at run time so nothing folds.
// Imported on the main thread and in a Worker for comparison, and loaded into
// an offline and a live context's AudioWorklet, where it also reports the bits
// its input arrives with.

// (func (param i32 i32) (result i32) f32.reinterpret_i32 ×2, f32.mul, i32.reinterpret_f32):
// bits in and out, so no conversion through a double touches them.
const multiplier = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f,
    0x03, 0x02, 0x01, 0x00,
    0x07, 0x07, 0x01, 0x03, 0x6d, 0x75, 0x6c, 0x00, 0x00,
    0x0a, 0x0c, 0x01, 0x0a, 0x00, 0x20, 0x00, 0xbe, 0x20, 0x01, 0xbe, 0x94, 0xbc, 0x0b,
]);

const hex = (bits) => (bits >>> 0).toString(16).padStart(8, "0");

export function probeArithmetic(a = 1e-38, half = 0.5, one = 1, tinyBits = 0x000116c2) {
    const f = new Float32Array(4), u = new Uint32Array(f.buffer);
    f[0] = a;
    const a32 = f[0];
    const product = a32 * half;
    f[1] = product;
    u[2] = tinyBits;
    const tiny = f[2];
    f[3] = tiny * one;
    const mul = new WebAssembly.Instance(new WebAssembly.Module(multiplier)).exports.mul;
    const bitsOf = (x) => { const g = new Float32Array([x]); return new Uint32Array(g.buffer)[0]; };
    const doubleTiny = 2.2250738585072014e-308 * half;
    return {
        "f32(1e-38)": hex(u[0]),
        "JS product, a double (5e-39 is normal there)": String(product),
        "Math.fround(Math.fround(1e-38) * Math.fround(0.5))": hex(bitsOf(Math.fround(product))),
        "the product stored in a Float32Array": hex(u[1]),
        "a subnormal f32 (000116c2) read into JS": String(tiny),
        "that times 1, stored back": hex(u[3]),
        "double 2.2250738585072014e-308 * 0.5": String(doubleTiny),
        "wasm f32.mul(f32(1e-38), 0.5)": hex(mul(u[0], bitsOf(half))),
        "wasm f32.mul(000116c2, 1)": hex(mul(tinyBits, bitsOf(one))),
    };
}

if (globalThis.AudioWorkletProcessor) {
    class DenormalProbe extends AudioWorkletProcessor {
        constructor(options) {
            super();
            this.count = options.processorOptions.count;
            this.context = options.processorOptions.context;
            this.port.postMessage({ where: `${this.context}: processor's constructor`, ...probeArithmetic() });
            this.reported = false;
        }

        process(inputs) {
            if (!this.reported) {
                const received = inputs[0][0].slice(0, this.count);
                const bits = Array.from(new Uint32Array(received.buffer), hex);
                this.port.postMessage({ where: `${this.context}: process`, ...probeArithmetic(),
                    "input bits as received": bits.join(" ") });
                this.reported = true;
            }
            return true;
        }
    }

    registerProcessor("denormal-probe", DenormalProbe);
}
