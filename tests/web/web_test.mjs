// The web page in Debian's Chromium, headless: the canvas read back against headless captures
// of the same frames, real key events through the whole release, a hidden page standing still,
// the picture in the rooms of desktops and phones, fullscreen, loading, the touch keys,
// the screen's text as a screen reader gets it and as the Text view shows it, the keyboard's way
// through the controls, the page's error sentences, and the sharp picture's edges on screenshots
// in Chromium and Firefox ESR. Run by tests/web/run.sh (from ctest):
//   node tests/web/web_test.mjs SITE_DIR NATIVE_BIN_DIR
// Each case loads the page once; a case fails on any console error or warning on the way.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { decodePng, edgeRule } from './edges.mjs';
import { launchChromium, launchFirefox, serveSite } from './harness.mjs';
import { screenKeys } from '../../web/screens.js';

const [siteDir, binDir] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));

// An archive's page with two of the page's frames, the second far below the first.
const frameAt = (top) => `<iframe src="/?program=outro&embed=1" style="position:absolute;left:0;top:${top}px;width:640px;height:400px;border:0"></iframe>`;
const site = await serveSite(siteDir, { pages: { '/two-frames.html': `<!doctype html><title>Two</title>${frameAt(0)}${frameAt(4000)}` } });
const origin = site.origin;
const browser = await launchChromium();

// A headless run of a native program; returns the captures it wrote, in order.
function headless(program, keys, captureAt) {
  const dir = fs.mkdtempSync(path.join(scratch, `${program}-`));
  try {
    execFileSync(path.join(binDir, program),
      ['--display=headless', '--keys', keys, '--capture', dir, '--capture-at', captureAt], { stdio: 'ignore' });
  } catch {
    // 125, the script ran out after the last capture, is how frame captures usually end.
  }
  return fs.readdirSync(dir).filter((f) => f.endsWith('.png')).sort().map((f) => ({
    png: fs.readFileSync(path.join(dir, f)).toString('base64'),
    json: JSON.parse(fs.readFileSync(path.join(dir, f.replace('.png', '.json')), 'utf8')),
  }));
}

// `room`: {width, height, ratio, touch} for the window, as a phone or a desktop gives it.
async function openPage(query, beforeScripts = null, room = null) {
  const page = await browser.newPage();
  if (beforeScripts)
    await page.evaluateOnNewDocument(beforeScripts);
  const cdp = await page.createCDPSession();
  if (room) {
    await cdp.send('Emulation.setDeviceMetricsOverride',
      { width: room.width, height: room.height, deviceScaleFactor: room.ratio, mobile: room.touch });
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: room.touch, maxTouchPoints: room.touch ? 5 : 1 });
  }
  // The service worker would serve later cases from its cache: they go to the server.
  await page.setBypassServiceWorker(true);
  const complaints = watchConsole(page);
  await page.goto(`${origin}/${query}`);
  return { page, complaints, cdp };
}
// Console errors and warnings, and uncaught errors, of `page`.
function watchConsole(page) {
  const complaints = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning')
      complaints.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => complaints.push(`page error: ${e.message}`));
  return complaints;
}

const state = (page) => page.evaluate(() => window.releaseState);
const waitFor = (page, predicate, arg) =>
  page.waitForFunction(predicate, { timeout: 30000, polling: 20 }, arg);
