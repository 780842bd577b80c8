// The section families the palette groups types into, in the palette's
// order, and the colour of each family's bars.
const colours = {
  pictures: '#4f8fdb',
  'cameras and lights': '#d9a441',
  objects: '#58b368',
  particles: '#c065c0',
  effects: '#e06666',
  'buffers and shaders': '#3fb8b8',
  sound: '#9b8cf0',
};

export const FAMILIES = Object.keys(colours);

// Types the palette did not name get a neutral colour.
export function familyColour(family) {
  return colours[family] ?? '#80868b';
}
