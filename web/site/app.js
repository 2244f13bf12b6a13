// The try-it page: a file decoded here as the renderer reads it, played
// through the effect at its own rate, rendered in a Worker for download, and
// the state read and written as the app's state file.

import { EngineModule } from "./engine.js";
import { FilesModule } from "./files.js";
import { parameters, defaultValues } from "./parameters.js";
import { parsePresets } from "./presets.js";
import { readState, writeState } from "./state.js";
import { peaksOf } from "./waveform.js";

// A file's samples are held three times over while it renders (decoded,
// processed, written): beyond this the page refuses it rather than fail.
const largestFile = 1024 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const page = {
    engineBytes: null,
    engine: null,   // on this thread, for snapping values
    filesBytes: null,
    files: null,    // on this thread, for reading files
    presets: [],
    values: defaultValues(),
    sound: null,    // { name, sampleRate, channels }
    context: null,
    player: null,
    source: null,
    startedAt: 0,
    outputPeaks: null,
    peaksWorker: null,
};

function showMessage(text) {
    const message = $("message");
    message.textContent = text;
    message.hidden = !text;
}

function describe(index, v) {
    const p = parameters[index];
    return `${v.toFixed(1)}${p.label}`;
}

function buildControls() {
    const box = $("parameters");
    parameters.forEach((p, index) => {
        const label = document.createElement("label");
        label.htmlFor = `parameter-${p.id}`;
        label.textContent = p.name;
        const slider = document.createElement("input");
        Object.assign(slider, { type: "range", id: `parameter-${p.id}`, min: p.minimum, max: p.maximum, step: p.interval });
        slider.value = String(page.values[index]);
        const shown = document.createElement("output");
        shown.htmlFor = slider.id;
        shown.id = `value-${p.id}`;
        shown.textContent = describe(index, page.values[index]);
        slider.addEventListener("input", () => setValue(index, Number(slider.value)));
        const row = document.createElement("div");
        row.className = "parameter";
        row.append(label, slider, shown);
        box.append(row);
    });
}

/** Sets a parameter as the app's does: clamped and snapped to its grid, as a float. */
function setValue(index, v, { fromPreset = false } = {}) {
    page.values[index] = page.engine.snap(index, Math.fround(v));
    $(`parameter-${parameters[index].id}`).value = String(page.values[index]);
    $(`value-${parameters[index].id}`).textContent = describe(index, page.values[index]);
    if (!fromPreset) {
        $("preset").value = "";
        $("preset-description").textContent = "";
    }
    valuesChanged();
}

function setAll(values, options) {
    values.forEach((v, i) => setValue(i, v, options));
}

function valuesChanged() {
    page.player?.port.postMessage({ values: page.values });
    scheduleOutputPeaks();
}

function buildPresets() {
    const select = $("preset");
    select.append(new Option("(your settings)", ""));
    for (const preset of page.presets)
        select.append(new Option(preset.name, preset.name));
    select.value = "Default";
    $("preset-description").textContent = page.presets[0]?.description ?? "";
    select.addEventListener("change", () => {
        const preset = page.presets.find((p) => p.name === select.value);
        if (!preset)
            return;
        setAll(preset.values, { fromPreset: true });
        select.value = preset.name;
        $("preset-description").textContent = preset.description;
    });
}

function drawWave(canvas, peaks, head) {
    const g = canvas.getContext("2d");
    const { width, height } = canvas;
    g.clearRect(0, 0, width, height);
    if (!peaks)
        return;
    g.fillStyle = "#2a7";
    const columns = peaks.length / 2;
    for (let c = 0; c < columns; ++c) {
        const top = (1 - Math.min(1, peaks[2 * c + 1])) * height / 2;
        const bottom = (1 - Math.max(-1, peaks[2 * c])) * height / 2;
        g.fillRect((c * width) / columns, top, Math.max(1, width / columns), Math.max(1, bottom - top));
    }
    if (head !== null) {
        g.fillStyle = "#c33";
        g.fillRect(head * width, 0, 2, height);
    }
}

