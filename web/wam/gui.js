// The module's GUI, which createGui() gives a host: the eight controls, each
// a labelled range input on its parameter's grid, and the factory presets. It
// lives in a shadow root, so the host's styles and its own stay apart, and
// follows the processor's values, automation included.

import { parameters } from "../parameters.js";
import { parsePresets } from "../presets.js";

const presetsUrl = new URL("../factory-presets.tsv", import.meta.url);
const styleUrl = new URL("./gui.css", import.meta.url);
let presetsLoading = null;

function loadPresets() {
    presetsLoading ??= fetch(presetsUrl).then(async (response) => {
        if (!response.ok)
            throw new Error(`Corvantis cannot load its presets (${presetsUrl}): ${response.status}`);
        return parsePresets(await response.text());
    });
    presetsLoading.catch(() => { presetsLoading = null; });
    return presetsLoading;
}

const describe = (p, v) => `${v.toFixed(1)}${p.label}`;

function element(name, properties = {}, ...children) {
    const e = Object.assign(document.createElement(name), properties);
    e.append(...children);
    return e;
}

/** The GUI of an initialized instance; destroy() lets go of its node. */
export async function createElement(module) {
    const node = module.audioNode;
    const snap = (i, v) => module.engineModule.snap(i, v);
    const presets = (await loadPresets()).map((preset) => ({ ...preset, held: preset.values.map((v, i) => snap(i, v)) }));

    const host = element("div", { className: "corvantis-wam" });
    const root = host.attachShadow({ mode: "open" });
    root.append(element("link", { rel: "stylesheet", href: styleUrl.href }));

    const menu = element("select", { id: "preset" }, new Option("(your settings)", ""),
        ...presets.map((preset) => new Option(preset.name, preset.name)));
    const about = element("p", { id: "preset-description", className: "description" });
    const header = element("header", {},
        element("h2", { textContent: "Corvantis" }),
        element("label", { htmlFor: "preset", textContent: "Preset" }), menu);

    // Only the latest read is shown: an earlier one may land after a newer
    // change, made here or by the host.
    let reads = 0;

    const grid = element("div", { className: "parameters" });
    const controls = parameters.map((p, index) => {
        const slider = element("input", {
            type: "range", id: p.id, min: String(p.minimum), max: String(p.maximum), step: String(p.interval),
        });
        const shown = element("output", { id: `${p.id}-value` });
        shown.htmlFor = p.id;
        slider.addEventListener("input", () => {
            // A read already on its way holds the value from before this change.
            ++reads;
            const value = snap(index, Number(slider.value));
            shown.textContent = describe(p, value);
            node.setParameterValues({ [p.id]: { id: p.id, value, normalized: false } });
        });
        grid.append(element("label", { htmlFor: p.id, textContent: p.name }), slider, shown);
        return { slider, shown };
    });

    menu.addEventListener("change", () => {
        const preset = presets.find((candidate) => candidate.name === menu.value);
        if (preset) {
            ++reads;
            node.setParameterValues(Object.fromEntries(
                parameters.map((p, i) => [p.id, { id: p.id, value: preset.held[i], normalized: false }])));
        }
    });

    const show = (values) => {
        values.forEach((v, i) => {
            const { slider, shown } = controls[i];
            slider.value = String(v);
            slider.setAttribute("aria-valuetext", describe(parameters[i], v));
            shown.textContent = describe(parameters[i], v);
        });
        const preset = presets.find((candidate) => candidate.held.every((v, i) => v === values[i]));
        menu.value = preset?.name ?? "";
        about.textContent = preset?.description ?? "";
    };

    const refresh = async () => {
        const read = ++reads;
        const values = await node.values();
        if (read === reads)
            show(values);
    };

    node.valueListeners.add(refresh);
    host.destroy = () => node.valueListeners.delete(refresh);
    show(await node.values());

    root.append(header, about, grid);
    return host;
}
