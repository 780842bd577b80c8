// A small helper to build elements: element('div', { testid: 'lane', data:
// { layer: 3 }, className, text, style, title }, children).
export function element(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  if (options.testid) node.dataset.testid = options.testid;
  for (const [name, value] of Object.entries(options.data ?? {})) node.dataset[name] = String(value);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  if (options.title) node.title = options.title;
  Object.assign(node.style, options.style ?? {});
  node.append(...children);
  return node;
}