// Fullscreen arrives in a task of its own, before the frame whose layout resizes the stage and
// so lets the page fit the picture (from its ResizeObserver, before that frame is painted): a
// poll can see fullscreen while the picture is still the size it had beside the bar. Two
// animation frames on, the picture is what the first painted fullscreen frame showed.
async function enterFullscreen(page) {
  await page.click('#fullscreen');
  await waitFor(page, () => document.fullscreenElement === document.getElementById('room'));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Compares the canvas's backing store, sampled back to the frame's size (it holds the frame
// repeated a whole number of times across and down), with a capture PNG, pixel for pixel; every
// copy of a pixel must be the same. Pixels inside `mask` ({x, y, w, h}, in the frame) are left
// out. Returns null when equal, else what differs. Every picture compared is a still one, but
// the worker's last lines reach the page's canvas with the compositor's next frame, which on a
// loaded machine can come after the news that the screen is there: so it is read again, with
// growing pauses, for up to ten seconds before the difference counts.
async function compareCanvas(page, pngBase64, mask = null) {
  let difference = null;
  for (let pauseMs = 25, waitedMs = 0; ; waitedMs += pauseMs, pauseMs = Math.min(pauseMs * 2, 1000)) {
    difference = await canvasDifference(page, pngBase64, mask);
    if (!difference || waitedMs >= 10000)
      return difference;
    await new Promise((resolve) => setTimeout(resolve, pauseMs));
  }
}

async function canvasDifference(page, pngBase64, mask) {
  return page.evaluate(async (b64, maskRect) => {
    const canvas = document.getElementById('screen');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const kx = canvas.width / bitmap.width, ky = canvas.height / bitmap.height;
    if (!Number.isInteger(kx) || !Number.isInteger(ky))
      return `canvas ${canvas.width}x${canvas.height} is no whole multiple of the capture's ${bitmap.width}x${bitmap.height}`;
    const reference = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    reference.drawImage(bitmap, 0, 0);
    const want = reference.getImageData(0, 0, bitmap.width, bitmap.height).data;
    // Read through a copy: the page's own canvas is never read back more than by a screenshot.
    const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    copy.drawImage(canvas, 0, 0);
    const got = copy.getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0, first = '';
    for (let j = 0; j < got.length; j += 4) {
      const cx = (j / 4) % canvas.width, cy = Math.floor(j / 4 / canvas.width);
      const x = Math.floor(cx / kx), y = Math.floor(cy / ky), i = (y * bitmap.width + x) * 4;
      if (maskRect && x >= maskRect.x && x < maskRect.x + maskRect.w && y >= maskRect.y && y < maskRect.y + maskRect.h)
        continue;
      if (got[j] !== want[i] || got[j + 1] !== want[i + 1] || got[j + 2] !== want[i + 2]) {
        if (!differing)
          first = `(${x},${y}) is ${got.slice(j, j + 3)}, capture ${want.slice(i, i + 3)}`;
        differing++;
      }
    }
    return differing ? `${differing} pixels differ, first ${first}` : null;
  }, pngBase64, mask);
}

// Clicks the screenshot control `selector` and returns the PNG it saved as `name`.
async function screenshotThrough(page, selector, name) {
  const downloads = fs.mkdtempSync(path.join(scratch, 'downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const finished = new Promise((resolve) => session.on('Browser.downloadProgress', (e) => {
    if (e.state !== 'inProgress')
      resolve(e.state);
  }));
  await page.$eval(selector, (button) => button.click());
  const outcome = await Promise.race([finished, new Promise((resolve) => setTimeout(() => resolve('never started'), 10000))]);
  await session.detach();
  check(outcome === 'completed', `${selector} saved no screenshot (${outcome})`);
  const file = path.join(downloads, name);
  check(fs.existsSync(file), `no ${name} saved (${fs.readdirSync(downloads)})`);
  return fs.readFileSync(file);
}

// ---- the cases ----
const cases = [];
const check = (condition, what) => {
  if (!condition)
    throw new Error(what);
};

// Frames an unpaced page holds at, against the headless capture of the same frame. The frame
// numbers come from a headless run's key waits, so they follow the programs if they change.
const waitFrames = (program, keys) => headless(program, keys, 'idle').map((c) => c.json.frame);
const titleWait = waitFrames('reader', '')[0];
const menuWaits = waitFrames('reader', 'Space Down');
const poemWaits = waitFrames('reader', 'Space Enter');
const pixelCases = [
  { what: 'the title at its key wait', program: 'reader', keys: '', frame: titleWait + 1, screenshot: true },
  { what: 'the menu after Down', program: 'reader', keys: 'Space Down', frame: menuWaits.at(-1) + 1 },
  { what: 'the first block of a poem', program: 'reader', keys: 'Space Enter', frame: poemWaits.at(-1) + 1 },
  { what: 'the first fade step of the title', program: 'reader', keys: '', frame: 40 },
  { what: "outro's bar frame", program: 'outro', keys: '', frame: 200 },
];
for (const c of pixelCases) {
  cases.push([`canvas equals the headless capture: ${c.what} (frame ${c.frame})`, async () => {
    const [capture] = headless(c.program, c.keys, `frame:${c.frame}`);
    check(capture, `no headless capture of frame ${c.frame}`);
    const query = `?program=${c.program}&keys=${encodeURIComponent(c.keys)}&unpaced=1&frame=${c.frame}`;
    const { page, complaints } = await openPage(query);
    await waitFor(page, () => window.releaseState.phase === 'held');
    check((await state(page)).frame === c.frame, 'held at another frame');
    const difference = await compareCanvas(page, capture.png);
    check(!difference, difference);
    if (c.screenshot) {
      // The screenshot control saves the same pixels.
      const saved = await compareCanvas(page, (await screenshotThrough(page, '#screenshot', 'reader_0001.png')).toString('base64'));
      check(!saved, `screenshot: ${saved}`);
    }
    if (c.program === 'outro') {
      // Not two black pictures: the bar is on the lines the capture says, in its colours.
      const barLines = capture.json.line_background.map((rgb, line) => [line, rgb]).filter(([, rgb]) => rgb.some((v) => v));
      check(barLines.length > 16, `the capture shows no bar (${barLines.length} coloured lines)`);
    }
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }]);
}

cases.push(['real key events play the release to its end (title, menu, poem, malfunction, outro, farewell) and again', async () => {
  const readerKeys = ['Space', 'Enter', 'KeyA', 'KeyA', 'KeyA', 'Escape', 'KeyA'];
  const waits = headless('reader', 'Space Enter a a a Esc a', 'idle');
  check(waits.length === readerKeys.length, `headless reader waited ${waits.length} times`);
  const { page, complaints } = await openPage('?unpaced=1');
  await page.focus('#screen');
  for (let k = 0; k < readerKeys.length; k++) {
    // At each wait the canvas shows what the headless run showed at the same wait.
    await waitFor(page, (n) => window.releaseState.keyWaits === n
      && window.releaseState.frame > window.releaseState.keyWaitFrame + 1, k + 1);
    const difference = await compareCanvas(page, waits[k].png);
    check(!difference, `at key wait ${k + 1}: ${difference}`);
    await page.keyboard.press(readerKeys[k]);
  }
  await waitFor(page, () => window.releaseState.program === 'outro' && window.releaseState.frame > 10);
  await page.keyboard.press('Escape');
  await waitFor(page, () => window.releaseState.phase === 'ended');
  const s = await state(page);
  check(JSON.stringify(s.endings.map((e) => `${e.program} ${e.kind}`)) === '["reader finished","outro finished"]',
    `endings ${JSON.stringify(s.endings)}`);
  // The farewell stays on the screen; the cursor cell blinks, so it is left out.
  const [farewell] = headless('outro', '@100:Esc', 'exit');
  const cursor = farewell.json.cursor;
  const difference = await compareCanvas(page, farewell.png, { x: cursor.col * 9, y: cursor.row * 16, w: 9, h: 16 });
  check(!difference, `farewell: ${difference}`);
  check(await page.$eval('#play-again', (b) => !b.hidden), 'no way to play again');
  await page.click('#play-again');
  await waitFor(page, () => window.releaseState.phase === 'running' && window.releaseState.program === 'reader'
    && window.releaseState.keyWaits === 8);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['Ctrl-C at the title stops the release before outro; on-screen keys reach the program', async () => {
  const { page, complaints } = await openPage('?unpaced=1');
  await page.focus('#screen');
  await waitFor(page, () => window.releaseState.keyWaits === 1);
  // The on-screen "Any key" leaves the title, as a touch would.
  await page.$eval('.touch-keys [data-code="KeyA"]', (b) => {
    b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }));
    b.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 }));
  });
  await waitFor(page, () => window.releaseState.keyWaits === 2);
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyC');
  await page.keyboard.up('Control');
  await waitFor(page, () => window.releaseState.phase === 'ended');
  const s = await state(page);
  check(JSON.stringify(s.endings.map((e) => `${e.program} ${e.kind}`)) === '["reader break"]',
    `endings ${JSON.stringify(s.endings)}`);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['a hidden page runs no frames, and once shown carries on from where it stood without catching up', async () => {
  const { page, complaints } = await openPage('?program=outro');
  await waitFor(page, () => window.releaseState.frame > 10);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const cover = await browser.newPage();
  await cover.bringToFront();
  await waitFor(page, () => document.hidden);
  await sleep(300);  // the last frame reported before the machine stopped has arrived
  const hiddenAt = (await state(page)).frame;
  await sleep(700);
  const later = (await state(page)).frame;
  check(later === hiddenAt, `frames ran while hidden: ${hiddenAt}, then ${later}`);
  await page.bringToFront();
  await waitFor(page, (n) => window.releaseState.frame > n, hiddenAt);
  await sleep(300);
  // A second's frames were missed; 300 ms at 70 Hz is 21 of them, plus the report's lag.
  const shown = (await state(page)).frame;
  check(shown - hiddenAt < 50, `${shown - hiddenAt} frames in the 300 ms after it was shown again`);
  check(complaints.length === 0, complaints.join('\n'));
  await cover.close();
  await page.close();
}]);


// ---- the picture in the rooms people have ----
// Outro's bar gives every scan line of its band a colour of its own: in a screenshot, in device
// pixels, each device row down a column of the band is one line's colour or a mix of two
// neighbours', which says how much of the row each covers. Sharp scaling gives every line the
// same height (the picture's rows / the frame's lines, give or take rounding); a plain
// nearest-neighbour enlargement by a fraction would give some lines a whole row more.
const barFrame = 200;
const [barCapture] = headless('outro', '', `frame:${barFrame}`);
const [titleCapture] = headless('reader', '', `frame:${titleWait + 1}`);
const rooms = [
  { width: 1280, height: 937, ratio: 1, touch: false },
  { width: 1920, height: 1080, ratio: 1, touch: false },
  { width: 390, height: 844, ratio: 3, touch: true },
  { width: 844, height: 390, ratio: 3, touch: true },
];

