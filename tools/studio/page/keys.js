// The keyboard: transport, history, save and delete, none of which act
// while a text field has the keys.
function typingIn(target) {
  return target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== 'checkbox');
}

export function mountKeys(store, commands) {
  const bindings = [
    [(e) => e.key === ' ' && !e.ctrlKey, commands.playOrPause],
    [(e) => e.key === 'Home', commands.restart],
    [(e) => e.ctrlKey && e.key.toLowerCase() === 'z' && !e.shiftKey, commands.undo],
    [(e) => e.ctrlKey && ((e.key.toLowerCase() === 'z' && e.shiftKey) || e.key.toLowerCase() === 'y'), commands.redo],
    [(e) => e.ctrlKey && e.key.toLowerCase() === 's', commands.save],
    [(e) => e.key === 'Delete', commands.deleteSelected],
    [(e) => e.key === '?', () => store.set({ helpOpen: !store.get().helpOpen })],
    [(e) => e.key === 'Escape', () => store.set({ helpOpen: false, palette: null })],
  ];
  window.addEventListener('keydown', (event) => {
    if (typingIn(event.target) || event.altKey || event.metaKey) return;
    const binding = bindings.find(([matches]) => matches(event));
    if (!binding) return;
    // Ctrl+S would save the page itself, Space would press the button
    // clicked last.
    event.preventDefault();
    if (event.target instanceof HTMLButtonElement) event.target.blur();
    binding[1]();
  });
}
