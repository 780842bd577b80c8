// The lanes: one per layer in use, labelled, each section a bar labelled
// with its id or type and coloured by its family. A bar's middle drags it
// (with the rest of the selection), its right edge drags its end, and a
// drop on another lane changes its layer; shift-click adds to the
// selection. The drag is only shown here: the server's demo decides.
import { element } from './dom.js';
import { familyColour } from './families.js';
import { hundredths, placeTime, timeToX } from './view.js';
import { watch } from './store.js';

const ROW_HEIGHT = 22;
const DRAG_THRESHOLD = 3;   // pixels before a press becomes a drag

// Layers ascending, each with its sections packed into rows so that
// sections overlapping in time lie one above the other.
function laneLayout(sections) {
  const byLayer = new Map();
  for (const section of [...sections].sort((a, b) => a.start - b.start || a.key - b.key)) {
    if (!byLayer.has(section.layer)) byLayer.set(section.layer, []);
    byLayer.get(section.layer).push(section);
  }
  return [...byLayer.keys()].sort((a, b) => a - b).map((layer) => {
    const rowEnds = [];
    const rowOf = new Map();
    for (const section of byLayer.get(layer)) {
      let row = rowEnds.findIndex((end) => end <= section.start);
      if (row < 0) row = rowEnds.push(0) - 1;
      rowEnds[row] = section.end;
      rowOf.set(section.key, row);
    }
    return { layer, sections: byLayer.get(layer), rowOf, rows: rowEnds.length };
  });
}

// Where a section is drawn while a drag is under way.
function shownTimes(section, drag) {
  if (!drag?.moved || !drag.keys.includes(section.key)) return section;
  if (drag.kind === 'resize') return { start: section.start, end: section.end + drag.endShift };
  return { start: section.start + drag.shift, end: section.end + drag.shift };
}

function barElement(section, state, row) {
  const { view, drag, selection, families } = state;
  const { start, end } = shownTimes(section, drag);
  const dragged = drag?.moved && drag.keys.includes(section.key);
  return element('div', {
    testid: 'section',
    className: ['bar', section.enabled ? '' : 'disabled', selection.includes(section.key) ? 'selected' : '',
      dragged ? 'dragged' : ''].join(' '),
    data: {
      key: section.key, id: section.id ?? '', type: section.type, start: section.start,
      end: section.end, layer: section.layer, enabled: section.enabled ? '1' : '0',
    },
    title: `${section.type}${section.id ? ` ${section.id}` : ''}: ${section.start} to ${section.end} s, layer ${section.layer}`,
    style: {
      left: `${timeToX(start, view)}px`,
      width: `${Math.max(1, (end - start) * view.pps)}px`,
      top: `${row * ROW_HEIGHT + 1}px`,
      backgroundColor: familyColour(families[section.type]),
      transform: dragged && drag.kind === 'move' ? `translateY(${drag.pointerShiftY}px)` : '',
    },
  }, [element('span', { className: 'bar-label', text: section.id ?? section.type }),
    element('div', { className: 'bar-edge' })]);
}

