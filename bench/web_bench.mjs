// The web page's figures, in Debian's Chromium, headless and software-rendered, with the page
// served from 127.0.0.1 gzip-compressed as a static server would send it: bytes transferred for
// everything the page loads, start to first frame on the canvas, and the CPU of the renderer
// process, thread by thread (and of the GPU process, which composites in software here) while
// outro's bar runs, while reader's menu waits and while the bar's tab is hidden, beside bare pages
// that only put a picture on a canvas. Prints figures, judges nothing. Run by hand after a web build:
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

// For scale, two pages that do nothing but put a new 720x400 picture on a canvas of the same
// shape at every animation frame, the least a canvas page showing the bar can cost: one puts it
// from the page's own thread, the other (as the release's page does) from a worker that owns the
// canvas and tells the page its frame number ten times a second.
const floorHead = `<!doctype html><link rel="icon" href="data:,"><body style="margin:0;background:#000">
<canvas width="720" height="400" style="image-rendering:pixelated;width:533px;height:400px"></canvas><script>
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

const site = await serveSite(siteDir, { gzip: true, pages: { '/floor.html': floorPage, '/floor-worker.html': floorWorkerPage } });
const origin = site.origin;
const browser = await launchChromium();

const ticksPerSecond = 100;  // USER_HZ on Linux
const ticksOf = (stat) => {
  const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
};
const cpuTicks = (pid) => ticksOf(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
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
function threadShares(pids, before, after, seconds) {
  const used = {};
  pids.forEach((pid, i) => {
    for (const [name, ticks] of Object.entries(after[i]))
      used[name] = (used[name] || 0) + ticks - (before[i][name] || 0);
  });
  return Object.entries(used).filter(([, t]) => t > 0).sort((a, b) => b[1] - a[1]).slice(0, 4)
    .map(([name, t]) => `${name === 'chromium' ? 'main' : name} ${(t / ticksPerSecond / seconds * 100).toFixed(1)}`).join(', ');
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

async function cpuWhile(query, ready, what) {
  // A fresh context gets a renderer of its own: the one that was not there before.
  const older = new Set(ours('renderer'));
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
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
  const share = (k) => watched[k].reduce((sum, pid, i) => sum + cpuTicks(pid) - before[k][i], 0) / ticksPerSecond / elapsed * 100;
  const threads = threadShares(watched.renderer, threadsBefore, watched.renderer.map(threadTicks), elapsed);
  console.log(`${what}: renderer ${share('renderer').toFixed(1)} % of a core (${threads}), GPU process ${share('gpu').toFixed(1)} %,`
    + ` ${(frames / elapsed).toFixed(2)} frames a second reached the page (${seconds} s)`);
  await context.close();
}

// Bytes and start-up, over a few fresh loads.
const loads = 5;
let bytes = 0, firstFrame = [], fromNavigation = [];
for (let i = 0; i < loads; i++) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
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

await cpuWhile('?program=outro', () => window.releaseState.frame > 10, 'outro, the bar running');
await cpuWhile('?program=reader&keys=Space', () => window.releaseState.keyWaits >= 2, 'reader, the menu waiting');
// A hidden tab: the bar's page behind another one. The machine should stand still there and
// carry on from where it stood when shown again.
{
  const older = new Set(ours('renderer'));
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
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
  const used = pids.reduce((sum, pid, i) => sum + cpuTicks(pid) - before[i], 0) / ticksPerSecond / seconds * 100;
  const frameHidden = await page.evaluate(() => window.releaseState.frame);
  await page.bringToFront();
  await sleep(500);
  const frameBack = await page.evaluate(() => window.releaseState.frame);
  console.log(`outro in a hidden tab: renderer ${used.toFixed(1)} % of a core, ${frameHidden - frameBefore} frames run while hidden`
    + ` for ${seconds} s, ${frameBack - frameHidden} in the 0.5 s after it came back (70 would be real time)`);
  await context.close();
}
await cpuWhile('floor.html', () => window.releaseState.frame > 10, 'for scale, a bare canvas page with a new picture each animation frame');
await cpuWhile('floor-worker.html', () => window.releaseState.frame > 10, 'the same picture put by a worker that owns the canvas');
console.log(`(${os.cpus()[0].model}, ${os.cpus().length} cores, shared with whatever else runs)`);

await browser.close();
site.close();
