// The palette: every section type by family, each with a text that loads
// in the engine, added at the playhead on the chosen layer. Types the
// server cannot offer a text for show its reason instead.
import { element } from './dom.js';
import { FAMILIES, familyColour } from './families.js';
import { hundredths } from './view.js';
import { watch } from './store.js';

async function fetchPalette(start, layer) {
  const answer = await fetch(`/api/palette?start=${start}&layer=${layer}`);
  if (!answer.ok) throw new Error(`the studio has no palette (${answer.status})`);
  return (await answer.json()).types;
}

// Every type's family, for the bars' colours.
export async function loadFamilies(store) {
  try {
    const types = await fetchPalette(0, 0);
    store.set({ families: Object.fromEntries(types.map((entry) => [entry.type, entry.family])) });
  } catch (error) {
    store.set({ message: `palette: ${error.message}` });
  }
}

// A new section goes on the selected section's layer, else on a lane of
// its own below the others.
function defaultLayer({ demo, selection }) {
  const selected = demo.sections.find((section) => section.key === selection[0]);
  return selected ? selected.layer : Math.max(-1, ...demo.sections.map((section) => section.layer)) + 1;
}

function entryElement(entry, commands, store) {
  const button = element('button', {
    testid: 'palette-item', data: { type: entry.type }, className: 'palette-item',
    title: entry.text === null ? entry.reason : `add ${entry.type}`,
    style: { borderColor: familyColour(entry.family) },
  }, [element('span', { text: entry.type }),
    ...(entry.text === null ? [element('span', { className: 'reason', text: entry.reason })] : [])]);
  button.disabled = entry.text === null;
  button.addEventListener('click', async () => {
    if (await commands.add(entry.text)) store.set({ palette: null });
  });
  return button;
}

export function mountPalette(store, commands) {
  const panel = document.querySelector('[data-testid="palette"]');
  const list = document.getElementById('palette-list');
  const layerInput = document.querySelector('[data-testid="palette-layer"]');
  const startLabel = document.getElementById('palette-start');

  async function open(layer) {
    const start = hundredths(store.get().time);
    store.set({ palette: { start, layer, entries: [], error: '' } });
    try {
      const entries = await fetchPalette(start, layer);
      store.set({ palette: { start, layer, entries, error: '' } });
    } catch (error) {
      store.set({ palette: { start, layer, entries: [], error: error.message } });
    }
  }

  watch(store, (s) => [s.palette], ({ palette }) => {
    panel.hidden = !palette;
    if (!palette) return;
    layerInput.value = String(palette.layer);
    startLabel.textContent = `${palette.start}`;
    list.replaceChildren(
      ...(palette.error ? [element('p', { className: 'error', text: palette.error })] : []),
      ...FAMILIES.map((family) => [family, palette.entries.filter((entry) => entry.family === family)])
        .filter(([, entries]) => entries.length)
        .map(([family, entries]) => element('section', { className: 'family' }, [
          element('h3', { text: family, style: { color: familyColour(family) } }),
          ...entries.map((entry) => entryElement(entry, commands, store))])));
  });

  document.querySelector('[data-testid="add"]').addEventListener('click', () => {
    if (store.get().palette) store.set({ palette: null });
    else if (store.get().demo) open(defaultLayer(store.get()));
  });
  document.querySelector('[data-testid="palette-close"]').addEventListener('click', () => store.set({ palette: null }));
  layerInput.addEventListener('change', () => {
    const layer = Number.parseInt(layerInput.value, 10);
    if (Number.isInteger(layer)) open(layer);
  });
}
