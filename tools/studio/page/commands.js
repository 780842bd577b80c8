// Everything the page asks of the server. Edits change nothing here: the
// server answers, then broadcasts the demo, which is all the page draws. A
// refusal's reason is shown (the inspector's own in the inspector).
import { hundredths } from './view.js';

// The section's text under an id no other section has, so that the copy
// can be told apart in the scripts.
function copyText(section, sections) {
  if (section.id === null) return section.text;
  const ids = new Set(sections.map((other) => other.id));
  let number = 2;
  while (ids.has(`${section.id}_${number}`)) number++;
  return section.text.replace(/^(\s*id\s+)\S+/m, `$1${section.id}_${number}`);
}

export function createCommands(store, connection) {
  async function run(op, fields) {
    const reply = await connection.send(op, fields);
    if (!reply.ok) store.set({ message: `${op}: ${reply.error}` });
    else if (store.get().message) store.set({ message: '' });
    return reply;
  }

  function selectedSections() {
    const { demo, selection } = store.get();
    return demo ? demo.sections.filter((section) => selection.includes(section.key)) : [];
  }

  // Several sections are changed one message each, in order, stopping at
  // the first refusal.
  async function runForEach(op, targets, fieldsOf) {
    for (const target of targets) {
      if (!(await run(op, fieldsOf(target))).ok) return false;
    }
    return true;
  }

  // New sections have keys above every key so far: they are selected when
  // the demo that holds them arrives.
  async function addSections(texts) {
    const above = Math.max(0, ...store.get().demo.sections.map((section) => section.key));
    store.set({ expectedNew: { above, count: texts.length } });
    const added = await runForEach('new', texts, (text) => ({ text }));
    if (!added) store.set({ expectedNew: null });
    return added;
  }

  return {
    play: () => run('play'),
    pause: () => run('pause'),
    playOrPause: () => run(store.get().playState === 2 ? 'pause' : 'play'),
    restart: () => run('restart'),
    seek: (time) => run('seek', { time: hundredths(Math.max(0, time)) }),
    undo: () => run('undo'),
    redo: () => run('redo'),
    save: () => run('save'),
    range: (start, end) => run('range', { start, end }),

    // A drop of dragged bars: their new times as one step, then each
    // change of layer.
    async drop(items, layerChanges) {
      if (items.length && !(await run('retime', { items })).ok) return false;
      return runForEach('layer', layerChanges, (change) => change);
    },

    toggleSelected: () => runForEach('toggle', selectedSections(), ({ key }) => ({ key })),

    deleteSelected: () => runForEach('delete', selectedSections(), ({ key }) => ({ key })),

    duplicateSelected() {
      const { demo } = store.get();
      return addSections(selectedSections().map((section) => copyText(section, demo.sections)));
    },

    add: (text) => addSections([text]),

    // The inspector's text for one section; a refusal leaves the draft to
    // be mended and shows the engine's reason.
    async replace(key, text) {
      const reply = await connection.send('replace', { key, text });
      store.set(reply.ok ? { draft: null, inspectorError: '' } : { inspectorError: reply.error });
      return reply;
    },
  };
}
