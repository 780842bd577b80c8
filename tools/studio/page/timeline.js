// The timeline's frame: its scale (data-pps) and left edge (data-t0), zoom
// and scroll with the wheel and the buttons, and the playhead at the
// engine's time.
import { fittedView, scrolledView, timeToX, zoomedView } from './view.js';
import { watch } from './store.js';

const ZOOM_STEP = 1.5;

export function mountTimeline(store) {
  const timeline = document.getElementById('timeline');
  const playhead = document.getElementById('playhead');

  new ResizeObserver(() => store.set({ width: timeline.clientWidth })).observe(timeline);

  // The whole demo shows when it first arrives.
  watch(store, (s) => [s.demo !== null, s.width > 0], ({ demo, view, width }) => {
    if (demo && width > 0 && !view) store.set({ view: fittedView(demo, width) });
  });

  watch(store, (s) => [s.view], ({ view }) => {
    if (!view) return;
    timeline.dataset.pps = String(view.pps);
    timeline.dataset.t0 = String(view.t0);
  });

  watch(store, (s) => [s.view, s.time], ({ view, time }) => {
    if (view) playhead.style.left = `${timeToX(time, view)}px`;
  });

  // Zooms around the playhead when it shows, else around the middle.
  function zoomBy(factor) {
    const { view, time, width } = store.get();
    if (!view) return;
    const playheadX = timeToX(time, view);
    store.set({ view: zoomedView(view, factor, playheadX >= 0 && playheadX <= width ? playheadX : width / 2) });
  }

  document.querySelector('[data-testid="zoom-in"]').addEventListener('click', () => zoomBy(ZOOM_STEP));
  document.querySelector('[data-testid="zoom-out"]').addEventListener('click', () => zoomBy(1 / ZOOM_STEP));

  // Ctrl+wheel zooms around the pointer; the wheel alone scrolls in time.
  timeline.addEventListener('wheel', (event) => {
    const { view } = store.get();
    if (!view) return;
    event.preventDefault();
    if (event.ctrlKey) {
      const x = event.clientX - timeline.getBoundingClientRect().left;
      store.set({ view: zoomedView(view, Math.exp(-event.deltaY / 300), x) });
    } else {
      store.set({ view: scrolledView(view, event.deltaX || event.deltaY) });
    }
  }, { passive: false });
}