function drawWaves() {
    const head = page.source && page.sound ? playPosition() / (page.sound.channels[0].length / page.sound.sampleRate) : null;
    drawWave($("wave-in"), page.sound?.inputPeaks ?? null, head);
    drawWave($("wave-out"), page.outputPeaks, head);
    if (page.source)
        requestAnimationFrame(drawWaves);
}

function playPosition() {
    const duration = page.sound.channels[0].length / page.sound.sampleRate;
    const elapsed = page.context.currentTime - page.startedAt;
    return $("loop").checked ? elapsed % duration : Math.min(elapsed, duration);
}

/* The output's waveform, rendered again in a Worker a moment after the values
   last changed. */
let peaksTimer = 0;
function scheduleOutputPeaks() {
    clearTimeout(peaksTimer);
    if (page.sound)
        peaksTimer = setTimeout(() => render("peaks").catch(() => {}), 250);
}

/** Runs the file through the effect in a Worker of its own: its WAV ("32f"
    or 24) or its peaks. A newer waveform replaces one still being drawn; a
    download runs to its end beside them. */
function render(what) {
    const worker = new Worker("render-worker.js", { type: "module" });
    if (what === "peaks") {
        page.peaksWorker?.terminate();
        page.peaksWorker = worker;
    }
    const { sampleRate, channels } = page.sound;
    const progress = $("progress");
    if (what !== "peaks") {
        progress.hidden = false;
        progress.value = 0;
    }
    return new Promise((resolve, reject) => {
        const finish = () => {
            worker.terminate();
            if (page.peaksWorker === worker)
                page.peaksWorker = null;
        };
        worker.onmessage = ({ data }) => {
            if (data.error) {
                finish();
                reject(new Error(data.error));
            } else if (data.wav || data.peaks) {
                finish();
                if (data.peaks) {
                    page.outputPeaks = data.peaks;
                    drawWaves();
                }
                resolve(data.wav ?? data.peaks);
            } else if (data.progress !== undefined && what !== "peaks") {
                progress.value = data.progress;
            }
        };
        worker.onerror = (event) => {
            finish();
            reject(new Error(event.message));
        };
        const copies = channels.map((c) => c.slice());
        worker.postMessage({
            engineBytes: page.engineBytes, filesBytes: page.filesBytes, sampleRate, values: page.values.slice(), what, channels: copies,
            columns: $("wave-out").width,
        }, copies.map((c) => c.buffer));
    });
}

async function openSound(file) {
    showMessage("");
    if (file.size > largestFile) {
        showMessage(`${file.name}: too large for this page (${Math.round(file.size / 1048576)} MB; it takes files up to ${largestFile / 1048576} MB)`);
        return;
    }
    let sound;
    try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        sound = page.files.decode(bytes, file.name);
    } catch (error) {
        showMessage(error instanceof RangeError ? `${file.name}: too large for this page's memory` : error.message);
        return;
    }
    stop();
    page.sound = { name: file.name, sampleRate: sound.sampleRate, channels: sound.channels };
    page.sound.inputPeaks = peaksOf(sound.channels, $("wave-in").width);
    page.outputPeaks = null;
    const seconds = sound.channels[0].length / sound.sampleRate;
    $("file-info").textContent = `${file.name}: ${sound.sourceChannels === 1 ? "mono, played as two equal channels" : "stereo"}, `
        + `${sound.sampleRate} Hz, ${seconds.toFixed(1)} s`;
    await prepareContext(sound.sampleRate);
    for (const id of ["play", "stop", "download"])
        $(id).disabled = false;
    drawWaves();
    scheduleOutputPeaks();
}

/** An audio context at the file's rate with the effect in it, so that nothing is resampled before the effect. */
async function prepareContext(sampleRate) {
    if (page.context?.sampleRate === sampleRate)
        return;
    await page.context?.close();
    page.context = new AudioContext({ sampleRate, latencyHint: "playback" });
    await page.context.audioWorklet.addModule("player-worklet.js");
    page.player = new AudioWorkletNode(page.context, "corvantis-player", {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: { engineBytes: page.engineBytes, values: page.values },
    });
    page.player.port.postMessage({ bypassed: $("bypass").checked });
    page.player.connect(page.context.destination);
}

// A browser with no audio output leaves the context suspended, and resume()
// never settles: past this, play says so rather than wait.
const resumeTimeout = 3000;

