// The web page in Debian's Chromium, headless: the canvas read back against headless captures
// of the same frames, real key events through the whole release, a hidden page standing still,
// the screen's text as a screen reader gets it and as the Text view shows it, the keyboard's way
// through the controls, and the page's error sentences. Run by tests/web/run.sh (from ctest):
//   node tests/web/web_test.mjs SITE_DIR NATIVE_BIN_DIR
// Each case loads the page once; a case fails on any console error or warning on the way.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveSite } from './harness.mjs';

const [siteDir, binDir] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));

const site = await serveSite(siteDir);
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

async function openPage(query, beforeScripts = null) {
  const page = await browser.newPage();
  if (beforeScripts)
    await page.evaluateOnNewDocument(beforeScripts);
  const complaints = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning')
      complaints.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => complaints.push(`page error: ${e.message}`));
  await page.goto(`${origin}/${query}`);
  return { page, complaints };
}

const state = (page) => page.evaluate(() => window.releaseState);
const waitFor = (page, predicate, arg) =>
  page.waitForFunction(predicate, { timeout: 30000, polling: 20 }, arg);

// Compares the canvas's backing store with a capture PNG, pixel for pixel. Pixels inside `mask`
// ({x, y, w, h}) are left out. Returns null when equal, else what differs.
async function compareCanvas(page, pngBase64, mask = null) {
  return page.evaluate(async (b64, maskRect) => {
    const canvas = document.getElementById('screen');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height)
      return `canvas ${canvas.width}x${canvas.height}, capture ${bitmap.width}x${bitmap.height}`;
    const reference = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    reference.drawImage(bitmap, 0, 0);
    const want = reference.getImageData(0, 0, bitmap.width, bitmap.height).data;
    // Read through a copy: the page's own canvas is never read back more than by a screenshot.
    const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    copy.drawImage(canvas, 0, 0);
    const got = copy.getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0, first = '';
    for (let i = 0; i < want.length; i += 4) {
      const x = (i / 4) % canvas.width, y = Math.floor(i / 4 / canvas.width);
      if (maskRect && x >= maskRect.x && x < maskRect.x + maskRect.w && y >= maskRect.y && y < maskRect.y + maskRect.h)
        continue;
      if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2]) {
        if (!differing)
          first = `(${x},${y}) is ${got.slice(i, i + 3)}, capture ${want.slice(i, i + 3)}`;
        differing++;
      }
    }
    return differing ? `${differing} pixels differ, first ${first}` : null;
  }, pngBase64, mask);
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
      const downloads = fs.mkdtempSync(path.join(scratch, 'downloads-'));
      const session = await browser.target().createCDPSession();
      await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
      const finished = new Promise((resolve) => session.on('Browser.downloadProgress', (e) => {
        if (e.state !== 'inProgress')
          resolve(e.state);
      }));
      await page.$eval('#screenshot', (button) => button.click());
      const outcome = await Promise.race([finished, new Promise((resolve) => setTimeout(() => resolve('never started'), 10000))]);
      check(outcome === 'completed', `the screenshot was not saved (${outcome})`);
      const name = path.join(downloads, 'reader_0001.png');
      check(fs.existsSync(name), `no ${path.basename(name)} saved (${fs.readdirSync(downloads)})`);
      const saved = await compareCanvas(page, fs.readFileSync(name).toString('base64'));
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
  await page.$eval('#touch-keys [data-code="KeyA"]', (b) => {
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
  await page.focus('#screen');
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
  await page.$eval('#touch-keys', (keys) => { keys.style.display = 'flex'; });
  await page.focus('#touch-keys [data-code="KeyA"]');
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

const errorCases = [
  { what: 'a missing .wasm', path: 'no-wasm/', says: 'release.wasm is missing' },
  { what: 'a browser without WebAssembly', path: '', before: () => { delete window.WebAssembly; }, says: 'cannot run WebAssembly' },
  { what: 'a browser without vector instructions', path: '', before: () => { WebAssembly.validate = () => false; },
    says: 'without its vector instructions' },
  { what: 'an unknown program', path: '?program=demo', says: 'There is no program called “demo”' },
  { what: 'a bad key script', path: '?keys=Hyper', says: "unknown key or step 'Hyper'" },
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

let failed = 0;
for (const [name, run] of cases) {
  try {
    await run();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(error.message || error).split('\n').join('\n     ')}`);
  }
}
await browser.close();
site.close();
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`${cases.length - failed} of ${cases.length} passed`);
process.exit(failed ? 1 : 0);
