// The module's AudioWorklet side: the SDK's processor around one engine.
//
// Loaded with audioWorklet.addModule from the module's own folder, rather than
// as the SDK's stringified functions in blob: URLs, so that a host's Content
// Security Policy need allow nothing beyond the origin for it. The SDK's
// pieces are set up here in the order its WamNode.addModules gives them.
//
// The effect has no smoothing, by design: a value applies from its event's
// frame, whole, as automation does in the CLAP plug-in (the VST3 and LV2
// apply a change from the next block). The SDK cuts each quantum at its
// events' frames; every piece is one engine block with the values in force
// there.

import getRingBuffer from "./sdk/RingBuffer.js";
import getWamArrayRingBuffer from "./sdk/WamArrayRingBuffer.js";
import getWamEventRingBuffer from "./sdk/WamEventRingBuffer.js";
import getWamParameter from "./sdk/WamParameter.js";
import getWamParameterInfo from "./sdk/WamParameterInfo.js";
import getWamParameterInterpolator from "./sdk/WamParameterInterpolator.js";
import getWamProcessor from "./sdk/WamProcessor.js";
import { identifier } from "./descriptor.js";
import { EngineModule } from "../engine.js";
import { parameters } from "../parameters.js";

const scope = globalThis.webAudioModules.getModuleScope(identifier);

if (!scope.CorvantisProcessor) {
    for (const setUp of [getRingBuffer, getWamEventRingBuffer, getWamArrayRingBuffer, getWamParameter,
        getWamParameterInfo, getWamParameterInterpolator])
        setUp(identifier);
    const WamProcessor = getWamProcessor(identifier);
    const { WamParameter, WamParameterInfo } = scope;
    const indexOf = new Map(parameters.map((p, i) => [p.id, i]));

    class CorvantisProcessor extends WamProcessor {
        constructor(options) {
            super(options);
            const module = new EngineModule(options.processorOptions.engineBytes);
            const defaults = parameters.map((p, i) => module.snap(i, p.default));
            this.engineModule = module;
            this.engine = module.create(sampleRate, defaults, this._samplesPerQuantum);
        }

        _generateWamParameterInfo() {
            const info = {};
            for (const p of parameters) {
                info[p.id] = new WamParameterInfo(p.id, {
                    type: "float",
                    label: p.name,
                    defaultValue: p.default,
                    minValue: p.minimum,
                    maxValue: p.maximum,
                    units: p.label.trim(),
                });
                // The SDK takes only whole steps; the app's grid is 0.1.
                info[p.id].discreteStep = p.interval;
            }
            return info;
        }

        _initialize() {
            this._parameterInfo = this._generateWamParameterInfo();
            this._parameterState = {};
            // No interpolators: nothing ramps.
            this._parameterInterpolators = {};
            for (const [id, info] of Object.entries(this._parameterInfo)) {
                this._parameterState[id] = new WamParameter(info);
                this._parameterState[id].value = this.engine.value(indexOf.get(id));
            }
        }

        /** Every change, from an event or a message, at once and snapped as the app's parameters snap. */
        _setParameterValue({ id, value, normalized }) {
            const parameter = this._parameterState[id];
            if (!parameter || typeof value !== "number" || Number.isNaN(value))
                return;
            const index = indexOf.get(id);
            const v = this.engineModule.snap(index, normalized ? parameter.info.denormalize(value) : value);
            parameter.value = v;
            this.engine.setValue(index, v);
        }

        _interpolateParameterValues() {}

        // Hosts send transport to every module; the effect has no use for it,
        // nor for notes, and says so in its descriptor: nothing to complain of.
        _onTransport() {}
        _onMidi() {}
        _onSysex() {}
        _onMpe() {}
        _onOsc() {}

        process(inputs, outputs, audioParams) {
            // The SDK assumes 128 frames; the slices must cover the quantum there is.
            this._samplesPerQuantum = outputs[0][0].length;
            return super.process(inputs, outputs, audioParams);
        }

        _process(startSample, endSample, inputs, outputs) {
            const input = inputs[0], output = outputs[0];
            const { left, right, maxFrames } = this.engine;

            // A piece longer than the engine's blocks holds one set of values, so
            // cutting it again changes nothing.
            for (let start = startSample; start < endSample; start += maxFrames) {
                const end = Math.min(endSample, start + maxFrames), n = end - start;
                // Sample by sample: subarray views would make garbage on the audio thread.
                const inLeft = input[0], inRight = input[input.length > 1 ? 1 : 0];
                for (let i = 0; i < n; ++i) {
                    left[i] = input.length === 0 ? 0 : inLeft[start + i];
                    right[i] = input.length === 0 ? 0 : inRight[start + i];
                }
                this.engine.process(n);
                for (let i = 0; i < n; ++i) {
                    output[0][start + i] = left[i];
                    output[1][start + i] = right[i];
                }
            }
        }

        destroy() {
            this.engine.destroy();
            super.destroy();
        }
    }

    scope.CorvantisProcessor = CorvantisProcessor;
    registerProcessor(identifier, CorvantisProcessor);
}