async function play() {
    stop();
    const resumed = page.context.resume().then(() => true, () => false);
    const timedOut = new Promise((resolve) => setTimeout(() => resolve(false), resumeTimeout));
    if (!(await Promise.race([resumed, timedOut])) || page.context.state !== "running") {
        showMessage("Nothing can play: this browser has no audio output. The rest of the page works, downloads included.");
        return;
    }
    const { sampleRate, channels } = page.sound;
    const buffer = new AudioBuffer({ length: channels[0].length, numberOfChannels: 2, sampleRate });
    buffer.copyToChannel(channels[0], 0);
    buffer.copyToChannel(channels[1], 1);
    page.player.port.postMessage({ reset: true, values: page.values });
    const source = new AudioBufferSourceNode(page.context, { buffer, loop: $("loop").checked });
    source.connect(page.player);
    source.onended = () => {
        if (page.source === source) {
            page.source = null;
            document.body.dataset.playing = "false";
            drawWaves();
        }
    };
    page.startedAt = page.context.currentTime;
    source.start();
    page.source = source;
    document.body.dataset.playing = "true";
    drawWaves();
}

function stop() {
    const source = page.source;
    page.source = null;
    document.body.dataset.playing = "false";
    source?.stop();
    source?.disconnect();
    drawWaves();
}

function downloadBytes(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = Object.assign(document.createElement("a"), { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function download() {
    const bits = $("bits").value;
    $("download").disabled = true;
    try {
        const wav = await render(bits === "24" ? 24 : "32f");
        const base = page.sound.name.replace(/\.[^.]*$/, "");
        downloadBytes(wav, `${base} (Corvantis).wav`, "audio/wav");
    } catch (error) {
        showMessage(`The download failed: ${error.message}`);
    } finally {
        $("download").disabled = false;
        $("progress").hidden = true;
    }
}

async function loadState(file) {
    showMessage("");
    try {
        const values = readState(new Uint8Array(await file.arrayBuffer()), page.values, (i, v) => page.engine.snap(i, v));
        setAll(values);
    } catch (error) {
        showMessage(`${file.name}: not loaded: ${error.message}`);
    }
}

function wireUp() {
    const drop = $("drop");
    $("open").addEventListener("change", (e) => e.target.files[0] && openSound(e.target.files[0]).finally(() => { e.target.value = ""; }));
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
        e.preventDefault();
        drop.classList.remove("over");
        if (e.dataTransfer.files[0])
            openSound(e.dataTransfer.files[0]);
    });
    $("play").addEventListener("click", () => play());
    $("stop").addEventListener("click", () => stop());
    $("loop").addEventListener("change", () => { if (page.source) page.source.loop = $("loop").checked; });
    $("bypass").addEventListener("change", () => page.player?.port.postMessage({ bypassed: $("bypass").checked }));
    $("download").addEventListener("click", () => download());
    $("save-state").addEventListener("click", () => downloadBytes(writeState(page.values), "Corvantis state.corvantis", "application/octet-stream"));
    $("load-state").addEventListener("change", (e) => e.target.files[0] && loadState(e.target.files[0]).finally(() => { e.target.value = ""; }));
}

async function start() {
    try {
        const bytesOf = (name) => fetch(name).then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(`${name}: ${r.status}`))));
        const [engineBytes, filesBytes, presetText] = await Promise.all([
            bytesOf("corvantis-engine.wasm"),
            bytesOf("corvantis-files.wasm"),
            fetch("factory-presets.tsv").then((r) => (r.ok ? r.text() : Promise.reject(new Error(`factory-presets.tsv: ${r.status}`)))),
        ]);
        page.engineBytes = engineBytes;
        page.engine = await EngineModule.load(engineBytes);
        page.filesBytes = filesBytes;
        page.files = await FilesModule.load(filesBytes);
        page.presets = parsePresets(presetText);
        page.values = page.values.map((v, i) => page.engine.snap(i, v));
        buildControls();
        buildPresets();
        wireUp();
        document.body.dataset.ready = "true";
    } catch (error) {
        showMessage(`The page could not start: ${error.message}`);
    }
}

start();
