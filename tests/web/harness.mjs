// What the browser tests and the web bench share: the built site served from 127.0.0.1 as a
// plain static server sends it, and Debian's Chromium, headless, started through puppeteer-core
// (which downloads no browser of its own).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml',
};

// Serves siteDir, counting the bytes of the bodies it sends (`sent()`) and the requests (`requests()`). `gzip`: compress at level 6 (what common servers use by default) when the
// browser accepts it, once per version of each file. `pages`: extra paths answered with the given HTML. Under /no-wasm/ the
// site is served without its .wasm. Resolves to the origin, e.g. http://127.0.0.1:40123.
export async function serveSite(siteDir, { gzip = false, pages = {} } = {}) {
  let sentBytes = 0, requests = 0;
  const compressed = new Map();
  const server = http.createServer((request, response) => {
    requests++;
    let name = new URL(request.url, 'http://localhost').pathname;
    if (pages[name]) {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end(pages[name]);
      return;
    }
    const noWasm = name.startsWith('/no-wasm/');
    if (noWasm)
      name = name.slice('/no-wasm'.length);
    if (name.endsWith('/'))
      name += 'index.html';
    const file = path.join(siteDir, path.normalize(name));
    if (!file.startsWith(siteDir) || (noWasm && file.endsWith('.wasm')) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    let body = fs.readFileSync(file);
    const headers = { 'content-type': types[path.extname(file)] || 'application/octet-stream' };
    if (gzip && /\bgzip\b/.test(request.headers['accept-encoding'] || '')) {
      // Compressed once per version of the file, as a static host keeps it (compressing the
      // module again for each load took 8 ms of the cores the browser runs on).
      const { size, mtimeMs } = fs.statSync(file);
      const key = `${file} ${size} ${mtimeMs}`;
      if (!compressed.has(key))
        compressed.set(key, zlib.gzipSync(body, { level: 6 }));
      body = compressed.get(key);
      headers['content-encoding'] = 'gzip';
    }
    headers['content-length'] = body.length;
    sentBytes += body.length;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close(), sent: () => sentBytes,
    requests: () => requests };
}

// Software rendering, as on a machine without a GPU; no sandbox only where it cannot work (root).
export function launchChromium() {
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu'],
  });
}

// Debian's Firefox ESR, headless, driven through WebDriver BiDi.
export function launchFirefox() {
  return puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true });
}
