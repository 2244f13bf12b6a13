// Corvantis as a Web Audio Module (WAM 2.0), on the WebAudioModules SDK: a
// host calls the SDK's initializeWamHost, imports this file and calls
// createInstance(groupId, audioContext, state) on its default export.
//
// Everything comes from the site this folder is in: the engine (fetched here,
// since the AudioWorklet's scope cannot fetch), the processor, the presets.

import WebAudioModule from "./sdk/WebAudioModule.js";
import apiVersion from "./sdk/apiVersion.js";
import { descriptor } from "./descriptor.js";
import { CorvantisNode } from "./node.js";
import { version } from "./version.js";
import { EngineModule } from "../engine.js";

const engineUrl = new URL("../corvantis-engine.wasm", import.meta.url);
let engineLoading = null;

/** The engine's bytes, for the processors, and the engine on this thread, for snapping values. */
function loadEngine() {
    engineLoading ??= (async () => {
        const response = await fetch(engineUrl);
        if (!response.ok)
            throw new Error(`Corvantis cannot load its engine (${engineUrl}): ${response.status} ${response.statusText}`);
        const bytes = await response.arrayBuffer();
        return { bytes, module: await EngineModule.load(bytes) };
    })();
    // A failure is not kept: the next instance tries again.
    engineLoading.catch(() => { engineLoading = null; });
    return engineLoading;
}

export default class Corvantis extends WebAudioModule {
    constructor(groupId, audioContext) {
        super(groupId, audioContext);
        Object.assign(this._descriptor, descriptor, { version, apiVersion });
        this._guiModuleUrl = new URL("./gui.js", import.meta.url).href;
        this.engineModule = null;
    }

    async createAudioNode(initialState) {
        const engine = await loadEngine();
        this.engineModule = engine.module;
        await CorvantisNode.addModules(this.audioContext);
        const node = new CorvantisNode(this, engine.bytes);
        await node._initialize();
        if (initialState !== undefined && initialState !== null) {
            try {
                await node.setState(initialState);
            } catch (e) {
                node.destroy();
                throw e;
            }
        }
        return node;
    }

    async initialize(state) {
        if (!this._audioNode)
            this.audioNode = await this.createAudioNode(state);
        return super.initialize(state);
    }

    destroyGui(gui) {
        gui?.destroy?.();
    }
}
