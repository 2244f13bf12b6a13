// The engine's figures in Node, one JSON line per case:
//     node --no-experimental-fetch bench/web/engine.mjs ENGINE.wasm [SECONDS]

import fs from "node:fs";

import { EngineModule } from "../../web/site/engine.js";
import { parameters } from "../../web/site/parameters.js";
import { measure } from "./measure.mjs";

const [wasmPath, seconds = "2"] = process.argv.slice(2);
for (const result of measure(new EngineModule(fs.readFileSync(wasmPath)), parameters, Number(seconds)))
    console.log(JSON.stringify(result));
