// The machine's side, in a worker of its own. The machine runs and draws in a worker that owns
// the canvas: its frames go straight to the browser's compositor, so the page's thread runs no
// animation frames, no layout and no painting while the bar moves (that alone cost a third of
// the page's CPU). Messages carry keys in and news out. The build bundles this file and puts it
// at the head of the module's runtime (release.js), which the page's head starts as the worker
// while it downloads the module for it.
import { pictureRule } from './picture.js';

// The canvas holds the frame with each dot and line repeated `repeat` times (whole numbers
// across and down), which the page's compositor then reduces to the picture's size.
let canvas = null, context = null, strip = null;
let room = null, frameSize = [0, 0], repeat = [1, 1];
const keys = [];
let wake = null;         // ends the machine's rest when a key comes
// The machine stands still while the page is hidden, paused or scrolled out of view: it takes no
// animation frames and no timers then (a hidden page gets none anyway), and its clock starts
// again from where it stood when it goes on.
let hidden = false, paused = false, away = false, wasHidden = false, whenVisible = null, replay = null;
const stopped = () => hidden || paused || away;
// How often the machine has been run on (animation frames, rests, turns): what it costs.
let steps = 0, standing = false;
// With pauseWhenThere, the machine pauses once the screen it caught up to is drawn.
let pauseWhenThere = false, pauseAtFrame = 0;
let artWanted = '';
let drawnFrame = 0, reportedFrame = 0, reportedAtMs = -Infinity;
// The first frame shown, and when its last strip was put: what the page's start is timed by.
let firstFrame = 0, firstPutMs = 0;
let takeCanvas = null, takeStart = null, takeModule = null;
const canvasHere = new Promise((resolve) => { takeCanvas = resolve; });
const started = new Promise((resolve) => { takeStart = resolve; });
const moduleBytes = new Promise((resolve) => { takeModule = resolve; });
const damaged = 'The program could not be loaded (release.wasm is missing or damaged): please reload the page.';
const nextFrame = self.requestAnimationFrame ? (f) => self.requestAnimationFrame(f) : (f) => setTimeout(f, 16);

// The frame number reaches the page a few times a second (each message costs its thread a
// turn), and at once where it matters: at a rest, a hold, an ending.
function report(now) {
  if (drawnFrame !== reportedFrame && (now || performance.now() - reportedAtMs >= 100)) {
    postMessage({ frame: drawnFrame });
    reportedFrame = drawnFrame;
    reportedAtMs = performance.now();
  }
}

// The numbers of times the frame is repeated follow the room the page has (in device
// pixels) and the frame's size. When they change, what the canvas shows is enlarged or
// reduced to the new numbers without smoothing, which keeps every dot exactly (a still
// screen or a held frame is drawn again by nobody); the machine's next lines come repeated
// by the new numbers.
function rescale() {
  if (!canvas || !frameSize[0])
    return;
  const want = room ? pictureRule(room.size, frameSize, room.scaling, room.ratio).repeat : [1, 1];
  const width = frameSize[0] * want[0], height = frameSize[1] * want[1];
  if (canvas.width !== width || canvas.height !== height) {
    // Before the first frame there is nothing to keep (and copying the empty canvas twice cost
    // the first frame several milliseconds).
    const before = drawnFrame ? new OffscreenCanvas(canvas.width, canvas.height) : null;
    before?.getContext('2d').drawImage(canvas, 0, 0);
    canvas.width = width;
    canvas.height = height;
    context.imageSmoothingEnabled = false;
    if (before)
      context.drawImage(before, 0, 0, width, height);
  }
  repeat = want;
}

// A frame begins with its size and number; the lines that changed follow in strips.
function frame(width, height, number) {
  if (frameSize[0] !== width || frameSize[1] !== height) {
    frameSize = [width, height];
    rescale();
    postMessage({ size: [width, height] });
  }
  // Timed when the last of its lines is on the canvas (the machine hands over after that).
  if (!drawnFrame) {
    firstFrame = number;
    queueMicrotask(() => postMessage({ firstFrameAtMs: performance.timeOrigin + (firstPutMs || performance.now()) }));
  }
  drawnFrame = number;
  // One frame past the one the catching up ended on: what a key wait's capture shows.
  if (pauseAtFrame && number >= pauseAtFrame) {
    pauseAtFrame = 0;
    setStopped(() => { paused = true; });
    postMessage({ paused: 'still' });
  }
}

// Parks the machine: `resume` runs it on once it may go again.
function park(resume) {
  whenVisible = resume;
  if (!standing) {
    standing = true;
    report(true);
    postMessage({ standing: true });
  }
}
function wentOn() {
  steps++;
  if (standing) {
    standing = false;
    postMessage({ standing: false });
  }
}

// Changes what stops the machine; when it may go on again, it does, its clock rebased.
function setStopped(change) {
  const was = stopped();
  change();
  if (stopped()) {
    wasHidden = true;
  } else if (was) {
    const resume = whenVisible;
    whenVisible = null;
    if (resume)
      resume();
    else if (wake && keys.length)
      wake(1);
  }
}

// `rows` rows from the strip of RGBA bytes at `pointer` go to the canvas from `firstRow` on.
function draw(heap, pointer, width, stripRows, firstRow, rows) {
  if (!strip || strip.data.buffer !== heap.buffer || strip.data.byteOffset !== pointer || strip.width !== width
      || strip.height !== stripRows)
    strip = new ImageData(new Uint8ClampedArray(heap.buffer, pointer, width * stripRows * 4), width, stripRows);
  context.putImageData(strip, 0, firstRow, 0, 0, width, rows);
  if (drawnFrame === firstFrame)
    firstPutMs = performance.now();
}

