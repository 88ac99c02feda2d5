// The page's address options, each checked as the command line checks its own.
import { ScreenNames, screenKeys } from './screens.js';

// Text from the address as the command line echoes it: each byte outside printable ASCII
// (of its UTF-8) written \xNN, in single quotes.
export function quoteEscaped(text) {
  let out = '';
  for (const byte of new TextEncoder().encode(text))
    out += byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : `\\x${byte.toString(16).padStart(2, '0')}`;
  return `'${out}'`;
}

// The number `text` says when it is a whole number from min to max in plain decimal (no sign,
// no leading zero, no exponent), as the command line reads one; otherwise null.
export function parseDecimal(text, min, max) {
  if (!/^(0|[1-9][0-9]*)$/.test(text))
    return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

export const MaxFrameNumber = 1000000000;

const options = ['program', 'keys', 'unpaced', 'frame', 'scaling', 'embed', 'at'];

// The first thing wrong with the address, in one sentence, or ''. The key script's own
// language is checked by the machine; only what cannot reach it (a NUL ends a C string) is
// refused here, in the words the machine would use.
export function addressError(params) {
  for (const name of new Set(params.keys())) {
    if (!options.includes(name))
      return `The address option ${quoteEscaped(name)} is unknown: the page takes ${options.map((o) => `?${o}=`).join(', ')}.`;
    if (params.getAll(name).length > 1)
      return `The address gives ?${name}= more than once: give it once.`;
  }
  const program = params.get('program');
  if (program !== null && !['release', 'reader', 'outro'].includes(program))
    return `There is no program called ${quoteEscaped(program)} here: use ?program=reader or ?program=outro, or leave it out to play the whole release.`;
  const unpaced = params.get('unpaced');
  if (unpaced !== null && unpaced !== '0' && unpaced !== '1')
    return `?unpaced= must be 0 or 1, got ${quoteEscaped(unpaced)}.`;
  const frame = params.get('frame');
  if (frame !== null && parseDecimal(frame, 1, MaxFrameNumber) === null)
    return `?frame= must be a whole number from 1 to ${MaxFrameNumber}, got ${quoteEscaped(frame)}.`;
  const scaling = params.get('scaling');
  if (scaling !== null && scaling !== 'sharp' && scaling !== 'integer')
    return `?scaling= must be sharp or integer, got ${quoteEscaped(scaling)}.`;
  const embed = params.get('embed');
  if (embed !== null && embed !== '0' && embed !== '1')
    return `?embed= must be 0 or 1, got ${quoteEscaped(embed)}.`;
  const at = params.get('at');
  if (at !== null && screenKeys(at) === null)
    return `?at= must name a screen of the viewer (${ScreenNames}), got ${quoteEscaped(at)}.`;
  if (at !== null && program === 'outro')
    return '?at= names a screen of the viewer, which ?program=outro leaves out: give one of them.';
  if (at !== null && params.has('keys'))
    return '?at= and ?keys= both say where to go: give one of them.';
  const keys = params.get('keys') || '';
  const withNul = keys.split(/[ \t\n\v\f\r]+/).find((token) => token.includes('\0'));
  if (withNul !== undefined)
    return `The key script cannot be played: unknown key or step ${quoteEscaped(withNul)}.`;
  return '';
}

// What the page needs of the browser, as the sentence to show when it is missing, or ''.
export function browserError() {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function')
    return 'This browser cannot run WebAssembly, which the page needs: please open it in a current browser.';
  // The frames are coloured sixteen pixels at a time with WebAssembly's vector instructions
  // (every browser since 2023 has them); this checks for one: (func (result v128) i32.const 0 i8x16.splat).
  const vectorProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);
  if (!WebAssembly.validate(vectorProbe))
    return 'This browser runs WebAssembly without its vector instructions, which the page needs: please open it in a current browser.';
  if (typeof HTMLCanvasElement.prototype.transferControlToOffscreen !== 'function')
    return 'This browser cannot draw a canvas from a background thread (OffscreenCanvas), which the page needs: please open it in a current browser.';
  return '';
}
