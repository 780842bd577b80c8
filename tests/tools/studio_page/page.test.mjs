// The studio's page in headless Chromium: each test starts glimra-studio on
// a fresh copy of the showcase and works the page with the mouse and keys
// as a person would, reading what it shows through data-testid attributes;
// the studio's API and the scripts on disk say what should be there.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, startStudio } from './studio.mjs';
import {
  bar, centreOf, clientX, drag, lane, openStudioPage, pageErrors, sectionOf, sectionWhen,
  shownTime, testid, timelineView, until,
} from './driver.mjs';

let browser;
let studio;
let page;
let original;   // the showcase's script as copied

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  studio = await startStudio('showcase');
  original = await readFile(script(), 'utf8');
  page = await openStudioPage(browser, studio.url);
});

// Everything is closed and stopped before anything is judged.
afterEach(async () => {
  const errors = [];
  for (const opened of browser.contexts().flatMap((context) => context.pages())) {
    errors.push(...pageErrors(opened));
    await opened.context().close();
  }
  const { code } = await studio.stop();
  assert.deepEqual(errors, [], 'errors in the page\'s scripts');
  assert.equal(code, 0, 'the studio\'s exit code');
});

function script() {
  return path.join(studio.runDirectory, 'data/showcase.glm');
}

async function api(request) {
  const answer = await fetch(new URL(request, studio.url));
  assert.equal(answer.status, 200, request);
  return answer.json();
}

// A time placed from a pointer lands within a pixel of it, on a hundredth.
function assertPlacedNear(time, wanted, pps, what) {
  assert.ok(Math.abs(time - wanted) <= 1 / pps + 0.005, `${what}: ${time}, wanted about ${wanted}`);
  assert.ok(Math.abs(time * 100 - Math.round(time * 100)) < 1e-6, `${what}: ${time} is not on a hundredth`);
}

// Every section of the demo has one bar, in its layer's lane, from x =
// (start - t0) * pps to (end - t0) * pps in the timeline.
async function assertBarsOverTheirTimes(demo) {
  assert.equal(await testid(page, 'section').count(), demo.sections.length);
  const { pps, t0, left } = await timelineView(page);
  for (const section of demo.sections) {
    const shown = lane(page, section.layer).locator(`[data-testid="section"][data-key="${section.key}"]`);
    const box = await shown.boundingBox();
    assert.ok(Math.abs(box.x - (left + (section.start - t0) * pps)) <= 1, `${section.id} starts at ${box.x}`);
    assert.ok(Math.abs(box.x + box.width - (left + (section.end - t0) * pps)) <= 1, `${section.id} ends at ${box.x + box.width}`);
    const data = await shown.evaluate((element) => ({ ...element.dataset }));
    assert.deepEqual(data, {
      testid: 'section', key: String(section.key), id: section.id ?? '', type: section.type,
      start: String(section.start), end: String(section.end), layer: String(section.layer),
      enabled: section.enabled ? '1' : '0',
    });
  }
}

test('the showcase shows a lane per layer, every section over its times while zooming and scrolling, the waveform, the beats and the time', async () => {
  const demo = await api('/api/demo');
  const layers = [...new Set(demo.sections.map((section) => section.layer))].sort((a, b) => a - b);
  assert.deepEqual(await testid(page, 'lane').evaluateAll((lanes) => lanes.map((l) => Number(l.dataset.layer))), layers);
  await assertBarsOverTheirTimes(demo);
  const { key, ...logo } = await sectionOf(page, 'logo');
  assert.deepEqual(logo, { id: 'logo', type: 'image', start: 0, end: 10, layer: 20, enabled: '1' });

  const fitted = await timelineView(page);
  await testid(page, 'zoom-in').click();
  const zoomed = await timelineView(page);
  assert.ok(zoomed.pps > fitted.pps * 1.2, `zoomed in from ${fitted.pps} to ${zoomed.pps} pixels a second`);
  const timeline = await centreOf(testid(page, 'timeline'));
  await page.mouse.move(timeline.x, timeline.y);
  await page.mouse.wheel(0, 200);
  await until(async () => (await timelineView(page)).t0 > zoomed.t0, 'the wheel to scroll');
  await assertBarsOverTheirTimes(demo);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 300);
  await page.keyboard.up('Control');
  await until(async () => (await timelineView(page)).pps < zoomed.pps, 'Ctrl+wheel to zoom out');
  await assertBarsOverTheirTimes(demo);

  // The music: a marker at every beat the studio finds, and a waveform drawn.
  const { beats } = await api('/api/beats');
  assert.ok(beats.length > 10);
  await until(async () => (await testid(page, 'beat').count()) === beats.length, 'a marker per beat');
  assert.deepEqual(await testid(page, 'beat').evaluateAll((marks) => marks.map((m) => Number(m.dataset.time))), beats);
  const litPixels = await testid(page, 'waveform').evaluate((canvas) => {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return pixels.filter((value, index) => index % 4 === 3 && value > 0).length;
  });
  assert.ok(litPixels > 100, `the waveform has ${litPixels} pixels drawn`);

  // The engine plays, and the time follows it.
  const first = await shownTime(page);
  await until(async () => (await shownTime(page)) > first + 0.3, 'the time to go on');
  assert.match(await testid(page, 'time').textContent(), /^\d+\.\d\d$/);
});

