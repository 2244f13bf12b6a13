// A host made with the SDK's initializeWamHost, as a DAW's would be: the
// module rendered offline at 48 kHz over a seeded test signal, with automation
// mid-quantum, on a quantum's edge and several at one frame; its state saved
// and restored in fresh instances; bad states offered; its GUI shown. What
// came out is on window.result for tests/web/test_wam.py, which holds it
// against the native processor. Values are snapped here with the engine, as
// the parameters hold them, for the native side to take as they are.

import initializeWamHost from "../site/wam/sdk/initializeWamHost.js";
import { EngineModule } from "../site/engine.js";
import { parameters } from "../site/parameters.js";
import { writeState } from "../site/state.js";
import { testSignal } from "../tests/signals.mjs";

const moduleUrl = new URL("../site/wam/index.js", import.meta.url).href;
const rate = 48000;
const frames = 24000;
const ids = parameters.map((p) => p.id);


function base64Of(arrays) {
    let text = "";
    for (const a of arrays) {
        const bytes = new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
}

const valuesOf = (byId, snap) => parameters.map((p, i) => snap(i, byId[p.id] ?? p.default));
const dataOf = (values) => Object.fromEntries(ids.map((id, i) => [id, { id, value: values[i], normalized: false }]));

// Off the grid on purpose: the processor must snap them as the app does.
const startValues = { input: 1.23, low: 2.46, mid: -3.33, high: 1.11, drive: 22.22, width: 133.33, mix: 88.88, output: -1.01 };

/* Times in frames from the start, with fractions away from one half. 127.6
   rounds onto the next quantum's first frame; 1280 is a quantum's first frame;
   the three near 2000 share a frame and are scheduled out of their order in
   time, the last in time winning; width comes normalised. */
const automation = [
    { at: 127.6, id: "input", value: -2.0 },
    { at: 300.3, id: "input", value: 6.04 },
    { at: 1280, id: "drive", value: 55.55 },
    { at: 2000.2, id: "high", value: 9.87 },
    { at: 2000.4, id: "low", value: 4.2 },
    { at: 2000.1, id: "low", value: -7.3 },
    { at: 5000.7, id: "width", value: 0.85, normalized: true },
    { at: 9000.45, id: "mix", value: 62.5 },
    { at: 12345.6, id: "output", value: -3.3 },
    { at: 12345.9, id: "mid", value: 5.5 },
    { at: 20000.49, id: "input", value: 12.0 },
];

async function instance(context, state) {
    const [groupId] = await initializeWamHost(context);
    const { default: Corvantis } = await import(moduleUrl);
    return Corvantis.createInstance(groupId, context, state);
}

/** A fresh offline context with the module fed the signal, prepare(node)
    awaited before it renders; the module and what came out. */
async function render(signal, state, prepare = async () => {}) {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
    const wam = await instance(context, state);
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: rate });
    signal.forEach((channel, c) => buffer.copyToChannel(channel, c));
    const source = new AudioBufferSourceNode(context, { buffer });
    source.connect(wam.audioNode).connect(context.destination);
    source.start(0);
    await prepare(wam.audioNode);
    // The port keeps order: once this answers, every message before it is in.
    await wam.audioNode.getParameterValues(false);
    const rendered = await context.startRendering();
    return { wam, output: [rendered.getChannelData(0), rendered.getChannelData(1)] };
}

async function refusal(promise) {
    try {
        await promise;
        return null;
    } catch (e) {
        return String(e?.message ?? e);
    }
}

/** A state file as the app's reader sees one: "VC2!", the length, the text and a zero. */
function stateFile(text) {
    const body = new TextEncoder().encode(text);
    const bytes = new Uint8Array(8 + body.length + 1);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 0x21324356, true);
    view.setUint32(4, body.length, true);
    bytes.set(body, 8);
    return bytes;
}

const wrapped = (bytes) => ({ format: "corvantis-state", version: 1, state: base64Of([bytes]) });

