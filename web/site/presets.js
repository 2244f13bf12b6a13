// The factory presets, from the table every other form of Corvantis is made
// from (presets/factory-presets.tsv, copied into the site as it is).

import { parameters } from "./parameters.js";

/** [{ name, description, values (as written, in the parameters' order) }] from the table's text. */
export function parsePresets(text) {
    const lines = text.split("\n").filter((line) => line && !line.startsWith("#"));
    const header = lines.shift().split("\t");
    const columns = parameters.map((p) => header.indexOf(p.id));
    if (header[0] !== "name" || columns.includes(-1))
        throw new Error("the presets' table has no column for every parameter");
    return lines.map((line) => {
        const fields = line.split("\t");
        return {
            name: fields[0],
            description: fields[header.indexOf("description")],
            values: columns.map((c) => Number(fields[c])),
        };
    });
}
