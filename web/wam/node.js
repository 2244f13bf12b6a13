// The module's node on the main thread: the SDK's WamNode, with the state as
// the app's (hostState.js) and the processor loaded from this folder.

import WamNode from "./sdk/WamNode.js";
import { fromHostState, toHostState } from "./hostState.js";
import { parameters } from "../parameters.js";

export class CorvantisNode extends WamNode {
    static async addModules(audioContext) {
        await audioContext.audioWorklet.addModule(new URL("./processor.js", import.meta.url));
    }

    constructor(module, engineBytes) {
        super(module, {
            numberOfInputs: 1,
            numberOfOutputs: 1,
            outputChannelCount: [2],
            channelCount: 2,
            channelCountMode: "explicit",
            channelInterpretation: "speakers",
            processorOptions: { engineBytes },
        });
        this.valueListeners = new Set();
        // Automation the processor has applied, for a GUI to follow.
        this.addEventListener("wam-automation", () => this.valuesChanged());
    }

    /** The eight values the processor holds, in the parameters' order. */
    async values() {
        const held = await this.getParameterValues(false);
        return parameters.map((p) => held[p.id].value);
    }

    async setParameterValues(parameterValues) {
        await super.setParameterValues(parameterValues);
        this.valuesChanged();
    }

    async getState() {
        return toHostState(await this.values());
    }

    /** Rejects, changing nothing, for a state Corvantis does not read. */
    async setState(state) {
        const values = fromHostState(state, await this.values(), (i, v) => this.module.engineModule.snap(i, v));
        await this.setParameterValues(Object.fromEntries(
            parameters.map((p, i) => [p.id, { id: p.id, value: values[i], normalized: false }])));
    }

    valuesChanged() {
        for (const listener of this.valueListeners)
            listener();
    }

    destroy() {
        this.valueListeners.clear();
        super.destroy();
    }
}
