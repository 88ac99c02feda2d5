// The picture in a room of roomW x roomH device pixels for a frame of width x height: its size
// in device pixels and the whole numbers the frame is repeated by across and down before it is
// smoothed to that size. `sharp`: the largest 4:3 picture that fits, each scan line and dot
// repeated as often as it fits whole, so that every line ends up equally tall and an edge
// softer by at most one device pixel. `integer`: the largest whole number of device pixels per
// scan line that fits, unsmoothed (a smaller room gets the largest picture that fits at all).
// The window's back end keeps the same rule in C++; here it is kept in script, since both the
// page and the machine's worker need it and the module lives in the worker alone.
export function pictureRule([roomW, roomH], [width, height], scaling) {
  let pictureH;
  if (scaling === 'integer') {
    pictureH = Math.floor(Math.min(roomH / height, roomW / (height * 4 / 3))) * height;
    if (pictureH < height)
      pictureH = Math.floor(Math.min(roomH, roomW * 3 / 4));
  } else {
    pictureH = Math.floor(Math.min(roomH, roomW * 3 / 4));
  }
  const pictureW = Math.min(roomW, Math.round(pictureH * 4 / 3));
  const repeat = scaling === 'integer' ? [1, 1]
    : [Math.max(1, Math.floor(pictureW / width)), Math.max(1, Math.floor(pictureH / height))];
  return { size: [pictureW, pictureH], repeat };
}
