// The web page's figures, in Debian's Chromium, headless and software-rendered, with the page
// served from 127.0.0.1 gzip-compressed as a static server would send it: bytes transferred for
// everything the page loads, navigation to first frame on the canvas beside its two floors (bare
// pages that put one picture on a canvas, from a worker as the release does and from the page's
// own thread, in interleaved loads), the share of the room the
// picture fills on four screens, and the CPU of the renderer and the GPU process (which
// composites in software here, and carries a third to a half of a core) while outro's bar runs,
// while reader's menu waits and while the bar's tab is hidden. The headline is the bar against
// its honest floor: a bare page with the same backing store and the same way of drawing (a
// worker that owns the canvas, putting a whole new picture every frame, reduced by the
// compositor to the same picture), renderer + GPU process, in interleaved rounds, at 1280x937
// and 1920x1080; the 720x400 pixelated page (cheaper, and not sharp) is the second line. The
// browser and this script are pinned to two cores (taskset). Prints figures, judges nothing.
// Run by hand after a web build:
//   bash tools/web.sh --build-only && node bench/web_bench.mjs [SECONDS] [ROUNDS] [CPUS] [LOADS]
// SECONDS per measurement (default 8), ROUNDS of the interleaved comparison (default 3), CPUS
// the cores to pin to (default 2,3; "none" to leave it unpinned), LOADS of each page for the
// first frame (default 10).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveSite } from '../tests/web/harness.mjs';

const siteDir = new URL('../build-web/site/', import.meta.url).pathname;
const seconds = Number(process.argv[2] || 8);
const rounds = Number(process.argv[3] || 3);
const cpus = process.argv[4] || '2,3';
const loads = Number(process.argv[5] || 10);
// Pinned, browser and all: the script starts itself again under taskset, and Chromium inherits
// the cores.
if (cpus !== 'none' && !process.env.WEB_BENCH_PINNED) {
  const run = spawnSync('taskset', ['-c', cpus, process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, WEB_BENCH_PINNED: cpus } });
  process.exit(run.status ?? 1);
}
if (!fs.existsSync(path.join(siteDir, 'release.wasm'))) {
  console.error('web_bench: build-web/site/ is not built; run bash tools/web.sh --build-only');
  process.exit(1);
}

const room = { width: 1280, height: 937, ratio: 1 };

// For scale, two pages that do nothing but put a new 720x400 picture on a canvas of the same
// shape at every animation frame, the least a canvas page showing the bar can cost: one puts it
// from the page's own thread, the other (as the release's page does) from a worker that owns the
// canvas and tells the page its frame number ten times a second. The picture is as large as the
// release's in the same window, enlarged by the compositor without smoothing.
const floorHead = `<!doctype html><link rel="icon" href="data:,"><body style="margin:0;background:#000">
<canvas width="720" height="400" style="image-rendering:pixelated;height:min(100vh - 4rem, 75vw);aspect-ratio:4/3"></canvas><script>
window.releaseState = { frame: 0 };`;
const floorPage = `${floorHead}
const context = document.querySelector('canvas').getContext('2d', { alpha: false });
const image = new ImageData(720, 400), pixels = new Uint32Array(image.data.buffer);
(function step() {
  pixels.fill(0xff000000 | (++window.releaseState.frame * 2654435761) & 0xffffff);
  context.putImageData(image, 0, 0);
  requestAnimationFrame(step);
})();
</script>`;
const floorWorkerPage = `${floorHead}
const offscreen = document.querySelector('canvas').transferControlToOffscreen();
const worker = new Worker(URL.createObjectURL(new Blob([\`onmessage = ({ data }) => {
  const context = data.getContext('2d', { alpha: false });
  const image = new ImageData(720, 400), pixels = new Uint32Array(image.data.buffer);
  let frame = 0;
  (function step() {
    pixels.fill(0xff000000 | (++frame * 2654435761) & 0xffffff);
    context.putImageData(image, 0, 0);
    if (frame % 6 === 0)
      postMessage(frame);
    requestAnimationFrame(step);
  })();
};\`], { type: 'text/javascript' })));
worker.onmessage = ({ data }) => { window.releaseState.frame = data; };
worker.postMessage(offscreen, [offscreen]);
</script>`;


