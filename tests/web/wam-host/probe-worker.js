// The denormal probe on a Worker's thread.
import { probeArithmetic } from "./probe-worklet.js";

postMessage({ where: "worker", ...probeArithmetic() });
