// Sound analysis for the end-to-end suite: splits a recorded float32 stereo stream into its
// channels, measures loudness per window and finds each channel's strongest tone.
// Pure functions over typed arrays; no I/O.

export const kSampleRate = 48000;

// Splits interleaved f32le stereo bytes (a Buffer) into left and right channels.
// A trailing partial frame is dropped.
export function deinterleave(bytes) {
  const frames = Math.floor(bytes.length / 8);
  const view = new DataView(bytes.buffer, bytes.byteOffset, frames * 8);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = view.getFloat32(i * 8, true);
    right[i] = view.getFloat32(i * 8 + 4, true);
  }
  return { left, right };
}

// Root mean square of each consecutive window of `windowFrames` samples (a trailing partial
// window is dropped).
export function rmsPerWindow(samples, windowFrames) {
  const out = [];
  for (let start = 0; start + windowFrames <= samples.length; start += windowFrames) {
    let sum = 0;
    for (let i = start; i < start + windowFrames; i++) sum += samples[i] * samples[i];
    out.push(Math.sqrt(sum / windowFrames));
  }
  return out;
}

// Power of one frequency in Hann-windowed samples (Goertzel). A Hann window keeps the peak of a
// pure tone on its true frequency, so a fine scan lands within its step of the tone.
function goertzelPower(samples, window, freq, rate) {
  const w = (2 * Math.PI * freq) / rate;
  const coeff = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < samples.length; i++) {
    const s0 = samples[i] * window[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

function hann(n) {
  const w = new Float32Array(n);
  for (let i = 0; i < n; i++) w[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
  return w;
}

// The frequency (Hz) with the most power between `minHz` and `maxHz`: a 1 Hz scan, then a
// 0.01 Hz scan around the best coarse bin.
export function peakFrequency(samples, { rate = kSampleRate, minHz = 40, maxHz = 1000 } = {}) {
  const window = hann(samples.length);
  const scan = (from, to, step) => {
    let best = from;
    let bestPower = -1;
    for (let f = from; f <= to + 1e-9; f += step) {
      const p = goertzelPower(samples, window, f, rate);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    return best;
  };
  const coarse = scan(minHz, maxHz, 1);
  return scan(Math.max(minHz, coarse - 1.5), Math.min(maxHz, coarse + 1.5), 0.01);
}
