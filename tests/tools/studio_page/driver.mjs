// Test support: the studio's page as a person uses it. Elements are found
// by data-testid and read through their data attributes only; drags are
// mouse gestures at coordinates worked out from the timeline's data-pps
// and data-t0.
const WAIT_MS = 60000;

export const testid = (page, name) => page.locator(`[data-testid="${name}"]`);
export const bar = (page, id) => page.locator(`[data-testid="section"][data-id="${id}"]`);
export const lane = (page, layer) => page.locator(`[data-testid="lane"][data-layer="${layer}"]`);

// Polls `check` until it returns something truthy, which it returns.
export async function until(check, what, waitMs = WAIT_MS) {
  const deadline = Date.now() + waitMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`waited ${waitMs} ms for ${what}; last saw ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A bar's data attributes, numbers as numbers.
export async function sectionOf(page, id) {
  const data = await bar(page, id).evaluate((element) => ({ ...element.dataset }));
  return {
    key: Number(data.key), id: data.id, type: data.type, start: Number(data.start), end: Number(data.end),
    layer: Number(data.layer), enabled: data.enabled,
  };
}

// Waits until the bar's attributes satisfy `matches`, and gives them.
export function sectionWhen(page, id, matches, what, waitMs = WAIT_MS) {
  return until(async () => {
    if ((await bar(page, id).count()) !== 1) return null;
    const section = await sectionOf(page, id);
    return matches(section) ? section : null;
  }, `${id} ${what}`, waitMs);
}

// The timeline's scale and where it is on the screen.
export async function timelineView(page) {
  const timeline = testid(page, 'timeline');
  const box = await timeline.boundingBox();
  return {
    pps: Number(await timeline.getAttribute('data-pps')),
    t0: Number(await timeline.getAttribute('data-t0')),
    left: box.x,
  };
}

export async function clientX(page, time) {
  const { pps, t0, left } = await timelineView(page);
  return left + (time - t0) * pps;
}

export async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// A press, a movement in steps as a hand makes it, and a release.
export async function drag(page, from, to, { shift = false } = {}) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

const errorsOf = new WeakMap();

// The uncaught errors of the page's scripts so far.
export const pageErrors = (page) => errorsOf.get(page);

// A page of the studio whose engine answers, with its bars drawn.
export async function openStudioPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  errorsOf.set(page, []);
  page.on('pageerror', (error) => errorsOf.get(page).push(error.stack));
  await page.goto(url);
  await until(async () => (await testid(page, 'status').textContent()) === 'connected', 'the engine to answer');
  await until(async () => (await testid(page, 'section').count()) > 0, 'the sections');
  return page;
}

// The engine's second the page shows.
export async function shownTime(page) {
  return Number(await testid(page, 'time').textContent());
}
