// The inspector: the selected section's script text, edited here and
// applied as a whole ({"op": "replace"}). The text typed stays until it is
// applied or reverted, and a refusal shows the engine's reason while the
// section keeps its old text.
import { watch } from './store.js';

export function mountInspector(store, commands) {
  const title = document.getElementById('inspector-title');
  const text = document.querySelector('[data-testid="inspector-text"]');
  const apply = document.querySelector('[data-testid="inspector-apply"]');
  const revert = document.querySelector('[data-testid="inspector-revert"]');
  const error = document.querySelector('[data-testid="inspector-error"]');

  function selectedSection({ demo, selection }) {
    return selection.length === 1 ? demo?.sections.find((section) => section.key === selection[0]) : undefined;
  }

  watch(store, (s) => [s.demo, s.selection, s.draft, s.inspectorError], (state) => {
    const section = selectedSection(state);
    title.textContent = section
      ? `${section.type}${section.id ? ` ${section.id}` : ''} (${section.file})`
      : state.selection.length ? `${state.selection.length} sections selected` : 'No section selected';
    const shown = state.draft && state.draft.key === section?.key ? state.draft.text : section?.text ?? '';
    // Rewriting an unchanged value would move the caret while typing.
    if (text.value !== shown) text.value = shown;
    text.disabled = !section;
    apply.disabled = !section || !state.draft;
    revert.disabled = !state.draft;
    error.textContent = state.inspectorError;
  });

  // Another section chosen: the draft and reason of the last one go.
  watch(store, (s) => [selectedSection(s)?.key], () => {
    if (store.get().draft || store.get().inspectorError) store.set({ draft: null, inspectorError: '' });
  });

  text.addEventListener('input', () => {
    store.set({ draft: { key: selectedSection(store.get()).key, text: text.value } });
  });
  apply.addEventListener('click', () => {
    const { draft } = store.get();
    if (draft) commands.replace(draft.key, draft.text);
  });
  revert.addEventListener('click', () => store.set({ draft: null, inspectorError: '' }));
}
