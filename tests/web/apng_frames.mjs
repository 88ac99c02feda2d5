// An animated PNG as Debian's Chromium, headless, composes it: each frame decoded with the
// WebCodecs ImageDecoder, drawn on a canvas and read back. Run by tests/art_clients_test.cpp:
//   node tests/web/apng_frames.mjs FILE.apng OUT_DIR
// Writes OUT_DIR/NNNN.rgb (frame NNNN, from 1, 8-bit RGB rows) and OUT_DIR/frames.json:
// {frameCount, repetitionCount (a string: "Infinity" for ever), animated, complete, type,
//  frames: [{duration_us, timestamp_us, width, height, format, opaque}]}.
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium, serveSite } from './harness.mjs';

const [file, outDir] = process.argv.slice(2);
// ImageDecoder is there in secure contexts only, which a page from 127.0.0.1 is.
const site = await serveSite(path.dirname(path.resolve(file)), { pages: { '/blank.html': '<!doctype html><title>APNG</title>' } });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${site.origin}/blank.html`);
  const info = await page.evaluate(async (name) => {
    const body = await (await fetch(`/${name}`)).arrayBuffer();
    const decoder = new ImageDecoder({ data: body, type: 'image/png' });
    await decoder.tracks.ready;
    await decoder.completed;
    const track = decoder.tracks.selectedTrack;
    window.decoder = decoder;
    // Infinity has no JSON of its own: as a string.
    return { frameCount: track.frameCount, repetitionCount: String(track.repetitionCount), animated: track.animated,
      complete: decoder.complete, type: decoder.type };
  }, path.basename(file));
  info.frames = [];
  for (let i = 0; i < info.frameCount; ++i) {
    const frame = await page.evaluate(async (index) => {
      const { image } = await window.decoder.decode({ frameIndex: index, completeFramesOnly: true });
      const width = image.displayWidth, height = image.displayHeight;
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(image, 0, 0);
      const rgba = context.getImageData(0, 0, width, height).data;
      const described = { duration_us: image.duration, timestamp_us: image.timestamp, width, height, format: image.format };
      image.close();
      // Only the colours go back; that the picture is opaque is checked here.
      const rgb = new Uint8Array(width * height * 3);
      let opaque = true;
      for (let p = 0, q = 0; p < rgba.length; p += 4) {
        rgb[q++] = rgba[p];
        rgb[q++] = rgba[p + 1];
        rgb[q++] = rgba[p + 2];
        opaque &&= rgba[p + 3] === 255;
      }
      let binary = '';
      for (let k = 0; k < rgb.length; k += 0x8000)
        binary += String.fromCharCode(...rgb.subarray(k, k + 0x8000));
      return { ...described, opaque, rgb: btoa(binary) };
    }, i);
    fs.writeFileSync(path.join(outDir, `${String(i + 1).padStart(4, '0')}.rgb`), Buffer.from(frame.rgb, 'base64'));
    delete frame.rgb;
    info.frames.push(frame);
  }
  fs.writeFileSync(path.join(outDir, 'frames.json'), JSON.stringify(info));
} finally {
  await browser.close();
  site.close();
}