// How long a live context is given to start: one that never does (no audio
// output) is reported so.
const liveTimeout = 10000;

/** The probe's reports from an offline or a live context's rendering thread. */
async function probeContext(context, live) {
    await context.audioWorklet.addModule(new URL("./probe-worklet.js", import.meta.url));
    const buffer = new AudioBuffer({ numberOfChannels: 1, length: 256, sampleRate: rate });
    buffer.copyToChannel(probeSamples, 0);
    const source = new AudioBufferSourceNode(context, { buffer });
    const probe = new AudioWorkletNode(context, "denormal-probe", {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
        channelCount: 1, channelCountMode: "explicit",
        processorOptions: { count: probeSamples.length, context: live ? "live" : "offline" },
    });
    const reports = [];
    const done = new Promise((resolve) => {
        probe.port.onmessage = ({ data }) => {
            reports.push(data);
            if (data.where.endsWith(": process"))
                resolve(true);
        };
    });
    source.connect(probe).connect(context.destination);
    source.start(0);
    if (live) {
        const timedOut = new Promise((resolve) => setTimeout(() => resolve(false), liveTimeout));
        if (!(await Promise.race([context.resume().then(() => done), timedOut])))
            reports.push({ where: "live: process", "did not run": `the context stayed ${context.state}` });
        await context.close();
    } else {
        await context.startRendering();
        await done;
    }
    return reports;
}

const probeSamples = new Float32Array([1e-40, -1e-40, -0, 1.1754943508222875e-38, 5e-39, 0.25]);

async function probeDenormals() {
    // What the engine does with subnormal floats on each of its threads: the
    // page's, a Worker's, and an offline context's rendering thread.
    const { probeArithmetic } = await import("./probe-worklet.js");
    const worker = new Worker(new URL("./probe-worker.js", import.meta.url), { type: "module" });
    const fromWorker = await new Promise((resolve, reject) => {
        worker.onmessage = ({ data }) => resolve(data);
        worker.onerror = (event) => reject(new Error(`the probe's worker failed: ${event.message}`));
    });
    worker.terminate();
    const offline = await probeContext(new OfflineAudioContext({ numberOfChannels: 1, length: 256, sampleRate: rate }), false);
    return { sent: base64Of([probeSamples]), reports: [{ where: "main thread", ...probeArithmetic() }, fromWorker, ...offline] };
}

// A live context starts on a person's click in every engine (WebKit starts
// none without one): the probe's button.
function offerLiveProbe() {
    const button = Object.assign(document.createElement("button"), { id: "probe-live", textContent: "Probe a live context" });
    button.addEventListener("click", () => {
        probeContext(new AudioContext({ sampleRate: rate }), true).then(
            (reports) => { window.liveDenormals = reports; },
            (e) => { window.failure = String(e?.stack ?? e); });
    });
    document.body.append(button);
}