// The honest floor: the release's own backing store (bw x bh, each dot and line repeated as the
// page repeats them in that room) put whole and new by a worker every frame, shown at the
// release's picture size (pw x ph device pixels) and reduced by the compositor as the page's is.
const honestFloorPage = `<!doctype html><link rel="icon" href="data:,"><body style="margin:0;background:#000;overflow:hidden">
<canvas style="position:absolute;left:0;top:0"></canvas><script>
window.releaseState = { frame: 0 };
const [bw, bh, pw, ph] = ['bw', 'bh', 'pw', 'ph'].map((n) => Number(new URLSearchParams(location.search).get(n)));
const canvas = document.querySelector('canvas');
canvas.style.width = pw / devicePixelRatio + 'px';
canvas.style.height = ph / devicePixelRatio + 'px';
canvas.style.imageRendering = bw === pw && bh === ph ? 'pixelated' : 'auto';
const offscreen = canvas.transferControlToOffscreen();
const worker = new Worker(URL.createObjectURL(new Blob([\`onmessage = ({ data: [canvas, width, height] }) => {
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { alpha: false });
  const image = new ImageData(width, height), pixels = new Uint32Array(image.data.buffer);
  let frame = 0;
  (function step() {
    pixels.fill(0xff000000 | (++frame * 2654435761) & 0xffffff);
    context.putImageData(image, 0, 0);
    if (frame % 6 === 0)
      postMessage(frame);
    requestAnimationFrame(step);
  })();
};\`], { type: 'text/javascript' })));
worker.onmessage = ({ data }) => { window.releaseState.frame = data; };
worker.postMessage([offscreen, bw, bh], [offscreen]);
</script>`;

// The first frame's floor: a bare page whose head starts a worker, as the release's does, which
// puts one 720x400 picture on the canvas it owns, handed over from the body, timed as the
// release times its first frame (once the put has returned), from navigation.
const firstFrameFloorPage = `<!doctype html><link rel="icon" href="data:,"><script>
const worker = new Worker(URL.createObjectURL(new Blob([\`onmessage = ({ data }) => {
  const context = data.getContext('2d', { alpha: false });
  const image = new ImageData(720, 400);
  new Uint32Array(image.data.buffer).fill(0xff0000aa);
  context.putImageData(image, 0, 0);
  queueMicrotask(() => postMessage(performance.timeOrigin + performance.now()));
};\`], { type: 'text/javascript' })));
window.releaseState = { firstFrameMs: 0 };
worker.onmessage = ({ data }) => { window.releaseState.firstFrameMs = data - performance.timeOrigin; };
</script><body style="margin:0;background:#000"><canvas width="720" height="400"></canvas><script>
const offscreen = document.querySelector('canvas').transferControlToOffscreen();
worker.postMessage(offscreen, [offscreen]);
</script>`;

// What a worker costs here: the same picture put by the page's own thread from its body, timed
// as soon as the put has returned.
const firstFrameMainFloorPage = `<!doctype html><link rel="icon" href="data:,"><body style="margin:0;background:#000">
<canvas width="720" height="400"></canvas><script>
const context = document.querySelector('canvas').getContext('2d', { alpha: false });
const image = new ImageData(720, 400);
new Uint32Array(image.data.buffer).fill(0xff0000aa);
context.putImageData(image, 0, 0);
window.releaseState = { firstFrameMs: performance.now() };
</script>`;

const pages = { '/floor.html': floorPage, '/floor-worker.html': floorWorkerPage, '/honest-floor.html': honestFloorPage,
  '/first-frame-floor.html': firstFrameFloorPage, '/first-frame-main-floor.html': firstFrameMainFloorPage };
const site = await serveSite(siteDir, { gzip: true, pages });
const origin = site.origin;
const browser = await launchChromium();

