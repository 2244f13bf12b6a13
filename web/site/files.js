// Audio files read and WAV files written by the renderer's own C++
// (source/audiofiles), compiled to WebAssembly (corvantis-files.wasm): the
// same floats, refusals and bytes as corvantis-render, by construction. A
// file's bytes are copied into the module's memory to be read; a WAV's bytes
// are copied out as they are made.

const unsupported = () => 52; // ENOSYS: the module has no files of its own to read or write
const imports = {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: {
        proc_exit: (code) => { throw new Error(`the file reader exited with ${code}`); },
        fd_write: unsupported, fd_read: unsupported, fd_close: unsupported, fd_seek: unsupported,
    },
};

const bitsOf = { "32f": [32, 1], 24: [24, 0], 16: [16, 0] };

/** Out of memory, as the page says it: what a grown memory failed to hold, or a trap while growing. */
function tooLarge(name) {
    return new RangeError(`${name}: too large for this page's memory`);
}

export class FilesModule {
    /** From the module's bytes (or a compiled module), at once: not on a page's own thread. */
    constructor(bytes, instance = null) {
        this.module = bytes instanceof WebAssembly.Module ? bytes : new WebAssembly.Module(bytes);
        this.start(instance);
    }

    /** From the module's bytes, compiled and instantiated without blocking. */
    static async load(bytes) {
        const { module, instance } = await WebAssembly.instantiate(bytes, imports);
        return new FilesModule(module, instance);
    }

    /** A fresh instance: after a trap (out of memory), the old one's state is lost. */
    start(instance = null) {
        this.instance = instance ?? new WebAssembly.Instance(this.module, imports);
        this.exports = this.instance.exports;
        this.exports._initialize();
    }

    text(pointer) {
        const bytes = new Uint8Array(this.exports.memory.buffer, pointer >>> 0);
        return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
    }

    floats(pointer, count) {
        return new Float32Array(this.exports.memory.buffer, pointer >>> 0, count);
    }

    /** Runs work, which may trap when the memory cannot grow, as a RangeError for name. */
    guarded(name, work) {
        try {
            return work();
        } catch (error) {
            if (error instanceof WebAssembly.RuntimeError) {
                this.start();
                throw tooLarge(name);
            }
            throw error;
        }
    }

    /**
        A whole audio file, read as the renderer reads it: two channels of
        floats (a mono file's one twice), or the renderer's refusal as an
        Error ("name: reason"), or a RangeError when it does not fit in memory.
    */
    decode(bytes, name) {
        const e = this.exports;
        return this.guarded(name, () => {
            const buffer = e.corvantis_file_buffer(bytes.length);
            if (buffer === 0)
                throw tooLarge(name);
            new Uint8Array(e.memory.buffer, buffer >>> 0, bytes.length).set(bytes);

            try {
                if (! e.corvantis_file_open())
                    throw new Error(`${name}: ${this.text(e.corvantis_file_reason())}`);

                // As many frames as the header declares, if that is believable; more as they come.
                const declared = e.corvantis_file_frames();
                let left = new Float32Array(declared > 0 ? Math.min(declared, 1 << 26) : 1 << 20), right = new Float32Array(left.length);
                let frames = 0;

                for (;;) {
                    const n = e.corvantis_file_read();
                    if (n < 0)
                        throw new Error(`${name}: ${this.text(e.corvantis_file_reason())}`);
                    if (n === 0)
                        break;
                    // A stream may hold more frames than its header says.
                    if (frames + n > left.length) {
                        const grown = [new Float32Array(2 * (frames + n)), new Float32Array(2 * (frames + n))];
                        grown[0].set(left.subarray(0, frames));
                        grown[1].set(right.subarray(0, frames));
                        [left, right] = grown;
                    }
                    left.set(this.floats(e.corvantis_file_left(), n), frames);
                    right.set(this.floats(e.corvantis_file_right(), n), frames);
                    frames += n;
                }

                return {
                    format: this.text(e.corvantis_file_kind()),
                    sampleRate: e.corvantis_file_rate(),
                    sourceChannels: e.corvantis_file_channels(),
                    bitsPerSample: e.corvantis_file_bits(),
                    floatingPoint: e.corvantis_file_is_float() === 1,
                    channels: frames === left.length ? [left, right] : [left.slice(0, frames), right.slice(0, frames)],
                };
            } finally {
                e.corvantis_file_close();
            }
        });
    }

    /** A whole WAV file's bytes, as corvantis-render --bits 32f (or 24, 16) writes them. */
    encodeWav(channels, sampleRate, format) {
        const e = this.exports;
        const [left, right] = channels;
        const [bits, isFloat] = bitsOf[format] ?? [0, 0];
        return this.guarded("the rendered file", () => {
            if (! e.corvantis_wav_begin(sampleRate, bits, isFloat))
                throw new Error(`the WAV writer: ${this.text(e.corvantis_wav_reason())}`);

            try {
                const pieces = [];
                const take = () => {
                    const size = e.corvantis_wav_pending_size() >>> 0;
                    if (size > 0)
                        pieces.push(new Uint8Array(e.memory.buffer, e.corvantis_wav_pending() >>> 0, size).slice());
                    e.corvantis_wav_taken();
                };

                for (let start = 0; start < left.length; start += 4096) {
                    const n = Math.min(4096, left.length - start);
                    this.floats(e.corvantis_wav_left(), n).set(left.subarray(start, start + n));
                    this.floats(e.corvantis_wav_right(), n).set(right.subarray(start, start + n));
                    if (! e.corvantis_wav_write(n))
                        throw new Error("the WAV writer failed");
                    take();
                }

                if (! e.corvantis_wav_finish())
                    throw new Error("the WAV writer failed");
                take();
                const head = new Uint8Array(e.memory.buffer, e.corvantis_wav_head() >>> 0, e.corvantis_wav_head_size() >>> 0).slice();
                const file = new Uint8Array(head.length + pieces.reduce((sum, p) => sum + p.length, 0));
                file.set(head);
                let at = head.length;
                for (const piece of pieces) {
                    file.set(piece, at);
                    at += piece.length;
                }
                return file;
            } finally {
                e.corvantis_wav_end();
            }
        });
    }
}