async function run() {
    const engine = await EngineModule.load(await (await fetch("../site/corvantis-engine.wasm")).arrayBuffer());
    const snap = (i, v) => engine.snap(i, v);
    const { left, right } = testSignal(frames, rate, 20240611);
    const signal = [left, right];
    const start = valuesOf(startValues, snap);

    const events = automation.map(({ at, id, value, normalized = false }) => {
        const i = ids.indexOf(id), p = parameters[i];
        const plain = normalized ? value * (p.maximum - p.minimum) + p.minimum : value;
        return { time: at / rate, id, index: i, value, normalized, held: snap(i, plain) };
    });

    // The automated render.
    const automated = await render(signal, undefined, async (node) => {
        await node.setParameterValues(dataOf(ids.map((id) => startValues[id])));
        node.scheduleEvents(...events.map(({ time, id, value, normalized }) => (
            { type: "wam-automation", time, data: { id, value, normalized } })));
        // As a host sends every module: a cut in the quantum with no change of value.
        node.scheduleEvents({ type: "wam-transport", time: 600.2 / rate, data: {
            currentBar: 0, currentBarStarted: 0, tempo: 120, timeSigNumerator: 4, timeSigDenominator: 4, playing: true } });
    });
    const startHeld = await (async () => {
        // What the module held before the events, from a second instance given the same.
        const context = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: rate });
        const wam = await instance(context);
        await wam.audioNode.setParameterValues(dataOf(ids.map((id) => startValues[id])));
        return wam.audioNode.values();
    })();
    const saved = await automated.wam.audioNode.getState();
    const finalValues = await automated.wam.audioNode.values();

    // A saved session restored: as createInstance's state, then by setState on a fresh instance.
    const restored = await render(signal, JSON.parse(JSON.stringify(saved)));
    const restoredValues = await restored.wam.audioNode.values();
    const later = await instance(new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: rate }));
    const defaults = await later.audioNode.values();
    await later.audioNode.setState(JSON.stringify(saved));
    const setStateValues = await later.audioNode.values();

    // Bad states, each refused with the values left as they were. Of the state
    // files, the app refuses the first three too; the others it would read,
    // leaving parts out, where the page's reader (web/site/state.js) and so
    // the module refuse them whole.
    const validText = new TextDecoder().decode(writeState(finalValues).subarray(8)).replace(/\0$/, "");
    const badFiles = {
        "not a state file": [true, new TextEncoder().encode("RIFF\x10\0\0\0WAVEfmt ")],
        "markup that is not XML": [true, stateFile(validText.replace('"/><PARAM id="low"', '"><PARAM id="low"'))],
        "a header with no length": [true, stateFile(validText).fill(0, 4, 8)],
        "an unknown parameter": [false, stateFile(validText.replace('id="drive"', 'id="volume"'))],
        "a value that is no number": [false, stateFile(validText.replace(/id="mix" value="[^"]*"/, 'id="mix" value="loud"'))],
        "a parameter twice": [false, stateFile(validText.replace("</PARAMETERS>", '<PARAM id="low" value="1.0"/></PARAMETERS>'))],
    };
    const badStates = {
        "no object": 42,
        "another format": { format: "other-state", version: 1, state: saved.state },
        "a newer version": { ...saved, version: 2 },
        "no base64": { ...saved, state: "VkMyIQ*==" },
        "text that is not JSON": "{format: corvantis-state}",
        ...Object.fromEntries(Object.entries(badFiles).map(([what, [, bytes]]) => [what, wrapped(bytes)])),
    };
    const refusals = [];
    for (const [what, state] of Object.entries(badStates)) {
        const message = await refusal(later.audioNode.setState(state));
        const [app, bytes] = badFiles[what] ?? [false, null];
        refusals.push({ what, message, app, bytes: bytes && base64Of([bytes]), valuesAfter: await later.audioNode.values() });
    }
    const refusedAtCreation = await refusal(instance(
        new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: rate }), badStates["an unknown parameter"]));

    const info = await later.audioNode.getParameterInfo();

    // The GUI, on the instance that took the saved state.
    const gui = await later.createGui();
    document.getElementById("gui").append(gui);
    window.gui = { element: gui, wam: later };

    window.result = {
        rate, frames,
        descriptor: later.descriptor,
        input: base64Of(signal),
        output: base64Of(automated.output),
        restoredOutput: base64Of(restored.output),
        startValues: start, startHeld,
        events: events.map(({ time, index, held }) => ({ time, index, value: held })),
        finalValues, saved, restoredValues, defaults, setStateValues, refusals, refusedAtCreation,
        parameterInfo: info,
        denormals: await probeDenormals(),
    };
    offerLiveProbe();
    document.getElementById("status").textContent = "Done.";
}

run().catch((e) => {
    window.failure = String(e?.stack ?? e);
    document.getElementById("status").textContent = `Failed: ${e}`;
});
