// The page's one state: what the server last broadcast, what this page shows
// of it (view, selection), and the gestures in progress. Everything on the
// screen is drawn from it and nothing else.
export function createStore(initial) {
  let state = initial;
  const listeners = [];
  return {
    get: () => state,
    set(change) {
      state = { ...state, ...change };
      for (const listener of listeners) listener(state);
    },
    subscribe(listener) {
      listeners.push(listener);
      listener(state);
    },
  };
}

// Calls `draw(state)` when any value `pick(state)` returns differs from the
// last time, so that the ten ticks a second redraw only what shows the time.
export function watch(store, pick, draw) {
  let last = null;
  store.subscribe((state) => {
    const values = pick(state);
    if (last && values.every((value, index) => value === last[index])) return;
    last = values;
    draw(state);
  });
}

export const initialState = {
  demo: null,               // the demo document the server last sent
  dirty: false,             // edits not saved yet
  canUndo: false,
  canRedo: false,
  status: 'disconnected',   // the engine's, or disconnected while the studio is away
  time: 0,                  // the engine's second at the last tick
  playState: 0,             // 2 playing, 4 paused (the editor protocol's numbers)
  view: null,               // { pps, t0 }: pixels per second, second at the left edge
  width: 0,                 // the timeline's width in pixels
  selection: [],            // keys of the selected sections
  snap: false,              // moves snap to beats instead of hundredths
  beats: [],                // demo seconds of the music's beats
  waveform: null,           // { duration, peaks, start }: peaks from the music's start
  families: {},             // section type -> family, from the palette
  drag: null,               // a bar drag in progress (see lanes.js)
  rangeDrag: null,          // { start, end } while a loop handle is dragged
  draft: null,              // { key, text }: inspector text not applied yet
  inspectorError: '',       // the reason the last apply failed
  message: '',              // the reason the last other command failed
  palette: null,            // { start, layer, entries, error } while the palette is open
  helpOpen: false,
  expectedNew: null,        // { above, count }: sections being added, selected as they arrive
};
