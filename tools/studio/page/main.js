// The studio's page: one store fed by the server's broadcasts, the screen
// drawn from it, and the commands the screen sends back.
import { createStore, initialState } from './store.js';
import { openConnection } from './connection.js';
import { createCommands } from './commands.js';
import { mountTimeline } from './timeline.js';
import { mountLanes } from './lanes.js';
import { mountRuler } from './ruler.js';
import { mountInspector } from './inspector.js';
import { mountTransport } from './transport.js';
import { loadFamilies, mountPalette } from './palette.js';
import { mountHelp } from './help.js';
import { mountKeys } from './keys.js';

const store = createStore(initialState);

// The server's seconds are single floats (2.02 arrives as 2.0199999809);
// scripts hold them to the thousandth.
function thousandths(value) {
  return Math.round(value * 1000) / 1000;
}

// A new demo: sections that went away leave the selection, sections this
// page added join it, and a dropped bar or handle gives way to what the
// server made of it.
function demoArrived(message) {
  const state = store.get();
  const demo = {
    ...message.demo,
    demo_start: thousandths(message.demo.demo_start),
    demo_end: thousandths(message.demo.demo_end),
    sections: message.demo.sections.map((section) =>
      ({ ...section, start: thousandths(section.start), end: thousandths(section.end) })),
  };
  const { sections } = demo;
  let { selection, expectedNew } = state;
  selection = selection.filter((key) => sections.some((section) => section.key === key));
  if (expectedNew) {
    const added = sections.filter((section) => section.key > expectedNew.above).map((section) => section.key);
    if (added.length) selection = added;
    if (added.length >= expectedNew.count) expectedNew = null;
  }
  store.set({
    demo, dirty: message.dirty, canUndo: message.canUndo, canRedo: message.canRedo,
    selection, expectedNew,
    drag: state.drag?.sent ? null : state.drag,
    rangeDrag: state.rangeDrag?.sent ? null : state.rangeDrag,
  });
}

const connection = openConnection({
  onBroadcast(message) {
    if (message.type === 'demo') demoArrived(message);
    else if (message.type === 'engine') store.set({ status: message.status });
    else if (message.type === 'tick') store.set({ status: message.status, time: message.time, playState: message.state });
  },
  onClose() {
    store.set({ status: 'disconnected' });
  },
});
const commands = createCommands(store, connection);

mountTimeline(store);
mountRuler(store, commands);
mountLanes(store, commands);
mountInspector(store, commands);
mountTransport(store, commands);
mountPalette(store, commands);
mountHelp(store);
mountKeys(store, commands);
loadFamilies(store);
