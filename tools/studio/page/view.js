// Time and pixels on the timeline, zoom, and the rounding every edit goes
// through: hundredths of a second, or the nearest beat when snapping.
const MIN_PPS = 2;
const MAX_PPS = 2000;

export function timeToX(time, view) {
  return (time - view.t0) * view.pps;
}

export function xToTime(x, view) {
  return view.t0 + x / view.pps;
}

export function hundredths(time) {
  return Math.round(time * 100) / 100;
}

function nearestBeat(time, beats) {
  return beats.reduce((best, beat) => (Math.abs(beat - time) < Math.abs(best - time) ? beat : best));
}

// The time an edit writes for a wanted time.
export function placeTime(time, { snap, beats }) {
  return hundredths(snap && beats.length ? nearestBeat(time, beats) : time);
}

// The whole demo in `width` pixels, with a little room after its end.
export function fittedView(demo, width) {
  const end = Math.max(demo.demo_end, ...demo.sections.map((section) => section.end), 1);
  return { pps: Math.min(MAX_PPS, Math.max(MIN_PPS, width / (end * 1.05))), t0: 0 };
}

// Zooms by `factor` keeping the second under pixel `anchorX` where it is.
export function zoomedView(view, factor, anchorX) {
  const pps = Math.min(MAX_PPS, Math.max(MIN_PPS, view.pps * factor));
  const anchor = xToTime(anchorX, view);
  return { pps, t0: Math.max(0, anchor - anchorX / pps) };
}

export function scrolledView(view, pixels) {
  return { pps: view.pps, t0: Math.max(0, view.t0 + pixels / view.pps) };
}
