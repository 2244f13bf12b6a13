// The state a host keeps in its session, as JSON:
//
//     { "format": "corvantis-state", "version": 1, "state": "<base64>" }
//
// where "state" is the app's own state file (web/site/state.js), so a session
// holds what the app and the plug-ins save, and a state file from them goes
// into a session as it is. A host may hand it back parsed or as its text.

import { readState, writeState } from "../state.js";

export const stateFormat = "corvantis-state";
export const stateVersion = 1;

const base64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export class HostStateError extends Error {
    constructor(reason) {
        super(`Corvantis cannot restore this state: ${reason}`);
        this.name = "HostStateError";
    }
}

/** The JSON for values as the parameters hold them, in their order. */
export function toHostState(values) {
    const bytes = writeState(values);
    let text = "";
    for (const b of bytes)
        text += String.fromCharCode(b);
    return { format: stateFormat, version: stateVersion, state: btoa(text) };
}

/** The values a host's state sets over the current ones, snapped by snap(index,
    v); throws a HostStateError saying why for anything else. */
export function fromHostState(hostState, current, snap) {
    let state = hostState;
    if (typeof state === "string") {
        try {
            state = JSON.parse(state);
        } catch {
            throw new HostStateError("it is text, but not JSON");
        }
    }
    if (state === null || typeof state !== "object" || Array.isArray(state))
        throw new HostStateError("it is not an object");
    if (state.format !== stateFormat)
        throw new HostStateError(`its format is not "${stateFormat}"`);
    if (!Number.isInteger(state.version) || state.version < 1)
        throw new HostStateError("it has no version");
    if (state.version > stateVersion)
        throw new HostStateError(`it is version ${state.version}, from a newer Corvantis (this one reads ${stateVersion})`);
    if (typeof state.state !== "string" || !base64.test(state.state))
        throw new HostStateError("its \"state\" is not base64");

    const text = atob(state.state);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i);
    try {
        return readState(bytes, current, snap);
    } catch (e) {
        throw new HostStateError(e.message);
    }
}
