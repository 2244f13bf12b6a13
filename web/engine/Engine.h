#pragma once

/* The processor for the browser: what processBlock does, behind a C
   interface that JavaScript can call. One engine holds one stereo stream's
   filters and the eight values as the app's parameters hold them, and
   processes blocks in place in its own two channel buffers, which JavaScript
   fills and reads through the pointers below. Only create and destroy
   allocate.
*/
extern "C"
{
    struct CorvantisEngine;

    /** The values' order, as the app lists its parameters. */
    enum CorvantisValue
    {
        corvantisInput,
        corvantisLow,
        corvantisMid,
        corvantisHigh,
        corvantisDrive,
        corvantisWidth,
        corvantisMix,
        corvantisOutput,
        corvantisNumValues
    };

    /** An engine prepared for the rate (44.1 kHz if it is not positive), with
        the given values (corvantisNumValues of them) and buffers of maxFrames;
        nullptr if there is no memory for it. */
    CorvantisEngine* corvantis_engine_create (double sampleRate, const float* values, int maxFrames);
    void corvantis_engine_destroy (CorvantisEngine*);

    float* corvantis_engine_left (CorvantisEngine*);
    float* corvantis_engine_right (CorvantisEngine*);
    int corvantis_engine_max_frames (const CorvantisEngine*);

    /** Sets a value exactly as given: the caller snaps it to the parameter's
        grid first, as the app's parameters do (corvantis_snap_value). */
    void corvantis_engine_set_value (CorvantisEngine*, int index, float value);
    float corvantis_engine_value (const CorvantisEngine*, int index);

    /** Clears the filters' memory, as a host's reset does. */
    void corvantis_engine_reset (CorvantisEngine*);

    /** Processes the first numFrames frames of the buffers in place, as one
        processBlock with the current values; numFrames is cut to the
        buffers' size. */
    void corvantis_engine_process (CorvantisEngine*, int numFrames);

    /** The design the next block would use, for comparison with the native
        build: low, mid and high's b0, b1, b2, a1 and a2, then the input gain,
        output gain, mix, width, drive and drive normaliser (21 floats). */
    void corvantis_engine_design (CorvantisEngine*, float* out);

    /** The value that a parameter on the grid (start, end, interval) holds
        after it is set to v: the framework's rounding and clamping, in float
        arithmetic as the app does it. */
    float corvantis_snap_value (float start, float end, float interval, float v);
}
