// A waveform to draw, reduced to what a canvas can show.

/* The waveforms: each pixel column's smallest and largest sample of both channels. */
export function peaksOf(channels, columns) {
    const frames = channels[0].length;
    const peaks = new Float32Array(columns * 2);
    for (let c = 0; c < columns; ++c) {
        let low = 0, high = 0;
        const end = Math.min(frames, Math.floor(((c + 1) * frames) / columns));
        for (let i = Math.floor((c * frames) / columns); i < end; ++i)
            for (const channel of channels) {
                const v = channel[i];
                if (v < low) low = v;
                if (v > high) high = v;
            }
        peaks[2 * c] = low;
        peaks[2 * c + 1] = high;
    }
    return peaks;
}