test('a bar dragged by its middle moves, by its right edge changes its end, onto another lane changes its layer; undo and redo step through', async () => {
  const { pps } = await timelineView(page);
  const grip = await centreOf(bar(page, 'logo'));
  await drag(page, grip, { x: grip.x + 2 * pps, y: grip.y });
  const moved = await sectionWhen(page, 'logo', (s) => s.start !== 0, 'to move');
  assertPlacedNear(moved.start, 2, pps, 'the moved start');
  assert.equal(Math.round((moved.end - moved.start) * 1000), 10000, 'start and end move by the same amount');

  const box = await bar(page, 'logo').boundingBox();
  const edge = { x: box.x + box.width - 3, y: box.y + box.height / 2 };
  await drag(page, edge, { x: edge.x + pps, y: edge.y });
  const resized = await sectionWhen(page, 'logo', (s) => s.end !== moved.end, 'to change its end');
  assert.equal(resized.start, moved.start);
  assertPlacedNear(resized.end, moved.end + 1, pps, 'the dragged end');

  const from = await centreOf(bar(page, 'logo'));
  const target = await centreOf(lane(page, 30));
  await drag(page, from, { x: from.x, y: target.y });
  const relayered = await sectionWhen(page, 'logo', (s) => s.layer === 30, 'to reach layer 30');
  assert.equal(await lane(page, 30).locator('[data-testid="section"][data-id="logo"]').count(), 1);
  assert.deepEqual([relayered.start, relayered.end], [resized.start, resized.end]);

  await page.keyboard.press('Control+z');
  await sectionWhen(page, 'logo', (s) => s.layer === 20 && s.end === resized.end, 'back on layer 20');
  await testid(page, 'undo').click();
  await sectionWhen(page, 'logo', (s) => s.end === moved.end, 'to get its end back');
  await page.keyboard.press('Control+Shift+z');
  await sectionWhen(page, 'logo', (s) => s.end === resized.end && s.layer === 20, 'to be resized again');
  await page.keyboard.press('Control+y');
  await sectionWhen(page, 'logo', (s) => s.layer === 30, 'to be on layer 30 again');
});

test('shift-click selects two sections that then move together, onto a beat when snapping, and undo as one step', async () => {
  const { beats } = await api('/api/beats');
  // A drop a tenth of a second after a beat with room around it: nearer to
  // that beat than to any other, and off it by more than a pixel.
  const beat = beats.find((time, i) => time >= 1 && time - beats[i - 1] > 0.3 && beats[i + 1] - time > 0.3);
  await testid(page, 'snap').check();
  await bar(page, 'orb').click();
  await bar(page, 'logo').click({ modifiers: ['Shift'] });
  const { pps } = await timelineView(page);
  const grip = await centreOf(bar(page, 'orb'));
  await drag(page, grip, { x: grip.x + (beat + 0.1) * pps, y: grip.y });
  const orb = await sectionWhen(page, 'orb', (s) => s.start !== 0, 'to move');
  assert.equal(orb.start, Math.round(beat * 100) / 100, 'the start snapped to the beat');
  const logo = await sectionOf(page, 'logo');
  assert.deepEqual([logo.start, logo.end, orb.end], [orb.start, orb.start + 10, orb.start + 10]);

  await testid(page, 'undo').click();
  await sectionWhen(page, 'logo', (s) => s.start === 0, 'back at 0');
  assert.equal((await sectionOf(page, 'orb')).start, 0, 'one undo takes back both');
});

