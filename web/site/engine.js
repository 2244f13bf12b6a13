// The processor's WebAssembly module, for the page, its Worker, the Web Audio
// Module's processor and the tests alike. An AudioWorklet's scope can neither
// fetch nor wait, so there it is compiled and instantiated synchronously from
// its bytes; the page's own thread may not do that with a module this size,
// and waits for it (EngineModule.load). It imports nothing but an exit that
// never runs.

import { parameters } from "./parameters.js";

const valuesPerDesign = 21;
const imports = {
    wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`the engine exited with ${code}`); } },
};

export class EngineModule {
    /** From the module's bytes (or a compiled module), at once: not on a page's own thread. */
    constructor(bytes, instance = null) {
        const module = bytes instanceof WebAssembly.Module ? bytes : new WebAssembly.Module(bytes);
        this.instance = instance ?? new WebAssembly.Instance(module, imports);
        this.exports = this.instance.exports;
        // The C++ constructors, which choose the paths the chain runs.
        this.exports._initialize();
    }

    /** From the module's bytes, compiled and instantiated without blocking. */
    static async load(bytes) {
        const { module, instance } = await WebAssembly.instantiate(bytes, imports);
        return new EngineModule(module, instance);
    }

    get memory() {
        return this.exports.memory.buffer;
    }

    /** The value parameter index holds once set to v, as a float. */
    snap(index, v) {
        const p = parameters[index];
        return this.exports.corvantis_snap_value(p.minimum, p.maximum, p.interval, v);
    }

    /** An engine at a rate, with values already snapped, processing blocks of up to maxFrames. */
    create(sampleRate, values, maxFrames = 4096) {
        return new Engine(this, sampleRate, values, maxFrames);
    }
}

export class Engine {
    constructor(module, sampleRate, values, maxFrames) {
        const e = module.exports;
        const scratch = e.malloc(4 * parameters.length);

        if (scratch === 0)
            throw new Error("the engine has no memory for its values");

        new Float32Array(module.memory, scratch, parameters.length).set(values);
        this.handle = e.corvantis_engine_create(sampleRate, scratch, maxFrames);
        e.free(scratch);

        if (this.handle === 0)
            throw new Error(`the engine has no memory for blocks of ${maxFrames} frames`);

        this.module = module;
        this.exports = e;
        this.maxFrames = e.corvantis_engine_max_frames(this.handle);
        // The memory never grows, so these views stay valid.
        this.left = new Float32Array(module.memory, e.corvantis_engine_left(this.handle), this.maxFrames);
        this.right = new Float32Array(module.memory, e.corvantis_engine_right(this.handle), this.maxFrames);
    }

    setValue(index, value) {
        this.exports.corvantis_engine_set_value(this.handle, index, value);
    }

    value(index) {
        return this.exports.corvantis_engine_value(this.handle, index);
    }

    reset() {
        this.exports.corvantis_engine_reset(this.handle);
    }

    /** Processes the first frames of left and right in place, as one block. */
    process(frames) {
        this.exports.corvantis_engine_process(this.handle, frames);
    }

    /** The design the next block would use, as 21 floats (for the tests). */
    design() {
        const e = this.exports;
        const out = e.malloc(4 * valuesPerDesign);
        e.corvantis_engine_design(this.handle, out);
        const design = new Float32Array(this.module.memory, out, valuesPerDesign).slice();
        e.free(out);
        return design;
    }

    destroy() {
        this.exports.corvantis_engine_destroy(this.handle);
        this.handle = 0;
    }
}
