// The page's reading and writing of audio files (web/site/files.js, on
// corvantis-files.wasm) against the table of hostile and uncommon files
// that tests/audiofiles/cases.py makes, and against corvantis-render's own
// bytes; and a file too large for the module's memory.
//
// Needs CORVANTIS_WEB_SITE (the built site, for its module), CORVANTIS_RENDER, and Debian's
// python3-numpy and flac for the table.
// Run: node --no-experimental-fetch --test tests/web/test_files.mjs

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { FilesModule } from "../../web/site/files.js";

const site = process.env.CORVANTIS_WEB_SITE;
const renderer = process.env.CORVANTIS_RENDER;

if (! site || ! renderer)
    throw new Error("CORVANTIS_WEB_SITE and CORVANTIS_RENDER must name the built site and corvantis-render");

const files = new FilesModule(readFileSync(join(site, "corvantis-files.wasm")));

const here = dirname(fileURLToPath(import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "corvantis-files-"));
after(() => rmSync(folder, { recursive: true, force: true }));

const made = spawnSync("/usr/bin/python3", [join(here, "..", "audiofiles", "cases.py"), folder], { encoding: "utf8" });
assert.equal(made.status, 0, made.stderr);
const table = readFileSync(join(folder, "cases.tsv"), "utf8").trim().split("\n").map((line) => line.split("\t"));

const bitsOf = (floats) => new Uint32Array(floats.buffer, floats.byteOffset, floats.length);

describe("every file of the table reads as the renderer reads it", () => {
    for (const [name, kind, expected] of table) {
        test(name, () => {
            const bytes = new Uint8Array(readFileSync(join(folder, name)));

            if (kind === "reason") {
                const reason = readFileSync(join(folder, expected), "utf8");
                assert.throws(() => files.decode(bytes, name), { message: `${name}: ${reason}` });
                return;
            }

            const want = new Float32Array(new Uint8Array(readFileSync(join(folder, expected))).buffer);
            const { channels } = files.decode(bytes, name);
            const got = new Float32Array(2 * channels[0].length);
            channels[0].forEach((v, i) => { got[2 * i] = v; });
            channels[1].forEach((v, i) => { got[2 * i + 1] = v; });
            assert.equal(got.length, want.length);
            assert.deepEqual(bitsOf(got), bitsOf(want));
        });
    }
});

function render(input, args, output) {
    const run = spawnSync(renderer, ["--quiet", "--jobs", "1", "--force", ...args, input, output]);
    assert.equal(run.status, 0, run.stderr?.toString());
    return new Uint8Array(readFileSync(output));
}

describe("encoding writes the renderer's bytes", () => {
    const settings = [
        ["--set", "drive=60", "--set", "width=170", "--set", "output=9"],
        ["--set", "low=12", "--set", "high=-9", "--set", "mix=40", "--set", "input=-6"],
    ];

    for (const input of ["wav-16-bit.wav", "wav-float-mono.wav", "flac-24-bit.flac"]) {
        for (const set of settings) {
            test(`${input}, ${set.filter((_, i) => i % 2).join(" ")}`, () => {
                const source = join(folder, input);
                const float = render(source, ["--bits", "32f", ...set], join(folder, "out-32f.wav"));
                const rendered = files.decode(float, "rendered");
                assert.deepEqual(files.encodeWav(rendered.channels, rendered.sampleRate, "32f"), float);

                for (const bits of [24, 16]) {
                    const integer = render(source, ["--bits", String(bits), ...set], join(folder, `out-${bits}.wav`));
                    assert.deepEqual(files.encodeWav(rendered.channels, rendered.sampleRate, bits), integer, `${bits} bits`);
                }
            });
        }
    }
});

describe("a file too large for the module's memory", () => {
    test("is refused as such, and the module reads the next file", () => {
        // More than the module's memory can grow to: a WAV header, and zeros.
        const huge = new Uint8Array(2 ** 31 + 64);
        huge.set(new Uint8Array(readFileSync(join(folder, "wav-16-bit.wav"))).subarray(0, 44));
        assert.throws(() => files.decode(huge, "huge.wav"), { name: "RangeError", message: "huge.wav: too large for this page's memory" });

        const small = new Uint8Array(readFileSync(join(folder, "wav-16-bit.wav")));
        assert.equal(files.decode(small, "small.wav").channels[0].length, 3000);
    });
});