test('the inspector applies a text, and for one that does not load shows the engine\'s reason while the section keeps its text', async () => {
  await bar(page, 'logo').click();
  const text = testid(page, 'inspector-text');
  const logoText = (await api('/api/demo')).sections.find((s) => s.id === 'logo').text;
  assert.equal(await text.inputValue(), logoText);

  const shorter = logoText.replace('\nend 10\n', '\nend 8\n');
  await text.fill(shorter);
  await testid(page, 'inspector-apply').click();
  await sectionWhen(page, 'logo', (s) => s.end === 8, 'to end at 8');
  assert.equal(await testid(page, 'inspector-error').textContent(), '');

  const broken = shorter.replace('data/images/logo.tga', 'data/images/missing.tga');
  await text.fill(broken);
  await testid(page, 'inspector-apply').click();
  await until(async () => (await testid(page, 'inspector-error').textContent()).includes('missing.tga'),
    'the engine\'s reason');
  assert.equal(await text.inputValue(), broken, 'the text typed stays to be mended');
  assert.equal((await api('/api/demo')).sections.find((s) => s.id === 'logo').text, shorter);
  assert.equal((await sectionOf(page, 'logo')).end, 8);
  await testid(page, 'inspector-revert').click();
  assert.equal(await text.inputValue(), shorter);
  assert.equal(await testid(page, 'inspector-error').textContent(), '');
});

test('a toggle and a section added from the palette are saved to the script as expected', async () => {
  await testid(page, 'pause').click();
  await bar(page, 'logo').click();
  await testid(page, 'toggle').click();
  await sectionWhen(page, 'logo', (s) => s.enabled === '0', 'to be off');
  assert.ok(await testid(page, 'dirty').isVisible(), 'the unsaved-changes mark');
  assert.equal(await readFile(script(), 'utf8'), original, 'nothing written before a save');

  await testid(page, 'add').click();
  const item = page.locator('[data-testid="palette-item"][data-type="image2D"]');
  await until(async () => (await item.count()) === 1, 'the palette');
  const start = Number(await testid(page, 'palette-start').textContent());
  const layer = Number(await testid(page, 'palette-layer').inputValue());
  assert.equal(layer, 20, 'a new section goes on the selected section\'s layer');
  const { types } = await api(`/api/palette?start=${start}&layer=${layer}`);
  const entry = types.find((type) => type.type === 'image2D');
  assert.equal(typeof entry.text, 'string');
  const allBars = () => testid(page, 'section').evaluateAll((bars) => bars.map((b) => ({ ...b.dataset })));
  const keysBefore = (await allBars()).map((shown) => shown.key);
  await item.click();
  const added = await until(async () => (await allBars()).find((shown) => !keysBefore.includes(shown.key)),
    'the new section');
  assert.deepEqual([added.type, Number(added.start), Number(added.layer)], ['image2D', start, layer]);
  const entryText = entry.text.replace(/\n?$/, '\n');
  await until(async () => (await testid(page, 'inspector-text').inputValue()) === entryText, 'the new section selected');

  await page.keyboard.press('Control+s');
  await until(async () => !(await testid(page, 'dirty').isVisible()), 'the mark to go');
  const logoEnd = original.indexOf('spline data/splines/logo_path.spl 10\n', original.indexOf('id logo\n'));
  const afterLogo = logoEnd + 'spline data/splines/logo_path.spl 10\n'.length;
  const expected = original.slice(0, afterLogo) + 'enabled 0\n' + original.slice(afterLogo) + entryText;
  assert.equal(await readFile(script(), 'utf8'), expected);
  assert.deepEqual((await readdir(path.dirname(script()))).filter((name) => name.endsWith('.glm')), ['showcase.glm']);
});

test('Delete removes the selection (the music with its waveform and beats), undo brings it back, and duplicate copies under a new id', async () => {
  await until(async () => (await testid(page, 'waveform').count()) === 1, 'the waveform');
  await bar(page, 'music').click();
  await page.keyboard.press('Delete');
  await until(async () => (await bar(page, 'music').count()) === 0, 'the music to go');
  await until(async () => (await testid(page, 'waveform').count()) === 0 && (await testid(page, 'beat').count()) === 0,
    'the waveform and beats to go with it');
  await page.keyboard.press('Control+z');
  await until(async () => (await testid(page, 'waveform').count()) === 1 && (await testid(page, 'beat').count()) > 0,
    'the waveform and beats back');

  await bar(page, 'thanks').click();
  await testid(page, 'duplicate').click();
  const copy = await sectionWhen(page, 'thanks_2', () => true, 'to appear');
  const thanks = await sectionOf(page, 'thanks');
  assert.deepEqual([copy.type, copy.start, copy.end, copy.layer], [thanks.type, thanks.start, thanks.end, thanks.layer]);
  assert.match(await testid(page, 'inspector-text').inputValue(), /^id thanks_2$/m, 'the copy is selected');
});

