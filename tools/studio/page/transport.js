// The toolbar: the engine's status and time, play, pause and restart,
// undo, redo and save with the unsaved-changes mark, the selection's
// toggle, duplicate and delete, the snap box, and the last refusal.
import { watch } from './store.js';

function byTestid(name) {
  return document.querySelector(`[data-testid="${name}"]`);
}

export function mountTransport(store, commands) {
  const status = byTestid('status');
  const time = byTestid('time');
  const dirty = byTestid('dirty');
  const message = byTestid('message');
  const banner = document.getElementById('engine-banner');
  const snap = byTestid('snap');

  const actions = {
    play: commands.play, pause: commands.pause, restart: commands.restart, save: commands.save,
    undo: commands.undo, redo: commands.redo, toggle: commands.toggleSelected,
    delete: commands.deleteSelected, duplicate: commands.duplicateSelected,
  };
  for (const [name, action] of Object.entries(actions)) byTestid(name).addEventListener('click', () => action());
  snap.checked = false;
  snap.addEventListener('change', () => store.set({ snap: snap.checked }));

  watch(store, (s) => [s.status], (state) => {
    status.textContent = state.status;
    status.className = `status ${state.status}`;
    banner.hidden = state.status === 'connected';
    banner.textContent = state.status === 'restarting'
      ? 'The engine is restarting with the edits made so far; edits wait until it is back.'
      : 'The engine is not connected; edits are refused until it is.';
  });
  watch(store, (s) => [s.time], (state) => {
    time.textContent = state.time.toFixed(2);
  });
  watch(store, (s) => [s.dirty, s.canUndo, s.canRedo, s.selection, s.message], (state) => {
    dirty.hidden = !state.dirty;
    byTestid('undo').disabled = !state.canUndo;
    byTestid('redo').disabled = !state.canRedo;
    for (const name of ['toggle', 'delete', 'duplicate']) byTestid(name).disabled = state.selection.length === 0;
    message.textContent = state.message;
  });
}
