// The web page's pictures for the documentation, taken in Debian's Chromium, headless: the page
// on a phone (390x844 CSS px at ratio 3, touch) showing a poem, and fullscreen on a 1920x1080
// desktop with its controls over outro's bar. Both runs are unpaced and held at a set frame, so
// the same build gives the same pictures. After a web build and tools/setup.sh --test:
//   node tools/web_screenshots.mjs [OUT_DIR]    (default docs/images)
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium, serveSite } from '../tests/web/harness.mjs';

const root = new URL('..', import.meta.url).pathname;
const siteDir = path.join(root, 'build-web/site');
const outDir = path.resolve(process.argv[2] || path.join(root, 'docs/images'));
if (!fs.existsSync(path.join(siteDir, 'release.wasm'))) {
  console.error('web_screenshots: build-web/site/ is not built; run bash tools/web.sh --build-only');
  process.exit(1);
}

// Written to a new temporary beside the target, never through a link, then renamed over it.
function writeNew(name, bytes) {
  const target = path.join(outDir, name);
  const temporary = path.join(outDir, `.${name}.${process.pid}.tmp`);
  const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = fs.constants;
  const fd = fs.openSync(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o644);
  try {
    fs.writeSync(fd, bytes);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, target);
  console.log(`web_screenshots: wrote ${target}`);
}

const site = await serveSite(siteDir);
const browser = await launchChromium();
async function open(screen, query) {
  const page = await browser.newPage();
  const client = await page.createCDPSession();
  await client.send('Emulation.setDeviceMetricsOverride',
    { width: screen.width, height: screen.height, deviceScaleFactor: screen.ratio, mobile: screen.touch });
  await client.send('Emulation.setTouchEmulationEnabled', { enabled: screen.touch, maxTouchPoints: screen.touch ? 5 : 1 });
  await page.goto(`${site.origin}/${query}`);
  await page.waitForFunction(() => window.releaseState.phase === 'held', { timeout: 60000 });
  return { page, client };
}
const shot = async (client) => Buffer.from((await client.send('Page.captureScreenshot', { format: 'png' })).data, 'base64');

{
  // The first block of the first poem, long after its key wait.
  const { page, client } = await open({ width: 390, height: 844, ratio: 3, touch: true },
    '?program=reader&keys=Space+Enter&unpaced=1&frame=700');
  writeNew('web_phone.png', await shot(client));
  await page.close();
}
{
  const { page, client } = await open({ width: 1920, height: 1080, ratio: 1, touch: false }, '?program=outro&unpaced=1&frame=200');
  await page.click('#fullscreen');
  await page.waitForFunction(() => document.fullscreenElement && document.getElementById('fullscreen-hint').textContent);
  await page.mouse.move(960, 500);
  writeNew('web_fullscreen.png', await shot(client));
  await page.close();
}
await browser.close();
site.close();
