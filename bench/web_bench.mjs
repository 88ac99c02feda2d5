// The web page's figures, in Debian's Chromium, headless and software-rendered, with the page
// served from 127.0.0.1 gzip-compressed as a static server would send it: bytes transferred for
// everything the page loads, start to first frame on the canvas, the share of the room the
// picture fills on four screens, and the CPU of the renderer process, thread by thread (and of
// the GPU process, which composites in software here) while outro's bar runs, while reader's menu
// waits and while the bar's tab is hidden, beside bare pages that only put a picture on a canvas:
// the bar against the bare page in three interleaved runs, and the ways the picture could be
// enlarged. All in a 1280x937 window at ratio 1. Prints figures, judges nothing. Run by hand
// after a web build:
//   bash tools/web.sh --build-only && node bench/web_bench.mjs [SECONDS]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveSite } from '../tests/web/harness.mjs';

const siteDir = new URL('../build-web/site/', import.meta.url).pathname;
const seconds = Number(process.argv[2] || 10);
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

// The ways the page could show the frame at the largest 4:3 size, each a bare page whose worker
// puts a new 720x400 picture at every animation frame (the worst case: the release puts only the
// lines that changed). "pixelated": the frame's canvas enlarged by the compositor without
// smoothing (uneven lines); "smooth": the same, smoothed (blurred edges); "repeat": the frame
// repeated by whole numbers into the canvas with drawImage, the compositor smoothing the rest;
// "put-repeated": the same canvas, the picture put already repeated (what the release does: its
// machine writes each line repeated); "final": the canvas at the picture's own size in device
// pixels, drawn through a repeated copy and a smoothing drawImage, the compositor only copying it.
const wayPage = (way) => `<!doctype html><link rel="icon" href="data:,"><body style="margin:0;background:#000;overflow:hidden">
<canvas style="position:absolute"></canvas><script>
window.releaseState = { frame: 0 };
const canvas = document.querySelector('canvas'), ratio = devicePixelRatio, way = '${way}';
const heightPx = Math.min(Math.floor((innerHeight - 64) * ratio), Math.floor(innerWidth * ratio * 3 / 4));
const widthPx = Math.round(heightPx * 4 / 3);
const repeat = [Math.max(1, Math.floor(widthPx / 720)), Math.max(1, Math.floor(heightPx / 400))];
canvas.style.width = widthPx / ratio + 'px';
canvas.style.height = heightPx / ratio + 'px';
canvas.style.imageRendering = way === 'pixelated' ? 'pixelated' : 'auto';
const size = way === 'repeat' || way === 'put-repeated' ? [720 * repeat[0], 400 * repeat[1]]
  : way === 'final' ? [widthPx, heightPx] : [720, 400];
const offscreen = canvas.transferControlToOffscreen();
const worker = new Worker(URL.createObjectURL(new Blob([\`onmessage = ({ data: [canvas, size, repeat, way] }) => {
  canvas.width = size[0];
  canvas.height = size[1];
  const context = canvas.getContext('2d', { alpha: false });
  const frame = new OffscreenCanvas(720, 400), frameContext = frame.getContext('2d', { alpha: false });
  const repeated = new OffscreenCanvas(720 * repeat[0], 400 * repeat[1]), repeatedContext = repeated.getContext('2d', { alpha: false });
  context.imageSmoothingEnabled = way === 'final';
  repeatedContext.imageSmoothingEnabled = false;
  const image = way === 'put-repeated' ? new ImageData(size[0], size[1]) : new ImageData(720, 400);
  const pixels = new Uint32Array(image.data.buffer);
  let number = 0;
  (function step() {
    pixels.fill(0xff000000 | (++number * 2654435761) & 0xffffff);
    if (way === 'repeat') {
      frameContext.putImageData(image, 0, 0);
      context.drawImage(frame, 0, 0, size[0], size[1]);
    } else if (way === 'final') {
      frameContext.putImageData(image, 0, 0);
      repeatedContext.drawImage(frame, 0, 0, repeated.width, repeated.height);
      context.drawImage(repeated, 0, 0, size[0], size[1]);
    } else {
      context.putImageData(image, 0, 0);
    }
    if (number % 6 === 0)
      postMessage(number);
    requestAnimationFrame(step);
  })();
};\`], { type: 'text/javascript' })));
worker.onmessage = ({ data }) => { window.releaseState.frame = data; };
worker.postMessage([offscreen, size, repeat, way], [offscreen]);
</script>`;
const ways = ['pixelated', 'smooth', 'repeat', 'put-repeated', 'final'];

