// A waveform to draw, reduced to what a canvas can show.

/* The waveforms: each pixel column's smallest and largest sample of both channels. */
export function peaksOf(channels, columns) {
    const [left, right] = channels;
    const frames = left.length;
    const peaks = new Float32Array(columns * 2);
    for (let c = 0; c < columns; ++c) {
        let low = 0, high = 0;
        const end = Math.min(frames, Math.floor(((c + 1) * frames) / columns));
        // Both channels by name, not through an iterator: this runs for every frame.
        for (let i = Math.floor((c * frames) / columns); i < end; ++i) {
            const a = left[i], b = right[i];
            if (a < low) low = a;
            if (a > high) high = a;
            if (b < low) low = b;
            if (b > high) high = b;
        }
        peaks[2 * c] = low;
        peaks[2 * c + 1] = high;
    }
    return peaks;
}