test('a loop handle changes the range; the ruler seeks and the time follows; Space plays and pauses, Home restarts', async () => {
  const handle = await centreOf(testid(page, 'range-end'));
  await drag(page, handle, { x: await clientX(page, 25), y: handle.y });
  const end = await until(async () => {
    const time = Number(await testid(page, 'range-end').getAttribute('data-time'));
    return time !== 30 && time;
  }, 'the range to change');
  assertPlacedNear(end, 25, (await timelineView(page)).pps, 'the loop end');
  assert.equal(Math.round((await api('/api/demo')).demo_end * 100) / 100, end);

  // Seeking from a view that starts later than second 0.
  await testid(page, 'pause').click();
  await testid(page, 'zoom-in').click();
  const timeline = await centreOf(testid(page, 'timeline'));
  await page.mouse.move(timeline.x, timeline.y);
  await page.mouse.wheel(0, 150);
  const { pps, t0 } = await until(async () => {
    const view = await timelineView(page);
    return view.t0 > 0 && view;
  }, 'the view to scroll');
  assert.ok(t0 < 20 && t0 + 800 / pps > 20, `second 20 shows from ${t0} at ${pps} pixels a second`);
  const ruler = await testid(page, 'ruler').boundingBox();
  await page.mouse.click(await clientX(page, 20), ruler.y + ruler.height / 2);
  const sought = await until(async () => {
    const time = await shownTime(page);
    return Math.abs(time - 20) <= 1 / pps + 0.01 && time;
  }, 'the time to reach 20');

  await page.keyboard.press(' ');
  await until(async () => (await shownTime(page)) > sought + 0.3, 'Space to play');
  await page.keyboard.press(' ');
  await until(async () => {
    const time = await shownTime(page);
    await new Promise((resolve) => setTimeout(resolve, 400));
    return time === (await shownTime(page));
  }, 'Space to pause');
  await page.keyboard.press('Home');
  await until(async () => (await shownTime(page)) < 10, 'Home to restart');
});

test('a second page shows an edit made on the first within a second', async () => {
  const second = await openStudioPage(browser, studio.url);
  const { pps } = await timelineView(page);
  const grip = await centreOf(bar(page, 'sky'));
  await drag(page, grip, { x: grip.x + 3 * pps, y: grip.y });
  const moved = await sectionWhen(page, 'sky', (s) => s.start !== 0, 'to move');
  await sectionWhen(second, 'sky', (s) => s.start === moved.start && s.end === moved.end, 'on the second page', 1000);
});

test('the status says restarting while a killed engine starts again, then connected, and disconnected when the studio goes', async () => {
  // Every status shown, with whether the banner showed with it.
  await page.evaluate(() => {
    const status = document.querySelector('[data-testid="status"]');
    const banner = document.querySelector('[data-testid="engine-banner"]');
    window.statusesSeen = [];
    new MutationObserver(() => window.statusesSeen.push(`${status.textContent} ${banner.hidden ? '' : 'banner'}`))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
  const engine = await engineOf(studio.pid);
  process.kill(engine, 'SIGKILL');
  await until(() => page.evaluate(() => window.statusesSeen.includes('restarting banner')), 'restarting');
  await until(async () => (await testid(page, 'status').textContent()) === 'connected', 'connected again');
  assert.ok(!(await testid(page, 'engine-banner').isVisible()));

  await studio.stop();
  await until(async () => (await testid(page, 'status').textContent()) === 'disconnected', 'disconnected');
  assert.ok(await testid(page, 'engine-banner').isVisible());
});

// The studio's engine: its child process named glimra.
async function engineOf(parent) {
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    const match = /^\d+ \((.*)\) \S+ (\d+)/.exec(stat);
    if (match && match[1] === 'glimra' && Number(match[2]) === parent) return Number(name);
  }
  throw new Error('the studio has no engine');
}
