// Where the picture goes and how the frame is enlarged to it, kept in script since both the
// page and the machine's worker need it and the module lives in the worker alone. The window's
// back end keeps the same rule in C++.

// Layout keeps lengths in 1/64 of a CSS pixel: a length of `px` device pixels at `ratio` device
// pixels per CSS pixel is exact only where px / ratio is a whole number of those. At ratio 3 a
// third of a CSS pixel is not, so a picture placed "at 390.333px" lands at 0.984 of a device
// pixel and every edge is smoothed twice.
export function onLayoutGrid(px, ratio) {
  const units = px * 64 / ratio;
  return Math.abs(units - Math.round(units)) < 1e-6;
}

// The whole number of device pixels nearest to `px` (or the largest not above it, with `down`)
// that layout can hold exactly, searched a little way; `px` itself where none is that near.
export function onGridNear(px, ratio, down = false) {
  for (let step = 0; step <= 64; step++) {
    if (onLayoutGrid(px - step, ratio))
      return px - step;
    if (!down && onLayoutGrid(px + step, ratio))
      return px + step;
  }
  return px;
}

// Copies of each dot (or line) in the canvas for `picturePx` device pixels showing `framePx`
// of them, when the browser then reduces the canvas to the picture with its bilinear filter:
// each device pixel is then the mix of the two copies nearest its centre, which sit r / k
// copies apart (k device pixels a dot). Of the copies, only the gap between the last of one dot
// and the first of the next (one copy wide) gives a mix of two dots, so with r ≥ k at most one
// device pixel at an edge is blended; and the r - 1 copies within a dot give its own colour,
// so with r - 1 ≥ r / k every dot keeps a pure device pixel, however thin. Whole k needs no
// filter at all; below one, nothing can be kept whole.
export const MaxRepeat = 6;
export function sharpRepeat(picturePx, framePx) {
  const k = picturePx / framePx;
  if (k <= 1)
    return 1;
  if (Number.isInteger(k))
    return k;
  return Math.min(MaxRepeat, Math.max(Math.ceil(k), Math.ceil(k / (k - 1) - 1e-9)));
}

// The picture in a room of roomW x roomH device pixels for a frame of width x height, at
// `ratio` device pixels per CSS pixel: its size in device pixels and the whole numbers the
// frame is repeated by across and down in the canvas. `sharp`: the largest 4:3 picture that
// fits (in lengths layout holds exactly), the frame repeated at or above it and reduced by the
// browser (see sharpRepeat), so that every line ends up equally tall and an edge is softer by
// at most one device pixel. `integer`: the largest whole number of device pixels per scan line
// that fits, unsmoothed (a smaller room gets the largest picture that fits at all).
export function pictureRule([roomW, roomH], [width, height], scaling, ratio = 1) {
  let pictureH;
  if (scaling === 'integer') {
    pictureH = Math.floor(Math.min(roomH / height, roomW / (height * 4 / 3))) * height;
    if (pictureH < height)
      pictureH = Math.floor(Math.min(roomH, roomW * 3 / 4));
    const pictureW = Math.min(roomW, Math.round(pictureH * 4 / 3));
    return { size: [pictureW, pictureH], repeat: [1, 1] };
  }
  pictureH = onGridNear(Math.floor(Math.min(roomH, roomW * 3 / 4)), ratio, true);
  const pictureW = onGridNear(Math.min(roomW, Math.round(pictureH * 4 / 3)), ratio, true);
  return { size: [pictureW, pictureH], repeat: [sharpRepeat(pictureW, width), sharpRepeat(pictureH, height)] };
}