const page = {
  nextKey: () => keys.shift(),
  frame,
  repeat: () => repeat[0] | repeat[1] << 8,
  draw,
  keyWait(number) {
    postMessage({ keyWait: number });
  },
  // `resume` runs the machine on from inside the animation frame's callback, up to its next
  // wait. A hidden page gets no animation frames: the machine simply waits for it to come back.
  animationFrame(resume) {
    const step = () => nextFrame(() => {
      if (stopped()) {
        park(step);
        return;
      }
      const was = wasHidden;
      wasHidden = false;
      wentOn();
      report(false);
      resume(was ? 1 : 0);
    });
    if (stopped())
      park(step);
    else
      step();
  },
  // The program waits for a key on a still screen: back when a key comes, or after a while;
  // a hidden page stays asleep until it is shown again.
  rest: (ms) => new Promise((resolve) => {
    report(true);
    const done = (was) => {
      clearTimeout(timer);
      wake = whenVisible = null;
      wasHidden = false;
      wentOn();
      resolve(was);
    };
    const timer = setTimeout(() => {
      if (stopped())
        park(() => done(1));
      else
        done(wasHidden ? 1 : 0);
    }, ms);
    wake = done;
  }),
  yieldNow: () => new Promise((resolve) => setTimeout(function turn() {
    if (stopped()) {
      park(turn);
      return;
    }
    wentOn();
    report(false);
    resolve();
  }, 0)),
  caughtUp(number) {
    postMessage({ caughtUp: number });
    if (pauseWhenThere)
      pauseAtFrame = number + 1;
  },
  // Told only once the held frame has reached the screen (two animation frames on).
  hold: (number) => new Promise(() => nextFrame(() => nextFrame(() => {
    report(true);
    postMessage({ held: number });
  }))),
  programStarted: (name) => postMessage({ started: name, art: typeof Module._release_art_file === 'function' }),
  // The art file the page asked for, as the module wrote it from the machine's screen.
  artFile(heap, pointer, size) {
    postMessage({ artFile: { format: artWanted, bytes: heap.slice(pointer, pointer + size) } });
  },
  screenText: (rows, spoken) => postMessage({ screenText: { rows, spoken } }),
  programEnded(name, kind, detail) {
    report(true);
    postMessage({ ended: { name, kind, detail } });
  },
  failed: (text) => postMessage({ failed: text }),
  waitForReplay() {
    report(true);
    postMessage({ waitsForReplay: true });
    return new Promise((resolve) => { replay = resolve; });
  },
};

self.onmessage = ({ data }) => {
  if (data.key) {
    keys.push(data.key);
    if (wake && !stopped())
      wake(0);
  } else if ('visible' in data) {
    setStopped(() => { hidden = !data.visible; });
  } else if ('pause' in data) {
    pauseAtFrame = 0;
    setStopped(() => { paused = data.pause; });
  } else if ('inView' in data) {
    setStopped(() => { away = !data.inView; });
  } else if (data.artFile) {
    // Written at once from the machine's screen, whether it runs or stands.
    const kind = ['ans', 'xb', 'html'].indexOf(data.artFile);
    if (kind >= 0 && typeof Module._release_art_file === 'function') {
      artWanted = data.artFile;
      Module._release_art_file(kind);
    }
  } else if (data.countSteps) {
    postMessage({ steps });
  } else if (data.replay) {
    if (replay)
      replay();
    replay = null;
  } else if (data.room) {
    room = { size: data.room, scaling: data.scaling, ratio: data.ratio };
    rescale();
  } else if (data.screenshot) {
    // The frame's own pixels, as a headless capture writes them: one of each repeated dot.
    if (canvas && frameSize[0]) {
      const shot = new OffscreenCanvas(frameSize[0], frameSize[1]);
      const shotContext = shot.getContext('2d', { alpha: false });
      shotContext.imageSmoothingEnabled = false;
      shotContext.drawImage(canvas, 0, 0, frameSize[0], frameSize[1]);
      shot.convertToBlob({ type: 'image/png' }).then((blob) => postMessage({ screenshot: blob }));
    }
  } else if (data.canvas) {
    canvas = data.canvas;
    context = canvas.getContext('2d', { alpha: false });
    context.imageSmoothingEnabled = false;
    takeCanvas();
  } else if (data.module) {
    takeModule(data.module);
  } else if (data.start) {
    hidden = data.start.hidden;
    pauseWhenThere = data.start.pauseWhenThere;
    takeStart(data.start.arguments);
  }
};

// The module's runtime around this script (which the build puts just after its `Module` is
// declared) reads this as it starts: the module is compiled here once the page's head has it,
// and main runs once the page's arguments and the canvas are here too.
Object.assign(Module, {
  page,
  instantiateWasm(imports, receive) {
    moduleBytes.then((bytes) => WebAssembly.instantiate(bytes, imports))
      .then(({ instance, module }) => receive(instance, module))
      .catch(() => postMessage({ failed: damaged }));
    return {};
  },
  onRuntimeInitialized() {
    Promise.all([started, canvasHere]).then(([args]) => Module.callMain(args));
  },
  // The runtime's own chatter stays off the console; a failure comes through onAbort.
  print: () => {},
  printErr: () => {},
  onAbort: () => postMessage({ failed: damaged }),
});