const ticksPerSecond = 100;  // USER_HZ on Linux
const ticksOf = (stat) => {
  const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
};
// A process that has ended meanwhile (a closed page's renderer) counts for nothing.
function cpuTicks(pid) {
  try {
    return ticksOf(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return NaN;
  }
}
// The process's ticks by thread name (the main thread goes by the program's name, "chromium").
function threadTicks(pid) {
  const byName = {};
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      byName[name] = (byName[name] || 0) + ticksOf(stat);
    } catch {
      // ended meanwhile
    }
  }
  return byName;
}
// Where a process's time went, the busiest threads first: "main 0.8, DedicatedWorker 8.1, ...".
function threadShares(pids, before, after, spanS) {
  const used = {};
  pids.forEach((pid, i) => {
    for (const [name, ticks] of Object.entries(after[i]))
      used[name] = (used[name] || 0) + ticks - (before[i][name] || 0);
  });
  return Object.entries(used).filter(([, t]) => t > 0).sort((a, b) => b[1] - a[1]).slice(0, 4)
    .map(([name, t]) => `${name === 'chromium' ? 'main' : name} ${(t / ticksPerSecond / spanS * 100).toFixed(1)}`).join(', ');
}
function processesOfType(type) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry))
      continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (command.includes(`--type=${type}`))
        pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}
