// The app's state file: "VC2!", the text's length (u32, little-endian), then
// the parameters as one line of XML and a zero byte, as the framework's
// copyXmlToBinary writes it.
//
// The page reads the files the app and the plug-ins write, and the hand-edited
// ones that keep to that shape: a <PARAMETERS> element holding one element per
// parameter with its "id" and a plain decimal "value". Anything else it refuses
// with a reason, among them every state the app refuses, which the tests check
// against the app's own reader. A parameter a state leaves out keeps its value,
// as in the app; a value is clamped and snapped to its parameter's grid.

import { parameters } from "./parameters.js";

const magic = 0x21324356; // "VC2!" read little-endian
const maxMarkup = 256;    // '<' characters the app's reader allows
const maxAttributes = 10000;

export class StateError extends Error {}

/** A value as the app writes it: the framework's serialiseDouble of the float. */
export function formatValue(v) {
    const a = Math.abs(v);
    if (a === 0)
        return Object.is(v, -0) ? "-0.0" : "0.0";
    if (a >= 1e6 || a <= 1e-5)
        throw new StateError(`${v} has no place on any parameter's grid`);
    if (Number.isInteger(v))
        return v.toFixed(1);
    const places = a < 1e-4 ? 20 : a < 1e-3 ? 19 : a < 1e-2 ? 18 : a < 1e-1 ? 17 : a < 1 ? 16
                 : a < 10 ? 15 : a < 100 ? 14 : a < 1000 ? 13 : a < 1e4 ? 12 : a < 1e5 ? 11 : 10;
    return v.toFixed(places).replace(/(\.\d*?)0+$/, "$1").replace(/\.$/, ".0");
}

/** The state file for values (floats as the parameters hold them), with the
    parameters in the order the app writes them (by ID). */
export function writeState(values) {
    const children = parameters
        .map((p, i) => [p.id, values[i]])
        .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
        .map(([id, v]) => `<PARAM id="${id}" value="${formatValue(v)}"/>`)
        .join("");
    const text = new TextEncoder().encode(`<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>${children}</PARAMETERS>`);
    const bytes = new Uint8Array(8 + text.length + 1);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, magic, true);
    view.setUint32(4, text.length, true);
    bytes.set(text, 8);
    return bytes;
}

/** The values a state file sets, over the current ones (snapped by snap(index,
    v)); throws a StateError saying why for a file the page does not read. */
export function readState(bytes, current, snap) {
    if (bytes.length <= 8)
        throw new StateError("it is too short to be a state file");
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.getUint32(0, true) !== magic)
        throw new StateError("it is not a Corvantis state file (it does not begin with \"VC2!\")");
    const declared = view.getInt32(4, true);
    if (declared <= 0)
        throw new StateError("its header gives no length for its text");
    let body = bytes.subarray(8, 8 + Math.min(bytes.length - 8, declared));
    const zero = body.indexOf(0);
    if (zero >= 0)
        body = body.subarray(0, zero);

    let text;
    try {
        text = new TextDecoder("utf-8", { fatal: true }).decode(body);
    } catch {
        throw new StateError("its text is not well-formed UTF-8");
    }
    if ([...text].filter((c) => c === "<").length > maxMarkup || [...text].filter((c) => c === "=").length > maxAttributes)
        throw new StateError("its text has more markup than any state");

    const ids = parameters.map((p) => p.id);
    const values = current.slice();
    const seen = new Set();
    const element = /^<PARAM\s+([^<>]*?)\s*\/>$/;
    const attribute = /^([A-Za-z_][\w.-]*)\s*=\s*"([^"<>&]*)"\s*/;
    const number = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d{1,4})?$/;

    const rest = text.replace(/^\uFEFF?(<\?xml[^<>?]*\?>)?\s*/, "").replace(/<!--(?:(?!--)[^])*-->/g, "");
    const match = /^<PARAMETERS\s*>([^]*)<\/PARAMETERS\s*>\s*$/.exec(rest);
    if (!match)
        throw new StateError("it does not hold a <PARAMETERS> element as the app writes it");

    for (const piece of match[1].split(/(?<=>)\s*(?=<)/).map((s) => s.trim()).filter((s) => s)) {
        const inner = element.exec(piece);
        if (!inner)
            throw new StateError(`it holds ${piece.slice(0, 40)}, which is not a parameter`);
        const attributes = new Map();
        for (let a = inner[1]; a.length;) {
            const found = attribute.exec(a);
            if (!found)
                throw new StateError(`a parameter's attributes cannot be read: ${inner[1].slice(0, 40)}`);
            if (attributes.has(found[1]))
                throw new StateError(`a parameter names "${found[1]}" twice`);
            attributes.set(found[1], found[2]);
            a = a.slice(found[0].length);
        }
        const index = ids.indexOf(attributes.get("id"));
        if (index < 0)
            throw new StateError(`it names a parameter "${attributes.get("id") ?? ""}" that Corvantis does not have`);
        if (seen.has(index))
            throw new StateError(`it gives "${ids[index]}" twice`);
        seen.add(index);
        const value = attributes.get("value");
        if (value === undefined || !number.test(value))
            throw new StateError(`"${ids[index]}" has no plain number as its value`);
        values[index] = snap(index, Math.fround(Math.max(-1e30, Math.min(1e30, Number(value)))));
    }
    return values;
}
