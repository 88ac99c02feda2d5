// The sharp picture's rule, read off a browser's screenshot in device pixels against the frame
// it shows (a headless capture): at an edge between two scan lines (or two dots across) at most
// one device pixel is a mix of the two, and a line (or dot) one source pixel thick keeps at
// least one device pixel of its own colour. Both PNGs are decoded here, not by a browser, so
// that no colour conversion comes between.
import zlib from 'node:zlib';

// 8-bit grey, RGB, palette or RGBA PNG, not interlaced: { width, height, rgb(x, y) }.
export function decodePng(buffer) {
  let width = 0, height = 0, type = 0, palette = null;
  const idat = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at), kind = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      [width, height, type] = [body.readUInt32BE(0), body.readUInt32BE(4), body[9]];
      if (body[8] !== 8 || body[12] !== 0)
        throw new Error(`PNG of depth ${body[8]}, interlace ${body[12]}: not read here`);
    } else if (kind === 'PLTE') {
      palette = body;
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 6: 4 }[type];
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0, b = y ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y ? pixels[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgb = (x, y) => {
    const i = (y * width + x) * channels;
    if (type === 3)
      return [palette[pixels[i] * 3], palette[pixels[i] * 3 + 1], palette[pixels[i] * 3 + 2]];
    return channels < 3 ? [pixels[i], pixels[i], pixels[i]] : [pixels[i], pixels[i + 1], pixels[i + 2]];
  };
  return { width, height, rgb };
}

const same = (a, b, tolerance = 0) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Checks the rule in both directions for the picture at `rect` ({left, top, width, height} in
// device pixels) of `shot`, showing `frame`. Only edges and lines where the frame is the same
// one dot either side across the edge's direction are judged, so that only one direction's
// smoothing shows. Returns { edges, thin, blendedAtMost, faults: [first few] }.
export function edgeRule(shot, frame, rect) {
  const result = { edges: 0, thin: 0, blendedAtMost: 0, faults: [] };
  const fault = (text) => {
    if (result.faults.length < 6)
      result.faults.push(text);
  };
  for (const down of [true, false]) {
    // Along: the direction the edges are met in; across: the other.
    const lines = down ? frame.height : frame.width, dots = down ? frame.width : frame.height;
    const start = down ? rect.top : rect.left, scale = (down ? rect.height : rect.width) / lines;
    const crossStart = down ? rect.left : rect.top, crossScale = (down ? rect.width : rect.height) / dots;
    const source = (dot, line) => (down ? frame.rgb(dot, line) : frame.rgb(line, dot));
    const device = (dot, row) => (down ? shot.rgb(dot, row) : shot.rgb(row, dot));
    const uniform = (dot, line) => same(source(dot - 1, line), source(dot, line)) && same(source(dot + 1, line), source(dot, line));
    // The device rows whose centres fall in [from, to) of the frame's lines.
    const rows = (from, to) => {
      const out = [];
      for (let row = Math.floor(start + from * scale) - 1; row <= Math.ceil(start + to * scale) + 1; row++) {
        const at = (row + 0.5 - start) / scale;
        if (at >= from && at < to)
          out.push(row);
      }
      return out;
    };
    const where = (dot, line) => (down ? `dot ${dot}, line ${line}` : `line ${dot}, dot ${line}`);
    for (let dot = 1; dot + 1 < dots; dot++) {
      const column = Math.floor(crossStart + (dot + 0.5) * crossScale);
      for (let line = 1; line + 2 < lines; line++) {
        const a = source(dot, line), b = source(dot, line + 1);
        if (same(a, b) || !uniform(dot, line) || !uniform(dot, line + 1))
          continue;
        result.edges++;
        const blended = rows(line + 0.5, line + 1.5).filter((row) => {
          const got = device(column, row);
          return !same(got, a, 2) && !same(got, b, 2);
        });
        result.blendedAtMost = Math.max(result.blendedAtMost, blended.length);
        if (blended.length > 1)
          fault(`${down ? 'down' : 'across'} at ${where(dot, line)}|${line + 1}: ${blended.length} blended device pixels (${blended.join(', ')} at ${column})`);
        const before = source(dot, line - 1);
        if (!same(before, a) && uniform(dot, line - 1)) {
          result.thin++;
          if (!rows(line, line + 1).some((row) => same(device(column, row), a, 2)))
            fault(`${down ? 'down' : 'across'} at ${where(dot, line)}: a line one pixel thick has no device pixel of its own colour`);
        }
      }
    }
  }
  return result;
}
