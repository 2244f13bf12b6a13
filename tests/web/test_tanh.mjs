// The saturation's tanh built for the browser against the native build's, on
// every exponent and branch edge, as the chain runs it (denormals read as
// zero) and as plain IEEE arithmetic: the two files must be the same bytes.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, it } from "node:test";

const nativeTable = process.env.CORVANTIS_TANH_TABLE;
const wasmTable = process.env.CORVANTIS_WEB_TANH_TABLE;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "corvantis-web-tanh-"));
after(() => fs.rmSync(work, { recursive: true, force: true }));

for (const mode of [["ftz"], []]) {
    it(`gives native's bits on the edges${mode.length ? " with denormals read as zero" : ""}`, () => {
        const nativeOut = path.join(work, "native.bin"), wasmOut = path.join(work, "wasm.bin");
        execFileSync(nativeTable, [nativeOut, "edges", ...mode], { stdio: "inherit" });
        execFileSync(process.execPath, ["--no-experimental-fetch", wasmTable, wasmOut, "edges", ...mode], { stdio: "inherit" });
        const expected = new Uint32Array(fs.readFileSync(nativeOut).buffer.slice(0));
        const actual = new Uint32Array(fs.readFileSync(wasmOut).buffer.slice(0));
        assert.equal(actual.length, expected.length);
        assert.ok(expected.length > 1000000, "the table is too short to mean anything");
        for (let i = 1; i < expected.length; i += 2)
            if (actual[i] !== expected[i])
                assert.fail(`tanh of ${expected[i - 1].toString(16)} gave ${actual[i].toString(16)}, native ${expected[i].toString(16)}`);
    });
}