const pages = { '/floor.html': floorPage, '/floor-worker.html': floorWorkerPage };
for (const way of ways)
  pages[`/way-${way}.html`] = wayPage(way);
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

async function newPage(context) {
  const page = await context.newPage();
  await page.setViewport({ width: room.width, height: room.height, deviceScaleFactor: room.ratio });
  return page;
}

// Prints what the renderer and the GPU process used while the page at `query` ran, and returns
// the renderer's share of a core.
async function cpuWhile(query, ready, what) {
  // A fresh context gets a renderer of its own: the one that was not there before.
  const older = new Set(ours('renderer'));
  const context = await browser.createBrowserContext();
  const page = await newPage(context);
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
  return share('renderer');
}

// Bytes and start-up, over a few fresh loads.
const loads = 5;
let bytes = 0;
const firstFrame = [], fromNavigation = [];
for (let i = 0; i < loads; i++) {
  const context = await browser.createBrowserContext();
  const page = await newPage(context);
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  const transferred = new Map();
  client.on('Network.loadingFinished', (e) => transferred.set(e.requestId, e.encodedDataLength));
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.releaseState.firstFrameMs > 0, { timeout: 30000 });
  await sleep(300);
  bytes = [...transferred.values()].reduce((a, b) => a + b, 0);
  const s = await page.evaluate(() => window.releaseState);
  firstFrame.push(s.firstFrameMs - s.scriptStartMs);
  fromNavigation.push(s.firstFrameMs);
  await context.close();
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const raw = fs.readdirSync(siteDir).map((f) => `${f} ${fs.statSync(path.join(siteDir, f)).size}`).join(', ');
console.log(`transferred: ${(bytes / 1024).toFixed(1)} KB for the whole page, gzip level 6 (files as built: ${raw} bytes)`);
console.log(`first frame: ${median(firstFrame).toFixed(0)} ms after the page's script starts, `
  + `${median(fromNavigation).toFixed(0)} ms after navigation (median of ${loads} loads; all: ${firstFrame.map((v) => v.toFixed(0)).join(', ')})`);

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

// The bar against the bare page that puts a new picture from a worker, three runs each,
// interleaved so that whatever else the machine does falls on both; and against the same bare
// page with the canvas the release uses for sharp scaling, each dot and line repeated (a canvas
// that many times larger costs its worker that much more to hand to the compositor each frame).
const bar = [], bare = [], bareRepeated = [];
for (let run = 0; run < 3; run++) {
  bar.push(await cpuWhile('?program=outro', () => window.releaseState.frame > 10, `outro, the bar running (run ${run + 1})`));
  bare.push(await cpuWhile('floor-worker.html', () => window.releaseState.frame > 10,
    `the bare page, a picture put by a worker that owns the canvas (run ${run + 1})`));
  bareRepeated.push(await cpuWhile('way-put-repeated.html', () => window.releaseState.frame > 10,
    `the bare page with the release's repeated canvas (run ${run + 1})`));
}
console.log(`the bar's renderer against the bare page's: ${(median(bar) / median(bare)).toFixed(2)}x, against the bare page `
  + `with the repeated canvas: ${(median(bar) / median(bareRepeated)).toFixed(2)}x (medians of three: ${median(bar).toFixed(1)} %, `
  + `${median(bare).toFixed(1)} % and ${median(bareRepeated).toFixed(1)} % of a core)`);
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
for (const way of ways)
  await cpuWhile(`way-${way}.html`, () => window.releaseState.frame > 10, `a whole new picture each frame, enlarged "${way}"`);
console.log(`(${os.cpus()[0].model}, ${os.cpus().length} cores, shared with whatever else runs)`);

await browser.close();
site.close();