// What the screenshot says of the band's lines: their heights in device rows, from the mixes.
async function lineHeights(page, shotBase64, capturePng) {
  return page.evaluate(async (shot, capture) => {
    const decode = async (b64) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const frame = await decode(capture), picture = await decode(shot);
    const at = (image, x, y) => Array.from(image.data.slice((y * image.width + x) * 4, (y * image.width + x) * 4 + 3));
    const same = (a, b) => a.every((v, i) => v === b[i]);
    // A column of the frame where the band's lines show only their background, its neighbours too.
    const colours = (x) => Array.from({ length: frame.height }, (_, y) => at(frame, x, y));
    let first = -1, last = -1, column = -1;
    for (let x = 1; x + 1 < frame.width && column < 0; x++) {
      const c = colours(x);
      if (!same(colours(x - 1).flat(), c.flat()) || !same(colours(x + 1).flat(), c.flat()))
        continue;
      // The longest run of lines each unlike the one before.
      let runStart = 0, best = [0, 0];
      for (let y = 1; y <= frame.height; y++) {
        if (y === frame.height || same(c[y], c[y - 1])) {
          if (y - 1 - runStart > best[1] - best[0])
            best = [runStart, y - 1];
          runStart = y;
        }
      }
      if (best[1] - best[0] >= 24)
        [first, last, column] = [best[0], best[1], x];
    }
    if (column < 0)
      return { error: 'no column of the capture shows the band' };
    const line = colours(column);
    const ratio = window.devicePixelRatio, box = document.getElementById('screen').getBoundingClientRect();
    const left = box.left * ratio, top = box.top * ratio, width = box.width * ratio, height = box.height * ratio;
    const x = Math.floor(left + (column + 0.5) * width / frame.width);
    const rowsPerLine = height / frame.height;
    const covered = new Array(frame.height).fill(0), nearest = new Array(frame.height).fill(0);
    // Each row is taken as the mix of the two neighbouring lines that explains it best, near
    // where the geometry puts it (the compositor may place the picture a fraction of a row off).
    for (let row = Math.ceil(top + first * rowsPerLine); row < top + (last + 1) * rowsPerLine; row++) {
      const got = at(picture, x, row);
      const position = (row + 0.5 - top) / rowsPerLine - 0.5, around = Math.floor(position);
      let best = null;
      for (let n = Math.max(0, around - 2); n <= Math.min(frame.height - 2, around + 2); n++) {
        const a = line[n], b = line[n + 1];
        const channel = [0, 1, 2].reduce((k, c) => (Math.abs(a[c] - b[c]) > Math.abs(a[k] - b[k]) ? c : k), 0);
        const share = a[channel] === b[channel] ? 1 : Math.max(0, Math.min(1, (got[channel] - b[channel]) / (a[channel] - b[channel])));
        const off = Math.max(...[0, 1, 2].map((c) => Math.abs(share * a[c] + (1 - share) * b[c] - got[c])));
        // Of the mixes that explain it, the one nearest where it should be (the band repeats colours).
        const fits = off <= 4, away = Math.abs(n + 0.5 - position);
        if (!best || (fits && !best.fits) || (fits === best.fits && (fits ? away < best.away : off < best.off)))
          best = { n, share, off, fits, away };
      }
      if (best.off > 4)
        return { error: `device pixel (${x},${row}) is ${got}, no mix of two neighbouring lines near line ${around}; `
          + `around it ${[[-1, 0], [1, 0], [0, -1], [0, 1]].map(([dx, dy]) => at(picture, x + dx, row + dy)).join(' ')}` };
      covered[best.n] += best.share;
      covered[best.n + 1] += 1 - best.share;
      nearest[best.share >= 0.5 ? best.n : best.n + 1]++;
    }
    // The band's first and last lines also meet lines outside it.
    return { rowsPerLine, covered: covered.slice(first + 1, last), nearest: nearest.slice(first + 1, last) };
  }, shotBase64, capturePng);
}

for (const room of rooms) {
  const name = `${room.width}x${room.height} at ratio ${room.ratio}${room.touch ? ', touch' : ''}`;
  cases.push([`${name}: the picture fills the room, every scan line as tall as the others, and samples back to the capture`, async () => {
    const { page, complaints, cdp } = await openPage(`?program=outro&unpaced=1&frame=${barFrame}`, null, room);
    await waitFor(page, () => window.releaseState.phase === 'held');
    const layout = await page.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
      return {
        picture: box(document.getElementById('screen')), inner: [innerWidth, innerHeight],
        scrolls: document.documentElement.scrollWidth > innerWidth,
        help: [box(document.getElementById('keys-help')), box(document.getElementById('credit'))],
        keys: [...document.querySelectorAll('.touch-keys button')].map((b) => ({ name: b.textContent, ...box(b) })),
      };
    });
    const [roomW, roomH] = layout.inner;
    const share = roomW / roomH > 4 / 3 ? layout.picture.height / roomH : layout.picture.width / roomW;
    check(share >= 0.9, `the picture is ${layout.picture.width}x${layout.picture.height} CSS px in ${roomW}x${roomH}: ${(share * 100).toFixed(1)} % of the limiting side`);
    check(!layout.scrolls, 'the page is wider than the window');
    check(Math.abs(layout.picture.width / layout.picture.height - 4 / 3) < 0.01, `the picture is not 4:3 (${layout.picture.width}x${layout.picture.height})`);
    if (room.touch) {
      check(layout.keys.length === 8, `${layout.keys.length} touch keys`);
      for (const k of layout.keys) {
        check(k.width >= 44 && k.height >= 44, `the touch key ${k.name} is ${k.width}x${k.height} CSS px`);
        check(k.top >= 0 && k.bottom <= roomH && k.left >= 0 && k.right <= roomW, `the touch key ${k.name} is out of sight`);
        check(k.bottom <= layout.picture.top || k.top >= layout.picture.bottom || k.right <= layout.picture.left || k.left >= layout.picture.right,
          `the touch key ${k.name} covers the picture`);
      }
    } else {
      for (const h of layout.help)
        check(h.top >= layout.picture.bottom && h.bottom <= roomH, `the keys or the font credit are out of sight (${h.top}..${h.bottom} of ${roomH})`);
    }
    const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
    const lines = await lineHeights(page, data, barCapture.png);
    check(!lines.error, lines.error);
    const worst = Math.max(...lines.covered.map((c) => Math.abs(c - lines.rowsPerLine)));
    check(worst <= 0.5, `scan lines ${lines.rowsPerLine.toFixed(3)} device rows tall cover ${lines.covered.map((c) => c.toFixed(2)).join(' ')}`);
    check(Math.max(...lines.nearest) - Math.min(...lines.nearest) <= 1, `scan lines are ${lines.nearest.join(' ')} device rows tall`);
    const difference = await compareCanvas(page, barCapture.png);
    check(!difference, difference);
    // The viewer's title, in the other mode (640x480), samples back to its capture too.
    await page.goto(`${origin}/?program=reader&unpaced=1&frame=${titleWait + 1}`);
    await waitFor(page, () => window.releaseState.phase === 'held');
    const title = await compareCanvas(page, titleCapture.png);
    check(!title, `the title: ${title}`);
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }]);
}

