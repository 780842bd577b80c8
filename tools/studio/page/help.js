// The help overlay (`?`): the keys and the mouse gestures.
import { element } from './dom.js';
import { watch } from './store.js';

export const KEYS = [
  ['Space', 'play or pause'],
  ['Home', 'restart at the loop start'],
  ['Ctrl+Z', 'undo'],
  ['Ctrl+Shift+Z, Ctrl+Y', 'redo'],
  ['Ctrl+S', 'save the scripts'],
  ['Delete', 'delete the selected sections'],
  ['?', 'show or hide this help'],
  ['Escape', 'close this help or the palette'],
];

const GESTURES = [
  ['click a bar', 'select it; shift-click adds or removes one'],
  ['drag a bar', 'move it (and the rest of the selection) in time'],
  ['drag a bar to another lane', 'change its layer'],
  ['drag the last 6 px of a bar', 'change its end'],
  ['click the ruler', 'jump there'],
  ['drag a loop handle', 'change the played range'],
  ['wheel, Ctrl+wheel', 'scroll in time, zoom'],
];

function table(rows) {
  return element('table', {}, rows.map(([what, does]) =>
    element('tr', {}, [element('th', { text: what }), element('td', { text: does })])));
}

export function mountHelp(store) {
  const overlay = document.querySelector('[data-testid="help"]');
  overlay.querySelector('.help-body').replaceChildren(
    element('h2', { text: 'Keys' }), table(KEYS),
    element('h2', { text: 'Mouse' }), table(GESTURES),
    element('p', { text: 'Times go to hundredths of a second, or to the nearest beat with "snap to beats" on. '
      + 'Nothing is written to the scripts until you save.' }));
  watch(store, (s) => [s.helpOpen], ({ helpOpen }) => {
    overlay.hidden = !helpOpen;
  });
  document.querySelector('[data-testid="help-open"]').addEventListener('click', () => store.set({ helpOpen: true }));
  overlay.addEventListener('click', () => store.set({ helpOpen: false }));
}
