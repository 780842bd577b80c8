// The ruler over the lanes: seconds, the music's waveform and one marker
// per beat when the demo has music, and the loop range (demo_start to
// demo_end) as two handles. A click on the ruler seeks there; dragging a
// handle changes the range.
import { element } from './dom.js';
import { hundredths, placeTime, timeToX, xToTime } from './view.js';
import { watch } from './store.js';

const WAVEFORM_PEAKS = 8192;
const LABEL_SPACING = 70;   // pixels at least between second labels
const STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300];

function secondsStep(pps) {
  return STEPS.find((step) => step * pps >= LABEL_SPACING) ?? STEPS[STEPS.length - 1];
}

// The music as the demo names it: the waveform and beats change with its
// file, its sound section's text (the beat detector's params) and start.
function musicIdentity(demo) {
  const sound = demo?.sections.find((section) => section.type === 'sound');
  return demo?.music ? JSON.stringify([demo.music, sound?.text, sound?.start]) : null;
}

async function fetchJson(path) {
  const answer = await fetch(path);
  if (!answer.ok) throw new Error(`${path}: ${answer.status}`);
  return answer.json();
}

async function loadMusic(store, demo) {
  if (!demo.music) {
    store.set({ beats: [], waveform: null });
    return;
  }
  const sound = demo.sections.find((section) => section.type === 'sound');
  try {
    const [{ beats }, { duration, peaks }] = await Promise.all([
      fetchJson('/api/beats'), fetchJson(`/api/waveform?width=${WAVEFORM_PEAKS}`)]);
    store.set({ beats, waveform: { duration, peaks, start: sound?.start ?? 0 } });
  } catch (error) {
    store.set({ beats: [], waveform: null, message: `music: ${error.message}` });
  }
}

// Each pixel column shows the loudest peak of the music under it.
function drawWaveform(canvas, { waveform, view, width }) {
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.round(canvas.clientHeight * scale);
  const context = canvas.getContext('2d');
  context.fillStyle = '#8ab4f8';
  const { duration, peaks, start } = waveform;
  const peakAt = (x) => Math.floor(((xToTime(x / scale, view) - start) / duration) * peaks.length);
  for (let x = 0; x < canvas.width; x++) {
    const first = Math.max(0, peakAt(x));
    const last = Math.min(peaks.length, Math.max(first + 1, peakAt(x + 1)));
    if (first >= peaks.length || last <= 0) continue;
    const loudest = Math.max(...peaks.slice(first, last));
    const height = loudest * canvas.height;
    context.fillRect(x, (canvas.height - height) / 2, 1, Math.max(1, height));
  }
}

export function mountRuler(store, commands) {
  const ruler = document.getElementById('ruler');
  const seconds = document.getElementById('seconds');
  const range = document.getElementById('range');
  const beatGrid = document.getElementById('beat-grid');
  let canvas = null;

  watch(store, (s) => [musicIdentity(s.demo)], (state) => {
    if (state.demo) loadMusic(store, state.demo);
  });

  watch(store, (s) => [s.view, s.width], ({ view, width }) => {
    if (!view) return;
    const step = secondsStep(view.pps);
    const labels = [];
    for (let index = Math.ceil(view.t0 / step); index * step <= xToTime(width, view); index++) {
      const second = hundredths(index * step);
      labels.push(element('span', {
        className: 'second', text: `${second}`, style: { left: `${timeToX(second, view)}px` },
      }));
    }
    seconds.replaceChildren(...labels);
  });

  watch(store, (s) => [s.view, s.demo?.demo_start, s.demo?.demo_end, s.rangeDrag], (state) => {
    if (!state.view || !state.demo) return;
    const { start, end } = state.rangeDrag ?? { start: state.demo.demo_start, end: state.demo.demo_end };
    const left = timeToX(start, state.view);
    const right = timeToX(end, state.view);
    range.replaceChildren(
      element('div', { className: 'outside-range', style: { left: '0', width: `${Math.max(0, left)}px` } }),
      element('div', { className: 'outside-range', style: { left: `${right}px`, right: '0' } }),
      element('div', { testid: 'range-start', className: 'range-handle start', data: { time: start },
        title: `loop start ${start} s`, style: { left: `${left}px` } }),
      element('div', { testid: 'range-end', className: 'range-handle end', data: { time: end },
        title: `loop end ${end} s`, style: { left: `${right}px` } }));
  });

  watch(store, (s) => [s.waveform, s.view, s.width], (state) => {
    if (!state.waveform || !state.view) {
      canvas?.remove();
      canvas = null;
      return;
    }
    if (!canvas) {
      canvas = element('canvas', { testid: 'waveform', className: 'waveform' });
      ruler.insertBefore(canvas, range);
    }
    drawWaveform(canvas, state);
  });

  watch(store, (s) => [s.beats, s.view], ({ beats, view }) => {
    if (!view) return;
    beatGrid.replaceChildren(...beats.map((beat) => element('div', {
      testid: 'beat', className: 'beat', data: { time: beat }, style: { left: `${timeToX(beat, view)}px` },
    })));
  });

  function timeAt(event) {
    return xToTime(event.clientX - ruler.getBoundingClientRect().left, store.get().view);
  }

  ruler.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !store.get().demo) return;
    event.preventDefault();
    const handle = event.target.closest('.range-handle');
    if (!handle) {
      commands.seek(timeAt(event));
      return;
    }
    const { demo_start: start, demo_end: end } = store.get().demo;
    store.set({ rangeDrag: { which: handle.classList.contains('start') ? 'start' : 'end', start, end } });
  });

  window.addEventListener('pointermove', (event) => {
    const { rangeDrag } = store.get();
    if (!rangeDrag || rangeDrag.sent) return;
    const time = Math.max(0, placeTime(timeAt(event), store.get()));
    store.set({ rangeDrag: rangeDrag.which === 'start'
      ? { ...rangeDrag, start: Math.min(time, hundredths(rangeDrag.end - 0.01)) }
      : { ...rangeDrag, end: Math.max(time, hundredths(rangeDrag.start + 0.01)) } });
  });

  // Like a bar, the range stays where it was dropped until the demo comes.
  window.addEventListener('pointerup', async () => {
    const { rangeDrag, demo } = store.get();
    if (!rangeDrag || rangeDrag.sent) return;
    if (rangeDrag.start === demo.demo_start && rangeDrag.end === demo.demo_end) {
      store.set({ rangeDrag: null });
      return;
    }
    store.set({ rangeDrag: { ...rangeDrag, sent: true } });
    if (!(await commands.range(rangeDrag.start, rangeDrag.end)).ok) store.set({ rangeDrag: null });
  });
}