// The sharp picture's edges, on screenshots in device pixels: at most one blended device pixel
// at any edge, and a line one pixel thick keeps one of its own colour. The rooms where the
// whole multiple below the picture would be 1 in some direction (so the browser would enlarge
// by up to 2), in Chromium and, at two sizes, in Firefox ESR.
const edgeRooms = [
  { program: 'reader', width: 1280, height: 937, ratio: 1, touch: false },
  { program: 'reader', width: 1366, height: 768, ratio: 1, touch: false },
  { program: 'reader', width: 390, height: 844, ratio: 3, touch: true },
  { program: 'outro', width: 1280, height: 937, ratio: 1, touch: false },
  { program: 'outro', width: 1920, height: 1080, ratio: 1, touch: false },
  { program: 'outro', width: 844, height: 390, ratio: 3, touch: true },
  // At ratio 1.25 a device pixel is 0.8 CSS px, which layout's 1/64 px cannot hold: the picture
  // still lands on whole device pixels.
  { program: 'outro', width: 1024, height: 700, ratio: 1.25, touch: false },
];
const edgeCaptures = { reader: titleCapture, outro: barCapture };
const edgeQuery = { reader: `?program=reader&unpaced=1&frame=${titleWait + 1}`, outro: `?program=outro&unpaced=1&frame=${barFrame}` };
async function checkEdges(page, shotPng, program) {
  const rect = await page.evaluate(() => {
    const c = document.getElementById('screen'), r = c.getBoundingClientRect(), k = devicePixelRatio;
    return { left: r.left * k, top: r.top * k, width: r.width * k, height: r.height * k, store: `${c.width}x${c.height}` };
  });
  for (const side of ['left', 'top', 'width', 'height'])
    check(Math.abs(rect[side] - Math.round(rect[side])) < 1e-3, `the picture's ${side} is at ${rect[side]} device pixels, not a whole one`);
  const result = edgeRule(decodePng(shotPng), decodePng(Buffer.from(edgeCaptures[program].png, 'base64')), rect);
  check(result.edges > 100 && result.thin > 10, `only ${result.edges} edges and ${result.thin} thin lines judged`);
  check(!result.faults.length, `of ${result.edges} edges and ${result.thin} thin lines:\n${result.faults.join('\n')}`);
  return { ...result, picture: `${rect.width}x${rect.height} at ${rect.left},${rect.top}`, store: rect.store };
}
const edgeName = (r) => `${r.program} in ${r.width}x${r.height} at ratio ${r.ratio}`;
for (const r of edgeRooms) {
  cases.push([`Chromium, ${edgeName(r)}: the sharp picture's edges on a screenshot`, async () => {
    const { page, complaints, cdp } = await openPage(edgeQuery[r.program], null, r);
    await waitFor(page, () => window.releaseState.phase === 'held');
    const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
    const result = await checkEdges(page, Buffer.from(data, 'base64'), r.program);
    console.log(`     ${result.edges} edges, ${result.thin} thin lines, at most ${result.blendedAtMost} blended `
      + `(canvas ${result.store}, picture ${result.picture} device px)`);
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }]);
}
let firefox = null;
for (const r of edgeRooms.filter((e) => e.ratio === 1 && (e.width === 1280 || e.width === 1920 || e.width === 1366))) {
  if (r.program === 'reader' && r.width === 1366)
    continue;
  cases.push([`Firefox ESR, ${edgeName(r)}: the sharp picture's edges on a screenshot`, async () => {
    firefox ??= await launchFirefox();
    const page = await firefox.newPage();
    const complaints = [];
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning')
        complaints.push(`console ${m.type()}: ${m.text()}`);
    });
    page.on('pageerror', (e) => complaints.push(`page error: ${e.message}`));
    await page.setViewport({ width: r.width, height: r.height, deviceScaleFactor: r.ratio });
    await page.goto(`${origin}/${edgeQuery[r.program]}`);
    await waitFor(page, () => window.releaseState.phase === 'held');
    const result = await checkEdges(page, Buffer.from(await page.screenshot({ encoding: 'base64' }), 'base64'), r.program);
    console.log(`     ${result.edges} edges, ${result.thin} thin lines, at most ${result.blendedAtMost} blended `
      + `(canvas ${result.store}, picture ${result.picture} device px)`);
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }]);
}

cases.push(['whole-multiple scaling, from the address or the control, is remembered and shows lines on whole device rows', async () => {
  const room = rooms[0];
  const { page, complaints } = await openPage(`?program=outro&unpaced=1&frame=${barFrame}&scaling=integer`, null, room);
  await waitFor(page, () => window.releaseState.phase === 'held');
  const picture = () => page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { height: r.height * devicePixelRatio, scaling: window.releaseState.scaling, label: document.getElementById('scaling').textContent };
  });
  let p = await picture();
  check(p.scaling === 'integer' && p.height === 2 * 400, `?scaling=integer: ${JSON.stringify(p)}`);
  // The address sets this visit only; the control's choice stays for the next.
  await page.click('#scaling');
  p = await picture();
  check(p.scaling === 'sharp' && p.height > 800 && p.label === 'Scaling: sharp', `after the control: ${JSON.stringify(p)}`);
  // The held frame is enlarged anew from what the canvas showed, every dot kept (three copies
  // of each line, reduced by the browser to 2.34 device rows).
  await waitFor(page, () => document.getElementById('screen').height === 3 * 400);
  const rescaled = await compareCanvas(page, barCapture.png);
  check(!rescaled, `rescaled: ${rescaled}`);
  await page.click('#scaling');
  await page.goto(`${origin}/?program=outro&unpaced=1&frame=${barFrame}`);
  await waitFor(page, () => window.releaseState.phase === 'held');
  p = await picture();
  check(p.scaling === 'integer' && p.height === 800 && p.label === 'Scaling: whole multiples', `reloaded: ${JSON.stringify(p)}`);
  check(!await compareCanvas(page, barCapture.png), 'the picture differs from the capture');
  await page.evaluate(() => localStorage.clear());
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['fullscreen holds its own controls: screenshot, scaling, Esc to the program where the keyboard is locked, leave', async () => {
  const { page, complaints } = await openPage('?program=outro', null, rooms[1]);
  await waitFor(page, () => window.releaseState.frame > 10);
  await enterFullscreen(page);
  const overlay = () => page.evaluate(() => {
    const o = document.getElementById('overlay');
    return { shown: getComputedStyle(o).display !== 'none', opacity: Number(getComputedStyle(o).opacity),
      hint: document.getElementById('fullscreen-hint').textContent, picture: document.getElementById('screen').getBoundingClientRect().height };
  });
  const o = await overlay();
  check(o.shown && o.opacity > 0.5 && o.hint, `the overlay is not shown: ${JSON.stringify(o)}`);
  check(o.picture >= 1040, `the picture is ${o.picture} rows high in fullscreen`);
  // Its screenshot control saves the frame at the frame's own size (the PNG's IHDR says).
  const png = await screenshotThrough(page, '#overlay [data-action="screenshot"]', 'outro_0001.png');
  check(png.readUInt32BE(16) === 720 && png.readUInt32BE(20) === 400, `the screenshot is ${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`);
  await page.click('#overlay [data-action="scaling"]');
  check((await state(page)).scaling === 'integer', "the overlay's scaling control did nothing");
  await page.click('#overlay [data-action="scaling"]');
  await page.evaluate(() => localStorage.clear());
  // Left alone, the controls fade, and come back when the pointer moves.
  await waitFor(page, () => Number(getComputedStyle(document.getElementById('overlay')).opacity) === 0);
  await page.mouse.move(200, 200);
  await page.mouse.move(300, 300);
  await waitFor(page, () => Number(getComputedStyle(document.getElementById('overlay')).opacity) === 1);
  const s = await state(page);
  if (s.keyboardLock) {
    await page.focus('#screen');
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.releaseState.phase === 'ended');
    check(await page.evaluate(() => !!document.fullscreenElement), 'Esc left fullscreen though the keyboard was locked');
  } else {
    check(o.hint.includes('Esc leaves fullscreen'), `no word on how to leave: "${o.hint}"`);
  }
  await page.click('#overlay [data-action="fullscreen"]');
  await waitFor(page, () => !document.fullscreenElement);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['fullscreen without a keyboard lock says that Esc leaves it', async () => {
  const { page, complaints } = await openPage('?program=outro', () => { delete Navigator.prototype.keyboard; }, rooms[0]);
  await waitFor(page, () => window.releaseState.frame > 10);
  await enterFullscreen(page);
  await waitFor(page, () => document.getElementById('fullscreen-hint').textContent);
  const hint = await page.$eval('#fullscreen-hint', (h) => h.textContent);
  check(hint.startsWith('Esc leaves fullscreen') && !(await state(page)).keyboardLock, `the overlay says "${hint}"`);
  await page.click('#overlay [data-action="fullscreen"]');
  await waitFor(page, () => !document.fullscreenElement);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['on a slow link the page shows how much of release.wasm has come, until the first frame', async () => {
  const page = await browser.newPage();
  await page.setBypassServiceWorker(true);
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 20, downloadThroughput: 300 * 1024, uploadThroughput: 300 * 1024 });
  await page.goto(`${origin}/?program=outro`, { waitUntil: 'domcontentloaded' });
  await waitFor(page, () => window.releaseState.loaded > 0.2 && window.releaseState.loaded < 0.9);
  const shown = await page.evaluate(() => ({ hidden: document.getElementById('loading').hidden,
    text: document.getElementById('loading-text').textContent, bar: document.getElementById('loading-bar').value }));
  check(!shown.hidden && /\d+ %/.test(shown.text) && shown.bar > 0.2, `while loading: ${JSON.stringify(shown)}`);
  await waitFor(page, () => window.releaseState.firstFrameMs > 0);
  check(await page.$eval('#loading', (l) => l.hidden), 'the loading bar stays after the first frame');
  await page.close();
}]);

cases.push(['the touch keys Ctrl+C and Ctrl+Break stop the viewer at its key wait', async () => {
  for (const key of ['KeyC', 'Pause']) {
    const { page, complaints } = await openPage('?program=reader&unpaced=1', null, rooms[2]);
    await waitFor(page, () => window.releaseState.keyWaits === 1);
    await page.$eval(`.touch-keys [data-code="${key}"]`, (b) => {
      b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }));
      b.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 }));
    });
    await waitFor(page, () => window.releaseState.phase === 'ended');
    const s = await state(page);
    check(JSON.stringify(s.endings.map((e) => `${e.program} ${e.kind}`)) === '["reader break"]', `${key}: endings ${JSON.stringify(s.endings)}`);
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }
}]);