function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry))
      continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) || []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const all = [];
  const walk = (pid) => (children.get(pid) || []).forEach((c) => { all.push(c); walk(c); });
  walk(root);
  return new Set(all);
}
const ours = (type) => {
  const mine = descendants(browser.process().pid);
  return processesOfType(type).filter((pid) => mine.has(pid));
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function newPage(context, viewport = room) {
  const page = await context.newPage();
  await page.setViewport({ width: viewport.width, height: viewport.height, deviceScaleFactor: viewport.ratio });
  return page;
}

// Prints what the renderer and the GPU process used while the page at `query` ran in a window
// of `viewport`, and returns both shares of a core and their sum.
async function cpuWhile(query, ready, what, viewport = room) {
  // A fresh context gets a renderer of its own: the one that was not there before.
  const older = new Set(ours('renderer'));
  const context = await browser.createBrowserContext();
  const page = await newPage(context, viewport);
  await page.goto(`${origin}/${query}`);
  await page.waitForFunction(ready, { timeout: 60000 });
  await sleep(2000);
  const fresh = ours('renderer').filter((pid) => !older.has(pid));
  const watched = { renderer: fresh.length ? fresh : ours('renderer'), gpu: ours('gpu-process') };
  const before = Object.fromEntries(Object.entries(watched).map(([k, pids]) => [k, pids.map(cpuTicks)]));
  const threadsBefore = watched.renderer.map(threadTicks);
  const frameBefore = await page.evaluate(() => window.releaseState.frame);
  const start = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  const frames = (await page.evaluate(() => window.releaseState.frame)) - frameBefore;
  const share = (k) => watched[k].reduce((sum, pid, i) => sum + (cpuTicks(pid) - before[k][i] || 0), 0) / ticksPerSecond / elapsed * 100;
  const threads = threadShares(watched.renderer, threadsBefore, watched.renderer.map(threadTicks), elapsed);
  console.log(`${what}: renderer ${share('renderer').toFixed(1)} % of a core (${threads}), GPU process ${share('gpu').toFixed(1)} %,`
    + ` ${(frames / elapsed).toFixed(2)} frames a second reached the page (${seconds} s)`);
  await context.close();
  return { renderer: share('renderer'), gpu: share('gpu'), total: share('renderer') + share('gpu') };
}

// Bytes and start-up, over fresh loads (each in a context of its own, so a renderer of its own,
// as a first visit gets), interleaved with the floor's.
let bytes = 0;
const firstFrame = [], fromNavigation = [], floorFrame = [], mainFloorFrame = [];
async function firstFrameOf(address) {
  const context = await browser.createBrowserContext();
  const page = await newPage(context);
  // Counted at the server: the worker fetches its script and the module, out of the page's own
  // network log.
  const sentBefore = site.sent();
  await page.goto(address);
  await page.waitForFunction(() => window.releaseState.firstFrameMs > 0, { timeout: 30000 });
  await sleep(300);
  const sent = site.sent() - sentBefore;
  const s = await page.evaluate(() => window.releaseState);
  await context.close();
  return { sent, ...s };
}
for (let i = 0; i < loads; i++) {
  const s = await firstFrameOf(`${origin}/`);
  bytes = s.sent;
  firstFrame.push(s.firstFrameMs - s.scriptStartMs);
  fromNavigation.push(s.firstFrameMs);
  floorFrame.push((await firstFrameOf(`${origin}/first-frame-floor.html`)).firstFrameMs);
  mainFloorFrame.push((await firstFrameOf(`${origin}/first-frame-main-floor.html`)).firstFrameMs);
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const spread = (v) => `${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)}`;
const raw = fs.readdirSync(siteDir).map((f) => `${f} ${fs.statSync(path.join(siteDir, f)).size}`).join(', ');
console.log(`transferred: ${(bytes / 1024).toFixed(1)} KB of bodies for the whole page, gzip level 6 (files as built: ${raw} bytes)`);
console.log(`first frame: ${median(fromNavigation).toFixed(0)} ms after navigation (${spread(fromNavigation)}), `
  + `${median(firstFrame).toFixed(0)} ms after the page's script starts; floor ${median(floorFrame).toFixed(0)} ms `
  + `(${spread(floorFrame)}), a bare page whose worker puts one picture on its canvas; ${median(mainFloorFrame).toFixed(0)} ms `
  + `(${spread(mainFloorFrame)}) where the page's own thread puts it (medians of ${loads} interleaved loads)`);

// The share of the room the picture fills, on the limiting side (the height when the window is
// wider than 4:3), on two desktops and a phone held both ways.
for (const screen of [{ width: 1280, height: 937, ratio: 1, touch: false }, { width: 1920, height: 1080, ratio: 1, touch: false },
  { width: 390, height: 844, ratio: 3, touch: true }, { width: 844, height: 390, ratio: 3, touch: true }]) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const client = await page.createCDPSession();
  await client.send('Emulation.setDeviceMetricsOverride',
    { width: screen.width, height: screen.height, deviceScaleFactor: screen.ratio, mobile: screen.touch });
  await client.send('Emulation.setTouchEmulationEnabled', { enabled: screen.touch, maxTouchPoints: screen.touch ? 5 : 1 });
  const shares = [];
  for (const program of ['reader', 'outro']) {
    await page.goto(`${origin}/?program=${program}`);
    await page.waitForFunction(() => window.releaseState.firstFrameMs > 0, { timeout: 30000 });
    await sleep(200);
    const [w, h, roomW, roomH] = await page.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      return [r.width, r.height, innerWidth, innerHeight];
    });
    const share = roomW / roomH > 4 / 3 ? h / roomH : w / roomW;
    shares.push(`${program} ${w.toFixed(0)}x${h.toFixed(0)} CSS px, ${(share * 100).toFixed(1)} %`);
  }
  console.log(`picture at ${screen.width}x${screen.height}, ratio ${screen.ratio}: ${shares.join('; ')} of the limiting side`);
  await context.close();
}

