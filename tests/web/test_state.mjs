// The page's state files against the app's processor: what the page writes is
// the app's own file to the byte, and what the page reads, the app reads to
// the same values; whatever the app refuses, the page refuses.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, it } from "node:test";

import { formatValue, readState, writeState, StateError } from "../../web/site/state.js";
import { defaultValues, engineModule, native, parameters, random } from "./reference.mjs";

const stateTool = process.env.CORVANTIS_STATE_TOOL;
const snap = (i, v) => engineModule.snap(i, v);

/** The app's state file for values, as its processor writes it. */
function appState(values) {
    const args = parameters.map((p, i) => `${p.id}=${formatValue(values[i])}`);
    return new Uint8Array(execFileSync(stateTool, ["blob", ...args]));
}

/** Whether the app takes a state file, and the values it then holds (from the defaults). */
function appReads(bytes) {
    const out = native("state", bytes);
    const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
    return { accepted: view.getUint32(0, true) === 1, values: Array.from({ length: 8 }, (_, i) => view.getFloat32(4 + 4 * i, true)) };
}

function pageReads(bytes) {
    try {
        return { accepted: true, values: readState(bytes, defaultValues().map((v, i) => snap(i, v)), snap) };
    } catch (error) {
        assert.ok(error instanceof StateError, `a ${error.constructor.name} rather than a reason: ${error.message}`);
        assert.ok(error.message.length > 10, "no reason given");
        return { accepted: false, reason: error.message };
    }
}

function randomValues(next) {
    return parameters.map((p, i) => snap(i, p.minimum + next() * (p.maximum - p.minimum)));
}

const text = (s) => new TextEncoder().encode(s);
function envelope(xml, { declared } = {}) {
    const body = text(xml);
    const bytes = new Uint8Array(8 + body.length + 1);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 0x21324356, true);
    view.setUint32(4, declared ?? body.length, true);
    bytes.set(body, 8);
    return bytes;
}

const params = (entries) => entries.map(([id, v]) => `<PARAM id="${id}" value="${v}"/>`).join("");
const declaration = '<?xml version="1.0" encoding="UTF-8"?> ';

describe("state files", () => {
    it("the page writes the app's bytes, which the app reads back to the same values", () => {
        const next = random(11);
        const sets = [defaultValues().map((v, i) => snap(i, v)),
                      parameters.map((p, i) => snap(i, p.minimum)), parameters.map((p, i) => snap(i, p.maximum))];
        for (let k = 0; k < 40; ++k)
            sets.push(randomValues(next));
        for (const values of sets) {
            const written = writeState(values);
            assert.deepEqual(written, appState(values), `the file for ${values}`);
            assert.deepEqual(appReads(written), { accepted: true, values: Array.from(values) });
        }
    });

    it("the page reads the app's files to the app's values", () => {
        const next = random(12);
        for (let k = 0; k < 20; ++k) {
            const values = randomValues(next);
            const bytes = appState(values);
            assert.deepEqual(pageReads(bytes), { accepted: true, values });
        }
    });

    it("whatever the page takes the app takes alike, and whatever the app refuses the page refuses", () => {
        const all = parameters.map((p, i) => [p.id, formatValue(snap(i, p.default))]);
        const cases = {
            "as the app writes it": envelope(declaration + `<PARAMETERS>${params(all)}</PARAMETERS>`),
            "some parameters only": envelope(`<PARAMETERS>${params([["low", "3.3"], ["mix", "50"]])}</PARAMETERS>`),
            "none": envelope("<PARAMETERS></PARAMETERS>"),
            "spaced and commented": envelope(`<?xml version="1.0"?>\n<PARAMETERS>\n  <!-- mine -->\n  <PARAM id="high" value="-4.5" />\n</PARAMETERS>\n`),
            "out of range": envelope(`<PARAMETERS>${params([["input", "99"], ["output", "-1e9"], ["width", "1e9999"]])}</PARAMETERS>`),
            "off the grid": envelope(`<PARAMETERS>${params([["drive", "12.34567"], ["mid", "-0.05"]])}</PARAMETERS>`),
            "an exponent": envelope(`<PARAMETERS>${params([["drive", "1.5e1"], ["low", "-2E-1"]])}</PARAMETERS>`),
            "a long exponent": envelope(`<PARAMETERS>${params([["drive", "1e00001"]])}</PARAMETERS>`),
            "NaN": envelope(`<PARAMETERS>${params([["drive", "nan"]])}</PARAMETERS>`),
            "not a number": envelope(`<PARAMETERS>${params([["drive", "12abc"]])}</PARAMETERS>`),
            "no value": envelope('<PARAMETERS><PARAM id="drive"/></PARAMETERS>'),
            "an unknown parameter": envelope(`<PARAMETERS>${params([["gain", "3"]])}</PARAMETERS>`),
            "a repeated attribute": envelope('<PARAMETERS><PARAM id="drive" value="3" value="4"/></PARAMETERS>'),
            "a parameter twice": envelope(`<PARAMETERS>${params([["drive", "3"], ["drive", "4"]])}</PARAMETERS>`),
            "a document type": envelope('<!DOCTYPE x [<!ENTITY a "1">]><PARAMETERS><PARAM id="drive" value="&a;"/></PARAMETERS>'),
            "an entity": envelope('<PARAMETERS><PARAM id="drive" value="&#51;"/></PARAMETERS>'),
            "unclosed": envelope(`<PARAMETERS>${params([["drive", "3"]])}`),
            "another root": envelope(`<STATE>${params([["drive", "3"]])}</STATE>`),
            "a nested element": envelope(`<PARAMETERS><GROUP>${params([["drive", "3"]])}</GROUP></PARAMETERS>`),
            "text inside": envelope(`<PARAMETERS>hello${params([["drive", "3"]])}</PARAMETERS>`),
            "bad UTF-8": (() => { const b = envelope(`<PARAMETERS>${params([["drive", "3"]])}</PARAMETERS>`); b[20] = 0xc0; return b; })(),
            "too much markup": envelope(`<PARAMETERS>${"<!-- -->".repeat(300)}</PARAMETERS>`),
            "a shorter length": envelope(`<PARAMETERS>${params([["drive", "3"]])}</PARAMETERS>`, { declared: 20 }),
            "a longer length": envelope(`<PARAMETERS>${params([["drive", "3"]])}</PARAMETERS>`, { declared: 100000 }),
            "no length": envelope(`<PARAMETERS>${params([["drive", "3"]])}</PARAMETERS>`, { declared: 0 }),
            "another magic": (() => { const b = envelope("<PARAMETERS></PARAMETERS>"); b[0] = 0x57; return b; })(),
            "eight bytes": new Uint8Array([0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0]),
            "empty": new Uint8Array(0),
            "plain XML": text(`<PARAMETERS>${params([["drive", "3"]])}</PARAMETERS>`),
        };
        let accepted = 0;
        for (const [name, bytes] of Object.entries(cases)) {
            const app = appReads(bytes), ours = pageReads(bytes);
            if (ours.accepted) {
                ++accepted;
                assert.deepEqual(app, ours, `${name}: the page took it otherwise than the app`);
            } else if (app.accepted) {
                // The page may refuse a hand-edited file the app would take, never the other way.
                assert.ok(!["as the app writes it"].includes(name), `${name}: refused (${ours.reason})`);
            }
            if (!app.accepted)
                assert.equal(ours.accepted, false, `${name}: the app refuses it, the page took it`);
        }
        assert.ok(accepted >= 8, `the page took only ${accepted} of the files`);
    });
});