// ---- the screen as text ----
// What Chromium gives a screen reader: the names of the page's accessibility nodes.
async function accessibleNames(page) {
  const session = await page.createCDPSession();
  await session.send('Accessibility.enable');
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  return new Set(nodes.filter((n) => !n.ignored).map((n) => n.name?.value).filter(Boolean));
}
// Waits until the accessibility tree holds every one of `lines`; returns the names at the end.
async function untilSaid(page, lines, what) {
  for (let tries = 0; ; tries++) {
    const names = await accessibleNames(page);
    const missing = lines.filter((line) => !names.has(line));
    if (!missing.length)
      return names;
    if (tries === 150)
      throw new Error(`${what}: the accessibility tree lacks ${JSON.stringify(missing.slice(0, 3))}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
// The rows of a capture a screen reader hears as they stand: the ones of plain words.
const plainLines = (capture) => capture.json.text.map((row) => row.trim()).filter((row) => /^[\x20-\x7e]+$/.test(row));

cases.push(['a screen reader hears each new screen at its key wait, and the marked entry as the mark moves', async () => {
  const poems = headless('reader', 'Space Enter a', 'idle');
  const [firstBlock, secondBlock] = [plainLines(poems[2]), plainLines(poems[3])];
  check(firstBlock.length > 20 && secondBlock.length > 20, 'the headless poem has no lines of words');
  const { page, complaints } = await openPage('?program=reader&unpaced=1');
  await page.focus('#screen');
  await untilSaid(page, ["JaK ZoT '94 (C)", 'Lay Thy Finger', 'Upon A Key'], 'the title');
  await page.keyboard.press('Space');
  await untilSaid(page, ['RULE OF DUSiK', 'FLiGHT OF ETERNiTY, 1 of 5'], 'the menu');
  const moves = [['ArrowDown', 'EMERGiNG, 2 of 5'], ['ArrowDown', 'RULE OF DUSiK, 3 of 5'], ['ArrowUp', 'EMERGiNG, 2 of 5'],
    ['ArrowUp', 'FLiGHT OF ETERNiTY, 1 of 5'], ['ArrowUp', 'ABANDON LiFE, 5 of 5'], ['ArrowDown', 'FLiGHT OF ETERNiTY, 1 of 5']];
  for (const [key, entry] of moves) {
    await page.keyboard.press(key);
    const names = await untilSaid(page, [entry], `after ${key}`);
    // Only the entry is said again, not the whole menu.
    check(!names.has('RULE OF DUSiK'), `after ${key} the whole menu was said again`);
  }
  await page.keyboard.press('Enter');
  await untilSaid(page, ['Flight of Integrity', ...firstBlock], "the poem's first block");
  await page.keyboard.press('KeyA');
  // The next block scrolls in: what was said of the first block is gone, the new lines are there.
  const names = await untilSaid(page, secondBlock.filter((line) => !firstBlock.includes(line)), "the poem's second block");
  check(!names.has(firstBlock[0]), 'the first block is still being said');
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

// The Text view against the headless capture's text of the same moment.
async function textViewEquals(page, capture, what) {
  const want = capture.json.text.join('\n');
  try {
    await waitFor(page, (text) => document.getElementById('screen-text').textContent === text, want);
  } catch {
    const got = (await page.$eval('#screen-text', (v) => v.textContent)).split('\n');
    const row = capture.json.text.findIndex((line, i) => line !== got[i]);
    throw new Error(`${what}: the Text view's row ${row} is ${JSON.stringify(got[row])}, the capture's ${JSON.stringify(capture.json.text[row])}`);
  }
}

cases.push(["the Text view shows the screen's rows as the capture's text, to select and copy, and keys still play", async () => {
  const waits = headless('reader', 'Space Down Enter', 'idle');
  check(waits.length === 4, `headless reader waited ${waits.length} times`);
  const { page, complaints } = await openPage('?program=reader&unpaced=1&keys=Space+Down');
  await waitFor(page, () => window.releaseState.keyWaits === 3);
  await page.click('#text-view');
  check(await page.$eval('#screen-text', (v) => !v.hidden && document.activeElement === v), 'the Text view is not open with the focus');
  await textViewEquals(page, waits[2], 'the menu after Down');
  // Over the picture, monospace, all of it on the stage.
  const look = await page.$eval('#screen-text', (v) => {
    const box = v.getBoundingClientRect(), stage = v.parentElement.getBoundingClientRect();
    return { inside: box.left >= stage.left && box.right <= stage.right && box.top >= stage.top && box.bottom <= stage.bottom,
      scrolls: v.scrollWidth > v.clientWidth || v.scrollHeight > v.clientHeight, font: getComputedStyle(v).fontFamily };
  });
  check(look.inside && !look.scrolls && /monospace/.test(look.font), `the Text view ${JSON.stringify(look)}`);
  // Ctrl+A there takes the screen, and a copy of it is the capture's text.
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
  const selected = await page.evaluate(() => getSelection().toString());
  check(selected === waits[2].json.text.join('\n'), `a copy of the Text view is not the capture's text (${selected.length} characters)`);
  // A plain key in the view goes to the program: Enter opens the poem, and the view follows.
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.releaseState.keyWaits === 4);
  await textViewEquals(page, waits[3], 'the poem');
  // Esc closes the view and gives the screen the focus back.
  await page.keyboard.press('Escape');
  check(await page.$eval('#screen-text', (v) => v.hidden && document.activeElement.id === 'screen'), 'Esc left the Text view open');
  check(await page.$eval('#text-view', (b) => b.getAttribute('aria-pressed')) === 'false', 'the Text control still says pressed');
  check((await state(page)).keyWaits === 4, 'Esc in the Text view reached the program');
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();

  // A held frame of the closing screen, against the capture of that frame.
  const [held] = headless('outro', '', 'frame:50');
  const outro = await openPage('?program=outro&unpaced=1&frame=50');
  await waitFor(outro.page, () => window.releaseState.phase === 'held');
  await outro.page.click('#text-view');
  await textViewEquals(outro.page, held, 'outro at frame 50');
  check(outro.complaints.length === 0, outro.complaints.join('\n'));
  await outro.page.close();
}]);