export function mountLanes(store, commands) {
  const lanes = document.getElementById('lanes');
  const labels = document.getElementById('lane-labels');
  let layout = [];

  function laneIndexAt(clientY) {
    const rects = [...lanes.children].map((lane) => lane.getBoundingClientRect());
    const index = rects.findIndex((rect) => clientY < rect.bottom);
    return index < 0 ? rects.length - 1 : index;
  }

  function laneIndexOf(key) {
    return layout.findIndex((lane) => lane.rowOf.has(key));
  }

  watch(store, (s) => [s.demo, s.view, s.selection, s.drag, s.families], (state) => {
    if (!state.demo || !state.view) return;
    layout = laneLayout(state.demo.sections);
    const { drag } = state;
    const dropLane = drag?.moved && drag.kind === 'move' ? drag.laneIndex : -1;
    lanes.replaceChildren(...layout.map((lane, index) => element('div', {
      testid: 'lane',
      className: index === dropLane ? 'lane drop-target' : 'lane',
      data: { layer: lane.layer },
      style: { height: `${lane.rows * ROW_HEIGHT + 2}px` },
    }, lane.sections.map((section) => barElement(section, state, lane.rowOf.get(section.key))))));
    labels.replaceChildren(...layout.map((lane) => element('div', {
      className: 'lane-label',
      text: `layer ${lane.layer}`,
      style: { height: `${lane.rows * ROW_HEIGHT + 2}px` },
    })));
  });

  // The new times and layers a drag asks for, as the server takes them.
  function dropOf(drag) {
    const { demo } = store.get();
    const dragged = demo.sections.filter((section) => drag.keys.includes(section.key));
    const items = (drag.kind === 'resize' ? drag.endShift : drag.shift) === 0 ? [] : dragged.map((section) => {
      const { start, end } = shownTimes(section, drag);
      return { key: section.key, start: hundredths(start), end: hundredths(end) };
    });
    const laneShift = drag.kind === 'move' ? drag.laneIndex - drag.grabLane : 0;
    const layerChanges = laneShift === 0 ? [] : dragged.map((section) => {
      const index = Math.min(layout.length - 1, Math.max(0, laneIndexOf(section.key) + laneShift));
      return { key: section.key, layer: layout[index].layer };
    }).filter((change, i) => change.layer !== dragged[i].layer);
    return { items, layerChanges };
  }

  // The drag for the pointer of `event`: times in the hundredths or beats
  // every edit is placed on, never before second 0 nor an end before its
  // start. A hand moving a bar to another lane strays a little sideways:
  // that leaves the times as they were.
  function dragged(drag, event) {
    const state = store.get();
    const dx = event.clientX - drag.pointerX;
    const dy = event.clientY - drag.pointerY;
    const moved = drag.moved || Math.hypot(dx, dy) >= DRAG_THRESHOLD;
    const seconds = Math.abs(dx) < DRAG_THRESHOLD ? 0 : dx / state.view.pps;
    if (drag.kind === 'resize') {
      const end = Math.max(placeTime(drag.grabbed.end + seconds, state), hundredths(drag.grabbed.start + 0.01));
      return { ...drag, moved, endShift: seconds === 0 ? 0 : end - drag.grabbed.end };
    }
    const earliest = Math.min(...state.demo.sections.filter((s) => drag.keys.includes(s.key)).map((s) => s.start));
    const shift = seconds === 0 ? 0
      : Math.max(placeTime(drag.grabbed.start + seconds, state) - drag.grabbed.start, -earliest);
    return { ...drag, moved, shift, laneIndex: laneIndexAt(event.clientY), pointerShiftY: dy };
  }

  function press(event) {
    if (event.button !== 0) return;
    const bar = event.target.closest('[data-testid="section"]');
    const { selection, demo } = store.get();
    if (!bar) {
      if (!event.shiftKey) store.set({ selection: [] });
      return;
    }
    event.preventDefault();
    const key = Number(bar.dataset.key);
    const grabbed = demo.sections.find((section) => section.key === key);
    if (event.shiftKey && selection.includes(key)) {
      store.set({ selection: selection.filter((k) => k !== key) });
      return;
    }
    const chosen = event.shiftKey ? [...selection, key] : selection.includes(key) ? selection : [key];
    const resize = event.target.classList.contains('bar-edge');
    store.set({
      selection: chosen,
      drag: {
        kind: resize ? 'resize' : 'move', keys: resize ? [key] : chosen, grabbed,
        grabLane: laneIndexOf(key), laneIndex: laneIndexOf(key), pointerX: event.clientX,
        pointerY: event.clientY, pointerShiftY: 0, shift: 0, endShift: 0, moved: false,
        clickedKey: key, shiftClick: event.shiftKey,
      },
    });
  }

  function move(event) {
    const { drag } = store.get();
    if (drag && !drag.sent) store.set({ drag: dragged(drag, event) });
  }

  async function release(event) {
    const { drag } = store.get();
    if (!drag || drag.sent) return;
    const final = dragged(drag, event);
    if (!final.moved) {
      // A plain click on a bar of the selection picks that bar alone.
      store.set({ drag: null, selection: drag.shiftClick ? store.get().selection : [drag.clickedKey] });
      return;
    }
    const { items, layerChanges } = dropOf(final);
    if (!items.length && !layerChanges.length) {
      store.set({ drag: null });
      return;
    }
    // The bars stay where they were dropped until the server's demo comes.
    store.set({ drag: { ...final, sent: true } });
    if (!(await commands.drop(items, layerChanges))) store.set({ drag: null });
  }

  lanes.addEventListener('pointerdown', press);
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', release);
}