// The bar against its honest floor, renderer + GPU process, in interleaved rounds so that
// whatever else the machine does falls on all of them; and against the 720x400 pixelated page.
const percent = (v) => `${v.toFixed(1)} %`;
for (const desk of [{ width: 1280, height: 937, ratio: 1 }, { width: 1920, height: 1080, ratio: 1 }]) {
  // The release's backing store and picture in this room, read off the page itself.
  const context = await browser.createBrowserContext();
  const probe = await newPage(context, desk);
  await probe.goto(`${origin}/?program=outro`);
  await probe.waitForFunction(() => window.releaseState.frame > 10, { timeout: 60000 });
  const store = await probe.evaluate(() => {
    const c = document.getElementById('screen'), r = c.getBoundingClientRect();
    return { bw: c.width, bh: c.height, pw: Math.round(r.width * devicePixelRatio), ph: Math.round(r.height * devicePixelRatio) };
  });
  await context.close();
  const where = `${desk.width}x${desk.height}`;
  const honest = `honest-floor.html?${new URLSearchParams(store)}`;
  const bar = [], floor = [], small = [];
  for (let round = 0; round < rounds; round++) {
    bar.push(await cpuWhile('?program=outro', () => window.releaseState.frame > 10, `${where} outro, the bar running (round ${round + 1})`, desk));
    floor.push(await cpuWhile(honest, () => window.releaseState.frame > 10,
      `${where} honest floor, ${store.bw}x${store.bh} put whole each frame, shown at ${store.pw}x${store.ph} (round ${round + 1})`, desk));
    small.push(await cpuWhile('floor-worker.html', () => window.releaseState.frame > 10,
      `${where} the 720x400 pixelated page (round ${round + 1})`, desk));
  }
  const m = (runs, k = 'total') => median(runs.map((r) => r[k]));
  console.log(`${where}: the bar ${(m(bar) / m(floor)).toFixed(2)}x its honest floor, renderer + GPU process `
    + `(${rounds === 1 ? "one round" : `medians of ${rounds} rounds`}: ${percent(m(bar))} against ${percent(m(floor))}; renderer ${percent(m(bar, 'renderer'))} `
    + `against ${percent(m(floor, 'renderer'))}, GPU ${percent(m(bar, 'gpu'))} against ${percent(m(floor, 'gpu'))}; `
    + `backing store ${store.bw}x${store.bh}, picture ${store.pw}x${store.ph})`);
  console.log(`${where}: the bar ${(m(bar) / m(small)).toFixed(2)}x the 720x400 pixelated page (${percent(m(small))}), `
    + 'which is cheaper and not sharp');
}
await cpuWhile('?program=reader&keys=Space', () => window.releaseState.keyWaits >= 2, 'reader, the menu waiting');
// A hidden tab: the bar's page behind another one. The machine should stand still there and
// carry on from where it stood when shown again.
{
  const older = new Set(ours('renderer'));
  const context = await browser.createBrowserContext();
  const page = await newPage(context);
  await page.goto(`${origin}/?program=outro`);
  await page.waitForFunction(() => window.releaseState.frame > 10, { timeout: 60000 });
  const pids = ours('renderer').filter((pid) => !older.has(pid));
  const cover = await context.newPage();
  await cover.bringToFront();
  await page.waitForFunction(() => document.hidden, { timeout: 10000 });
  await sleep(1000);
  const before = pids.map(cpuTicks);
  const frameBefore = await page.evaluate(() => window.releaseState.frame);
  await sleep(seconds * 1000);
  const used = pids.reduce((sum, pid, i) => sum + (cpuTicks(pid) - before[i] || 0), 0) / ticksPerSecond / seconds * 100;
  const frameHidden = await page.evaluate(() => window.releaseState.frame);
  await page.bringToFront();
  await sleep(500);
  const frameBack = await page.evaluate(() => window.releaseState.frame);
  console.log(`outro in a hidden tab: renderer ${used.toFixed(1)} % of a core, ${frameHidden - frameBefore} frames run while hidden`
    + ` for ${seconds} s, ${frameBack - frameHidden} in the 0.5 s after it came back (70 would be real time)`);
  await context.close();
}
await cpuWhile('floor.html', () => window.releaseState.frame > 10, 'for scale, a bare canvas page with a new picture each animation frame');
console.log(`(${os.cpus()[0].model}, ${os.cpus().length} cores, pinned to ${process.env.WEB_BENCH_PINNED || 'none'}, `
  + `${seconds} s a measurement, shared with whatever else runs)`);

await browser.close();
site.close();