cases.push(["the closing screen's picture is said once, and its farewell when it ends", async () => {
  const [farewell] = headless('outro', '@100:Esc', 'exit');
  const { page, complaints } = await openPage('?program=outro&unpaced=1');
  await page.focus('#screen');
  await untilSaid(page, ['A picture without words.'], 'the logo');
  await page.keyboard.press('Escape');
  await waitFor(page, () => window.releaseState.phase === 'ended');
  await untilSaid(page, ['PRODUCTIONS', 'Ascii: Plyx', 'All the help !!'], 'the farewell');
  await page.click('#text-view');
  await textViewEquals(page, farewell, 'the farewell');
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['the keyboard reaches every control in order and shows where the focus is', async () => {
  const { page, complaints } = await openPage('?program=reader&unpaced=1');
  await waitFor(page, () => window.releaseState.keyWaits === 1);
  // Everything one can tab to that is on the page now, in the page's order.
  const reachable = await page.evaluate(() => [...document.querySelectorAll('button, [tabindex], a[href], input, select')]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
    .map((e) => e.id || e.textContent.trim()));
  check(reachable.includes('screen') && reachable.includes('text-view'), `reachable: ${reachable}`);
  // The screen has the focus from the start, without a ring until the keyboard moves it.
  check(await page.evaluate(() => document.activeElement.id) === 'screen', 'the screen has not the focus on load');
  await page.keyboard.press('Tab');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  const visited = [];
  for (let i = 0; i < reachable.length; i++) {
    const focus = await page.evaluate(() => {
      // The screen's ring is the stage's.
      const e = document.activeElement, style = getComputedStyle(e.id === 'screen' ? e.parentElement : e);
      return { id: e.id || (e.tagName === 'BUTTON' ? e.textContent.trim() : e.tagName), shown: e.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    check(focus.shown, `${focus.id} has the focus but shows no outline`);
    visited.push(focus.id);
    await page.keyboard.press('Tab');
  }
  check(JSON.stringify(visited) === JSON.stringify(reachable), `Tab went ${visited}, the page holds ${reachable}`);
  // The on-screen keys, where they show, work from the keyboard too: Enter on "Any key" leaves the title.
  await page.$eval('#keys-left', (keys) => { keys.style.display = 'flex'; });
  await page.focus('#keys-left [data-code="KeyA"]');
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.releaseState.keyWaits === 2);
  // The Text control works from the keyboard; its view joins the order after the screen.
  await page.focus('#text-view');
  await page.keyboard.press('Enter');
  await waitFor(page, () => document.activeElement.id === 'screen-text');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  check(await page.evaluate(() => document.activeElement.id) === 'screen', 'Shift+Tab from the Text view does not reach the screen');
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);
// ---- end of the screen as text ----

// ---- a page for archives ----
// An address per screen: each reached at once (unseen, at virtual time) and equal to the headless
// capture at the same key wait, and the Info panel's link to it names it again.
const atCases = ['title', 'menu:1', 'menu:2', 'menu:3', 'menu:4', 'menu:5', 'poem:1:1', 'poem:1:3', 'poem:2:1', 'poem:2:3',
  'rules', 'credits', 'goodbye', 'malfunction'];
for (const at of atCases) {
  cases.push([`?at=${at} shows the screen the capture shows at its key wait, and links to it`, async () => {
    const capture = headless('reader', screenKeys(at), 'idle').at(-1);
    const { page, complaints } = await openPage(`?program=reader&at=${at}`);
    await waitFor(page, () => window.releaseState.caughtUp > 0 && window.releaseState.frame > window.releaseState.caughtUp + 1);
    const s = await state(page);
    // Reached without replaying: the frames on the way were never drawn.
    check(s.firstFrameMs > 0 && s.frame - s.caughtUp < 70 * 3, `${s.frame - s.caughtUp} frames drawn after arriving`);
    const difference = await compareCanvas(page, capture.png);
    check(!difference, difference);
    check(s.screen === at, `the page thinks it shows '${s.screen}'`);
    await page.click('#info-open');
    const link = await page.$eval('#screen-link', (field) => field.value);
    check(link === `${origin}/?at=${at}`, `the link is ${link}`);
    check(complaints.length === 0, complaints.join('\n'));
    await page.close();
  }]);
}

cases.push(['Link to this screen follows the keys: the menu, a poem block by block, and back', async () => {
  const context = await browser.createBrowserContext();
  await context.overridePermissions(origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  const page = await context.newPage();
  await page.setBypassServiceWorker(true);
  await page.goto(`${origin}/?program=reader&unpaced=1`);
  await page.focus('#screen');
  const steps = [[null, 'title'], ['Space', 'menu:1'], ['ArrowDown', 'menu:2'], ['Enter', 'poem:2:1'], ['KeyA', 'poem:2:2'],
    ['KeyA', 'poem:2:3'], ['KeyA', 'menu:1'], ['ArrowUp', 'menu:5']];
  for (const [key, at] of steps) {
    if (key)
      await page.keyboard.press(key);
    await waitFor(page, (want) => window.releaseState.screen === want, at);
  }
  await page.click('#info-open');
  await page.click('#copy-link');
  await waitFor(page, () => document.getElementById('link-status').textContent === 'Copied.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  check(copied === `${origin}/?at=menu:5`, `copied ${copied}`);
  await context.close();
}]);

// The Info panel: the release's credits as its screens name them, the font's credit, and the
// screen as files equal to what a headless capture writes of it (the art formats where the
// module has their writers, each byte for byte).
cases.push(['the Info panel names the release and saves the screen as the capture writes it', async () => {
  const keys = screenKeys('credits');
  const capture = headless('reader', keys, 'idle').at(-1);
  const { page, complaints } = await openPage('?at=credits');
  await waitFor(page, () => window.releaseState.screen === 'credits' && window.releaseState.frame > window.releaseState.caughtUp + 1);
  await page.click('#info-open');
  const text = await page.$eval('#info', (d) => (d.open ? d.textContent.replace(/\s+/g, ' ') : ''));
  for (const words of ['DUSiK TRiAL', 'DUSiK, 1994', 'Code: JaK ZoT', 'Gfx: JaK ZoT', 'default8x16', 'GPL'])
    check(text.includes(words), `the Info panel lacks "${words}"`);
  const png = await screenshotThrough(page, '#downloads [data-format="png"]', 'reader_0001.png');
  const difference = await compareCanvas(page, png.toString('base64'));
  check(!difference, `the PNG: ${difference}`);
  const txt = (await screenshotThrough(page, '#downloads [data-format="txt"]', 'reader_0001.txt')).toString('utf8');
  check(txt === `${capture.json.text.join('\n')}\n`, 'the text is not the capture\'s');
  const art = await page.$$eval('#downloads button:not([hidden])', (buttons) => buttons.map((b) => b.dataset.format));
  if ((await state(page)).artFiles) {
    const dir = fs.mkdtempSync(path.join(scratch, 'art-'));
    try {
      execFileSync(path.join(binDir, 'reader'), ['--display=headless', '--keys', keys, '--capture', dir, '--capture-at', 'idle',
        '--capture-format=png,ans,xb,html'], { stdio: 'ignore' });
    } catch {
      // 125: the script ran out after the last capture, as in headless() above.
    }
    const last = fs.readdirSync(dir).filter((f) => f.endsWith('.ans')).sort().at(-1).replace('.ans', '');
    for (const format of ['ans', 'xb', 'html']) {
      check(art.includes(format), `no ${format} download`);
      const saved = await screenshotThrough(page, `#downloads [data-format="${format}"]`, `reader_0001.${format}`);
      check(saved.equals(fs.readFileSync(path.join(dir, `${last}.${format}`))), `the .${format} differs from the capture's`);
    }
  } else {
    check(JSON.stringify(art) === '["png","txt"]', `downloads offered: ${art}`);
  }
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

// Pause freezes the machine's clock: no frames, no steps; Play goes on from the same frame.
async function pauseAndPlay(page) {
  await waitFor(page, () => window.releaseState.frame > 10);
  await page.click('#pause');
  await waitFor(page, () => window.releaseState.standing);
  const label = await page.$eval('#pause', (b) => `${b.textContent} ${b.getAttribute('aria-pressed')}`);
  check(label === 'Play true', `the control says ${label}`);
  check(await page.$eval('#paused-note', (n) => !n.hidden && n.textContent.startsWith('Paused')), 'nothing says it is paused');
  const [frame, steps] = [(await state(page)).frame, await page.evaluate(() => window.releaseSteps())];
  // A window to see that nothing runs: the assertion is on the count, whatever the load.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 700)));
  const [laterFrame, laterSteps] = [(await state(page)).frame, await page.evaluate(() => window.releaseSteps())];
  check(laterFrame === frame && laterSteps === steps, `paused, it ran on: frame ${frame} to ${laterFrame}, ${laterSteps - steps} steps`);
  await page.click('#pause');
  await waitFor(page, (n) => window.releaseState.frame > n, frame);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  // Paced from where it stood: 300 ms at 70 Hz is 21 frames, plus the report's lag.
  const shown = (await state(page)).frame;
  check(shown - frame < 50, `${shown - frame} frames in the 300 ms after Play`);
  check(await page.$eval('#paused-note', (n) => n.hidden), 'the pause note stays');
}
cases.push(['Pause stops the machine and its clock, and Play goes on from the same frame', async () => {
  const { page, complaints } = await openPage('?program=outro');
  await pauseAndPlay(page);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

// Where the visitor asks for less motion, the page stops on the first still screen and says why.
cases.push(['with prefers-reduced-motion the page starts paused on the title, says why, and Play goes on', async () => {
  const page = await browser.newPage();
  await page.setBypassServiceWorker(true);
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.goto(`${origin}/`);
  await waitFor(page, () => window.releaseState.paused && window.releaseState.standing);
  const difference = await compareCanvas(page, titleCapture.png);
  check(!difference, `the still title: ${difference}`);
  const note = await page.$eval('#paused-note', (n) => (n.hidden ? '' : n.textContent));
  check(/less motion/.test(note), `the page says "${note}"`);
  check(await page.$eval('#pause', (b) => b.textContent) === 'Play', 'no Play control');
  await page.click('#pause');
  await page.focus('#screen');
  await page.keyboard.press('Space');
  await waitFor(page, () => window.releaseState.screen === 'menu:1');
  await page.close();
}]);

// Two frames of an archive's page, one scrolled far below: the one out of view stands still
// and runs the machine not once, while the other plays.
cases.push(['?embed=1: two on one page, the one out of view costs nothing, a click pauses', async () => {
  const page = await browser.newPage();
  await page.setBypassServiceWorker(true);
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(`${origin}/two-frames.html`);
  // Watched from the archive's page, which can reach into its frames (one origin): a frame's own
  // context is lost to a wait begun before its page was there.
  const framed = (which, predicate, arg) => waitFor(page, ({ k, body, a }) =>
    new Function('s', 'a', `return (${body})(s, a);`)(document.querySelectorAll('iframe')[k].contentWindow.releaseState || {}, a),
  { k: which, body: predicate.toString(), a: arg });
  const near = 0, far = 1;
  await framed(near, (s) => s.frame > 10);
  await framed(far, (s) => s.standing && !s.inView);
  const [nearFrame, farFrame] = await Promise.all((await page.$$('iframe')).map((f) => f.contentFrame()));
  const layout = await nearFrame.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { picture: [r.width, r.height], bar: getComputedStyle(document.getElementById('bar')).display,
      note: getComputedStyle(document.getElementById('note')).display, scrolls: document.documentElement.scrollHeight > innerHeight };
  });
  check(layout.bar === 'none' && layout.note === 'none' && !layout.scrolls, `the frame shows more than the picture: ${JSON.stringify(layout)}`);
  check(layout.picture[1] >= 0.9 * 400, `the picture is ${layout.picture} CSS px in a 640x400 frame`);
  const steps = (f) => f.evaluate(() => window.releaseSteps());
  const [farSteps, nearSteps] = [await steps(farFrame), await steps(nearFrame)];
  const shown = await nearFrame.evaluate(() => window.releaseState.frame);
  await framed(near, (s, n) => s.frame > n + 70, shown);
  const [farLater, nearLater] = [await steps(farFrame), await steps(nearFrame)];
  console.log(`     out of view: ${farLater - farSteps} steps while the one in view ran ${nearLater - nearSteps}`);
  check(farLater === farSteps, `the frame out of view ran the machine ${farLater - farSteps} times`);
  // Scrolled into view, it plays.
  await page.evaluate(() => document.querySelectorAll('iframe')[1].scrollIntoView());
  await framed(far, (s) => s.frame > 10);
  // A click on the picture pauses and plays.
  await nearFrame.click('#stage');
  await framed(near, (s) => s.paused && s.standing);
  check(await nearFrame.$eval('#paused-note', (n) => n.textContent.includes('click')), 'the paused frame does not say how to go on');
  await nearFrame.click('#stage');
  await framed(near, (s) => !s.paused && !s.standing);
  await page.close();
}]);

// After one visit, the page comes from the service worker's cache, named by the build's hash of
// the site's files, and plays with the network cut; a new build's worker takes over.
cases.push(['the manifest installs, and after one visit the page plays offline; a new build is picked up', async () => {
  const copy = fs.mkdtempSync(path.join(scratch, 'site-'));
  for (const f of fs.readdirSync(siteDir))
    fs.copyFileSync(path.join(siteDir, f), path.join(copy, f));
  // A server of its own is an origin of its own, whose worker serves no other case. Not in a
  // browser context of its own, which is incognito and never installs.
  const own = await serveSite(copy);
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await page.goto(`${own.origin}/?program=reader`);
  const manifest = await cdp.send('Page.getAppManifest');
  check(manifest.errors.length === 0 && manifest.url.endsWith('/manifest.webmanifest'), `manifest: ${JSON.stringify(manifest.errors)}`);
  const installable = await cdp.send('Page.getInstallabilityErrors');
  check(installable.installabilityErrors.length === 0, `not installable: ${JSON.stringify(installable.installabilityErrors)}`);
  await waitFor(page, () => navigator.serviceWorker.controller !== null);
  const hashed = ['index.html', 'release.js', 'release.wasm', 'manifest.webmanifest', 'icon.svg']
    .map((f) => `${createHash('sha256').update(fs.readFileSync(path.join(copy, f))).digest('hex')} ${f}\n`).join('');
  const cacheName = `release-${createHash('sha256').update(hashed).digest('hex').slice(0, 16)}`;
  const held = await page.evaluate(async () => {
    const names = await caches.keys();
    return { names, files: (await (await caches.open(names[0])).keys()).map((r) => new URL(r.url).pathname) };
  });
  check(JSON.stringify(held.names) === JSON.stringify([cacheName]), `caches ${held.names}, the build's hash names ${cacheName}`);
  check(held.files.length === 6, `the cache holds ${held.files}`);
  // The network cut: a screen of its own, reached and played from the cache alone.
  await page.setOfflineMode(true);
  const requests = own.requests();
  await page.goto(`${own.origin}/?at=menu:2`);
  await waitFor(page, () => window.releaseState.screen === 'menu:2');
  check(own.requests() === requests, `${own.requests() - requests} requests reached the server while offline`);
  await page.setOfflineMode(false);
  // A new build: other files, another hash. The next visit brings its worker, which takes over
  // and keeps only its own cache; the visit after it shows the new page.
  fs.writeFileSync(path.join(copy, 'index.html'), fs.readFileSync(path.join(copy, 'index.html'), 'utf8')
    .replace('<title>', '<meta name="build" content="next"><title>'));
  fs.writeFileSync(path.join(copy, 'sw.js'), fs.readFileSync(path.join(copy, 'sw.js'), 'utf8').replace(cacheName, 'release-next'));
  await page.goto(`${own.origin}/?program=reader`);
  await waitFor(page, async () => JSON.stringify(await caches.keys()) === '["release-next"]');
  await page.goto(`${own.origin}/?program=reader`);
  check(await page.evaluate(() => document.querySelector('meta[name="build"]')?.content) === 'next', 'the new build is not shown');
  await page.close();
  own.close();
}]);

// Layout: on a touch screen every button is a finger's size, beside the picture and over it in
// fullscreen; held sideways, the controls, the key help and the font's credit sit in the side
// columns, in sight.
cases.push(['844x390 at ratio 3, touch: controls, key help and the font credit in sight beside the picture; buttons 44 px', async () => {
  const room = rooms[3];
  const { page, complaints } = await openPage('?program=outro', null, room);
  await waitFor(page, () => window.releaseState.frame > 10);
  const seen = await page.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return { name: e.id || e.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
    return {
      picture: box(document.getElementById('screen')),
      things: [...document.querySelectorAll('#controls button:not([hidden]), #keys-help, #credit')].map(box),
      buttons: [...document.querySelectorAll('#controls button:not([hidden]), .touch-keys button')].map(box),
    };
  });
  for (const t of seen.things) {
    check(t.top >= 0 && t.bottom <= room.height && t.left >= 0 && t.right <= room.width, `${t.name} is out of sight (${t.left},${t.top}..${t.right},${t.bottom})`);
    check(t.right <= seen.picture.left || t.left >= seen.picture.right, `${t.name} is over the picture`);
  }
  for (const b of seen.buttons)
    check(b.width >= 44 && b.height >= 44, `the button ${b.name} is ${b.width}x${b.height} CSS px`);
  await enterFullscreen(page);
  const overlay = await page.$$eval('#overlay button', (buttons) => buttons.map((b) => {
    const r = b.getBoundingClientRect();
    return `${b.textContent} ${r.width}x${r.height}`;
  }));
  for (const b of overlay)
    check(Number(b.split(' ').at(-1).split('x')[1]) >= 44 && Number(b.split(' ').at(-1).split('x')[0]) >= 44, `in fullscreen the button ${b} CSS px`);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

// No ring round the picture until the keyboard is used, though the picture has the focus for keys.
const ringOnLoad = (page) => page.evaluate(() => {
  const screen = document.getElementById('screen');
  return { focused: document.activeElement === screen, visible: screen.matches(':focus-visible'),
    ring: getComputedStyle(document.getElementById('stage')).outlineStyle };
});
cases.push(['Chromium: no focus ring round the picture on load, though it takes the keys; Tab brings rings', async () => {
  const { page, complaints } = await openPage('?program=reader&unpaced=1');
  await waitFor(page, () => window.releaseState.keyWaits === 1);
  const r = await ringOnLoad(page);
  check(r.focused && !r.visible && r.ring === 'none', `on load: ${JSON.stringify(r)}`);
  await page.keyboard.press('Space');
  await waitFor(page, () => window.releaseState.keyWaits === 2);
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement.matches(':focus-visible')), 'Tab brings no ring');
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

cases.push(['Firefox ESR: no focus ring round the picture on load; Pause stops the machine and Play goes on; ?at=', async () => {
  firefox ??= await launchFirefox();
  const page = await firefox.newPage();
  const complaints = watchConsole(page);
  await page.goto(`${origin}/?program=reader&unpaced=1`);
  await waitFor(page, () => window.releaseState.keyWaits === 1);
  const r = await ringOnLoad(page);
  check(r.focused && !r.visible && r.ring === 'none', `on load: ${JSON.stringify(r)}`);
  await page.goto(`${origin}/?program=outro`);
  await pauseAndPlay(page);
  const capture = headless('reader', screenKeys('poem:1:3'), 'idle').at(-1);
  await page.goto(`${origin}/?at=poem:1:3`);
  await waitFor(page, () => window.releaseState.caughtUp > 0 && window.releaseState.frame > window.releaseState.caughtUp + 1);
  const difference = await compareCanvas(page, capture.png);
  check(!difference, `?at=poem:1:3: ${difference}`);
  check(complaints.length === 0, complaints.join('\n'));
  await page.close();
}]);

const errorCases = [
  { what: 'a missing .wasm', path: 'no-wasm/', says: 'release.wasm is missing' },
  { what: 'a browser without WebAssembly', path: '', before: () => { delete window.WebAssembly; }, says: 'cannot run WebAssembly' },
  { what: 'a browser without vector instructions', path: '', before: () => { WebAssembly.validate = () => false; },
    says: 'without its vector instructions' },
  { what: 'an unknown program', path: '?program=demo', says: "There is no program called 'demo' here" },
  { what: 'a bad key script', path: '?keys=Hyper', says: "unknown key or step 'Hyper'" },
  { what: 'a key script with a NUL', path: '?keys=Space%20En%00ter', says: "The key script cannot be played: unknown key or step 'En\\x00ter'." },
  { what: 'a negative frame', path: '?frame=-1', says: "?frame= must be a whole number from 1 to 1000000000, got '-1'." },
  { what: 'a frame past the last', path: '?frame=99999999999', says: "got '99999999999'" },
  { what: 'a frame that is no number', path: '?frame=abc', says: "got 'abc'" },
  { what: 'frame 0', path: '?frame=0', says: "got '0'" },
  { what: 'a frame with a leading zero', path: '?frame=0100', says: "got '0100'" },
  { what: 'a frame with an exponent', path: '?frame=1e3', says: "got '1e3'" },
  { what: 'unpaced neither 0 nor 1', path: '?unpaced=yes', says: "?unpaced= must be 0 or 1, got 'yes'." },
  { what: 'an unknown scaling', path: '?scaling=smooth', says: "?scaling= must be sharp or integer, got 'smooth'." },
  { what: 'an unknown option', path: '?fram=100', says: "The address option 'fram' is unknown" },
  { what: 'an option given twice', path: '?frame=1&frame=2', says: 'gives ?frame= more than once' },
  { what: 'an unknown screen', path: '?at=poem:3:1',
    says: "?at= must name a screen of the viewer (title, menu:1 to menu:5, poem:1:1 to poem:2:3, rules, credits, goodbye or malfunction), got 'poem:3:1'." },
  { what: 'a menu entry past the last', path: '?at=menu:6', says: "got 'menu:6'" },
  { what: 'a screen with the closing screen alone', path: '?at=title&program=outro', says: '?at= names a screen of the viewer' },
  { what: 'a screen and a key script', path: '?at=title&keys=Space', says: '?at= and ?keys= both say where to go' },
  { what: 'embed neither 0 nor 1', path: '?embed=yes', says: "?embed= must be 0 or 1, got 'yes'." },
  { what: 'a control byte, echoed escaped', path: '?program=%1B%5B2J', says: "There is no program called '\\x1b[2J' here" },
];
for (const c of errorCases) {
  cases.push([`${c.what} shows its sentence on the page`, async () => {
    const { page } = await openPage(c.path, c.before);
    await waitFor(page, () => window.releaseState.phase === 'error');
    const shown = await page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
    check(shown.includes(c.says), `the page says "${shown}"`);
    await page.close();
  }]);
}

// WEB_TEST_ONLY=REGEX runs only the cases whose names match, while working on one.
const only = process.env.WEB_TEST_ONLY ? new RegExp(process.env.WEB_TEST_ONLY) : null;
let failed = 0, ran = 0;
for (const [name, run] of cases) {
  if (only && !only.test(name))
    continue;
  ran++;
  try {
    await run();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(error.message || error).split('\n').join('\n     ')}`);
  }
}
await browser.close();
await firefox?.close();
site.close();
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`${ran - failed} of ${ran} passed`);
process.exit(failed ? 1 : 0);
